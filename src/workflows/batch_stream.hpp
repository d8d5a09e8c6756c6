#pragma once
// Posting a batch to a worker stream route and turning its lines into "image-batch-progress" events.

#include <functional>
#include <optional>
#include <string>

#include "base/emitter.hpp"
#include "base/result.hpp"
#include "platform/http_client.hpp"
#include "types/image_command_records.hpp"

namespace corvane {

inline constexpr const char* kImageBatchProgressEvent = "image-batch-progress";

// The texts one kind of streamed batch ends with; each "{}"-less prefix is followed by the cause.
struct BatchStreamTexts {
  std::string call_failed;    // "Failed to call worker live batch: "
  std::string status_error;   // "Worker live batch error: "
  std::string ended_without;  // "Worker live batch stream ended without completion result"
  std::string read_failed;    // "Failed to read live batch stream: "
  std::string invalid_event;  // "Invalid live batch event: "
  std::string worker_error;   // "Worker live batch error" (then " ({code}): {detail}")
};

const BatchStreamTexts& live_batch_texts();
const BatchStreamTexts& multi_profile_texts();

// Reads the lines of one stream body and acts on each: emits its event, keeps the last completion, and ends the
// batch on an "error" line, an unreadable line or a failed emission. Lines are cut from the bytes, so a character
// split across chunks stays whole; the last line is read also without a final line feed.
class BatchStreamReader {
 public:
  BatchStreamReader(Emitter& emitter, std::string workflow_id, const BatchStreamTexts& texts);

  // Feeds one chunk; false once the batch has ended.
  bool feed(std::string_view chunk);
  // At the end of the body: the outcome of the whole stream.
  Result<ImageBatchResult> finish();
  // The outcome when the batch ended in the middle of the stream.
  bool ended() const { return ended_.has_value(); }
  const std::optional<std::string>& end_error() const { return ended_; }

 private:
  void handle_line(std::string_view line);

  Emitter& emitter_;
  std::string workflow_id_;
  const BatchStreamTexts& texts_;
  std::string pending_;
  std::optional<ImageBatchResult> stored_;
  std::optional<std::string> ended_;
};

// Any thread; blocks for the whole body. POSTs `body` to `url` and reads the stream. On exactly 404, when
// `on_not_found` is given, answers its outcome instead (the 404 body is not read, nothing emitted).
Result<ImageBatchResult> stream_worker_batch(platform::HttpClient& client, const std::string& url, std::string body,
                                             Emitter& emitter, const std::string& workflow_id,
                                             const BatchStreamTexts& texts,
                                             const std::function<Result<ImageBatchResult>()>& on_not_found);

}  // namespace corvane
