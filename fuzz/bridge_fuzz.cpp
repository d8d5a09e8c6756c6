// libFuzzer target for the bridge: any bytes, read as a page's command message (and, wrapped in a valid envelope,
// as its arguments), answered by a small command table, and written back as the answer text and the event script.
// It must never crash or hang; every answer must be one JSON object, and every event script must hand the page a
// well-formed batch with no raw "</", U+2028 or U+2029 in it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/bridge_message.hpp"

namespace {

using nlohmann::json;

constexpr std::string_view kKey = "fuzz-key";

void check(bool ok) {
  if (!ok) std::abort();
}

void check_answer_text(const std::string& text, const corvane::CommandAnswer& answer) {
  json doc = json::parse(text, nullptr, false);
  check(doc.is_object() && doc.contains("ok") && doc["ok"].is_boolean());
  if (answer) {
    check(doc["ok"].get<bool>() && doc.contains("value"));
    check(doc["value"] == json::parse(*answer));
  } else {
    check(!doc["ok"].get<bool>() && doc.contains("error") && doc["error"].is_string());
  }
}

void check_event_script(const std::string& script, const std::vector<corvane::BridgeEvent>& batch) {
  using corvane::kEventScriptPrefix, corvane::kEventScriptSuffix;
  check(script.starts_with(kEventScriptPrefix) && script.ends_with(kEventScriptSuffix));
  check(script.find("</") == std::string::npos);
  check(script.find("\xE2\x80\xA8") == std::string::npos && script.find("\xE2\x80\xA9") == std::string::npos);
  std::string_view body(script);
  body.remove_prefix(kEventScriptPrefix.size());
  body.remove_suffix(kEventScriptSuffix.size());
  json delivered = json::parse(body, nullptr, false);
  check(delivered.is_array() && delivered.size() == batch.size());
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const json& pair = delivered[i];
    check(pair.is_array() && pair.size() == 2 && pair[0].is_string());
    check(pair[1] == json::parse(batch[i].second));
  }
}

// A stand-in for the command table: echo answers the arguments, emit sends them as an event, fail answers an
// error text made of them; anything else is not found.
corvane::CommandAnswer dispatch(const corvane::CommandCall& call, std::vector<corvane::BridgeEvent>& events) {
  std::string args = corvane::json_text(call.args);
  if (call.name == "echo") return args;
  if (call.name == "plugin:event|emit") {
    const json& a = call.args;
    std::string name =
        a.is_object() && a.contains("event") && a["event"].is_string() ? a["event"].get<std::string>() : std::string();
    json payload = a.is_object() && a.contains("payload") ? a["payload"] : json();
    events.emplace_back(std::move(name), corvane::json_text(payload));
    events.emplace_back(call.name, args);
    return std::string("null");
  }
  if (call.name == "fail") return corvane::fail(args);
  return corvane::fail("Command " + call.name + " not found");
}

void run_message(std::string_view text) {
  auto message = corvane::read_bridge_message(text, kKey);
  std::vector<corvane::BridgeEvent> events;
  corvane::CommandAnswer answer = message ? dispatch(message->call, events) : corvane::fail(message.error());
  check_answer_text(corvane::bridge_answer_text(answer), answer);
  if (!events.empty()) check_event_script(corvane::event_delivery_script(events), events);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  run_message(text);
  for (std::string_view cmd : {"echo", "plugin:event|emit", "fail"}) {
    std::string wrapped = "{\"key\":\"" + std::string(kKey) + "\",\"origin\":\"corvane://localhost\",\"cmd\":\"" +
                          std::string(cmd) + "\",\"args\":";
    wrapped += text;
    wrapped += '}';
    run_message(wrapped);
  }
  return 0;
}
