#pragma once
// Reading one command message of the bridge and writing its answer, with the limits that keep hostile pages from
// exhausting memory or the stack.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/capabilities.hpp"
#include "shell/command_call.hpp"

namespace corvane {

inline constexpr std::size_t kBridgeMessageLimit = 32u << 20;  // 32 MiB

inline constexpr std::string_view kBridgeTooLarge = "The message is larger than 32 MiB";
inline constexpr std::string_view kBridgeForeignFrame = "Messages are accepted from the window's own pages only";

// A message as the page's bridge sends it: {"key": this run's bridge key, "origin": the sending document's origin,
// "cmd": name, "args": value}.
struct BridgeMessage {
  CommandCall call;
  OriginKind origin = OriginKind::remote;
};

// Any thread. Reads `text` with the strict reader (its depth limit holds); refuses a message over the size limit,
// one without `key` (a frame the bridge script was not injected into), and one from an opaque or foreign origin.
Result<BridgeMessage> read_bridge_message(std::string_view text, std::string_view key);

// Any thread. The page's answer text: {"ok":true,"value":...} or {"ok":false,"error":"..."}.
std::string bridge_answer_text(const CommandAnswer& answer);

// One event for the page: its name and its payload, one JSON text.
using BridgeEvent = std::pair<std::string, std::string>;

inline constexpr std::string_view kEventScriptPrefix = "window.__CORVANE__&&window.__CORVANE__.__deliver(";
inline constexpr std::string_view kEventScriptSuffix = ");";

// Any thread. The script that hands `batch` to the page's listeners in order. Each payload must be one JSON text;
// "</", U+2028 and U+2029 inside its strings are written as escapes, so the script holds none of them raw.
std::string event_delivery_script(const std::vector<BridgeEvent>& batch);

}  // namespace corvane
