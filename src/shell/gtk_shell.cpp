/*
 * Builds and runs a one-window GTK application around a WebKit view. The builder settles the
 * single-instance question first, then init starts the services and creates the window, and run
 * calls the setup hook before it loads the page and enters the main loop. Page calls arrive as
 * script messages, are checked against the page's origin and go to native operations or to the
 * application's hook. Answers and events return through the main context, because GTK and WebKit
 * belong to the main thread. An exit request stops the loop, after which finish_exit ends the
 * process without running destructors.
 */
#include <glib-unix.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>

#include "base/spawn.hpp"
#include "shell/desktop_entries.hpp"
#include "shell/embedded_text.hpp"
#include "shell/gtk_shell_impl.hpp"
#include "shell/local_files.hpp"

namespace corvane {
namespace {

constexpr const char* kAssetScheme = "corvane";
constexpr const char* kLocalFileScheme = "asset";
// The signal name connected in create_window repeats this text after its "::", so the two must
// change together.
constexpr const char* kBridgeHandler = "corvane";
// Must begin with kAssetScheme, since run puts this in front of the start page and
// on_asset_request has to receive the result.
constexpr std::string_view kAppOrigin = "corvane://localhost";

// A relative or empty XDG_DATA_HOME is ignored, as the XDG rules ask. With /data and the
// identifier "app" the result is /data/app; with only HOME=/home/u it is /home/u/.local/share/app.
// Without either, the path starts at the root.
std::filesystem::path app_data_dir(const std::string& identifier) {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && *data == '/') return std::filesystem::path(data) / identifier;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/") / ".local/share" / identifier;
}

// Follows the same fallback steps as app_data_dir, ending in .cache under the home directory.
std::filesystem::path cache_dir(const std::string& identifier) {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache && *cache == '/') return std::filesystem::path(cache) / identifier;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/") / ".cache" / identifier;
}

// Reads the link the kernel keeps for the running program, which doesn't depend on how argv[0] was
// written. A failed read gives an empty path instead of an exception.
std::filesystem::path self_exe() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe;
}

// Sends a whole in-memory body. Ownership passes from the string to the GBytes, then to the stream
// and the response, and each local reference is dropped once the next holder has its own.
void finish_with(WebKitURISchemeRequest* request, int status, std::string bytes, const std::string& content_type,
                 const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  auto size = static_cast<gint64>(bytes.size());
  // The body must outlive this call, so it is moved to the heap and freed by the callback when the
  // last reader is done.
  auto* heap = new std::string(std::move(bytes));
  GBytes* data = g_bytes_new_with_free_func(heap->data(), heap->size(),
                                            [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  g_bytes_unref(data);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* extra = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(extra, "Content-Type", content_type.c_str());
  for (const auto& [name, value] : headers) soup_message_headers_append(extra, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, extra);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// One answer travelling to the main thread and into the page.
struct PendingAnswer {
  // Owns one reference to the reply and one to the context; deliver_answer drops both.
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string json_text;
};

// Runs on the main thread. The unique_ptr frees the struct, while the two references inside are
// released by hand because they are raw pointers.
gboolean deliver_answer(gpointer data) {
  std::unique_ptr<PendingAnswer> answer(static_cast<PendingAnswer*>(data));
  // The page receives the JSON as one string and has to parse it itself.
  JSCValue* value = jsc_value_new_string(answer->context, answer->json_text.c_str());
  webkit_script_message_reply_return_value(answer->reply, value);
  g_object_unref(value);
  g_object_unref(answer->context);
  webkit_script_message_reply_unref(answer->reply);
  return G_SOURCE_REMOVE;
}

// A result is pasted in as it stands, so it must already be JSON: "5" gives {"ok":true,"value":5},
// and an empty result becomes null. Error text goes through the JSON library, which escapes quotes
// and line breaks.
std::string answer_text(const CommandAnswer& result) {
  if (result) return "{\"ok\":true,\"value\":" + (result->empty() ? std::string("null") : *result) + "}";
  return json_text(nlohmann::json{{"ok", false}, {"error", result.error()}});
}

// Answers the page exactly once, from any thread; an answer channel dropped unanswered rejects the call.
CommandReply reply_to_page(JSCValue* message, WebKitScriptMessageReply* reply) {
  // Channel holds the two references until send passes them to a PendingAnswer, which from then on
  // is responsible for releasing them.
  struct Channel {
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* context = nullptr;
    bool answered = false;
    void send(const CommandAnswer& result) {
      // Set first, so that the destructor doesn't send a second answer.
      answered = true;
      auto* answer = new PendingAnswer{reply, context, answer_text(result)};
      // A null context means the main one. The call runs at once when made on the thread that owns
      // that context and is queued otherwise.
      g_main_context_invoke(nullptr, deliver_answer, answer);
    }
    // Runs when the last copy of the reply object is gone, so a command that forgets its reply
    // still settles the page's promise.
    ~Channel() {
      if (!answered) send(fail("the command ended without an answer"));
    }
  };
  // Shared because the reply object gets copied, for instance into the thread of the burst
  // command, and the copies must agree on whether an answer was sent.
  auto channel = std::make_shared<Channel>();
  // Both references are needed because a command may answer long after the signal handler has
  // returned and WebKit has let go of its own.
  channel->reply = webkit_script_message_reply_ref(reply);
  channel->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  return CommandReply([channel](CommandAnswer result) { channel->send(result); });
}

}  // namespace

// The switch has no default, so a compiler can warn when a new kind lacks a name. The last line
// covers values outside the enum.
std::string_view service_name(ServiceKind kind) {
  switch (kind) {
    case ServiceKind::single_instance: return "single-instance";
    case ServiceKind::opener: return "opener";
    case ServiceKind::dialog: return "dialog";
    case ServiceKind::notification: return "notification";
    case ServiceKind::autostart: return "autostart";
    case ServiceKind::updater: return "updater";
    case ServiceKind::process: return "process";
    case ServiceKind::deep_link: return "deep-link";
  }
  return "unknown";
}

// Returns the scheme in lower case, or an empty string when the text has no valid one. "Mailto:x"
// gives "mailto", while "1a:b" and ":x" give nothing, because a scheme starts with a letter.
std::string absolute_url_scheme(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    // The character functions are undefined for negative values, so bytes above 127 must be made
    // unsigned first.
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return {};
    scheme.push_back(static_cast<char>(std::tolower(c)));
  }
  return scheme;
}

// The order of these calls matters, because init starts the services in the order they were added.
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

// Returns a shell whose window exists but whose page isn't loaded yet; run does that. The
// single-instance step comes before GTK starts, so a second launch can leave without opening a
// display.
Result<std::unique_ptr<Shell>> ShellBuilder::build(Context context, std::vector<std::string> argv) {
  std::unique_ptr<SingleInstance> instance;
  for (const auto& service : services_) {
    if (service.kind != ServiceKind::single_instance) continue;
    // With the error code, a working directory that has been deleted gives an empty string instead
    // of an exception.
    std::error_code ec;
    SecondLaunch launch{argv, std::filesystem::current_path(ec).string()};
    auto dir = single_instance_dir(app_data_dir(context.identifier));
    auto acquired = SingleInstance::acquire(dir, context.identifier, launch);
    if (!acquired) return fail(acquired.error());
    // The running instance has been given this launch, so the process ends here with status 0.
    // _Exit doesn't flush the C streams, hence the explicit flush.
    if (acquired->first == SingleInstance::Role::forwarded) {
      std::fflush(nullptr);
      std::_Exit(0);
    }
    instance = std::move(acquired->second);
  }
  // The context and argv are moved only now because the loop above still reads them. Services and
  // hooks are copied, so the builder keeps its own.
  auto shell = std::make_unique<GtkShell>(std::move(context), services_, setup_, invoke_, window_event_,
                                          std::move(argv));
  if (auto ready = shell->init(std::move(instance)); !ready) return fail(ready.error());
  return std::unique_ptr<Shell>(std::move(shell));
}

// Only stores its arguments. Work that can fail is left to init, which can report an error where a
// constructor can't.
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

// Returns the first match, so a second registration of the same kind is not seen here. The pointer
// stays valid as long as services_ isn't changed.
const ServiceSpec* GtkShell::service(ServiceKind kind) const {
  for (const auto& s : services_) {
    if (s.kind == kind) return &s;
  }
  return nullptr;
}

Status GtkShell::init(std::unique_ptr<SingleInstance> instance) {
  instance_ = std::move(instance);
  // Must precede other GTK calls. The check variant reports a missing display as false, where
  // gtk_init would end the process.
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  app_data_ = app_data_dir(context_.identifier);
  // Only the exact value "1" turns automation on; "true" or an empty value leaves it off.
  automation_ = [] {
    const char* value = std::getenv("CORVANE_AUTOMATION");
    return value && std::string_view(value) == "1";
  }();
  // These are the defaults until set_asset_scope replaces the list.
  asset_roots_ = {app_data_ / "flow-covers", app_data_ / "media"};

  // Services, in registration order.
  for (const auto& s : services_) {
    switch (s.kind) {
      case ServiceKind::single_instance:
        if (instance_) {
          // The launch is carried to the main context in a heap pair, so on_second_launch may
          // touch the window whichever thread the callback arrives on.
          auto listening = instance_->listen([this](SecondLaunch launch) {
            auto* moved = new std::pair<GtkShell*, SecondLaunch>(this, std::move(launch));
            g_main_context_invoke(
                nullptr,
                [](gpointer data) -> gboolean {
                  std::unique_ptr<std::pair<GtkShell*, SecondLaunch>> item(
                      static_cast<std::pair<GtkShell*, SecondLaunch>*>(data));
                  item->first->on_second_launch(item->second);
                  return G_SOURCE_REMOVE;
                },
                moved);
          });
          if (!listening) return fail(listening.error());
        }
        break;
      case ServiceKind::opener: opener_ = make_opener(); break;
      case ServiceKind::notification: notifier_ = make_notifier(context_.product_name); break;
      case ServiceKind::deep_link:
        // A link given to this start is recorded and announced now, before any listener exists.
        if (argv_.size() == 2) {
          // The first entry is the program, so a size of two means exactly one argument. The
          // scheme comes back in lower case, so a configured scheme has to be in lower case to
          // match.
          auto scheme = absolute_url_scheme(argv_[1]);
          for (const auto& configured : context_.deep_link_schemes) {
            if (!scheme.empty() && scheme == configured) {
              current_links_ = {argv_[1]};
              emit_app_native("deep-link://new-url", nlohmann::json::array({argv_[1]}));
            }
          }
        }
        break;
      default: break;
    }
  }
  // Services that weren't registered still get an opener and a notifier, since on_decide_policy
  // uses opener_ without testing it.
  if (!opener_) opener_ = make_opener();
  if (!notifier_) notifier_ = make_notifier(context_.product_name);

  // GLib calls the handler from the main loop and not from inside the signal, so it may allocate
  // memory and use GTK.
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal_number, on_unix_signal, this);
  create_window();
  // Comes after create_window because the dialogs need the window as their parent.
  dialogs_ = make_dialogs(GTK_WINDOW(window_));
  return {};
}

// Works from the inside out: web context, content manager, view, window. The view takes the first
// two at construction, and the window takes the view.
void GtkShell::create_window() {
  auto data_dir = app_data_ / "webview";
  auto cache = cache_dir(context_.identifier) / "webview";
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  // adopt takes over the reference that the new call returns. The context holds its own reference
  // to the data manager, so the local one can go.
  web_context_ = GRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(data_manager));
  g_object_unref(data_manager);
  WebKitWebContext* ctx = web_context_.get();

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  // Secure schemes are treated like https, so their pages don't count as insecure content. The
  // CORS registration lets requests to the scheme cross origins subject to the usual CORS checks.
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kLocalFileScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kLocalFileScheme);
  // The callbacks get a bare pointer to the shell and no destroy function, so the shell must
  // outlive the web context.
  webkit_web_context_register_uri_scheme(ctx, kAssetScheme, on_asset_request, this, nullptr);
  webkit_web_context_register_uri_scheme(ctx, kLocalFileScheme, on_local_file_request, this, nullptr);

  if (automation_) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    connect_signal(ctx, "automation-started", on_automation_started, this);
  }

  content_manager_ = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  std::string script(bridge_script());
  // Injected before the page's own scripts run, so they find the bridge in place. Only the top
  // frame gets it.
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_manager_.get(), user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_manager_.get(), kBridgeHandler,
                                                                         nullptr);
  connect_signal(content_manager_.get(), "script-message-with-reply-received::corvane", on_script_message, this);

  // Built with g_object_new because these properties can be set only during construction.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager",
                                       content_manager_.get(), "is-controlled-by-automation", automation_, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  connect_signal(view_, "decide-policy", on_decide_policy, this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  const WindowConfig& config = context_.window;
  gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
  gtk_window_set_resizable(GTK_WINDOW(window_), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window_), config.decorations);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), config.skip_taskbar);
  gtk_window_set_keep_above(GTK_WINDOW(window_), config.always_on_top);
  gtk_window_set_wmclass(GTK_WINDOW(window_), context_.identifier.c_str(), context_.product_name.c_str());
  // The pixel data must hold exactly four bytes per pixel, as the pixbuf reads it by the given
  // side and row length. A side of 32 would need 32 * 32 * 4 = 4096 bytes. With any other size the
  // window gets no icon from here.
  if (context_.icon_rgba.size() == kIconSide * kIconSide * 4) {
    // g_bytes_new copies the pixels, and the window keeps its own reference to the icon, so both
    // locals are released below.
    GBytes* pixels = g_bytes_new(context_.icon_rgba.data(), context_.icon_rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, kIconSide, kIconSide,
                                                kIconSide * 4);
    gtk_window_set_icon(GTK_WINDOW(window_), icon);
    g_object_unref(icon);
    g_bytes_unref(pixels);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  connect_signal(window_, "delete-event", on_delete, this);
  connect_signal(window_, "window-state-event", on_window_state, this);
  // Only the view is shown here. Showing the window too would override a configuration that starts
  // hidden.
  gtk_widget_show_all(GTK_WIDGET(view_));
  // Maximizing before the first show lets the window appear at its final size.
  if (config.maximized) gtk_window_maximize(GTK_WINDOW(window_));
  if (config.visible) gtk_widget_show(window_);
}

// Doesn't return to the caller: once the main loop ends, finish_exit terminates the process.
void GtkShell::run(RunEventHook on_run_event) {
  run_event_ = std::move(on_run_event);
  if (setup_) {
    // A failed setup ends the process with status 1 before a page is loaded or a run event is
    // sent.
    auto ready = setup_(*this);
    if (!ready) {
      std::fprintf(stderr, "Failed to setup app: %s\n", ready.error().c_str());
      std::fflush(nullptr);
      std::_Exit(1);
    }
  }
  // The page loads once setup has registered the shared states its first commands need.
  std::string start = std::string(kAppOrigin) + "/" + context_.window.url;
  webkit_web_view_load_uri(view_, start.c_str());
  // The load has only been started at this point, so the hook runs before the main loop delivers
  // messages from the page.
  if (run_event_) run_event_(*this, RunEvent::ready);
  gtk_main();
  finish_exit();
}

// The order counts: the exit hook still sees a working shell, and the single-instance hold is
// given up before a restart, so that the new process doesn't hand its launch back to this one.
void GtkShell::finish_exit() {
  if (run_event_) run_event_(*this, RunEvent::exit);
  if (instance_) instance_->release();
  if (restart_) {
    auto exe = self_exe();
    // These pointers refer to the strings in argv_, which stay in place until the spawn. The null
    // entry marks the end of the list.
    std::vector<char*> args;
    for (auto& arg : argv_) args.push_back(arg.data());
    args.push_back(nullptr);
    GError* error = nullptr;
    // The new process inherits the working directory and environment. If the spawn fails, that is
    // logged and this process still exits with its code.
    if (!g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
      std::fprintf(stderr, "restart failed: %s\n", error->message);
      g_error_free(error);
    }
    (void)exe;
  }
  std::fflush(nullptr);
  // Skips static destructors and exit handlers, so threads still running can't meet objects that
  // are half torn down.
  std::_Exit(exit_code_);
}

// May be called from other threads, since the work happens in the main context. The first request
// wins: after request_exit(3), a later SIGTERM leaves the exit code at 3.
void GtkShell::request_exit(int code) {
  auto* request = new std::pair<GtkShell*, int>(this, code);
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        std::unique_ptr<std::pair<GtkShell*, int>> item(static_cast<std::pair<GtkShell*, int>*>(data));
        GtkShell* self = item->first;
        if (self->exiting_) return G_SOURCE_REMOVE;
        // Set before the hook runs, because a hook that asks for an exit again on this thread
        // would re-enter this function at once.
        self->exiting_ = true;
        self->exit_code_ = item->second;
        if (self->run_event_) self->run_event_(*self, RunEvent::exit_requested);
        // Makes gtk_main return in run, which goes on to finish_exit.
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      request);
}

// The flag is set before the exit is requested, so finish_exit finds it. If an exit is already
// under way, that exit keeps its code but now ends in a restart.
void GtkShell::request_restart() {
  restart_ = true;
  request_exit(0);
}

gboolean GtkShell::on_unix_signal(gpointer self) {
  static_cast<GtkShell*>(self)->request_exit(0);
  // Keeps the handler installed. A repeated signal then reaches request_exit, which ignores it,
  // instead of killing the process midway through its exit.
  return G_SOURCE_CONTINUE;
}

// ---- windows ----

bool GtkShell::has_window(std::string_view label) { return window_ && label == context_.window.label; }

Status GtkShell::show_window(std::string_view label) {
  if (!has_window(label)) return fail("window not found");
  gtk_widget_show(window_);
  return {};
}

Status GtkShell::unminimize_window(std::string_view label) {
  if (!has_window(label)) return fail("window not found");
  gtk_window_deiconify(GTK_WINDOW(window_));
  return {};
}

Status GtkShell::focus_window(std::string_view label) {
  if (!has_window(label)) return fail("window not found");
  // Also shows a hidden window and restores a minimized one, so no separate call is needed first.
  gtk_window_present(GTK_WINDOW(window_));
  return {};
}

Status GtkShell::hide_window(std::string_view label) {
  if (!has_window(label)) return fail("window not found");
  // The window and its page stay alive, and show_window brings them back as they were.
  gtk_widget_hide(window_);
  return {};
}

// The hook decides by setting prevent_close on the event. TRUE stops GTK from destroying the
// window; without a hook the value stays false and the close goes ahead.
gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  WindowEvent event{WindowEventKind::close_requested, false};
  if (self->window_event_) self->window_event_(*self, self->context_.window.label, event);
  return event.prevent_close ? TRUE : FALSE;
}

gboolean GtkShell::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  // Tracks the window manager's view of the state, so minimizing from outside the application is
  // noticed too.
  static_cast<GtkShell*>(data)->minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

// ---- events ----

Status GtkShell::emit(std::string_view name, std::string payload_json) {
  // flush_events pastes the payload into a script without quoting it, so it must be one complete
  // JSON text: {"a":1} passes, while "{} {}" is refused and nothing is queued.
  if (!nlohmann::json::accept(payload_json)) return fail("the payload is not one JSON text");
  bool schedule = false;
  {
    std::lock_guard<std::mutex> held(events_mutex_);
    pending_events_.emplace_back(std::string(name), std::move(payload_json));
    // Only the first event since the last flush schedules a callback. Three quick calls lead to
    // one callback and one script that carries all three in order.
    schedule = !flush_scheduled_;
    flush_scheduled_ = true;
  }
  if (schedule) {
    // Default priority, not the lower one usual for idle work, keeps events from waiting behind
    // redraws.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer self) -> gboolean {
          static_cast<GtkShell*>(self)->flush_events();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }
  return {};
}

void GtkShell::flush_events() {
  std::deque<std::pair<std::string, std::string>> batch;
  {
    std::lock_guard<std::mutex> held(events_mutex_);
    // Swapping keeps the lock short and leaves it free while listeners run, so a listener may call
    // emit. The flag is cleared under the same lock, so an event added afterwards schedules its
    // own flush.
    batch.swap(pending_events_);
    flush_scheduled_ = false;
  }
  if (batch.empty()) return;
  // The leading test makes the script do nothing on a page without the bridge object. Two events
  // become __deliver([["a",1],["b",{}]]).
  std::string script = "window.__CORVANE__&&window.__CORVANE__.__deliver([";
  bool first = true;
  for (const auto& [name, payload] : batch) {
    if (!first) script += ',';
    first = false;
    script += '[';
    // Dumping the name adds the quotes and escapes. Invalid UTF-8 is replaced, where the default
    // handling would throw.
    script += nlohmann::json(name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    script += ',';
    script += payload;
    script += ']';
  }
  script += "]);";
  if (view_) webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  for (const auto& [name, payload] : batch) {
    // Payloads are parsed only when native code listens for the event, which spares the work for
    // events meant for the page alone.
    if (app_listeners_.find(name) == app_listeners_.end()) continue;
    auto doc = nlohmann::json::parse(payload, nullptr, false);
    emit_app_native(name, doc);
  }
}

// Adds to the handlers already there for the event. app_listeners_ has no lock, unlike the event
// queue, so registration belongs on the main thread.
void GtkShell::listen_app(std::string event, std::function<void(const nlohmann::json&)> handler) {
  app_listeners_.emplace(std::move(event), std::move(handler));
}

void GtkShell::emit_app_native(const std::string& event, const nlohmann::json& payload) {
  auto [begin, end] = app_listeners_.equal_range(event);
  // The handlers are copied before the first one runs, so one that registers another listener
  // doesn't disturb the loop. The newcomer is first called for the next event.
  std::vector<std::function<void(const nlohmann::json&)>> handlers;
  for (auto it = begin; it != end; ++it) handlers.push_back(it->second);
  for (auto& handler : handlers) handler(payload);
}

// The link is stored and announced before the single-instance hook runs, so the hook can already
// find it in current_links_.
void GtkShell::on_second_launch(const SecondLaunch& launch) {
  // The deep-link service sees the command line first: exactly one argument that is a link of our scheme.
  if (has_service(ServiceKind::deep_link) && launch.args.size() == 2) {
    auto scheme = absolute_url_scheme(launch.args[1]);
    for (const auto& configured : context_.deep_link_schemes) {
      if (!scheme.empty() && scheme == configured) {
        current_links_ = {launch.args[1]};
        emit_app_native("deep-link://new-url", nlohmann::json::array({launch.args[1]}));
      }
    }
  }
  // The hook gets the whole launch even when its argument was taken as a link.
  if (const auto* single = service(ServiceKind::single_instance); single && single->on_second_instance) {
    single->on_second_instance(*this, launch);
  }
}

// ---- desktop entries ----

Status GtkShell::register_deep_link_schemes() {
  return register_url_schemes(desktop_dirs_from_env(), context_.identifier, context_.product_name, self_exe(),
                              context_.deep_link_schemes);
}

// Asks the desktop entries each time and caches nothing, so a change made outside the application
// shows up.
Result<bool> GtkShell::autostart_is_enabled() { return autostart_enabled(desktop_dirs_from_env(), context_.identifier); }

Status GtkShell::autostart_enable() {
  return enable_autostart(desktop_dirs_from_env(), context_.identifier, context_.product_name, self_exe());
}

Status GtkShell::autostart_disable() { return disable_autostart(desktop_dirs_from_env(), context_.identifier); }

// Replaces the whole list, including the defaults from init; a caller that wants those must pass
// them again.
void GtkShell::set_asset_scope(std::vector<std::filesystem::path> roots) { asset_roots_ = std::move(roots); }

// ---- schemes ----

void GtkShell::on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  // Only the window's own origin is served. Other hosts under the same scheme get 404 before any
  // lookup.
  if (origin_kind_of(uri) != OriginKind::local) {
    finish_with(request, 404, "Not found", "text/plain");
    return;
  }
  auto served = serve_asset(self->context_.assets, webkit_uri_scheme_request_get_path(request));
  // A failed lookup is logged and answered with 500, as distinct from a missing asset, which is an
  // empty optional and gives 404 below.
  if (!served) {
    std::fprintf(stderr, "asset %s: %s\n", webkit_uri_scheme_request_get_path(request), served.error().c_str());
    finish_with(request, 500, served.error(), "text/plain");
    return;
  }
  if (!served->has_value()) {
    finish_with(request, 404, "Not found", "text/plain");
    return;
  }
  finish_with(request, 200, std::move((*served)->bytes), (*served)->content_type);
}

void GtkShell::on_local_file_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  // Stays empty when the request has no Range header.
  std::string range;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* value = soup_message_headers_get_one(headers, "Range")) range = value;
  }
  auto answer = serve_local_file(self->asset_roots_, webkit_uri_scheme_request_get_path(request), range);
  // Errors of all kinds become 403 with the reason as the body, so the page can't tell a missing
  // file from a refused one by status.
  if (!answer) {
    std::fprintf(stderr, "%s\n", answer.error().c_str());
    finish_with(request, 403, answer.error(), "text/plain");
    return;
  }
  std::vector<std::pair<std::string, std::string>> headers{{"Accept-Ranges", "bytes"}};
  // Sent only when the answer names a range, so a reply without one carries just Accept-Ranges,
  // which tells media players that they may seek.
  if (!answer->content_range.empty()) headers.emplace_back("Content-Range", answer->content_range);
  finish_with(request, answer->status, std::move(answer->bytes), answer->content_type, headers);
}

// Keeps the view on the application's own pages. FALSE leaves the decision to WebKit, and TRUE
// means it has been made here.
gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  // Response decisions go to WebKit's default, as the cast below is valid only for the two
  // navigation kinds.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  bool own = origin_kind_of(uri) == OriginKind::local || uri.starts_with("about:");
  // A page of the application that asks for a new window is refused as well, since the shell has
  // only one.
  if (own && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  webkit_policy_decision_ignore(decision);
  // Links out of the app open with the system's handler, within the opener's scope.
  bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                 type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  static const std::vector<std::string> kLinkScope{"http://*", "https://*", "mailto:*", "tel:*"};
  // Needs a real user gesture as well as a permitted scheme: a clicked https link opens outside,
  // while a script that sets the location to the same address is only blocked.
  if (clicked && webkit_navigation_action_is_user_gesture(action) && url_in_scope(kLinkScope, uri)) {
    (void)self->opener_->open_url(uri);
  }
  return TRUE;
}

// ---- bridge ----

gboolean GtkShell::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                     gpointer data) {
  static_cast<GtkShell*>(data)->on_bridge_message(value, reply);
  // TRUE tells WebKit that the reply will be given, perhaps later.
  return TRUE;
}

void GtkShell::on_bridge_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  // Created before any check, so each return below settles the call, if only through the channel's
  // destructor.
  CommandReply answer = reply_to_page(value, reply);
  // The address is null before the first load, and the empty string then stands in for the origin
  // test.
  const char* page_uri = webkit_web_view_get_uri(view_);
  OriginKind origin = origin_kind_of(page_uri ? page_uri : "");
  CommandCall call;
  if (jsc_value_is_string(value)) {
    GCharPtr text(jsc_value_to_string(value));
    // Parsing without exceptions turns bad text into a discarded value, which isn't an object and
    // so fails the first test, before "cmd" is looked up.
    auto doc = nlohmann::json::parse(text.get(), nullptr, false);
    if (!doc.is_object() || !doc.contains("cmd") || !doc["cmd"].is_string()) {
      answer.answer(fail("malformed bridge message"));
      return;
    }
    call.name = doc["cmd"].get<std::string>();
    if (doc.contains("args")) call.args = doc["args"];
  } else {
    answer.answer(fail("malformed bridge message"));
    return;
  }
  if (automation_ && call.name == "plugin:automation|emit_burst") {
    // Tests only: `count` events {"seq": i} named `event`, emitted from a thread of their own.
    const auto& args = call.args;
    std::string event = args.is_object() && args.contains("event") && args["event"].is_string()
                            ? args["event"].get<std::string>()
                            : std::string("automation-burst");
    // A missing or non-integer count becomes 0, so the command answers null without emitting
    // anything.
    int count = args.is_object() && args.contains("count") && args["count"].is_number_integer() ? args["count"].get<int>() : 0;
    // The thread outlives this call, so the event name, count and reply are captured by value. The
    // answer follows the last emit, although the events may reach the page after it.
    spawn("emit-burst", [this, event, count, answer] {
      for (int i = 0; i < count; ++i) (void)emit(event, "{\"seq\":" + std::to_string(i) + "}");
      answer.answer(std::string("null"));
    });
    return;
  }
  if (call.name.starts_with("plugin:")) {
    // Native operations are checked against the capabilities before the own-pages test below, so
    // the capabilities decide which origins may call them. The scope that comes back limits what
    // the operation may touch.
    auto scope = admit_operation(context_.capabilities, context_.window.label, origin, call.name);
    if (!scope) {
      answer.answer(fail(scope.error()));
      return;
    }
    run_native_operation(call.name, call.args, *scope, answer);
    return;
  }
  // The application's commands answer only the window's own pages.
  if (origin != OriginKind::local) {
    answer.answer(fail("Command " + call.name + " not allowed by ACL"));
    return;
  }
  // Copied because the call is moved into the hook, and the error message still needs the name.
  std::string name = call.name;
  // The hook returns false for a command it doesn't know, and must then leave the reply unused so
  // that the error here is the only answer.
  if (!invoke_ || !invoke_(*this, std::move(call), answer)) {
    answer.answer(fail(fmt::format("Command {} not found", name)));
  }
}

// ---- automation (tests only) ----

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  // The name set here is what the automation client sees as the browser's name.
  auto* self = static_cast<GtkShell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->context_.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  connect_signal(session, "create-web-view", on_automation_create_view, self);
}

WebKitWebView* GtkShell::on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  // Hands the automation session the existing view, which was built as controlled by automation,
  // so tests drive the real window.
  return static_cast<GtkShell*>(data)->view_;
}

}  // namespace corvane
