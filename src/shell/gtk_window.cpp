// The window "main" and its web view: creation, window operations, navigation policy, automation sessions.

#include <malloc.h>

#include <cstdio>
#include <utility>

#include "base/private_folder.hpp"
#include "platform/environment.hpp"
#include "platform/program_files.hpp"
#include "shell/embedded_text.hpp"
#include "shell/gtk_shell_impl.hpp"
#include "shell/page_extension.hpp"

namespace corvane {
namespace {

// The folder of the page processes' extension: beside the program in a build, under the prefix once installed.
std::filesystem::path page_extension_dir() {
  // The first candidate that is a regular file wins. With the error_code overload a path that
  // cannot be examined counts as absent instead of throwing. The folder is returned, not the file,
  // because WebKit is given a directory to scan.
  for (const auto& candidate :
       platform::shipped_file_candidates(std::filesystem::path(kPageExtensionFolder) / kPageExtensionFile)) {
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) return candidate.parent_path();
  }
  return {};
}

// By this long after the page's first load, the start's passing memory (the page's files unpacked and sent, the
// documents setup read, the front end's chunks) has been freed.
constexpr unsigned kStartOverSeconds = 2;

// The heap keeps pages freed in its middle: the start's are handed back to the system once.
gboolean give_back_freed_memory(gpointer) {
  malloc_trim(0);
  // Removing the source makes the timeout fire once instead of every two seconds.
  return G_SOURCE_REMOVE;
}

}  // namespace

// Builds from the inside out: data manager, context, content manager, view, window. The view takes
// its context, content manager and automation flag only at construction, so these must be complete
// before it is made. automation_ and bridge_key_ are read here and must have their values before
// the call.
void GtkShell::create_window() {
  auto data_dir = app_data_ / "webview";
  (void)create_private_folder(data_dir, true);  // cookies and local storage of the window
  // WebKit's disk cache holds the window's requests (the media token among them) and their bytes.
  const auto cache_root = shell_cache_dir(context_.identifier);
  (void)create_private_folder(cache_root, true);
  auto cache = cache_root / "webview";
  (void)create_private_folder(cache, true);
  auto data_manager = GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  web_context_ = GRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(data_manager.get()));
  WebKitWebContext* ctx = web_context_.get();
  // Events reach the page through the extension; without it the window shows no run's progress.
  if (auto extension_dir = page_extension_dir(); !extension_dir.empty()) {
    // This has to happen before anything loads in the context; a page process already started
    // would not pick the folder up.
    webkit_web_context_set_web_extensions_directory(ctx, extension_dir.c_str());
  } else {
    std::fprintf(stderr, "%s was not found beside the program: the window will receive no events\n",
                 kPageExtensionFile);
  }

  // Registering as secure keeps WebKit from blocking these schemes as mixed content. Registering
  // as CORS-enabled lets a request from one origin to the other go through the CORS checks instead
  // of being refused outright.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kLocalFileScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kLocalFileScheme);
  // The handlers get a borrowed `this` with no destroy callback, so the shell must outlive the
  // requests of this context.
  webkit_web_context_register_uri_scheme(ctx, kAssetScheme, on_asset_request, this, nullptr);
  webkit_web_context_register_uri_scheme(ctx, kLocalFileScheme, on_local_file_request, this, nullptr);

  if (automation_) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    connect_signal(ctx, "automation-started", on_automation_started, this);
  }

  content_manager_ = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  // The bridge script carries this run's key, known only to the top frame's script and the shell.
  std::string script(bridge_script());
  // 12 is the length of the placeholder, and only its first occurrence is replaced.
  if (auto at = script.find("@BRIDGE_KEY@"); at != std::string::npos) script.replace(at, 12, bridge_key_);
  // Injection at document start puts the bridge in place before the page's own scripts run; the
  // top-frame limit keeps the script, and so the key, out of embedded frames.
  GOwned<WebKitUserScript, webkit_user_script_unref> user_script(
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content_manager_.get(), user_script.get());

  // The new view has a floating reference, which the window takes over in gtk_container_add below.
  // view_ is therefore a plain pointer that is valid only as long as that widget lives.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager",
                                       content_manager_.get(), "is-controlled-by-automation", automation_, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  connect_signal(view_, "decide-policy", on_decide_policy, this);
  connect_signal(view_, "user-message-received", on_view_message, this);
  report_loaded_ = platform::environment_value("CORVANE_REPORT_LOADED") == "1";
  auto on_load = +[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    // A later reload neither reports again nor starts another trim timer.
    if (event != WEBKIT_LOAD_FINISHED || self->page_loaded_) return;  // only the first load counts
    self->page_loaded_ = true;
    self->report_loaded_when_due();
    g_timeout_add_seconds(kStartOverSeconds, give_back_freed_memory, nullptr);
  };
  connect_signal(view_, "load-changed", on_load, this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  const WindowConfig& config = context_.window;
  gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
  gtk_window_set_resizable(GTK_WINDOW(window_), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window_), config.decorations);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), config.skip_taskbar);
  gtk_window_set_keep_above(GTK_WINDOW(window_), config.always_on_top);
  gtk_window_set_wmclass(GTK_WINDOW(window_), context_.identifier.c_str(), context_.product_name.c_str());
  // Four bytes a pixel, rows without padding. The pixbuf reads by the side and stride it is told,
  // so a buffer of another size is skipped and the window simply has no icon of its own.
  if (context_.icon_rgba.size() == kIconSide * kIconSide * 4) {
    GBytesPtr pixels(g_bytes_new(context_.icon_rgba.data(), context_.icon_rgba.size()));
    auto icon = GRef<GdkPixbuf>::adopt(
        gdk_pixbuf_new_from_bytes(pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSide, kIconSide, kIconSide * 4));
    gtk_window_set_icon(GTK_WINDOW(window_), icon.get());
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  connect_signal(window_, "delete-event", on_delete, this);
  connect_signal(window_, "window-state-event", on_window_state, this);
  // Only the view is marked visible; it appears when its hidden parent window is shown. GTK
  // likewise remembers the maximize request below until then.
  gtk_widget_show_all(GTK_WIDGET(view_));
  if (config.maximized) gtk_window_maximize(GTK_WINDOW(window_));
  // The window is shown by run(), once the page's load has started.
}

// Answers false before create_window has run, so the operations below can use window_ without a
// null check of their own once this has passed.
bool GtkShell::has_window(std::string_view label) { return window_ && label == context_.window.label; }

Result<WindowFacts> GtkShell::window_facts(std::string_view label) {
  if (!has_window(label)) return fail("window not found");
  GtkWindow* window = GTK_WINDOW(window_);
  WindowFacts facts;
  // The size is in logical pixels: a width of 800 with a scale factor of 2 covers 1600 device
  // pixels.
  gtk_window_get_size(window, &facts.width, &facts.height);
  facts.scale_factor = gtk_widget_get_scale_factor(window_);
  facts.visible = gtk_widget_get_visible(window_);
  facts.focused = gtk_window_is_active(window);
  facts.maximized = gtk_window_is_maximized(window);
  // GTK 3 has no getter for this, so the value comes from the last state event, kept by
  // on_window_state.
  facts.minimized = minimized_;
  const char* title = gtk_window_get_title(window);
  // GTK answers null for a window without a title, and a std::string must not be built from null.
  facts.title = title ? title : "";
  return facts;
}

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
  // Presenting also shows a hidden window, besides raising it and asking for the keyboard focus.
  gtk_window_present(GTK_WINDOW(window_));
  return {};
}

Status GtkShell::hide_window(std::string_view label) {
  if (!has_window(label)) return fail("window not found");
  // Hiding keeps the window, the view and its page alive, so show_window brings the same page
  // back.
  gtk_widget_hide(window_);
  return {};
}

gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  // prevent_close starts as false: with no hook, or one that leaves it alone, the handler returns
  // FALSE and GTK goes on to destroy the window. TRUE stops that.
  WindowEvent event{WindowEventKind::close_requested, false};
  if (self->window_event_) self->window_event_(*self, self->context_.window.label, event);
  return event.prevent_close ? TRUE : FALSE;
}

gboolean GtkShell::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  // new_window_state is the whole state after the change, not just the changed bits, so the flag
  // is right after events about something else, such as focus.
  static_cast<GtkShell*>(data)->minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

// Keeps the view on the app's own pages. FALSE leaves the decision to WebKit's default; TRUE says
// it was made here. For example, a clicked mailto: link is ignored by the view and handed to the
// opener, while a script's navigation to an outside address without a user gesture is dropped.
gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  bool own = origin_kind_of(uri) == OriginKind::local || uri.starts_with("about:");
  // An own address that asks for a new window is not let through: it is ignored below, as the
  // shell has just the one view.
  if (own && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  webkit_policy_decision_ignore(decision);
  // Links out of the app open with the system's handler, within the opener's scope.
  bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                 type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  static const std::vector<std::string> kLinkScope{"http://*", "https://*", "mailto:*", "tel:*"};
  // The gesture check keeps scripts from launching outside programs by themselves, for instance
  // with window.open on a timer.
  if (clicked && webkit_navigation_action_is_user_gesture(action) && url_in_scope(kLinkScope, uri)) {
    (void)self->opener_->open_url(uri);
  }
  return TRUE;
}

// The page load and setup can end in either order, so this returns without effect until both flags
// are set. Clearing report_loaded_ limits the line to one per run.
void GtkShell::report_loaded_when_due() {
  if (!report_loaded_ || !page_loaded_ || !set_up_) return;
  report_loaded_ = false;
  std::fputs("loaded\n", stdout);
  // Standard output into a pipe is block-buffered, so without the flush a waiting reader might not
  // see the line for a long time.
  std::fflush(stdout);
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  GOwned<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), self->context_.product_name.c_str());
  webkit_automation_session_set_application_info(session, info.get());
  connect_signal(session, "create-web-view", on_automation_create_view, self);
}

// Hands the session the existing view instead of creating one. WebKit accepts only a view built
// with is-controlled-by-automation set, which create_window does when automation_ is on.
WebKitWebView* GtkShell::on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<GtkShell*>(data)->view_;
}

}  // namespace corvane
