#include "shell/bridge_message.hpp"

#include "types/json/json.hpp"

namespace corvane {

Result<BridgeMessage> read_bridge_message(std::string_view text, std::string_view key) {
  if (text.size() > kBridgeMessageLimit) return fail(std::string(kBridgeTooLarge));
  auto doc = json::parse(text);
  if (!doc) return fail("malformed bridge message: " + doc.error());
  if (!doc->is_object()) return fail("malformed bridge message");
  auto sent_key = doc->find("key");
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
  if (auto args = doc->find("args"); args != doc->end()) message.call.args = std::move(*args);
  return message;
}

namespace {

// Appends JSON text with "</" and the two line separators escaped; in JSON they occur only inside strings.
void append_script_safe(std::string& out, std::string_view json) {
  for (std::size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (c == '<' && i + 1 < json.size() && json[i + 1] == '/') {
      out += "<\\/";
      ++i;
    } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
               (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
}

}  // namespace

std::string event_delivery_script(const std::vector<BridgeEvent>& batch) {
  std::string script(kEventScriptPrefix);
  script += '[';
  bool first = true;
  for (const auto& [name, payload] : batch) {
    if (!first) script += ',';
    first = false;
    script += '[';
    append_script_safe(script, json_text(nlohmann::json(name)));
    script += ',';
    append_script_safe(script, payload);
    script += ']';
  }
  script += ']';
  script += kEventScriptSuffix;
  return script;
}

std::string bridge_answer_text(const CommandAnswer& answer) {
  if (answer) return "{\"ok\":true,\"value\":" + (answer->empty() ? std::string("null") : *answer) + "}";
  return json_text(nlohmann::json{{"ok", false}, {"error", answer.error()}});
}

}  // namespace corvane
