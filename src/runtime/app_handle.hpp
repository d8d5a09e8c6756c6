#pragma once
// What the program's hooks see of the running shell: windows, events, tray, desktop services and shared states.
// Plain C++; the GTK implementation lives in shell/gtk_*.cpp.

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/emitter.hpp"
#include "base/result.hpp"
#include "runtime/desktop_services.hpp"
#include "runtime/state_registry.hpp"

namespace corvane {

struct TrayMenuItem {
  std::string id;
  std::string text;
};

struct TrayConfig {
  std::string id;
  std::vector<TrayMenuItem> items;
  std::string tooltip;
  bool use_default_icon = true;
  bool menu_on_left_click = false;
  std::string show_item_id;  // the item a middle click activates
};

enum class MouseButton { left, right, middle };
enum class ButtonState { up, down };
enum class TrayIconEventKind { click, double_click, enter, move, leave };

struct TrayIconEvent {
  TrayIconEventKind kind = TrayIconEventKind::click;
  MouseButton button = MouseButton::left;
  ButtonState state = ButtonState::up;
};

enum class WindowEventKind { close_requested, focused, resized, moved, destroyed };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::close_requested;
  bool prevent_close = false;  // set by the hook to cancel a close request
};

enum class RunEvent { ready, exit_requested, exit };

// What the page may learn of the application and its shell.
struct AppInfo {
  std::string name;
  std::string version;
  std::string identifier;
  std::string shell_version;  // the web engine's "major.minor.micro"
  std::string window_label;
  std::vector<std::string> update_endpoints;  // the release feed's addresses, as the context names them
  std::string update_pubkey;                  // the key release packages are signed with
};

// The state of one window, as the page's window queries report it.
struct WindowFacts {
  int width = 0;
  int height = 0;
  int scale_factor = 1;
  bool visible = false;
  bool focused = false;
  bool maximized = false;
  bool minimized = false;
  std::string title;
};

class AppHandle : public Emitter {
 public:
  // Main thread only. Whether a window with `label` exists.
  virtual bool has_window(std::string_view label) = 0;
  // Main thread only. Window operations by label; each answers the cause when the window is missing.
  virtual Status show_window(std::string_view label) = 0;
  virtual Status unminimize_window(std::string_view label) = 0;
  virtual Status focus_window(std::string_view label) = 0;
  virtual Status hide_window(std::string_view label) = 0;

  // Main thread only. The state of the window `label`, or the cause when it is missing.
  virtual Result<WindowFacts> window_facts(std::string_view label) = 0;

  // Any thread. The application's names and versions.
  virtual AppInfo app_info() = 0;

  // Main thread only. The deep links this run was started or last reached with (empty when none).
  virtual std::vector<std::string> current_deep_links() = 0;

  // Any thread; posts to the main loop. Asks the loop to end with `code`: the exit hook runs, then the process ends.
  virtual void request_exit(int code) = 0;

  // Any thread; posts to the main loop. Ends like request_exit(0), then starts the running executable again.
  virtual void request_restart() = 0;

  // Main thread only. Registers a native listener of an application-wide event; it runs on the main thread.
  virtual void listen_app(std::string event, std::function<void(const nlohmann::json&)> handler) = 0;

  // Main thread only. Builds the tray icon with its menu; the handlers run on the main thread.
  virtual Status create_tray(const TrayConfig& config, std::function<void(std::string_view item_id)> on_menu,
                             std::function<void(const TrayIconEvent&)> on_icon) = 0;

  // Main thread only. Registers the configured URL schemes with the desktop.
  virtual Status register_deep_link_schemes() = 0;

  // Any thread. Start at login: the query, registering and unregistering.
  virtual Result<bool> autostart_is_enabled() = 0;
  virtual Status autostart_enable() = 0;
  virtual Status autostart_disable() = 0;

  // Main thread only. Local folders the asset protocol may serve files from (replaces the previous list).
  virtual void set_asset_scope(std::vector<std::filesystem::path> roots) = 0;
  // Main thread only. Asked on every asset request: folders whose files the asset protocol serves only through a
  // scope folder inside them (app-data is always one). `folders` runs on the main thread and may lock briefly.
  virtual void set_asset_private_folders(std::function<std::vector<std::filesystem::path>()> folders) = 0;

  virtual Dialogs& dialogs() = 0;
  virtual Notifier& notifier() = 0;
  virtual Opener& opener() = 0;
  virtual StateRegistry& states() = 0;
};

}  // namespace corvane
