/*
 * Turns tray, window-close, second-launch and deep-link events into actions on the main window. A
 * close request only hides the window, so the tray can show it again, and the tray's quit item is
 * the one path here that asks for exit.
 */
#include "app/handlers.hpp"

#include "app/deep_link.hpp"

namespace corvane {

void show_main_window(AppHandle& app) {
  if (!app.has_window(kMainWindow)) return;
  (void)app.show_window(kMainWindow);
  (void)app.unminimize_window(kMainWindow);
  (void)app.focus_window(kMainWindow);
}

void on_tray_menu_event(AppHandle& app, std::string_view item_id) {
  if (item_id == "show") {
    show_main_window(app);
  } else if (item_id == "quit") {
    app.request_exit(0);
  }
}

void on_tray_icon_event(AppHandle& app, const TrayIconEvent& event) {
  // Only the release counts, so the press and release of one click do not both show the window.
  if (event.kind == TrayIconEventKind::click && event.button == MouseButton::left && event.state == ButtonState::up) {
    show_main_window(app);
  }
}

void hide_window_on_close(AppHandle& app, std::string_view label, WindowEvent& event) {
  if (event.kind != WindowEventKind::close_requested) return;
  (void)app.hide_window(label);
  event.prevent_close = true;
}

void on_second_instance(AppHandle& app, const SecondLaunch&) {
  if (!app.has_window(kMainWindow)) return;
  (void)app.show_window(kMainWindow);
  (void)app.unminimize_window(kMainWindow);
  (void)app.focus_window(kMainWindow);
}

void handle_deep_link_urls(AppHandle& app, const std::vector<std::string>& urls, const SignInLinkTask& sign_in) {
  for (const auto& raw : urls) {
    auto url = parse_link_url(raw);
    // A link that fails to parse or has another scheme is skipped alone; the rest of the list is
    // still handled.
    if (!url || url->scheme != kDeepLinkScheme) continue;
    if (classify_deep_link(url->serialized) == DeepLinkKind::sign_in_page) {
      show_main_window(app);
      (void)app.emit(kOpenLoginEvent, "null");
    } else if (sign_in) {
      sign_in(app, url->serialized);
    }
  }
}

}  // namespace corvane
