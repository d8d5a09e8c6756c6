#pragma once
// One command call from the window and its one-shot answer channel.

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "base/result.hpp"

namespace corvane {

struct CommandCall {
  std::string name;
  nlohmann::json args = nlohmann::json::object();
  bool bytes_payload = false;  // the arguments arrived as raw bytes, not a JSON object
};

// A command's answer: one JSON text (records keep their declared key order), or the error text.
using CommandAnswer = Result<std::string>;

// Any thread. The JSON text of `value`.
inline std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
inline std::string json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Answers a call once; later answers are dropped. Copies share the same channel.
class CommandReply {
 public:
  using Sink = std::function<void(CommandAnswer)>;
  explicit CommandReply(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

  // Any thread; the sink marshals the answer to the window's thread.
  void answer(CommandAnswer result) const {
    Sink sink;
    {
      std::lock_guard<std::mutex> held(state_->mutex);
      if (!state_->sink) return;
      sink = std::move(state_->sink);
      state_->sink = nullptr;
    }
    sink(std::move(result));
  }

 private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    std::mutex mutex;
    Sink sink;
  };
  std::shared_ptr<State> state_;
};

}  // namespace corvane
