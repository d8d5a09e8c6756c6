#pragma once
// The browser a run uses: a profile (given, active, or none) turned into BrowserLaunchOptions, and the proxy texts.

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "types/profile_records.hpp"

namespace corvane {

struct SettingsPart;

inline constexpr const char* kDefaultBrowserType = "adspower";

// Pure. The launch's proxy: the saved proxy named by `proxyId` as "server:user:password" (user present and not
// empty, password present) or "server"; else the profile's own proxy text unchanged, or none.
std::optional<std::string> launch_proxy_string(const ProfileEntry& profile, const std::vector<ProxyEntry>& proxies);

// Pure. "{scheme}://{user}:{password}@{server}" with the trimmed protocol ("http" when blank); user and password
// percent-encoded, the credentials left out unless the user is not empty and the password present.
std::string build_proxy_url(const ProxyEntry& proxy);

// Any thread; locks one part at a time. The selected profile folder, else the active profile's folder, else the
// default profile folder.
Result<std::string> default_launch_profile_dir(SettingsPart& state);

// Any thread; locks one part at a time and works on a copy of the profile. The launch options of the given
// profile (used untrimmed); without an id, of the active profile; without any profile, of the default folder.
Result<BrowserLaunchOptions> resolve_profile_launch_options(SettingsPart& state,
                                                            const std::optional<std::string>& profile_id);

}  // namespace corvane
