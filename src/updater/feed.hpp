#pragma once
// The release feed: its address rule, its JSON and the version order.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace corvane::updater {

inline constexpr std::string_view kPlatformKey = "linux-x86_64";
inline constexpr std::string_view kInvalidFeedText = "Could not fetch a valid release JSON from the remote";
inline constexpr std::string_view kInsecureEndpointText =
    "The configured updater endpoint must use a secure protocol like `https`.";

struct Release {
  std::string version;
  std::string notes;
  std::string pub_date;  // as the feed wrote it; empty when absent
  std::string url;
  std::string signature;  // base64 of the signature file
};

// The endpoint must be https.
Status check_endpoint(std::string_view url);

// Reads the feed for `platform`; fails with the feed's failure texts.
Result<Release> parse_feed(std::string_view body, std::string_view platform = kPlatformKey);

// -1, 0 or 1 as `a` is older than, the same as or newer than `b`; none when either is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// The release when it is newer than `running`, else none.
Result<std::optional<Release>> offered_update(std::string_view body, std::string_view running,
                                              std::string_view platform = kPlatformKey);

}  // namespace corvane::updater
