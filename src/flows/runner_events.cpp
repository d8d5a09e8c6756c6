/*
 * Turns the worker's streamed reply to a run into window events. forward_runner_events feeds the
 * body of a 2xx reply to a RunnerEventRelay, which cuts it into lines and emits each non-blank one
 * as JSON; the body of any other reply is collected for a single error text. Each way out of
 * forward_runner_events emits the end event last, so the window can rely on it to close the run.
 */
#include "flows/runner_events.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/text.hpp"
#include "flows/flow_document.hpp"
#include "flows/flow_text.hpp"
#include "types/json/compact_writer.hpp"

namespace corvane::flows {
namespace {

bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace

RunnerEventRelay::RunnerEventRelay(Emitter& emitter)
    : emitter_(emitter), writer_(std::make_unique<corvane::json::CompactWriter>()) {}

// Defined here because the header only declares CompactWriter, and unique_ptr needs the complete
// type to delete it.
RunnerEventRelay::~RunnerEventRelay() = default;

// Given {"a":1}\n{"b and then ":2}\n, the first chunk emits {"a":1} and leaves {"b in pending_;
// the second completes and emits {"b":2}. Cutting on the byte is sound because a line feed never
// occurs inside a multi-byte UTF-8 character.
void RunnerEventRelay::feed(std::string_view chunk) {
  std::size_t start = 0;
  for (;;) {
    const auto feed_at = chunk.find('\n', start);
    if (feed_at == std::string_view::npos) break;
    // With nothing left over, the line is emitted straight from the chunk without a copy.
    if (pending_.empty()) {
      emit_line(chunk.substr(start, feed_at - start));
    } else {
      pending_.append(chunk.substr(start, feed_at - start));
      emit_line(pending_);
      pending_.clear();
    }
    start = feed_at + 1;
  }
  pending_.append(chunk.substr(start));
}

void RunnerEventRelay::finish() {
  if (!pending_.empty()) {
    std::string last = std::move(pending_);
    pending_.clear();
    emit_line(last);
  }
  emit_end();
}

void RunnerEventRelay::fail_stream(const std::string& cause) {
  pending_.clear();
  emit_error("Stream error: " + cause);
  emit_end();
}

void RunnerEventRelay::emit_line(std::string_view raw) {
  // Read once and written once; the written text needs no second check on its way to the page.
  std::string decoded;
  if (!is_valid_utf8(raw)) {
    // raw is a view, so the repaired text lives in decoded, declared outside this block, until the
    // line is emitted.
    decoded = utf8_lossy(raw);
    raw = decoded;
  }
  const auto line = trim_text(raw);
  if (line.empty()) return;
  if (auto text = writer_->write(line, text_)) {
    (void)emitter_.emit_checked(kRunnerEvent, *text);
    return;
  }
  // Reached when the writer gives no text: the full parser then either accepts the line or
  // supplies the cause for the error event.
  auto value = parse_flow_json(line);
  if (!value) {
    emit_error("Parse error: " + value.error());
    return;
  }
  (void)emitter_.emit_checked(kRunnerEvent, value->dump(-1, ' ', false, Json::error_handler_t::replace));
}

void RunnerEventRelay::emit_error(const std::string& text) {
  Json event = {{"type", "error"}, {"error", text}};
  (void)emitter_.emit_checked(kRunnerEvent, event.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void RunnerEventRelay::emit_end() {
  (void)emitter_.emit_checked(kRunnerEvent, R"({"type":"flow_stream_end"})");
  // The end event must stay the last one emitted for a stream.
  emitter_.flush();  // nothing follows the end
}

void forward_runner_events(Emitter& emitter, FlowWorker worker, std::string run_url, std::string request_json) {
  RunnerEventRelay relay(emitter);
  long status = 0;
  bool have_status = false;
  std::string failed_body;
  StreamSink sink{
      .on_status =
          [&](long code) {
            status = code;
            have_status = true;
          },
      .on_chunk =
          [&](std::string_view chunk) {
            // Relies on on_status having run before the first chunk; status is still 0 until then,
            // which would count as a failure.
            if (is_success(status)) {
              relay.feed(chunk);
            } else {
              failed_body.append(chunk);
            }
          },
  };
  auto outcome = worker.post_stream(run_url, request_json, sink);
  if (!have_status) {
    relay.emit_error("Failed to connect to runner: " + (outcome ? std::string("no reply") : outcome.error()));
    relay.emit_end();
    return;
  }
  // Checked before outcome, so an error reply whose body broke off is still a runner error, only
  // with no text after the prefix.
  if (!is_success(status)) {
    relay.emit_error("Runner error: " + (outcome ? utf8_lossy(failed_body) : std::string()));
    relay.emit_end();
    return;
  }
  // Lines relayed before the break stay emitted; only the unfinished one is dropped.
  if (!outcome) {
    relay.fail_stream(outcome.error());
    return;
  }
  relay.finish();
}

}  // namespace corvane::flows
