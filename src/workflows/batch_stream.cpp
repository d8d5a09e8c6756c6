/*
 * Posts a batch to a worker route and turns the reply into events and one final result while the
 * bytes are still arriving. stream_worker_batch sorts the outcome by HTTP status and hands
 * successful chunks to BatchStreamReader, which cuts them into lines and acts on each decoded
 * event. A completion is only stored, while a failure is kept in ended_, after which further input
 * is ignored. The result therefore comes out of finish() once the body is over, and a failure that
 * follows the completion still wins.
 */
#include "workflows/batch_stream.hpp"

#include <variant>

#include "base/text.hpp"
#include "platform/environment.hpp"
#include "types/json/json.hpp"
#include "workflows/worker_replies.hpp"

namespace corvane {
namespace {

constexpr const char* kUnknownWorkerError = "Unknown worker error";

bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace

const BatchStreamTexts& live_batch_texts() {
  // Filled by position, so the order must match the fields of BatchStreamTexts; they are all
  // strings, and a swap would still compile. Static, because the reader keeps a reference.
  static const BatchStreamTexts texts{"Failed to call worker live batch: ",
                                      "Worker live batch error: ",
                                      "Worker live batch stream ended without completion result",
                                      "Failed to read live batch stream: ",
                                      "Invalid live batch event: ",
                                      "Worker live batch error"};
  return texts;
}

const BatchStreamTexts& multi_profile_texts() {
  static const BatchStreamTexts texts{"Failed to call multi-profile worker: ",
                                      "Multi-profile worker error: ",
                                      "Multi-profile stream ended without completion result",
                                      "Failed to read multi-profile stream: ",
                                      "Invalid multi-profile stream event: ",
                                      "Multi-profile worker error"};
  return texts;
}

// Only the workflow id is copied; the emitter and the texts are held by reference and must outlive
// the reader.
BatchStreamReader::BatchStreamReader(Emitter& emitter, std::string workflow_id, const BatchStreamTexts& texts)
    : emitter_(emitter), workflow_id_(std::move(workflow_id)), texts_(texts) {}

// Chunk borders need not match line borders: "ab" followed by "c\nd" handles the line "abc" and
// leaves "d" in pending_ for the next call.
bool BatchStreamReader::feed(std::string_view chunk) {
  if (ended_) return false;
  // Only the new bytes are searched, so long lines arriving in small chunks stay linear.
  std::size_t start = 0;
  for (;;) {
    const std::size_t lf = chunk.find('\n', start);
    if (lf == std::string_view::npos) break;
    pending_.append(chunk.data() + start, lf - start);
    std::string line = std::move(pending_);
    // A moved-from string has unspecified content, so it is cleared before more bytes are
    // appended.
    pending_.clear();
    handle_line(line);
    if (ended_) return false;
    start = lf + 1;
  }
  pending_.append(chunk.data() + start, chunk.size() - start);
  return true;
}

Result<ImageBatchResult> BatchStreamReader::finish() {
  if (!ended_ && !pending_.empty()) {
    std::string last = std::move(pending_);
    pending_.clear();
    handle_line(last);
  }
  // An error outranks a stored completion, and a body without either is a failure too. The stored
  // result is moved out, so this is meant to be called once.
  if (ended_) return fail(*ended_);
  if (!stored_) return fail(texts_.ended_without);
  return std::move(*stored_);
}

void BatchStreamReader::handle_line(std::string_view raw) {
  const std::string text = utf8_lossy(raw);
  const std::string_view line = trim_text(text);
  if (line.empty()) return;
  auto event = deserialize_worker_batch_stream_event(line);
  if (!event) {
    ended_ = texts_.invalid_event + event.error();
    return;
  }
  if (auto* item = std::get_if<WorkerBatchStreamItem>(&*event)) {
    auto payload = item_progress_event(to_image_batch_item(std::move(item->item), workflow_id_));
    if (auto s = emitter_.emit(kImageBatchProgressEvent, json::write(payload)); !s) {
      // An event that cannot be delivered ends the whole batch instead of being skipped.
      ended_ = "Failed to emit batch progress event: " + s.error();
    }
  } else if (auto* progress = std::get_if<WorkerBatchStreamProgress>(&*event)) {
    auto payload = progress_progress_event(to_image_batch_progress(std::move(progress->progress), workflow_id_));
    if (auto s = emitter_.emit(kImageBatchProgressEvent, json::write(payload)); !s) {
      ended_ = "Failed to emit batch runtime progress event: " + s.error();
    }
  } else if (auto* complete = std::get_if<WorkerBatchStreamComplete>(&*event)) {
    // Reads batch_id before the result is moved below. The completion is stored only after its
    // event went out, and a later completion replaces an earlier one.
    auto payload = complete_progress_event(complete->result.batch_id, workflow_id_);
    if (auto s = emitter_.emit(kImageBatchProgressEvent, json::write(payload)); !s) {
      ended_ = "Failed to emit batch completion event: " + s.error();
      return;
    }
    stored_ = to_image_batch_result(std::move(complete->result), workflow_id_);
  } else if (auto* error = std::get_if<WorkerBatchStreamError>(&*event)) {
    auto payload = error_progress_event(error->detail);
    if (auto s = emitter_.emit(kImageBatchProgressEvent, json::write(payload)); !s) {
      ended_ = "Failed to emit batch error event: " + s.error();
      return;
    }
    // Set after the event is emitted, so the listener hears of the error first. Status 500 with
    // detail "boom" gives "Worker live batch error (500): boom" for a live batch.
    ended_ = texts_.worker_error + " (" + std::to_string(error->status_code) + "): " + error->detail;
  }
}

Result<ImageBatchResult> stream_worker_batch(platform::HttpClient& client, const std::string& url, std::string body,
                                             Emitter& emitter, const std::string& workflow_id,
                                             const BatchStreamTexts& texts,
                                             const std::function<Result<ImageBatchResult>()>& on_not_found) {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.body = std::move(body);
  request.content_type = platform::kJsonContentType;

  BatchStreamReader reader(emitter, workflow_id, texts);
  // Stays empty until the callback runs, which later tells a failed call from a body that broke
  // off.
  std::optional<long> seen_status;
  std::string error_body;
  bool not_found = false;
  auto sent = client.stream(request, [&](long status, std::string_view chunk) {
    seen_status = status;
    if (status == 404 && on_not_found) {
      not_found = true;
      return false;
    }
    if (!is_success(status)) {
      // An error reply is not made of event lines, so it is collected whole for the message and
      // never reaches the reader.
      error_body.append(chunk);
      return true;
    }
    return reader.feed(chunk);
  });
  // Checked before the transfer's own result, so that the cause recorded by the reader wins over
  // whatever is reported for a transfer it stopped.
  if (reader.ended()) return fail(*reader.end_error());
  if (!sent) {
    // No status means the call itself failed, and a success status means reading broke off. With
    // an error status the collected body may be cut short, so a fixed text stands in for it.
    if (!seen_status) return fail(texts.call_failed + sent.error());
    if (is_success(*seen_status)) return fail(texts.read_failed + sent.error());
    return fail(texts.status_error + kUnknownWorkerError);
  }
  const long status = *sent;
  // The second test covers a 404 for which the callback never ran, for instance one with an empty
  // body.
  if (not_found || (status == 404 && on_not_found)) return on_not_found();
  if (!is_success(status)) return fail(texts.status_error + error_body);
  return reader.finish();
}

}  // namespace corvane
