/*
 * Carries an update from the feed to the installed tree. The settings gather the feed address, key
 * and folders once, and each step takes them: the check fetches the feed and may yield a release,
 * the download turns that release into a verified package file, and the install swaps the package
 * in and names the executable for a restart. The steps must run in that order, because the install
 * does not check the signature again.
 */
#include "updater/updater.hpp"

#include <unistd.h>

#include <chrono>
#include <system_error>

#include "base/app_identity.hpp"
#include "platform/http_client.hpp"
#include "platform/self_restart.hpp"
#include "platform/test_seams.hpp"
#include "platform/xdg_paths.hpp"
#include "updater/install.hpp"
#include "updater/minisign.hpp"

namespace corvane::updater {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Used for both the feed and the package, so the two requests follow redirects and use certificate
// authorities under the same settings.
platform::HttpClient client_for(const UpdaterSettings& settings) {
  platform::HttpClientOptions options;
  options.connect_timeout = 15s;
  options.follow_redirects = true;
  options.ca_file = settings.ca_file;
  return platform::HttpClient(std::move(options));
}

// A file name of the package's own: the version with anything but [0-9A-Za-z.+-] dropped.
std::string package_name(const Release& release) {
  // The version comes from the feed and becomes part of a path, so separators must not survive:
  // "1.2.0/../x" gives corvane-app-1.2.0..x.tar.gz, a single name inside the download folder.
  std::string version;
  for (char c : release.version) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '+')
      version += c;
  }
  return "corvane-app-" + version + ".tar.gz";
}

}  // namespace

UpdaterSettings updater_settings(std::string_view built_endpoint, std::string_view built_pubkey,
                                 const platform::TestSeams& seams) {
  UpdaterSettings settings;
  // A seam that is set replaces the built value even when it is an empty string; value_or looks
  // only at whether one is present.
  settings.endpoint = seams.update_endpoint.value_or(std::string(built_endpoint));
  settings.pubkey = seams.update_pubkey.value_or(std::string(built_pubkey));
  settings.ca_file = seams.update_ca_file.value_or("");
  std::error_code error;
  // The link names the running executable whatever the working directory or the command line. If
  // it cannot be read, program_dir stays empty and install_update refuses to go on. After an
  // install it points into the removed tree, so the settings must be read before.
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    settings.program_dir = exe.parent_path();
    settings.executable = exe.filename().string();
  }
  settings.download_dir = platform::xdg_or_root(platform::xdg_cache_home(), ".cache") / kAppIdentifier / "updates";
  return settings;
}

bool installed_by_system(const fs::path& program_dir) {
  std::error_code ignored;
  // For a program in /usr/bin this looks for /usr/share/<identifier>. A folder that cannot be
  // examined counts as absent, and an empty program_dir answers false.
  return !program_dir.empty() && !fs::is_directory(program_dir / "resources", ignored) &&
         fs::is_directory(program_dir / ".." / "share" / kAppIdentifier, ignored);
}

Result<std::optional<Release>> check_for_update(const UpdaterSettings& settings) {
  // The refusals come before the client is made, so none of them touches the network.
  if (installed_by_system(settings.program_dir)) return fail(std::string(kInstalledBySystem));
  if (settings.pubkey.empty() || settings.endpoint.empty()) return fail(std::string(kUpdatesNotSetUp));
  if (auto secure = check_endpoint(settings.endpoint); !secure) return fail(secure.error());
  auto client = client_for(settings);
  platform::HttpRequest request;
  request.url = settings.endpoint;
  request.total_timeout = 30s;
  request.headers = {{"Accept", "application/json"}};
  auto reply = client.send(request);
  // A failed request and a status outside 200 to 299 get the same text; a 304, for example, is a
  // failure too.
  if (!reply || reply->status < 200 || reply->status >= 300) return fail(std::string(kInvalidFeedText));
  return offered_update(reply->body, settings.running_version);
}

Result<fs::path> download_update(const UpdaterSettings& settings, const Release& release,
                                 const DownloadListener& listener) {
  if (settings.pubkey.empty()) return fail(std::string(kUpdatesNotSetUp));
  // The key and the signature are parsed before the transfer, so a malformed one fails without
  // downloading anything.
  auto key = parse_public_key(settings.pubkey);
  if (!key) return fail(key.error());
  auto signature = parse_signature(release.signature);
  if (!signature) return fail(signature.error());
  std::error_code error;
  fs::create_directories(settings.download_dir, error);
  if (error) return fail("cannot write the update to " + settings.download_dir.string() + ": " + error.message());
  fs::path package = settings.download_dir / package_name(release);
  auto client = client_for(settings);
  if (auto done = download_to_file(client, release.url, package, listener); !done) return fail(done.error());
  // The file is checked where it was written, and a package that fails is deleted, so the returned
  // path only ever names one that passed.
  if (auto verified = verify_file(*key, *signature, package.string()); !verified) {
    fs::remove(package, error);
    return fail(verified.error());
  }
  return package;
}

Status install_update(const UpdaterSettings& settings, const fs::path& package) {
  if (settings.program_dir.empty()) return fail("cannot find the running program");
  // A copy installed by the package manager runs from a system folder (its resources under ../share): that folder
  // is no program tree of its own, and swapping it would replace every program in it.
  if (installed_by_system(settings.program_dir)) {
    std::error_code ignored;
    fs::remove(package, ignored);
    return fail(kInstalledBySystem);
  }
  auto installed = install_package(package, settings.program_dir, settings.executable);
  std::error_code error;
  // The package goes whether or not the install worked, so another try needs a new download. The
  // outcome is kept in `installed` and answered afterwards.
  fs::remove(package, error);
  if (!installed) return installed;
  // The running executable now lies in the removed old tree; a restart starts the new one.
  platform::set_restart_executable(settings.program_dir / settings.executable);
  return {};
}

}  // namespace corvane::updater
