/*
 * Builds the launch options of one profile from its entry in the caller's list, the shared proxies
 * and the global headless setting.
 */
#include "workflows/launch_options.hpp"

#include "profiles/launch_options.hpp"
#include "state/lock_texts.hpp"
#include "state/profile_settings.hpp"
#include "state/worker_state.hpp"

namespace corvane {
Result<BrowserLaunchOptions> launch_options_for_profile(const std::string& profile_id,
                                                        const std::vector<ProfileEntry>& profiles, WorkerState& state) {
  // Points into the caller's list, which must not change during the call.
  const ProfileEntry* profile = nullptr;
  for (const auto& entry : profiles) {
    if (entry.id == profile_id) {
      profile = &entry;
      break;
    }
  }
  if (!profile) return fail("Profile not found: " + profile_id);
  BrowserLaunchOptions options;
  {
    // The block ends the proxies lock before the headless setting is read, so the two are not held
    // together.
    auto proxies = state.proxies.lock(lock_text::proxies);
    if (!proxies) return fail(proxies.error());
    options.proxy = launch_proxy_string(*profile, **proxies);
  }
  // An override of false counts as well: it gives a visible browser even when the global setting
  // is headless.
  if (profile->headless_override) {
    options.headless = *profile->headless_override;
  } else {
    auto headless = read_headless_mode(state);
    if (!headless) return fail(headless.error());
    options.headless = *headless;
  }
  options.profile_dir = profile->profile_dir;
  options.browser_type = profile->browser_type;
  options.remote_api_url = profile->remote_api_url;
  options.remote_profile_id = profile->remote_profile_id;
  // Without a fingerprint the locale keeps its default.
  if (profile->fingerprint) options.locale = profile->fingerprint->locale;
  return options;
}

}  // namespace corvane
