// The tray icon on Ayatana AppIndicator. AppIndicator delivers no left click: a middle click activates the
// configured "show" item instead, and any other click opens the menu.

#include <libayatana-appindicator/app-indicator.h>

#include "platform/xdg_paths.hpp"
#include "shell/gtk_shell_impl.hpp"

namespace corvane {
namespace {

// The user's own folder for the icon file: the runtime folder, else the user's cache. Never a folder every local
// user can write to, where another could have put a link in the icon's place.
std::filesystem::path tray_icon_dir(const Context& context) {
  if (auto runtime = platform::xdg_runtime_dir()) return *runtime / (context.identifier + "-icons");
  if (auto cache = platform::xdg_cache_home()) return *cache / context.identifier / "icons";
  return {};
}

// Writes the window icon as a PNG the indicator can name; answers the folder, or empty when it cannot.
std::filesystem::path write_tray_icon(const Context& context, const std::string& name) {
  if (context.icon_rgba.size() != kIconSide * kIconSide * 4) return {};
  const std::filesystem::path dir = tray_icon_dir(context);
  if (dir.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return {};
  GBytes* pixels = g_bytes_new(context.icon_rgba.data(), context.icon_rgba.size());
  GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, kIconSide, kIconSide, kIconSide * 4);
  g_bytes_unref(pixels);
  bool saved = gdk_pixbuf_save(icon, (dir / (name + ".png")).c_str(), "png", nullptr, nullptr);
  g_object_unref(icon);
  return saved ? dir : std::filesystem::path();
}

struct ItemData {
  GtkShell* shell;
  std::string id;
};

}  // namespace

Status GtkShell::create_tray(const TrayConfig& config, std::function<void(std::string_view)> on_menu,
                             std::function<void(const TrayIconEvent&)> on_icon) {
  if (tray_) return fail("tray icon " + config.id + " exists already");
  tray_on_menu_ = std::move(on_menu);
  tray_on_icon_ = std::move(on_icon);

  GtkWidget* menu = gtk_menu_new();
  if (!menu) return fail("cannot create the tray menu");
  GtkWidget* show_item = nullptr;
  for (const auto& item : config.items) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    if (!widget) return fail("cannot create the menu item " + item.id);
    g_signal_connect_data(
        widget, "activate", reinterpret_cast<GCallback>(+[](GtkMenuItem*, gpointer data) {
          auto* item_data = static_cast<ItemData*>(data);
          if (item_data->shell->tray_on_menu_) item_data->shell->tray_on_menu_(item_data->id);
        }),
        new ItemData{this, item.id}, [](gpointer data, GClosure*) { delete static_cast<ItemData*>(data); },
        static_cast<GConnectFlags>(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    gtk_widget_show(widget);
    if (item.id == config.show_item_id) show_item = widget;
  }

  std::string icon_name = config.id;
  std::filesystem::path icon_dir =
      config.use_default_icon ? write_tray_icon(context_, icon_name) : std::filesystem::path();
  AppIndicator* indicator =
      icon_dir.empty() ? app_indicator_new(config.id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
                       : app_indicator_new_with_path(config.id.c_str(), icon_name.c_str(),
                                                     APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str());
  if (!indicator) return fail("cannot create the tray icon " + config.id);
  app_indicator_set_title(indicator, config.tooltip.c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  if (show_item) app_indicator_set_secondary_activate_target(indicator, show_item);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  tray_ = G_OBJECT(indicator);
  tray_menu_ = menu;
  return {};
}

}  // namespace corvane
