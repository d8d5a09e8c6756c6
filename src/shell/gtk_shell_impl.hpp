#pragma once
// The GTK + WebKitGTK shell (private to src/shell).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/environment.hpp"
#include "platform/test_seams.hpp"
#include "shell/gobject.hpp"
#include "shell/page_channel.hpp"
#include "shell/page_events.hpp"
#include "shell/shell_builder.hpp"

namespace corvane {

inline constexpr const char* kAssetScheme = "corvane";
inline constexpr const char* kLocalFileScheme = "asset";
// The page's commands arrive as POST requests to this path of the front end's address.
inline constexpr std::string_view kBridgePath = "/__bridge/invoke";
inline constexpr std::string_view kAppOrigin = "corvane://localhost";

// Any thread. The application's data and cache folders under the XDG base folders, and the running executable.
std::filesystem::path shell_app_data_dir(const std::string& identifier);
std::filesystem::path shell_cache_dir(const std::string& identifier);

// Main thread. Finishes a request of one of the window's schemes with `bytes`.
void finish_scheme_request(WebKitURISchemeRequest* request, int status, std::string bytes,
                           const std::string& content_type,
                           const std::vector<std::pair<std::string, std::string>>& headers = {});

// Main thread. The desktop's dialogs, notifier and opener, or the stand-ins that `seams` name.
std::unique_ptr<Dialogs> make_dialogs(GtkWindow* parent, const platform::TestSeams& seams = platform::test_seams());
std::unique_ptr<Notifier> make_notifier(const std::string& app_name,
                                        const platform::TestSeams& seams = platform::test_seams());
std::unique_ptr<Opener> make_opener(const platform::TestSeams& seams = platform::test_seams());

class GtkShell final : public Shell, public AppHandle {
 public:
  GtkShell(Context context, std::vector<ServiceSpec> services, SetupHook setup, InvokeHook invoke,
           WindowEventHook window_event, std::vector<std::string> argv);
  ~GtkShell() override;

  Status init(std::unique_ptr<SingleInstance> instance);
  [[noreturn]] void run(RunEventHook on_run_event) override;

  // AppHandle
  Status emit(std::string_view name, std::string payload_json) override;
  Status emit_checked(std::string_view name, std::string_view payload_json) override;
  void flush() override;
  bool has_window(std::string_view label) override;
  Status show_window(std::string_view label) override;
  Status unminimize_window(std::string_view label) override;
  Status focus_window(std::string_view label) override;
  Status hide_window(std::string_view label) override;
  void request_exit(int code) override;
  void request_restart() override;
  Result<WindowFacts> window_facts(std::string_view label) override;
  AppInfo app_info() override;
  std::vector<std::string> current_deep_links() override;
  void listen_app(std::string event, std::function<void(const nlohmann::json&)> handler) override;
  Status create_tray(const TrayConfig& config, std::function<void(std::string_view)> on_menu,
                     std::function<void(const TrayIconEvent&)> on_icon) override;
  Status register_deep_link_schemes() override;
  Result<bool> autostart_is_enabled() override;
  Status autostart_enable() override;
  Status autostart_disable() override;
  void set_asset_scope(std::vector<std::filesystem::path> roots) override;
  void set_asset_private_folders(std::function<std::vector<std::filesystem::path>()> folders) override;
  Dialogs& dialogs() override { return *dialogs_; }
  Notifier& notifier() override { return *notifier_; }
  Opener& opener() override { return *opener_; }
  StateRegistry& states() override { return states_; }

 private:
  bool has_service(ServiceKind kind) const;
  const ServiceSpec* service(ServiceKind kind) const;
  void create_window();
  // Main thread, from the loop's first idle turn: setup, then what waited for it.
  void run_setup();
  // "loaded" on standard output once the page has loaded and setup is done (CORVANE_REPORT_LOADED=1).
  void report_loaded_when_due();
  // Main thread. A command request from the page; its answer finishes the request, from any thread.
  void on_bridge_request(WebKitURISchemeRequest* request);
  void on_bridge_message(std::string text, CommandReply answer);
  void on_second_launch(const SecondLaunch& launch);
  void record_deep_link(const std::string& link);
  void emit_app_native(const std::string& event, const nlohmann::json& payload);
  // Main thread only. Hands every waiting event to the page and native listeners; answers whether any waited.
  bool flush_events();
  // Main thread only. Hands the batches to the page and their events to native listeners, in order.
  void deliver_events(std::vector<PageEventBatch> batches);
  [[noreturn]] void finish_exit();

  // Main-loop callbacks that hand waiting events to the page (see emit_checked).
  static gboolean on_first_events(gpointer self);
  static gboolean on_event_frame(gpointer self);
  static gboolean on_full_batch(gpointer self);
  static gboolean on_flush(gpointer self);
  static gboolean on_page_channel_writable(gint fd, GIOCondition condition, gpointer self);
  static gboolean on_view_message(WebKitWebView*, WebKitUserMessage* message, gpointer self);
  static void on_asset_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_local_file_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);
  static gboolean on_unix_signal(gpointer self);
  static gboolean on_setup_turn(gpointer self);

  Context context_;
  std::vector<ServiceSpec> services_;
  SetupHook setup_;
  InvokeHook invoke_;
  WindowEventHook window_event_;
  RunEventHook run_event_;
  std::vector<std::string> argv_;
  std::filesystem::path app_data_;
  bool automation_ = false;
  std::string bridge_key_;

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GRef<WebKitWebContext> web_context_;
  GRef<WebKitUserContentManager> content_manager_;
  bool minimized_ = false;

  std::unique_ptr<SingleInstance> instance_;
  std::unique_ptr<Dialogs> dialogs_;
  std::unique_ptr<Notifier> notifier_;
  std::unique_ptr<Opener> opener_;
  StateRegistry states_;
  std::vector<std::filesystem::path> asset_roots_;
  std::function<std::vector<std::filesystem::path>()> asset_private_folders_;
  std::vector<std::string> current_links_;
  std::multimap<std::string, std::function<void(const nlohmann::json&)>, std::less<>> app_listeners_;

  GObject* tray_ = nullptr;
  GtkWidget* tray_menu_ = nullptr;
  std::function<void(std::string_view)> tray_on_menu_;
  std::function<void(const TrayIconEvent&)> tray_on_icon_;

  PageEventQueue page_events_;
  PageChannel page_channel_{page_events_.recycler()};  // to the page's extension, once it has asked for it
  guint page_channel_watch_ = 0;                       // waits for the socket to take more

  bool set_up_ = false;
  std::vector<GRef<WebKitURISchemeRequest>> waiting_requests_;  // commands that came before setup ended
  std::vector<SecondLaunch> waiting_launches_;
  bool report_loaded_ = false;
  bool page_loaded_ = false;

  bool exiting_ = false;
  bool restart_ = false;
  int exit_code_ = 0;
};

}  // namespace corvane
