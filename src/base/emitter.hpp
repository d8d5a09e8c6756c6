#pragma once
// The channel through which the back end pushes named events to the window.

#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace corvane {

class Emitter {
 public:
  virtual ~Emitter() = default;
  // Any thread; posts to the main loop. Delivers `payload_json` (one JSON text) as the event `name` to every
  // listener of the window, in the order of the calls. Answers the cause when the event cannot be delivered.
  virtual Status emit(std::string_view name, std::string payload_json) = 0;
  // As emit(), for a caller that has already checked `payload_json` is one JSON text (or wrote it itself). The
  // text is copied before the call returns.
  virtual Status emit_checked(std::string_view name, std::string_view payload_json) {
    return emit(name, std::string(payload_json));
  }
  // Any thread. Hands the events emitted so far to the window now instead of with the next frame's batch: for a
  // caller that knows none follow soon, such as a stream that has ended.
  virtual void flush() {}
};

}  // namespace corvane
