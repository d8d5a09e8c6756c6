/*
 * Stands in for the desktop shell: calls about windows, tray, autostart, events and exit become
 * text lines in one mutex-guarded log, and the answers come from public fields that a test sets
 * before the call. Dialogs, notifications and opener requests go through three member fakes that
 * do not write to that log, so their order against logged calls is not kept. Control can also flow
 * the other way: listeners and tray callbacks handed in by the program are stored, and the test
 * runs them to play a shell event.
 */
#pragma once
// A shell without a window for tests: records what the program asks of it and answers from settings.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/app_identity.hpp"
#include "runtime/app_handle.hpp"

namespace corvane::testing {

// The callbacks run before open, save or message returns, on the same thread. Code under test
// therefore gets its answer while still inside its own call, with whatever locks it holds at that
// point.
class FakeDialogs final : public Dialogs {
 public:
  std::vector<std::string> open_answer;
  std::optional<std::string> save_answer;
  int message_answer = 0;
  void open(const FileDialogOptions&, std::function<void(std::vector<std::string>)> done) override {
    done(open_answer);
  }
  void save(const FileDialogOptions&, std::function<void(std::optional<std::string>)> done) override {
    done(save_answer);
  }
  void message(const MessageDialogOptions&, std::function<void(int)> done) override { done(message_answer); }
};

class FakeNotifier final : public Notifier {
 public:
  std::vector<std::pair<std::string, std::string>> shown;
  Status notify(const std::string& title, const std::string& body) override {
    shown.emplace_back(title, body);
    return {};
  }
};

class FakeOpener final : public Opener {
 public:
  std::vector<std::string> opened;
  Status open_url(const std::string& url) override { return record("open_url " + url); }
  Status reveal(const std::string& path) override { return record("reveal " + path); }
  Status open_path(const std::string& path) override { return record("open_path " + path); }

 private:
  // Answers success in every case and stores the verb with its argument, so reveal("/a") leaves
  // the entry "reveal /a".
  Status record(std::string line) {
    opened.push_back(std::move(line));
    return {};
  }
};

// Every call lands in `log` as one line ("show main", "emit zodedaz-open-login null", ...), in call order.
class FakeApp : public AppHandle {
 public:
  // Read by has_window and window_facts only; show, hide and the other window operations still log
  // and succeed when it is false.
  bool window_present = true;
  bool window_ops_fail = false;
  Status scheme_registration = {};
  // A fixed answer: autostart_enable and autostart_disable log their call but do not change it.
  Result<bool> autostart_answer = false;
  Status tray_answer = {};
  std::vector<std::filesystem::path> asset_scope;
  std::function<std::vector<std::filesystem::path>()> asset_private_folders;
  WindowFacts window{800, 600, 1, true, false, false, false, "Zodedaz"};
  AppInfo info{"Zodedaz", kAppVersion, kAppIdentifier, "2.40.0", "main", {}, ""};
  std::vector<std::string> deep_links;

  // Copies the log under the lock, so a test can walk the result while another thread is still
  // recording.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> held(mutex_);
    return log_;
  }
  void record(std::string line) {
    std::lock_guard<std::mutex> held(mutex_);
    log_.push_back(std::move(line));
  }
  // Delivers an application-wide event to the native listeners, as the shell does.
  void deliver_app_event(const std::string& event, const nlohmann::json& payload) {
    // Handlers run in registration order on the calling thread and without the lock, so they may
    // call methods that record. They must not call listen_app, which would grow the vector being
    // walked.
    for (auto& [name, handler] : listeners_) {
      if (name == event) handler(payload);
    }
  }
  // Empty until create_tray has run; a test then calls these to play a menu choice or an icon
  // click.
  std::function<void(std::string_view)> tray_menu;
  std::function<void(const TrayIconEvent&)> tray_icon;

  Status emit(std::string_view name, std::string payload_json) override {
    record("emit " + std::string(name) + " " + payload_json);
    return {};
  }
  bool has_window(std::string_view label) override { return window_present && label == "main"; }
  Status show_window(std::string_view label) override { return window_op("show", label); }
  Status unminimize_window(std::string_view label) override { return window_op("unminimize", label); }
  Status focus_window(std::string_view label) override { return window_op("focus", label); }
  Status hide_window(std::string_view label) override { return window_op("hide", label); }
  void request_exit(int code) override { record("exit " + std::to_string(code)); }
  void request_restart() override { record("restart"); }
  Result<WindowFacts> window_facts(std::string_view label) override {
    if (!has_window(label)) return fail("window not found");
    return window;
  }
  AppInfo app_info() override { return info; }
  std::vector<std::string> current_deep_links() override { return deep_links; }
  void listen_app(std::string event, std::function<void(const nlohmann::json&)> handler) override {
    record("listen " + event);
    listeners_.emplace_back(std::move(event), std::move(handler));
  }
  Status create_tray(const TrayConfig& config, std::function<void(std::string_view)> on_menu,
                     std::function<void(const TrayIconEvent&)> on_icon) override {
    record("tray " + config.id);
    // The callbacks are kept even when tray_answer is a failure.
    tray_menu = std::move(on_menu);
    tray_icon = std::move(on_icon);
    return tray_answer;
  }
  Status register_deep_link_schemes() override {
    record("register schemes");
    return scheme_registration;
  }
  Result<bool> autostart_is_enabled() override {
    record("autostart query");
    return autostart_answer;
  }
  Status autostart_enable() override {
    record("autostart enable");
    return {};
  }
  Status autostart_disable() override {
    record("autostart disable");
    return {};
  }
  void set_asset_scope(std::vector<std::filesystem::path> roots) override {
    record("asset scope");
    asset_scope = std::move(roots);
  }
  // Not logged. The function is stored rather than called, so a test that runs it gets the folders
  // as they stand at that moment.
  void set_asset_private_folders(std::function<std::vector<std::filesystem::path>()> folders) override {
    asset_private_folders = std::move(folders);
  }
  Dialogs& dialogs() override { return dialogs_; }
  Notifier& notifier() override { return notifier_; }
  Opener& opener() override { return opener_; }
  StateRegistry& states() override { return states_; }

  FakeDialogs dialogs_;
  FakeNotifier notifier_;
  FakeOpener opener_;

 private:
  // Logs first and fails second, so with window_ops_fail set a test can still see which operations
  // were tried.
  Status window_op(const char* op, std::string_view label) {
    record(std::string(op) + " " + std::string(label));
    if (window_ops_fail) return fail("window operation failed");
    return {};
  }
  // Guards log_ only; the listeners, tray callbacks and settings fields are used without it.
  std::mutex mutex_;
  std::vector<std::string> log_;
  std::vector<std::pair<std::string, std::function<void(const nlohmann::json&)>>> listeners_;
  StateRegistry states_;
};

}  // namespace corvane::testing
