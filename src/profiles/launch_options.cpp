#include "profiles/launch_options.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "state/lock_texts.hpp"
#include "state/profile_settings.hpp"
#include "state/settings_part.hpp"

namespace corvane {
namespace {

// Every byte but the unreserved characters becomes %XX, so "@", ":" and "/" cannot end the credentials.
std::string percent_encode(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(ch);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

bool has_credentials(const ProxyEntry& proxy) { return proxy.username && !proxy.username->empty() && proxy.password; }

Result<bool> global_headless(SettingsPart& state) {
  auto held = state.headless_mode.lock(lock_text::headless_mode);
  if (!held) return fail(held.error());
  return **held;
}

}  // namespace

std::optional<std::string> launch_proxy_string(const ProfileEntry& profile, const std::vector<ProxyEntry>& proxies) {
  if (profile.proxy_id) {
    for (const auto& proxy : proxies) {
      if (proxy.id != *profile.proxy_id) continue;
      if (has_credentials(proxy)) return fmt::format("{}:{}:{}", proxy.server, *proxy.username, *proxy.password);
      return proxy.server;
    }
  }
  return profile.proxy;
}

std::string build_proxy_url(const ProxyEntry& proxy) {
  std::string scheme(trim_text(proxy.protocol));
  if (scheme.empty()) scheme = "http";
  std::string credentials;
  if (has_credentials(proxy)) {
    credentials = fmt::format("{}:{}@", percent_encode(*proxy.username), percent_encode(*proxy.password));
  }
  return fmt::format("{}://{}{}", scheme, credentials, proxy.server);
}

Result<std::string> default_launch_profile_dir(SettingsPart& state) {
  {
    auto selected = state.profile_dir.lock(lock_text::profile_dir_settings);
    if (!selected) return fail(selected.error());
    if (**selected) return ***selected;
  }
  auto active = read_active_profile_id(state);
  if (!active) return fail(active.error());
  if (*active) {
    auto profiles = state.profiles.lock(lock_text::profiles);
    if (!profiles) return fail(profiles.error());
    for (const auto& profile : **profiles) {
      if (profile.id == **active) return profile.profile_dir;
    }
  }
  return state.default_profile_dir;
}

Result<BrowserLaunchOptions> resolve_profile_launch_options(SettingsPart& state,
                                                            const std::optional<std::string>& profile_id) {
  std::optional<std::string> id = profile_id;
  if (!id) {
    auto active = read_active_profile_id(state);
    if (!active) return fail(active.error());
    id = *active;
  }
  if (!id) {
    auto folder = default_launch_profile_dir(state);
    if (!folder) return fail(folder.error());
    auto headless = global_headless(state);
    if (!headless) return fail(headless.error());
    return BrowserLaunchOptions{.profile_dir = std::move(*folder),
                                .proxy = std::nullopt,
                                .headless = *headless,
                                .browser_type = kDefaultBrowserType,
                                .remote_api_url = std::nullopt,
                                .remote_profile_id = std::nullopt,
                                .locale = std::nullopt};
  }

  std::optional<ProfileEntry> found;
  {
    auto profiles = state.profiles.lock(lock_text::profiles);
    if (!profiles) return fail(profiles.error());
    for (const auto& profile : **profiles) {
      if (profile.id == *id) {
        found = profile;
        break;
      }
    }
  }
  if (!found) return fail("Profile not found: " + *id);

  std::optional<std::string> proxy;
  {
    auto proxies = state.proxies.lock(lock_text::proxies);
    if (!proxies) return fail(proxies.error());
    proxy = launch_proxy_string(*found, **proxies);
  }

  bool headless = false;
  if (found->headless_override) {
    headless = *found->headless_override;
  } else {
    auto global = global_headless(state);
    if (!global) return fail(global.error());
    headless = *global;
  }
  std::optional<std::string> locale;
  if (found->fingerprint) locale = found->fingerprint->locale;
  return BrowserLaunchOptions{.profile_dir = found->profile_dir,
                              .proxy = std::move(proxy),
                              .headless = headless,
                              .browser_type = found->browser_type,
                              .remote_api_url = found->remote_api_url,
                              .remote_profile_id = found->remote_profile_id,
                              .locale = std::move(locale)};
}

}  // namespace corvane
