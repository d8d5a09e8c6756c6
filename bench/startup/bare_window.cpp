// The baseline of the start-up benchmark: a bare GTK + WebKitGTK window showing a small page. Prints "loaded"
// when the page has loaded. With CORVANE_AUTOMATION=1, as the application, it lets WebKitWebDriver drive its view.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  // WebKit emits load-changed for each stage of a load, so the earlier stages are ignored and
  // "loaded" is printed only at the last one.
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("loaded\n");
  // Into a pipe stdout is fully buffered, and the process stays in gtk_main after this, so without
  // the flush a reader would not see the line in time.
  std::fflush(stdout);
}

// Hands the driver the view already in the window instead of creating a new one; that view must
// have been built with is-controlled-by-automation set.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer view) { return WEBKIT_WEB_VIEW(view); }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "bare");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), view);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  // g_strcmp0 accepts null, so an unset variable simply compares unequal and leaves automation
  // off.
  const bool automation = g_strcmp0(g_getenv("CORVANE_AUTOMATION"), "1") == 0;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  WebKitWebContext* context = webkit_web_context_get_default();
  // is-controlled-by-automation can only be set at construction, hence g_object_new with
  // properties.
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation", automation, nullptr));
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
  }
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><html><body><div id=root>bare window</div></body></html>", nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
