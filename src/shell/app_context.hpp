#pragma once
// The fixed description of the application the shell is built from.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "shell/capabilities.hpp"
#include "shell/embedded_assets.hpp"

namespace corvane {

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;
  int width = 800;
  int height = 600;
  bool visible = true;
  bool focus = true;
  bool resizable = true;
  bool decorations = true;
  bool maximized = false;
  bool fullscreen = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
};

inline constexpr int kIconSide = 32;

struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  WindowConfig window;
  std::vector<std::string> deep_link_schemes;
  std::vector<std::string> update_endpoints;
  std::string update_pubkey;
  std::vector<std::string> asset_scope;
  CapabilitySet capabilities;
  std::span<const EmbeddedAsset> assets;
  std::vector<std::uint8_t> icon_rgba;  // kIconSide x kIconSide, four bytes per pixel
};

// Any thread (run gives it a thread with an 8 MiB stack). Builds the context from the embedded configuration and
// `assets`; answers the reader's text when the embedded configuration is malformed.
Result<Context> build_generated_context(std::span<const EmbeddedAsset> assets);

// Any thread. The same from explicit configuration texts (tests).
Result<Context> context_from_config(std::string_view app_json, std::string_view capabilities_json,
                                    std::span<const EmbeddedAsset> assets);

}  // namespace corvane
