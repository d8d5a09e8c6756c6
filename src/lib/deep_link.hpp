#pragma once
// Links of the application's URL scheme.

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

inline constexpr std::string_view kDeepLinkScheme = "zodedaz";

// The parts of an absolute URL this program looks at.
struct LinkUrl {
  std::string scheme;                // lower-cased
  std::optional<std::string> host;  // present when the URL has "//" after the scheme
  std::string serialized;           // the URL with its scheme lower-cased
};

// Any thread. Parses an absolute URL ("scheme:rest"); nothing when `text` is not one.
std::optional<LinkUrl> parse_link_url(std::string_view text);

enum class DeepLinkKind { sign_in_page, other };

// Any thread. The sign-in page when the link's host, lower-cased (A-Z only), is "login"; otherwise other.
DeepLinkKind classify_deep_link(std::string_view link);

}  // namespace corvane
