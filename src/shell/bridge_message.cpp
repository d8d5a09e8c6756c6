/*
 * Checks and decodes a page's command message, then wraps the command's answer as JSON text for
 * the page.
 */
#include "shell/bridge_message.hpp"

#include "types/json/json.hpp"

namespace corvane {

Result<BridgeMessage> read_bridge_message(std::string_view text, std::string_view key) {
  // Checked before parsing, so an oversized text costs no parser memory.
  if (text.size() > kBridgeMessageLimit) return fail(std::string(kBridgeTooLarge));
  auto doc = json::parse(text);
  if (!doc) return fail("malformed bridge message: " + doc.error());
  if (!doc->is_object()) return fail("malformed bridge message");
  auto sent_key = doc->find("key");
  // With no expected key every message is refused, even one that sends an empty key.
  if (key.empty() || sent_key == doc->end() || !sent_key->is_string() ||
      sent_key->get_ref<const std::string&>() != key) {
    return fail(std::string(kBridgeForeignFrame));
  }
  auto origin = doc->find("origin");
  if (origin == doc->end() || !origin->is_string() ||
      origin_kind_of(origin->get_ref<const std::string&>()) != OriginKind::local) {
    return fail(std::string(kBridgeForeignFrame));
  }
  auto cmd = doc->find("cmd");
  if (cmd == doc->end() || !cmd->is_string()) return fail("malformed bridge message");
  BridgeMessage message;
  message.origin = OriginKind::local;
  message.call.name = cmd->get<std::string>();
  // "args" is optional and may be of any JSON type; without it the call keeps its default
  // arguments.
  if (auto args = doc->find("args"); args != doc->end()) message.call.args = std::move(*args);
  return message;
}

std::string bridge_answer_text(const CommandAnswer& answer) {
  // A successful answer is already JSON text and is spliced in unquoted, an empty one as null. An
  // error is plain text, so the JSON writer has to escape it.
  if (answer) return "{\"ok\":true,\"value\":" + (answer->empty() ? std::string("null") : *answer) + "}";
  return json_text(nlohmann::json{{"ok", false}, {"error", answer.error()}});
}

}  // namespace corvane
