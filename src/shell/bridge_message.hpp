#pragma once
// Reading one command message of the bridge and writing its answer, with the limits that keep hostile pages from
// exhausting memory or the stack.

#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/command_call.hpp"
#include "shell/capabilities.hpp"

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

}  // namespace corvane
