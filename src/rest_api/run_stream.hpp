#pragma once
// The streamed flow run: the relay task that turns the worker's run events into chat-completion chunks, the
// bounded channel between it and the answer's body, and the count of relays still running.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "rest_api/flow_run_core.hpp"
#include "rest_api/http_types.hpp"

namespace corvane {

struct WorkerState;
struct FlowRunApiRequest;

inline constexpr std::size_t kStreamChannelSlots = 64;
// The bytes a stream's channel holds before its sender waits (one message is taken whatever its size).
inline constexpr std::size_t kStreamChannelBytes = 1u << 20;

// Messages from one sender to one receiver, at most `capacity` pending and, past the first, at most `max_bytes`
// of them; either side may close.
class MessageChannel {
 public:
  explicit MessageChannel(std::size_t capacity, std::size_t max_bytes = static_cast<std::size_t>(-1))
      : capacity_(capacity), max_bytes_(max_bytes) {}

  // Any thread; blocks while the channel is full. False when the receiver has closed (the message is dropped).
  bool send(std::string message);
  // Any thread; blocks until a message is there. None once the sender has closed and everything was taken.
  std::optional<std::string> receive();
  // As receive(), but takes every pending message at once, joined in order: one write for what queued up meanwhile.
  std::optional<std::string> receive_all();
  // As receive_all(), waiting at most `limit`: an empty text when nothing came meanwhile.
  std::optional<std::string> receive_all_for(std::chrono::milliseconds limit);
  void close_sender();
  void close_receiver();

 private:
  // The oldest pending message, or with `every` all of them joined in order; with a limit, "" when it passed.
  std::optional<std::string> take(bool every, std::optional<std::chrono::milliseconds> limit = std::nullopt);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> pending_;
  std::size_t pending_bytes_ = 0;
  std::size_t capacity_;
  std::size_t max_bytes_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
};

// Pure state machine of one stream: each run event gives at most one message and may end the stream.
class ChatChunkRelay {
 public:
  ChatChunkRelay(std::string run_id, std::string response_format)
      : current_id_(std::move(run_id)), response_format_(std::move(response_format)) {}

  struct Step {
    std::optional<std::string> message;  // "data: {chunk}\n\n", an end message adds "data: [DONE]\n\n"
    bool ended = false;
  };
  Step on_event(const nlohmann::json& event);
  // The same for one line of the worker's stream as read (not decoded): a text delta's chunk is written straight
  // from the line; any other line is decoded and goes to on_event. Gives what on_event gives for the line's event.
  Step on_line(std::string_view line);
  // True once the streamed text passed kRunKeptLimit (or the share's budget) and the stream ended with an error.
  bool over_limit() const { return over_limit_; }
  // When set, the streamed text is counted in this share (kept part); past its budget the stream ends with
  // kRunOutputBudgetExceeded.
  void count_in(RunOutputShare* share) { share_ = share; }

 private:
  std::string end_message(const nlohmann::json& chunk) const;
  Step on_delta(std::string_view delta, std::string_view escaped);

  std::string current_id_;
  std::string response_format_;
  std::optional<std::string> final_text_;
  std::string streamed_text_;
  bool over_limit_ = false;
  RunOutputShare* share_ = nullptr;
};

// Pure. True when the text holds "|".
bool contains_pipe(std::string_view text);

// Pure. The response format: the string "response_format" of an object `vars`, else "text".
std::string response_format_of(const nlohmann::json& run_body);

// Any thread. Relay tasks that have not ended yet.
int live_stream_relays();

// Any thread; blocks until the worker has answered the run's head or the client has gone (`gone`). The stream
// route's answer: a JSON error before any stream, or 200 text/event-stream fed by a relay task that reads the
// worker's stream as it comes; the chunks of one read of the worker go to the client as one write. While no chunk
// comes for kClientProbeInterval a comment line tells whether the client is still there; once it has gone, the
// relay stops reading and the worker's run is stopped.
HttpResponse start_flow_stream(std::shared_ptr<WorkerState> state, const std::string& flow_id,
                               const FlowRunApiRequest& request, ClientGoneFlag gone = nullptr);

}  // namespace corvane
