#include "rest_api/run_stream.hpp"

#include <atomic>
#include <future>

#include "base/spawn.hpp"
#include "rest_api/error_response.hpp"
#include "rest_api/flow_run_prepare.hpp"
#include "types/json/writer.hpp"

namespace corvane {
namespace {

std::atomic<int> live_relays{0};

constexpr const char* kChunkObject = "chat.completion.chunk";
constexpr const char* kDone = "data: [DONE]\n\n";
// An event-stream comment: clients skip it; writing it tells whether the client is still there.
constexpr const char* kProbeComment = ":\n\n";

std::string data_message(const nlohmann::json& chunk) { return "data: " + json::write_value(chunk) + "\n\n"; }

nlohmann::json error_chunk(std::string message) {
  return nlohmann::json{{"error", nlohmann::json{{"message", std::move(message)}}}};
}

// The end of a stream whose event line passed the limit.
std::string relay_error_end() { return data_message(error_chunk(kRunOutputTooLarge)) + kDone; }

// Ends the worker's run once, from whichever side sees the client gone first.
struct RunStopper {
  std::shared_ptr<WorkerState> state;
  std::string run_id;
  std::atomic<bool> sent{false};
  void stop() {
    if (!sent.exchange(true)) stop_worker_run(*state, run_id);
  }
};

// Closes the channel's receiving side when the answer's body is dropped, also when it never ran.
struct ReceiverHold {
  std::shared_ptr<MessageChannel> channel;
  ~ReceiverHold() {
    if (channel) channel->close_receiver();
  }
};

}  // namespace

bool MessageChannel::send(std::string message) {
  std::unique_lock<std::mutex> held(mutex_);
  changed_.wait(held, [&] { return receiver_closed_ || pending_.size() < capacity_; });
  if (receiver_closed_) return false;
  pending_.push_back(std::move(message));
  changed_.notify_all();
  return true;
}

std::optional<std::string> MessageChannel::receive() { return take(false); }

std::optional<std::string> MessageChannel::receive_all() { return take(true); }

std::optional<std::string> MessageChannel::receive_all_for(std::chrono::milliseconds limit) {
  return take(true, limit);
}

std::optional<std::string> MessageChannel::take(bool every, std::optional<std::chrono::milliseconds> limit) {
  std::unique_lock<std::mutex> held(mutex_);
  auto ready = [&] { return sender_closed_ || !pending_.empty(); };
  if (limit) {
    if (!changed_.wait_for(held, *limit, ready)) return std::string();
  } else {
    changed_.wait(held, ready);
  }
  if (pending_.empty()) return std::nullopt;
  std::string taken = std::move(pending_.front());
  pending_.pop_front();
  if (every) {
    for (auto& message : pending_) taken += message;
    pending_.clear();
  }
  changed_.notify_all();
  return taken;
}

void MessageChannel::close_sender() {
  std::lock_guard<std::mutex> held(mutex_);
  sender_closed_ = true;
  changed_.notify_all();
}

void MessageChannel::close_receiver() {
  std::lock_guard<std::mutex> held(mutex_);
  receiver_closed_ = true;
  pending_.clear();
  changed_.notify_all();
}

bool contains_pipe(std::string_view text) { return text.find('|') != std::string_view::npos; }

std::string ChatChunkRelay::end_message(const nlohmann::json& chunk) const { return data_message(chunk) + kDone; }

ChatChunkRelay::Step ChatChunkRelay::on_event(const nlohmann::json& event) {
  if (!event.is_object()) return {};
  auto type_it = event.find("type");
  if (type_it == event.end() || !type_it->is_string()) return {};
  const auto& type = type_it->get_ref<const std::string&>();
  auto string_member = [&](const char* key) -> std::optional<std::string> {
    auto found = event.find(key);
    if (found == event.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };

  if (type == "flow_start") {
    if (auto id = string_member("run_id")) current_id_ = std::move(*id);
    return {};
  }
  if (type == "text_delta") {
    std::string delta = string_member("delta").value_or("");
    if (delta.empty()) return {};
    if (streamed_text_.size() + delta.size() > kRunKeptLimit) {
      over_limit_ = true;
      streamed_text_.clear();
      streamed_text_.shrink_to_fit();
      return {end_message(error_chunk(kRunOutputTooLarge)), true};
    }
    streamed_text_ += delta;
    nlohmann::json chunk = {
        {"choices", nlohmann::json::array(
                        {{{"delta", {{"content", std::move(delta)}}}, {"finish_reason", nullptr}, {"index", 0}}})},
        {"id", current_id_},
        {"object", kChunkObject}};
    return {data_message(chunk), false};
  }
  if (type == "flow_output") {
    auto output = event.find("output");
    if (output == event.end()) return {};
    final_text_.reset();
    if (output->is_object()) {
      auto response = output->find("response");
      if (response != output->end() && response->is_string()) final_text_ = response->get<std::string>();
    }
    return {};
  }
  if (type == "error") {
    return {end_message(error_chunk(string_member("error").value_or("unknown error"))), true};
  }
  if (type == "flow_done") {
    auto success = event.find("success");
    if (success == event.end() || !success->is_boolean() || !success->get<bool>()) {
      return {end_message(error_chunk(string_member("error").value_or("flow failed"))), true};
    }
    nlohmann::json chunk = {
        {"choices",
         nlohmann::json::array({{{"delta", nlohmann::json::object()}, {"finish_reason", "stop"}, {"index", 0}}})},
        {"id", current_id_},
        {"object", kChunkObject}};
    if (final_text_) {
      bool use_streamed = !contains_pipe(*final_text_) && contains_pipe(streamed_text_);
      chunk["x_formatted"] = use_streamed ? streamed_text_ : *final_text_;
      chunk["x_format"] = response_format_;
    }
    return {end_message(chunk), true};
  }
  return {};
}

std::string response_format_of(const nlohmann::json& run_body) {
  auto vars = run_body.find("vars");
  if (vars == run_body.end() || !vars->is_object()) return "text";
  auto format = vars->find("response_format");
  if (format == vars->end() || !format->is_string()) return "text";
  return format->get<std::string>();
}

int live_stream_relays() { return live_relays.load(); }

HttpResponse start_flow_stream(std::shared_ptr<WorkerState> state, const std::string& flow_id,
                               const FlowRunApiRequest& request) {
  auto prepared = prepare_flow_run(*state, flow_id, request, "stream_", kInvalidFlowId);
  if (!prepared) return make_error_response(prepared.error().status, std::move(prepared.error().text));

  // The head's outcome: none for a 2xx stream, else the refusal text.
  auto head = std::make_shared<std::promise<std::optional<std::string>>>();
  auto head_outcome = head->get_future();
  auto channel = std::make_shared<MessageChannel>(kStreamChannelSlots);
  std::string format = response_format_of(prepared->body);
  live_relays.fetch_add(1);
  auto client_gone = std::make_shared<std::atomic<bool>>(false);
  const std::string run_id = prepared->run_id;
  auto stopper = std::make_shared<RunStopper>();
  stopper->state = state;
  stopper->run_id = run_id;
  spawn("stream-relay", [state, head, channel, client_gone, stopper, body = std::move(prepared->body), run_id,
                         claim = std::move(prepared->id_claim), format = std::move(format)]() mutable {
    ChatChunkRelay relay(run_id, std::move(format));
    bool head_told = false;
    std::optional<std::chrono::steady_clock::time_point> stopped_at;
    auto end = post_worker_run(
        *state, body,
        [&] {
          head_told = true;
          head->set_value(std::nullopt);
        },
        [&](const nlohmann::json& event) {
          if (stopped_at) return within_stop_grace(*stopped_at);
          auto step = relay.on_event(event);
          if (step.message && !channel->send(std::move(*step.message))) {
            // The client has gone: the worker is told to stop, and what it sends while it ends the run is read.
            client_gone->store(true);
            stopper->stop();
            stopped_at = std::chrono::steady_clock::now();
            return true;
          }
          return !step.ended;
        });
    if (!head_told) head->set_value(end ? std::optional<std::string>() : std::optional<std::string>(end.error()));
    if (end && end->over_limit) (void)channel->send(relay_error_end());
    // A client that has gone, or a streamed text past the limit: the worker's run ends too.
    if (client_gone->load() || relay.over_limit()) stopper->stop();
    channel->close_sender();
    live_relays.fetch_sub(1);
  });

  if (auto refused = head_outcome.get()) return make_error_response(502, std::move(*refused));
  HttpResponse response;
  response.status = 200;
  response.content_type = "text/event-stream";
  response.set_header("Cache-Control", "no-cache");
  response.set_header("X-Accel-Buffering", "no");
  auto hold = std::make_shared<ReceiverHold>();
  hold->channel = channel;
  response.stream = [hold, stopper](const StreamWrite& write) {
    while (auto messages = hold->channel->receive_all_for(kClientProbeInterval)) {
      if (write(messages->empty() ? std::string_view(kProbeComment) : std::string_view(*messages))) continue;
      hold->channel->close_receiver();
      stopper->stop();  // the client has gone, perhaps while the worker sends nothing
      return;
    }
    hold->channel->close_receiver();
  };
  return response;
}

}  // namespace corvane
