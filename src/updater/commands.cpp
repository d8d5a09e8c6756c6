// The updater's operations: check, download, install and both in one step. Each runs as a task; the download
// reports its progress as events named by the call's `onEvent`.

#include "updater/commands.hpp"

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "runtime/command_answers.hpp"
#include "runtime/command_args.hpp"
#include "runtime/command_state.hpp"
#include "updater/updater.hpp"

namespace corvane {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The last release a check offered and the package downloaded for it, for the later steps.
struct UpdateSession {
  // Guards both fields below. It is held only while they are read or changed, not during a network
  // transfer or an install.
  std::mutex mutex;
  std::optional<updater::Release> pending;
  std::optional<fs::path> package;
};

// One session for the whole process, built on first use. This is how a download finds what an
// earlier check stored.
UpdateSession& session() {
  static UpdateSession s;
  return s;
}

// The feed address, key and running version of the context the shell was built from.
updater::UpdaterSettings settings(AppHandle& app) {
  auto info = app.app_info();
  // Only the first configured endpoint is used; further entries in the list have no effect here.
  auto settings =
      updater::updater_settings(info.update_endpoints.empty() ? "" : info.update_endpoints.front(), info.update_pubkey);
  settings.running_version = info.version;
  return settings;
}

// Gives an empty listener when the call named no event, so whoever reports progress must test it
// before calling. The event name is copied into the lambda, but `app` is held by reference and
// must outlive the download.
updater::DownloadListener event_sink(AppHandle& app, const std::optional<std::string>& event) {
  if (!event || event->empty()) return nullptr;
  return [&app, name = *event](const updater::DownloadEvent& e) {
    json message;
    switch (e.kind) {
      case updater::DownloadEvent::Kind::started:
        // When the reply gave no length, "data" is an empty object rather than one with a null
        // "contentLength".
        message = {{"event", "Started"},
                   {"data", e.content_length ? json{{"contentLength", *e.content_length}} : json::object()}};
        break;
      case updater::DownloadEvent::Kind::progress:
        // This is the size of one piece, not a running total; the receiver has to add the pieces
        // up.
        message = {{"event", "Progress"}, {"data", {{"chunkLength", e.chunk_length}}}};
        break;
      case updater::DownloadEvent::Kind::finished:
        message = {{"event", "Finished"}};
        break;
    }
    (void)app.emit(name, json_text(message));
  };
}

// Returns a copy, so the lock is released before the long download starts and a check made
// meanwhile can replace the stored release.
Result<updater::Release> pending_release() {
  std::lock_guard<std::mutex> held(session().mutex);
  if (!session().pending) return fail("No update pending");
  return *session().pending;
}

Status download(AppHandle& app, const std::optional<std::string>& event) {
  auto release = pending_release();
  if (!release) return fail(release.error());
  auto package = updater::download_update(settings(app), *release, event_sink(app, event));
  if (!package) return fail(package.error());
  // Locked only now that the transfer is over. A failed download returns earlier and leaves any
  // package stored before in place.
  std::lock_guard<std::mutex> held(session().mutex);
  session().package = *package;
  return {};
}

Status install(AppHandle& app) {
  std::optional<fs::path> package;
  {
    // Taking the package out under the lock means two installs can't both get it. It is gone even
    // if the install then fails, so another try needs a new download.
    std::lock_guard<std::mutex> held(session().mutex);
    package = std::exchange(session().package, std::nullopt);
  }
  if (!package) return fail("No update downloaded");
  return updater::install_update(settings(app), *package);
}

CommandAnswer check(AppHandle& app, const CommandCall&) {
  auto found = updater::check_for_update(settings(app));
  if (!found) return fail(found.error());
  {
    std::lock_guard<std::mutex> held(session().mutex);
    // Stored even when nothing is offered, which clears an older pending release. A check that
    // fails returns above and keeps the earlier one.
    session().pending = *found;
  }
  // No update is a successful answer holding the JSON text null, not an error.
  if (!*found) return std::string("null");
  const auto& release = **found;
  json answer = {{"version", release.version},
                 {"currentVersion", app.app_info().version},
                 {"body", release.notes.empty() ? json(nullptr) : json(release.notes)},
                 {"date", release.pub_date.empty() ? json(nullptr) : json(release.pub_date)}};
  return json_text(answer);
}

CommandAnswer download_only(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(event, arg_opt_text(call, "onEvent"));
  return null_answer(download(app, *event));
}

CommandAnswer install_only(AppHandle& app, const CommandCall&) { return null_answer(install(app)); }

CommandAnswer download_and_install(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(event, arg_opt_text(call, "onEvent"));
  // A failed download ends the call here, so an older package still in the session isn't installed
  // in its place.
  if (auto downloaded = download(app, *event); !downloaded) return fail(downloaded.error());
  return null_answer(install(app));
}

}  // namespace

std::vector<CommandRow> updater_command_rows() {
  return {
      {"plugin:updater|check", CommandMode::task, check},
      {"plugin:updater|download", CommandMode::task, download_only},
      {"plugin:updater|install", CommandMode::task, install_only},
      {"plugin:updater|download_and_install", CommandMode::task, download_and_install},
  };
}

}  // namespace corvane
