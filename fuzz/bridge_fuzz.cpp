// libFuzzer target for the bridge: any bytes, read as a page's command message (and, wrapped in a valid envelope,
// as its arguments), answered by a small command table, and written back as the answer text and the event batches.
// It must never crash or hang; every answer must be one JSON object, and the event batches must be JSON texts that
// hold exactly the events sent, in order, in runs of one name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Pushes the events through the page queue (a small batch size, so they split) and checks what the page gets.
void check_event_scripts(const std::vector<Event>& events) {
  corvane::PageEventQueue queue(256);
  for (const auto& [name, payload] : events) queue.push(name, payload);
  std::size_t next = 0;
  for (const auto& batch : queue.take_all()) {
    json runs = json::parse(batch.text, nullptr, false);
    check(runs.is_array());
    std::size_t in_batch = 0;
    for (const json& run : runs) {
      check(run.is_array() && run.size() == 2 && run[0].is_string() && run[1].is_array() && !run[1].empty());
      for (const json& payload : run[1]) {
        check(next < events.size() && run[0].get<std::string>() == events[next].first);
        check(payload == json::parse(events[next].second));
        ++next;
        ++in_batch;
      }
    }
    check(in_batch == batch.events);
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
