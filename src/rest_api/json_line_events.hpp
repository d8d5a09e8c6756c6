#pragma once
// The run-stream line rule: bytes cut at each line feed (a character split between pieces arrives whole), each line
// decoded as UTF-8 with invalid sequences replaced, trimmed, empty and unparsable lines skipped. A last line
// without a line feed is still read.

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "types/json/ndjson.hpp"

namespace corvane {

// Pure. The event of one line, or none for an empty or unparsable line.
std::optional<nlohmann::json> decode_event_line(std::string_view line);

class JsonLineEvents {
 public:
  // Calls `on_event(const nlohmann::json&)` for each event that `piece` completes; answers false as soon as
  // on_event does (the rest is not read).
  template <class F>
  bool feed(std::string_view piece, F&& on_event) {
    bool go_on = true;
    splitter_.feed(piece, [&](std::string_view line) {
      if (!go_on) return;
      if (auto event = decode_event_line(line)) go_on = on_event(*event);
    });
    return go_on;
  }

  // At the end of the stream: the last line when it had no line feed.
  template <class F>
  bool finish(F&& on_event) {
    auto last = splitter_.finish();
    if (!last) return true;
    if (auto event = decode_event_line(*last)) return on_event(*event);
    return true;
  }

  std::size_t pending_bytes() const { return splitter_.pending_size(); }

 private:
  json::LineSplitter splitter_;
};

}  // namespace corvane
