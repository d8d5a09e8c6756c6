// Runs one window command through the real command table and dispatcher, without a window, on the app-data
// folder of the current environment (XDG_DATA_HOME), and prints the answer or the error text.
//
//   command-probe [--grant PATH]... NAME ['JSON arguments']
//
// Desktop requests (opening files and links, start at login, dialogs, notifications) are printed to stderr and
// answered as done; events for the window are printed to stderr as "event NAME PAYLOAD". Each --grant PATH is a
// file dialog the user answered with PATH before the command runs (an open dialog for a path that exists, a save
// dialog otherwise), through the window's own dialog operation, so commands that take a dialog-chosen path accept
// it; any later dialog is cancelled. Commands that need the worker start it (the stand-in from the build's resource
// folder) and it is stopped before the probe exits.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <string>

#include "app/command_table.hpp"
#include "app/exit_hook.hpp"
#include "app/seed_flows.hpp"
#include "app/setup.hpp"
#include "base/app_identity.hpp"
#include "platform/test_seams.hpp"
#include "shell/native_ops.hpp"
#include "state/worker_state.hpp"
#include "types/json/json.hpp"

namespace corvane {
namespace {

void note(const std::string& line) { std::fprintf(stderr, "[probe] %s\n", line.c_str()); }

// Answers file dialogs with the paths queued by --grant, in order, and cancels them once there are none.
class PrintingDialogs final : public Dialogs {
 public:
  std::deque<std::string> chosen;

  void open(const FileDialogOptions& o, std::function<void(std::vector<std::string>)> done) override {
    auto path = next("open dialog " + o.title);
    done(path ? std::vector<std::string>{*path} : std::vector<std::string>{});
  }
  void save(const FileDialogOptions& o, std::function<void(std::optional<std::string>)> done) override {
    done(next("save dialog " + o.title));
  }
  void message(const MessageDialogOptions& o, std::function<void(int)> done) override {
    note("message " + o.title + ": " + o.message);
    done(0);
  }

 private:
  std::optional<std::string> next(const std::string& what) {
    if (chosen.empty()) {
      note(what + " (cancelled)");
      return std::nullopt;
    }
    std::string path = chosen.front();
    chosen.pop_front();
    note(what + " answered " + path);
    return path;
  }
};

class PrintingNotifier final : public Notifier {
 public:
  Status notify(const std::string& title, const std::string& body) override {
    note("notify " + title + ": " + body);
    return {};
  }
};

class PrintingOpener final : public Opener {
 public:
  Status open_url(const std::string& url) override { return done("open_url " + url); }
  Status reveal(const std::string& path) override { return done("reveal " + path); }
  Status open_path(const std::string& path) override { return done("open_path " + path); }

 private:
  static Status done(const std::string& line) {
    note(line);
    return {};
  }
};

class HeadlessApp final : public AppHandle {
 public:
  Status emit(std::string_view name, std::string payload_json) override {
    std::fprintf(stderr, "event %.*s %s\n", static_cast<int>(name.size()), name.data(), payload_json.c_str());
    return {};
  }
  bool has_window(std::string_view) override { return false; }
  Status show_window(std::string_view label) override { return no_window(label); }
  Status unminimize_window(std::string_view label) override { return no_window(label); }
  Status focus_window(std::string_view label) override { return no_window(label); }
  Status hide_window(std::string_view label) override { return no_window(label); }
  void request_exit(int code) override { note("exit requested " + std::to_string(code)); }
  void request_restart() override { note("restart requested"); }
  Result<WindowFacts> window_facts(std::string_view) override { return fail("window not found"); }
  AppInfo app_info() override { return {"Zodedaz", kAppVersion, kAppIdentifier, "", "main", {}, ""}; }
  std::vector<std::string> current_deep_links() override { return {}; }
  void listen_app(std::string, std::function<void(const nlohmann::json&)>) override {}
  Status create_tray(const TrayConfig&, std::function<void(std::string_view)>,
                     std::function<void(const TrayIconEvent&)>) override {
    return {};
  }
  Status register_deep_link_schemes() override { return {}; }
  Result<bool> autostart_is_enabled() override { return false; }
  Status autostart_enable() override {
    note("autostart enable");
    return {};
  }
  Status autostart_disable() override {
    note("autostart disable");
    return {};
  }
  void set_asset_scope(std::vector<std::filesystem::path>) override {}
  void set_asset_private_folders(std::function<std::vector<std::filesystem::path>()>) override {}
  PrintingDialogs& dialogs() override { return dialogs_; }
  Notifier& notifier() override { return notifier_; }
  Opener& opener() override { return opener_; }
  StateRegistry& states() override { return states_; }

 private:
  static Status no_window(std::string_view label) { return fail("window " + std::string(label) + " not found"); }
  PrintingDialogs dialogs_;
  PrintingNotifier notifier_;
  PrintingOpener opener_;
  StateRegistry states_;
};

// Answers each path as the user's choice in a file dialog of the window's own dialog operation, which grants it.
void choose_in_dialogs(HeadlessApp& app, const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    app.dialogs().chosen.push_back(path);
    const char* operation = std::filesystem::exists(path) ? "plugin:dialog|open" : "plugin:dialog|save";
    run_native_operation(app, operation, nlohmann::json::object(), {}, CommandReply([](CommandAnswer) {}));
  }
}

int probe(const std::string& name, const std::string& args_text, const std::vector<std::string>& grants) {
  CommandCall call{name, nlohmann::json::object()};
  if (!args_text.empty()) {
    // Read as the window's arguments are, by the strict reader.
    auto parsed = json::parse(args_text);
    if (!parsed) {
      std::fprintf(stderr, "command-probe: the arguments are not JSON: %s\n", parsed.error().c_str());
      return 2;
    }
    call.args = std::move(*parsed);
  }
  SetupSteps steps = default_setup_steps();
  auto built = steps.build_worker_state();
  if (!built) {
    std::printf("Failed to setup app: %s\n", built.error().c_str());
    return 1;
  }
  const std::shared_ptr<WorkerState>& state = *built;
  seed_builtin_flows(steps.bundled_flows_dir(*state), state->user_flows_dir);
  HeadlessApp app;
  app.states().manage(state);
  choose_in_dialogs(app, grants);

  std::promise<CommandAnswer> answered;
  auto answer = answered.get_future();
  CommandReply reply([&answered](CommandAnswer result) { answered.set_value(std::move(result)); });
  int code = 0;
  if (!dispatch_command(command_table(), app, std::move(call), reply)) {
    std::printf("Command %s not found\n", name.c_str());
    code = 1;
  } else {
    CommandAnswer result = answer.get();
    if (result) {
      std::printf("%s\n", result->c_str());
    } else {
      std::printf("%s\n", result.error().c_str());
      code = 1;
    }
  }
  default_exit_steps().stop_worker_process(*state);
  return code;
}

}  // namespace
}  // namespace corvane

// NOLINTNEXTLINE(bugprone-exception-escape): an exception ends the probe with its message, as a failure should
int main(int argc, char** argv) {
  corvane::platform::test_seams();  // read once, before any thread starts
  std::vector<std::string> grants;
  int at = 1;
  while (at + 1 < argc && std::strcmp(argv[at], "--grant") == 0) {
    grants.emplace_back(argv[at + 1]);
    at += 2;
  }
  if (argc - at < 1 || argc - at > 2 || std::strcmp(argv[at], "--grant") == 0) {
    std::fputs("usage: command-probe [--grant PATH]... NAME ['JSON arguments']\n", stderr);
    return 2;
  }
  const int code = corvane::probe(argv[at], argc - at == 2 ? argv[at + 1] : "", grants);
  // Ends as the app does: the command's task thread may still be finishing, and exit-time destructors and library
  // clean-up handlers would run alongside it.
  std::fflush(nullptr);
  std::_Exit(code);
}
