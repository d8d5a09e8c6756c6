// libFuzzer target for the bridge: any bytes, read as a page's command message (and, wrapped in a valid envelope,
// as its arguments), answered by a small command table, and written back as the answer text and the event scripts.
// It must never crash or hang; every answer must be one JSON object, and every event script must be one quoted
// string whose text is a JSON batch of exactly the events sent, in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/bridge_message.hpp"
#include "shell/page_events.hpp"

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

using Event = std::pair<std::string, std::string>;

// The text inside the script's single-quoted string, with its escapes undone; the quote must not end early.
std::string unquoted(std::string_view quoted) {
  std::string text;
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    char c = quoted[i];
    check(c != '\'' && c != '\n' && c != '\r');
    if (c != '\\') {
      text += c;
      continue;
    }
    check(++i < quoted.size());
    c = quoted[i];
    check(c == '\\' || c == '\'' || c == 'n' || c == 'r');
    text += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return text;
}

// Pushes the events through the page queue (a small batch size, so they split) and checks what the page gets.
void check_event_scripts(const std::vector<Event>& events) {
  corvane::PageEventQueue queue(256);
  for (const auto& [name, payload] : events) queue.push(name, payload);
  std::size_t next = 0;
  for (const auto& batch : queue.take_all()) {
    std::string_view script(batch.script);
    check(script.starts_with(corvane::kEventScriptHead) && script.ends_with(corvane::kEventScriptTail));
    script.remove_prefix(corvane::kEventScriptHead.size() - 1);  // keep the batch's "[" and "]"
    script.remove_suffix(corvane::kEventScriptTail.size() - 1);
    json delivered = json::parse(unquoted(script), nullptr, false);
    check(delivered.is_array() && delivered.size() == batch.events);
    for (const json& pair : delivered) {
      check(next < events.size() && pair.is_array() && pair.size() == 2 && pair[0].is_string());
      check(pair[1] == json::parse(events[next].second));
      ++next;
    }
  }
  check(next == events.size());
}

// A stand-in for the command table: echo answers the arguments, emit sends them as an event, fail answers an
// error text made of them; anything else is not found.
corvane::CommandAnswer dispatch(const corvane::CommandCall& call, std::vector<Event>& events) {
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
  std::vector<Event> events;
  corvane::CommandAnswer answer = message ? dispatch(message->call, events) : corvane::fail(message.error());
  check_answer_text(corvane::bridge_answer_text(answer), answer);
  if (!events.empty()) check_event_scripts(events);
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
