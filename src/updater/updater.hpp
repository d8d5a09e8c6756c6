#pragma once
// The update operations the window drives: check the feed, download and verify the package, install it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_identity.hpp"
#include "base/result.hpp"
#include "platform/test_seams.hpp"
#include "updater/download.hpp"
#include "updater/feed.hpp"

namespace corvane::updater {

// The check's and the download's answer in a build made without an update key (or feed).
inline constexpr const char* kUpdatesNotSetUp = "Updates are not set up for this build.";
// The check's and the install's answer in a copy the package manager installed: it updates with the package.
inline constexpr const char* kInstalledBySystem =
    "This copy was installed as a system package: update it with the package manager.";

struct UpdaterSettings {
  std::string endpoint;                       // the feed address
  std::string pubkey;                         // base64 of the two-line minisign public-key file
  std::string ca_file;                        // empty: the system's certificate authorities
  std::filesystem::path program_dir;          // the tree an install replaces
  std::string executable;                     // the program's name inside that tree
  std::filesystem::path download_dir;         // where packages are downloaded to
  std::string running_version = kAppVersion;  // releases newer than it are offered
};

// Any thread. The settings from the build's feed address and key, which the update-feed seams replace (tests only:
// `seams` are empty unless CORVANE_AUTOMATION=1). The program tree is the running executable's folder; downloads go
// to the cache folder's "updates".
UpdaterSettings updater_settings(std::string_view built_endpoint, std::string_view built_pubkey,
                                 const platform::TestSeams& seams = platform::test_seams());

// Any thread. Whether `program_dir` is a system folder the package manager filled: no program tree of its own
// (no resources/ beside the program) and the resources under ../share/<identifier>.
bool installed_by_system(const std::filesystem::path& program_dir);

// Any thread; blocks. The offered release when the feed names one newer than the running version; the feed's
// failure texts otherwise ("Could not fetch a valid release JSON from the remote" when it cannot be fetched).
// A copy installed by the system, kInstalledBySystem; without a key or a feed address, kUpdatesNotSetUp; neither
// makes a request.
Result<std::optional<Release>> check_for_update(const UpdaterSettings& settings);

// Any thread; blocks. Downloads the release's package beside its final name, then checks its signature against
// the settings' key. Answers the verified package's path; on any failure no file is left. Without a key,
// kUpdatesNotSetUp before any download.
Result<std::filesystem::path> download_update(const UpdaterSettings& settings, const Release& release,
                                              const DownloadListener& listener);

// Any thread; blocks. Installs a verified package over the program tree and removes the package file. After it,
// a restart starts the new tree's executable.
Status install_update(const UpdaterSettings& settings, const std::filesystem::path& package);

}  // namespace corvane::updater
