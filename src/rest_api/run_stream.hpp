#pragma once
// The streamed flow run: the relay task that turns the worker's run events into chat-completion chunks, the
// bounded channel between it and the answer's body, and the count of relays still running.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "rest_api/http_types.hpp"

namespace corvane {

struct WorkerState;
struct FlowRunApiRequest;

inline constexpr std::size_t kStreamChannelSlots = 64;

// Messages from one sender to one receiver, at most `capacity` pending; either side may close.
class MessageChannel {
 public:
  explicit MessageChannel(std::size_t capacity) : capacity_(capacity) {}

  // Any thread; blocks while the channel is full. False when the receiver has closed (the message is dropped).
  bool send(std::string message);
  // Any thread; blocks until a message is there. None once the sender has closed and everything was taken.
  std::optional<std::string> receive();
  // As receive(), but takes every pending message at once, joined in order: one write for what queued up meanwhile.
  std::optional<std::string> receive_all();
  void close_sender();
  void close_receiver();

 private:
  // The oldest pending message, or with `every` all of them joined in order.
  std::optional<std::string> take(bool every);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> pending_;
  std::size_t capacity_;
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

 private:
  std::string end_message(const nlohmann::json& chunk) const;

  std::string current_id_;
  std::string response_format_;
  std::optional<std::string> final_text_;
  std::string streamed_text_;
};

// Pure. True when the text holds "|".
bool contains_pipe(std::string_view text);

// Pure. The response format: the string "response_format" of an object `vars`, else "text".
std::string response_format_of(const nlohmann::json& run_body);

// Any thread. Relay tasks that have not ended yet.
int live_stream_relays();

// Any thread; blocks until the worker has answered the run's head. The stream route's answer: a JSON error before
// any stream, or 200 text/event-stream fed by a relay task that reads the worker's stream to its end even after
// the client has gone.
HttpResponse start_flow_stream(std::shared_ptr<WorkerState> state, const std::string& flow_id,
                               const FlowRunApiRequest& request);

}  // namespace corvane
