#pragma once
// The window, tray, second-instance and deep-link handlers. All run on the main thread.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/app_handle.hpp"
#include "shell/single_instance.hpp"

namespace corvane {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kOpenLoginEvent = "zodedaz-open-login";
inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

// Shows, unminimizes and focuses the window "main"; each step is tried and its failure ignored.
void show_main_window(AppHandle& app);

// "show" shows the window, "quit" asks the application to exit with code 0, anything else does nothing.
void on_tray_menu_event(AppHandle& app, std::string_view item_id);

// A left click whose button has been released shows the window; every other icon event does nothing.
void on_tray_icon_event(AppHandle& app, const TrayIconEvent& event);

// A close request hides the window and cancels the close.
void hide_window_on_close(AppHandle& app, std::string_view label, WindowEvent& event);

// A later start of the program: brings the window "main" up (the links were offered to the deep-link service).
void on_second_instance(AppHandle& app, const SecondLaunch& launch);

// Receives each link that is not the sign-in page (the sign-in completion), or nothing while sign-in is not built.
using SignInLinkTask = std::function<void(AppHandle& app, std::string link)>;

// The links of one "deep-link://new-url" event, in order: links of another scheme are skipped; the sign-in page
// shows the window and emits "zodedaz-open-login" (payload null); other links go to `sign_in`.
void handle_deep_link_urls(AppHandle& app, const std::vector<std::string>& urls, const SignInLinkTask& sign_in);

}  // namespace corvane
