// The shell's life: building it from its services, the event loop, exit and restart, second launches.

#include <fmt/format.h>
#include <glib-unix.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "platform/environment.hpp"
#include "platform/program_files.hpp"
#include "platform/secure_random.hpp"
#include "platform/self_restart.hpp"
#include "platform/xdg_paths.hpp"
#include "shell/desktop_entries.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/gtk_shell_impl.hpp"
#include "shell/link_url.hpp"

namespace corvane {

std::filesystem::path shell_app_data_dir(const std::string& identifier) {
  return platform::xdg_or_root(platform::xdg_data_home(), ".local/share") / identifier;
}

std::filesystem::path shell_cache_dir(const std::string& identifier) {
  return platform::xdg_or_root(platform::xdg_cache_home(), ".cache") / identifier;
}

namespace {

// Main thread only: the loop of the message dialog shown now, and whether a stop signal has come.
GMainLoop* message_loop = nullptr;
bool stop_signalled = false;

// Main thread only; blocks until the user closes it or a stop signal comes (none is shown after one). A message
// dialog without a parent window, in a loop of its own.
void show_message_and_wait(const MessageDialogOptions& options) {
  if (stop_signalled) return;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  auto dialogs = make_dialogs(nullptr);
  dialogs->message(options, [loop](int) { g_main_loop_quit(loop); });
  message_loop = loop;
  g_main_loop_run(loop);
  message_loop = nullptr;
  g_main_loop_unref(loop);
}

// A later start whose running instance did not take its command line: a line on standard error and, when a display
// opens, a message dialog the user closes.
void tell_instance_not_responding(const std::string& product, pid_t holder, const std::string& detail) {
  const std::string who = holder > 0 ? fmt::format("{} (process {})", product, holder) : product;
  std::fprintf(stderr, "%s is already running but not responding: %s\n", who.c_str(), detail.c_str());
  std::fflush(stderr);
  if (!gtk_init_check(nullptr, nullptr)) return;
  MessageDialogOptions options;
  options.title = product;
  options.kind = "error";
  options.message = holder > 0 ? fmt::format(
                                     "{} is already running but not responding. Close it, or end process {}, "
                                     "then start {} again.",
                                     product, holder, product)
                               : fmt::format(
                                     "{} is already running but not responding. Close it, then start {} "
                                     "again.",
                                     product, product);
  show_message_and_wait(options);
}

}  // namespace

std::string_view service_name(ServiceKind kind) {
  switch (kind) {
    case ServiceKind::single_instance:
      return "single-instance";
    case ServiceKind::opener:
      return "opener";
    case ServiceKind::dialog:
      return "dialog";
    case ServiceKind::notification:
      return "notification";
    case ServiceKind::autostart:
      return "autostart";
    case ServiceKind::updater:
      return "updater";
    case ServiceKind::process:
      return "process";
    case ServiceKind::deep_link:
      return "deep-link";
  }
  return "unknown";
}

ShellBuilder& ShellBuilder::plugin(ServiceSpec service) {
  services_.push_back(std::move(service));
  return *this;
}
ShellBuilder& ShellBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
ShellBuilder& ShellBuilder::invoke_handler(InvokeHook hook) {
  invoke_ = std::move(hook);
  return *this;
}
ShellBuilder& ShellBuilder::on_window_event(WindowEventHook hook) {
  window_event_ = std::move(hook);
  return *this;
}

Result<std::unique_ptr<Shell>> ShellBuilder::build(Context context, std::vector<std::string> argv) {
  std::unique_ptr<SingleInstance> instance;
  for (const auto& service : services_) {
    if (service.kind != ServiceKind::single_instance) continue;
    std::error_code ec;
    SecondLaunch launch{argv, std::filesystem::current_path(ec).string()};
    // The lock lives beside the settings, so starts with and without XDG_RUNTIME_DIR still meet.
    const auto app_data = shell_app_data_dir(context.identifier);
    auto acquired = SingleInstance::acquire(app_data, single_instance_dir(app_data), context.identifier, launch);
    if (!acquired) return fail(acquired.error());
    if (acquired->role == SingleInstance::Role::forwarded) {
      std::fflush(nullptr);
      std::_Exit(0);
    }
    if (acquired->role == SingleInstance::Role::unresponsive) {
      tell_instance_not_responding(context.product_name, acquired->holder, acquired->detail);
      std::fflush(nullptr);
      std::_Exit(1);
    }
    instance = std::move(acquired->instance);
  }
  auto shell =
      std::make_unique<GtkShell>(std::move(context), services_, setup_, invoke_, window_event_, std::move(argv));
  if (auto ready = shell->init(std::move(instance)); !ready) return fail(ready.error());
  return std::unique_ptr<Shell>(std::move(shell));
}

GtkShell::GtkShell(Context context, std::vector<ServiceSpec> services, SetupHook setup, InvokeHook invoke,
                   WindowEventHook window_event, std::vector<std::string> argv)
    : context_(std::move(context)),
      services_(std::move(services)),
      setup_(std::move(setup)),
      invoke_(std::move(invoke)),
      window_event_(std::move(window_event)),
      argv_(std::move(argv)) {}

GtkShell::~GtkShell() = default;

bool GtkShell::has_service(ServiceKind kind) const { return service(kind) != nullptr; }

const ServiceSpec* GtkShell::service(ServiceKind kind) const {
  for (const auto& s : services_) {
    if (s.kind == kind) return &s;
  }
  return nullptr;
}

Status GtkShell::init(std::unique_ptr<SingleInstance> instance) {
  instance_ = std::move(instance);
  // The program's name is the identifier, which names its desktop entry: the Wayland application id. Every window's
  // class (X11) is the product name, the entry's StartupWMClass.
  g_set_prgname(context_.identifier.c_str());
  g_set_application_name(context_.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  gdk_set_program_class(context_.product_name.c_str());  // after the start, which sets its own
  app_data_ = shell_app_data_dir(context_.identifier);
  std::array<std::byte, 16> key_bytes{};
  if (auto filled = platform::fill_random(key_bytes); !filled) return fail(filled.error());
  for (std::byte b : key_bytes) bridge_key_ += fmt::format("{:02x}", static_cast<unsigned>(b));
  automation_ = platform::test_seams().automation;
  asset_roots_ = {app_data_ / "flow-covers", app_data_ / "media"};

  // Services, in registration order.
  for (const auto& s : services_) {
    switch (s.kind) {
      case ServiceKind::single_instance:
        if (instance_) {
          // The main loop confirms the hand-over as it takes it: a later start that gets no confirmation knows
          // this process does not respond, even when the listener's thread still runs.
          auto listening = instance_->listen([this](SecondLaunch launch, HandOver hand_over) {
            struct Taken {
              GtkShell* shell;
              SecondLaunch launch;
              HandOver hand_over;
            };
            auto* moved = new Taken{this, std::move(launch), std::move(hand_over)};
            g_main_context_invoke(
                nullptr,
                [](gpointer data) -> gboolean {
                  std::unique_ptr<Taken> item(static_cast<Taken*>(data));
                  item->hand_over.confirm();
                  item->shell->on_second_launch(item->launch);
                  return G_SOURCE_REMOVE;
                },
                moved);
          });
          if (!listening) return fail(listening.error());
        }
        break;
      case ServiceKind::opener:
        opener_ = make_opener();
        break;
      case ServiceKind::notification:
        notifier_ = make_notifier(context_.product_name);
        break;
      case ServiceKind::deep_link:
        // A link given to this start is recorded and announced now, before any listener exists.
        if (auto link = deep_link_in_args(argv_, context_.deep_link_schemes)) record_deep_link(*link);
        break;
      default:
        break;
    }
  }
  if (!opener_) opener_ = make_opener();
  if (!notifier_) notifier_ = make_notifier(context_.product_name);

  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal_number, on_unix_signal, this);
  create_window();
  dialogs_ = make_dialogs(GTK_WINDOW(window_));
  return {};
}

void GtkShell::run(RunEventHook on_run_event) {
  run_event_ = std::move(on_run_event);
  // WebKit starts the page's processes now, and they finish starting only once the main loop answers them, so setup
  // runs from the loop's first idle turn. The page's files need no state and are served at once; its commands and
  // second launches that come before setup has registered the shared states wait for it.
  std::string start = std::string(kAppOrigin) + "/" + context_.window.url;
  // The first load carries the page's document, so the page process commits it without first asking this process for
  // it through the URL scheme; a reload or a navigation comes through the scheme.
  auto document = page_document(context_.assets, "/" + context_.window.url);
  if (document && *document) {
    webkit_web_view_load_html(view_, (*document)->c_str(), start.c_str());
  } else {
    webkit_web_view_load_uri(view_, start.c_str());
  }
  // Shown after the load has started, so WebKit's processes start while GTK maps and draws the window.
  if (context_.window.visible) gtk_widget_show(window_);
  // Tests only: setup starts this many milliseconds late, while the loop serves the page.
  g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, platform::test_seams().setup_delay_ms, on_setup_turn, this, nullptr);
  gtk_main();
  finish_exit();
}

gboolean GtkShell::on_setup_turn(gpointer self) {
  static_cast<GtkShell*>(self)->run_setup();
  return G_SOURCE_REMOVE;
}

void GtkShell::run_setup() {
  if (setup_) {
    auto ready = setup_(*this);
    if (!ready) {
      const std::string text = "Failed to setup app: " + ready.error();
      std::fprintf(stderr, "%s\n", text.c_str());
      std::fflush(nullptr);
      // A start from the desktop menu has no terminal: the user reads the same text in a dialog.
      if (window_) gtk_widget_hide(window_);
      MessageDialogOptions options;
      options.title = context_.product_name;
      options.kind = "error";
      options.message = text;
      show_message_and_wait(options);
      std::_Exit(1);
    }
  }
  if (run_event_) run_event_(*this, RunEvent::ready);
  set_up_ = true;
  report_loaded_when_due();
  for (const auto& launch : std::exchange(waiting_launches_, {})) on_second_launch(launch);
  for (const auto& request : std::exchange(waiting_requests_, {})) on_bridge_request(request.get());
}

void GtkShell::finish_exit() {
  if (run_event_) run_event_(*this, RunEvent::exit);
  if (instance_) instance_->release();
  if (restart_) {
    if (auto started = platform::start_self_again(argv_); !started)
      std::fprintf(stderr, "%s\n", started.error().c_str());
  }
  std::fflush(nullptr);
  std::_Exit(exit_code_);
}

void GtkShell::request_exit(int code) {
  auto* request = new std::pair<GtkShell*, int>(this, code);
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        std::unique_ptr<std::pair<GtkShell*, int>> item(static_cast<std::pair<GtkShell*, int>*>(data));
        GtkShell* self = item->first;
        if (self->exiting_) return G_SOURCE_REMOVE;
        self->exiting_ = true;
        self->exit_code_ = item->second;
        if (self->run_event_) self->run_event_(*self, RunEvent::exit_requested);
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      request);
}

void GtkShell::request_restart() {
  g_main_context_invoke(
      nullptr,
      [](gpointer self) -> gboolean {
        static_cast<GtkShell*>(self)->restart_ = true;
        return G_SOURCE_REMOVE;
      },
      this);
  request_exit(0);
}

gboolean GtkShell::on_unix_signal(gpointer self) {
  stop_signalled = true;
  // A message dialog waiting for the user ends first; whoever showed it ends the start.
  if (message_loop) {
    g_main_loop_quit(message_loop);
    return G_SOURCE_CONTINUE;
  }
  static_cast<GtkShell*>(self)->request_exit(0);
  return G_SOURCE_CONTINUE;
}

void GtkShell::on_second_launch(const SecondLaunch& launch) {
  if (!set_up_) {
    waiting_launches_.push_back(launch);
    return;
  }
  // The deep-link service sees the command line first: exactly one argument that is a link of our scheme.
  if (has_service(ServiceKind::deep_link)) {
    if (auto link = deep_link_in_args(launch.args, context_.deep_link_schemes)) record_deep_link(*link);
  }
  if (const auto* single = service(ServiceKind::single_instance); single && single->on_second_instance) {
    single->on_second_instance(*this, launch);
  }
}

void GtkShell::record_deep_link(const std::string& link) {
  current_links_ = {link};
  emit_app_native("deep-link://new-url", nlohmann::json::array({link}));
}

std::vector<std::string> GtkShell::current_deep_links() { return current_links_; }

AppInfo GtkShell::app_info() {
  return {context_.product_name,
          context_.version,
          context_.identifier,
          fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version()),
          context_.window.label,
          context_.update_endpoints,
          context_.update_pubkey};
}

// ---- desktop entries ----

Status GtkShell::register_deep_link_schemes() {
  return register_url_schemes(desktop_dirs_from_env(), context_.identifier, context_.product_name,
                              platform::self_executable(), context_.deep_link_schemes);
}

Result<bool> GtkShell::autostart_is_enabled() {
  return autostart_enabled(desktop_dirs_from_env(), context_.identifier);
}

Status GtkShell::autostart_enable() {
  return enable_autostart(desktop_dirs_from_env(), context_.identifier, context_.product_name,
                          platform::self_executable());
}

Status GtkShell::autostart_disable() { return disable_autostart(desktop_dirs_from_env(), context_.identifier); }

void GtkShell::set_asset_scope(std::vector<std::filesystem::path> roots) { asset_roots_ = std::move(roots); }
void GtkShell::set_asset_private_folders(std::function<std::vector<std::filesystem::path>()> folders) {
  asset_private_folders_ = std::move(folders);
}

}  // namespace corvane
