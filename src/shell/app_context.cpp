/*
 * Turns two embedded JSON texts and a list of assets into the Context the shell is built from, and
 * draws the window icon in code. The capabilities are parsed first, then the application text key
 * by key; a fault in either yields an error instead of a partly filled Context.
 * build_generated_context feeds the embedded texts into the same path that explicit texts take.
 */
#include "shell/app_context.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "shell/embedded_text.hpp"

namespace corvane {
namespace {

// The window icon: a rounded violet square with a light "Z".
std::vector<std::uint8_t> draw_default_icon() {
  std::vector<std::uint8_t> rgba(kIconSide * kIconSide * 4, 0);
  for (int y = 0; y < kIconSide; ++y) {
    for (int x = 0; x < kIconSide; ++x) {
      // How far the pixel's centre lies outside the central 20 by 20 square; the radius of 5 below
      // rounds the corners. Column 0 gives 15.5 - 10 = 5.5 and stays outside, column 1 gives 4.5
      // and is inside, so a one-pixel margin remains.
      double dx = std::max(0.0, std::abs(x + 0.5 - 16.0) - 10.0);
      double dy = std::max(0.0, std::abs(y + 0.5 - 16.0) - 10.0);
      bool inside = std::sqrt(dx * dx + dy * dy) <= 5.0;
      // Two bars of three rows joined by a diagonal. The slope uses integer division: at y = 15, 6
      // * 13 / 10 is 7, so x = 15 to 17 is stroke.
      bool stroke = (y >= 8 && y <= 10 && x >= 9 && x <= 22) || (y >= 21 && y <= 23 && x >= 9 && x <= 22) ||
                    (y > 10 && y < 21 && std::abs((x - 9) - (21 - y) * 13 / 10) <= 1);
      std::uint8_t* px = &rgba[(y * kIconSide + x) * 4];
      // The buffer starts as zeros, so a skipped pixel stays fully transparent.
      if (!inside) continue;
      px[0] = stroke ? 0xF5 : 0x6D;
      px[1] = stroke ? 0xF3 : 0x4A;
      px[2] = stroke ? 0xFF : 0xE8;
      px[3] = 0xFF;
    }
  }
  return rgba;
}

}  // namespace

Result<Context> context_from_config(std::string_view app_json, std::string_view capabilities_json,
                                    std::span<const EmbeddedAsset> assets) {
  auto capabilities = parse_capability_set(capabilities_json);
  if (!capabilities) return fail(capabilities.error());
  try {
    // The build's own embedded text, not outside input; a fault in it ends the start.
    auto doc = nlohmann::json::parse(app_json);
    Context ctx;
    ctx.product_name = doc.at("productName").get<std::string>();
    ctx.version = doc.at("version").get<std::string>();
    ctx.identifier = doc.at("identifier").get<std::string>();
    ctx.package_name = doc.at("packageName").get<std::string>();
    const auto& window = doc.at("window");
    ctx.window.label = window.at("label").get<std::string>();
    ctx.window.title = window.at("title").get<std::string>();
    ctx.window.url = window.at("url").get<std::string>();
    // From here the window's keys may be left out, with the same defaults as WindowConfig, whereas
    // at() throws on a missing key. A string where a number belongs still throws.
    ctx.window.width = window.value("width", 800);
    ctx.window.height = window.value("height", 600);
    ctx.window.visible = window.value("visible", true);
    ctx.window.focus = window.value("focus", true);
    ctx.window.resizable = window.value("resizable", true);
    ctx.window.decorations = window.value("decorations", true);
    ctx.window.maximized = window.value("maximized", false);
    ctx.window.fullscreen = window.value("fullscreen", false);
    ctx.window.always_on_top = window.value("alwaysOnTop", false);
    ctx.window.skip_taskbar = window.value("skipTaskbar", false);
    ctx.deep_link_schemes = doc.at("deepLink").at("schemes").get<std::vector<std::string>>();
    ctx.update_endpoints = doc.at("updater").at("endpoints").get<std::vector<std::string>>();
    ctx.update_pubkey = doc.at("updater").at("pubkey").get<std::string>();
    ctx.asset_scope = doc.at("security").at("assetScope").get<std::vector<std::string>>();
    ctx.capabilities = std::move(*capabilities);
    // A span only views the entries, so the asset array must outlive the Context.
    ctx.assets = assets;
    ctx.icon_rgba = draw_default_icon();
    return ctx;
  } catch (const nlohmann::json::exception& error) {
    // Syntax errors, missing keys and wrong types all derive from this exception, so one handler
    // covers them.
    return fail(std::string("invalid application context: ") + error.what());
  }
}

Result<Context> build_generated_context(std::span<const EmbeddedAsset> assets) {
  return context_from_config(app_config_json(), capability_set_json(), assets);
}

}  // namespace corvane
