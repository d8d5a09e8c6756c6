#include "rest_api/run_stream.hpp"

#include <atomic>
#include <future>
#include <utility>

#include "base/spawn.hpp"
#include "base/text.hpp"
#include "rest_api/error_response.hpp"
#include "rest_api/flow_run_prepare.hpp"
#include "types/json/json.hpp"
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

// The end of a stream whose reading passed a limit.
std::string relay_error_end(std::string text) { return data_message(error_chunk(std::move(text))) + kDone; }

// Settles the stream's head once: when the worker answers, or else when the relay task ends by any road.
class HeadOutcome {
 public:
  std::future<std::optional<std::string>> future() { return promise_.get_future(); }
  // The head's outcome: none for a 2xx stream, else the refusal text. Only the first call counts.
  void tell(std::optional<std::string> refusal) {
    if (told_) return;
    told_ = true;
    promise_.set_value(std::move(refusal));
  }
  ~HeadOutcome() { tell(std::string(kStreamError) + "the relay ended before the worker answered"); }

 private:
  std::promise<std::optional<std::string>> promise_;
  bool told_ = false;
};

// Closes the channel's sending side when the relay task ends by any road.
struct SenderHold {
  std::shared_ptr<MessageChannel> channel;
  ~SenderHold() { channel->close_sender(); }
};

// Closes the channel's receiving side when the answer's body is dropped, also when it never ran.
struct ReceiverHold {
  std::shared_ptr<MessageChannel> channel;
  ~ReceiverHold() {
    if (channel) channel->close_receiver();
  }
};

// What the quick reading of a line found: an object of plain members whose "type" is "text_delta".
struct DeltaLine {
  bool has_delta = false;  // "delta" is a string
  std::string_view token;  // that string with its quotes, as written
  bool escaped = false;    // the token holds an escape
};

// Reads one line as a JSON object whose members are strings, numbers and literals, without building a value.
// Answers none (the line then goes to the full reader) for anything else or anything it does not take for sure:
// invalid UTF-8, nested values, a long number, an escaped key, a repeated "type" or "delta", a "type" other than
// the plain string "text_delta".
class DeltaLineScanner {
 public:
  explicit DeltaLineScanner(std::string_view line) : in_(line) {}

  std::optional<DeltaLine> scan() {
    if (!is_valid_utf8(in_)) return std::nullopt;
    skip_space();
    if (!eat('{')) return std::nullopt;
    DeltaLine found;
    bool seen_type = false;
    bool seen_delta = false;
    skip_space();
    for (;;) {
      auto key = string_token();
      if (!key || key->escaped) return std::nullopt;
      skip_space();
      if (!eat(':')) return std::nullopt;
      skip_space();
      std::optional<Token> text;
      if (at_ < in_.size() && in_[at_] == '"') {
        text = string_token();
        if (!text) return std::nullopt;
      } else if (!scalar()) {
        return std::nullopt;
      }
      const std::string_view name = key->text.substr(1, key->text.size() - 2);
      if (name == "type") {
        if (seen_type || !text || text->escaped || text->text != "\"text_delta\"") return std::nullopt;
        seen_type = true;
      } else if (name == "delta") {
        if (seen_delta) return std::nullopt;
        seen_delta = true;
        if (text) found = DeltaLine{true, text->text, text->escaped};
      }
      skip_space();
      if (eat('}')) break;
      if (!eat(',')) return std::nullopt;
      skip_space();
    }
    skip_space();
    if (at_ != in_.size() || !seen_type) return std::nullopt;
    return found;
  }

 private:
  struct Token {
    std::string_view text;  // with its quotes
    bool escaped = false;
  };

  bool eat(char c) {
    if (at_ >= in_.size() || in_[at_] != c) return false;
    ++at_;
    return true;
  }
  void skip_space() {
    while (at_ < in_.size() && (in_[at_] == ' ' || in_[at_] == '\t' || in_[at_] == '\r' || in_[at_] == '\n')) ++at_;
  }
  static bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
  std::size_t digits() {
    const std::size_t from = at_;
    while (at_ < in_.size() && in_[at_] >= '0' && in_[at_] <= '9') ++at_;
    return at_ - from;
  }

  std::optional<Token> string_token() {
    if (at_ >= in_.size() || in_[at_] != '"') return std::nullopt;
    const std::size_t from = at_++;
    Token token;
    while (at_ < in_.size()) {
      const auto c = static_cast<unsigned char>(in_[at_]);
      if (c == '"') {
        token.text = in_.substr(from, ++at_ - from);
        return token;
      }
      if (c < 0x20) return std::nullopt;
      if (c != '\\') {
        ++at_;
        continue;
      }
      token.escaped = true;
      if (++at_ >= in_.size()) return std::nullopt;
      const char e = in_[at_++];
      if (e == 'u') {
        for (int i = 0; i < 4; ++i, ++at_) {
          if (at_ >= in_.size() || !is_hex(in_[at_])) return std::nullopt;
        }
      } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  // A literal, or a number of at most 18 digits before the point, 17 after it and a two-digit exponent.
  bool scalar() {
    for (std::string_view word : {"true", "false", "null"}) {
      if (in_.substr(at_, word.size()) == word) {
        at_ += word.size();
        return true;
      }
    }
    (void)eat('-');
    const bool zero = at_ < in_.size() && in_[at_] == '0';
    const std::size_t whole = digits();
    if (whole == 0 || whole > 18 || (zero && whole > 1)) return false;
    if (eat('.')) {
      const std::size_t fraction = digits();
      if (fraction == 0 || fraction > 17) return false;
    }
    if (eat('e') || eat('E')) {
      if (!eat('+')) (void)eat('-');
      const std::size_t exponent = digits();
      if (exponent == 0 || exponent > 2) return false;
    }
    return true;
  }

  std::string_view in_;
  std::size_t at_ = 0;
};

}  // namespace

bool MessageChannel::send(std::string message) {
  std::unique_lock<std::mutex> held(mutex_);
  changed_.wait(held, [&] {
    return receiver_closed_ || pending_.empty() || (pending_.size() < capacity_ && pending_bytes_ < max_bytes_);
  });
  if (receiver_closed_) return false;
  pending_bytes_ += message.size();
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
  std::string taken;
  if (every && pending_.size() > 1) {
    taken.reserve(pending_bytes_);
    for (auto& message : pending_) taken += message;
    pending_.clear();
    pending_bytes_ = 0;
  } else {
    taken = std::move(pending_.front());
    pending_.pop_front();
    pending_bytes_ -= taken.size();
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
  pending_bytes_ = 0;
  changed_.notify_all();
}

bool contains_pipe(std::string_view text) { return text.find('|') != std::string_view::npos; }

std::string ChatChunkRelay::end_message(const nlohmann::json& chunk) const { return data_message(chunk) + kDone; }

// `delta` decoded; `token`, when not empty, is the same text as the JSON string token the writer would write.
ChatChunkRelay::Step ChatChunkRelay::on_delta(std::string_view delta, std::string_view token) {
  if (delta.empty()) return {};
  const std::size_t kept = streamed_text_.size() + delta.size();
  const bool too_long = kept > kRunKeptLimit;
  if (too_long || (share_ && !share_->set_kept(kept))) {
    over_limit_ = true;
    streamed_text_.clear();
    streamed_text_.shrink_to_fit();
    if (share_) (void)share_->set_kept(0);
    return {end_message(error_chunk(too_long ? kRunOutputTooLarge : kRunOutputBudgetExceeded)), true};
  }
  streamed_text_ += delta;
  // The content chunk with its keys in byte order, as the JSON writer writes it.
  std::string message;
  message.reserve(delta.size() + current_id_.size() + 128);
  message += R"(data: {"choices":[{"delta":{"content":)";
  if (token.empty()) {
    json::append_escaped(message, delta);
  } else {
    message += token;
  }
  message += R"(},"finish_reason":null,"index":0}],"id":)";
  json::append_escaped(message, current_id_);
  message += R"(,"object":"chat.completion.chunk"})";
  message += "\n\n";
  return {std::move(message), false};
}

ChatChunkRelay::Step ChatChunkRelay::on_line(std::string_view line) {
  if (auto found = DeltaLineScanner(line).scan()) {
    if (!found->has_delta) return {};
    const std::string_view token = found->token;
    // A token without escapes is its own text, and the writer writes that text as the same token.
    if (!found->escaped) return on_delta(token.substr(1, token.size() - 2), token);
    if (auto text = json::parse(token); text && text->is_string()) {
      return on_delta(text->get_ref<const std::string&>(), {});
    }
  }
  auto event = decode_event_line(line);
  if (!event) return {};
  return on_event(*event);
}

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
    auto delta = event.find("delta");
    if (delta == event.end() || !delta->is_string()) return {};
    return on_delta(delta->get_ref<const std::string&>(), {});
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
                               const FlowRunApiRequest& request, ClientGoneFlag gone) {
  auto prepared = prepare_flow_run(*state, flow_id, request, "stream_", kInvalidFlowId);
  if (!prepared) return make_error_response(prepared.error().status, std::move(prepared.error().text));

  auto head = std::make_shared<HeadOutcome>();
  auto head_outcome = head->future();
  auto channel = std::make_shared<MessageChannel>(kStreamChannelSlots, kStreamChannelBytes);
  std::string format = response_format_of(prepared->body);
  live_relays.fetch_add(1);
  std::shared_ptr<void> counted(nullptr, [](void*) { live_relays.fetch_sub(1); });
  // Set once the client has gone, as the relay's send, the answer's body or the handler sees it.
  auto client_gone = std::make_shared<std::atomic<bool>>(false);
  const std::string run_id = prepared->run_id;
  spawn("stream-relay", [state, head, channel, client_gone, gone, counted, body = std::move(prepared->body), run_id,
                         claim = std::move(prepared->id_claim), format = std::move(format)]() mutable {
    SenderHold sending{channel};
    RunOutputShare share;
    ChatChunkRelay relay(run_id, std::move(format));
    relay.count_in(&share);
    // The messages of one read of the worker, sent as one.
    std::string batch;
    auto flush = [&] {
      if (batch.empty()) return;
      if (!channel->send(std::exchange(batch, std::string()))) client_gone->store(true);
    };
    WorkerRunHooks hooks;
    hooks.share = &share;
    hooks.on_accepted = [&] { head->tell(std::nullopt); };
    hooks.on_line = [&](std::string_view line) {
      auto step = relay.on_line(line);
      if (step.message) batch += *step.message;
      return !step.ended;
    };
    hooks.on_piece_end = [&] {
      flush();
      return true;
    };
    hooks.abandoned = [&] { return client_gone->load() || is_gone(gone); };
    auto end = post_worker_run_lines(*state, body, hooks);
    if (!end) {
      head->tell(std::move(end.error()));
      return;
    }
    if (end->abandoned) {
      head->tell(std::string(kClientGone));
      return;
    }
    head->tell(std::nullopt);
    if (end->over_limit && end->stream_error) batch += relay_error_end(*end->stream_error);
    flush();
    // A streamed text past its limit ended the stream: the worker's run ends too.
    if (relay.over_limit()) stop_worker_run(*state, run_id);
  });

  // A client gone before the head: the relay task sees it too, stops the worker's run and ends the call.
  auto left = [&] {
    client_gone->store(true);
    channel->close_receiver();
    return make_error_response_str(503, kClientGone);
  };
  while (head_outcome.wait_for(kClientProbeInterval) != std::future_status::ready) {
    if (is_gone(gone)) return left();
  }
  auto refused = head_outcome.get();
  if (is_gone(gone)) return left();
  if (refused) return make_error_response(502, std::move(*refused));
  HttpResponse response;
  response.status = 200;
  response.content_type = "text/event-stream";
  response.set_header("Cache-Control", "no-cache");
  response.set_header("X-Accel-Buffering", "no");
  auto hold = std::make_shared<ReceiverHold>();
  hold->channel = channel;
  response.stream = [hold, client_gone](const StreamWrite& write) {
    while (auto messages = hold->channel->receive_all_for(kClientProbeInterval)) {
      if (write(messages->empty() ? std::string_view(kProbeComment) : std::string_view(*messages))) continue;
      client_gone->store(true);  // perhaps while the worker sends nothing: the relay stops the worker's run
      break;
    }
    hold->channel->close_receiver();
  };
  return response;
}

}  // namespace corvane
