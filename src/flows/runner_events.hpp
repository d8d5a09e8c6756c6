#pragma once
// Relay of a run's line-delimited event stream to the window's `runner-event`.

#include <memory>
#include <string>
#include <string_view>

#include "base/emitter.hpp"
#include "flows/flow_worker.hpp"

namespace corvane::json {
class CompactWriter;
}  // namespace corvane::json

namespace corvane::flows {

inline constexpr std::string_view kRunnerEvent = "runner-event";

// Splits a streamed body into lines on bytes and emits each one. Not thread-safe; one per stream.
class RunnerEventRelay {
 public:
  explicit RunnerEventRelay(Emitter& emitter);
  ~RunnerEventRelay();

  // Appends a chunk and emits every line it completes, in order. A character split across chunks stays whole.
  void feed(std::string_view chunk);
  // The body ended: emits a last line that has no line feed, then the end event.
  void finish();
  // Reading the body failed: drops the unfinished line, emits the stream error, then the end event.
  void fail_stream(const std::string& cause);

  // Emits {"error": text, "type": "error"}; a failed emission is ignored.
  void emit_error(const std::string& text);
  // Emits {"type": "flow_stream_end"}; a failed emission is ignored.
  void emit_end();

 private:
  void emit_line(std::string_view line);

  Emitter& emitter_;
  std::string pending_;                                   // bytes after the last line feed
  std::unique_ptr<corvane::json::CompactWriter> writer_;  // kept from line to line, with its buffers
  std::string text_;                                      // the line as written
};

// Any thread; blocks until the run's stream ends (no time limit). Posts `request_json` to `run_url` and relays the
// reply to `emitter`: every line as one event, failures as error events, and always a final end event.
void forward_runner_events(Emitter& emitter, FlowWorker worker, std::string run_url, std::string request_json);

}  // namespace corvane::flows
