#pragma once
// An emitter that records every event and flush in call order, and can be told to refuse some events.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/emitter.hpp"

namespace corvane::testing {

// Any thread: every member locks the one recording.
class RecordingEmitter : public Emitter {
 public:
  // Records the event, or answers "window gone" when the payload holds the text given to refuse().
  Status emit(std::string_view name, std::string payload_json) override;
  // Notes how many events had been recorded at this flush.
  void flush() override;

  // Refuses every later payload that contains `text`.
  void refuse(std::string text);
  // Forgets the events recorded so far.
  void clear();

  // The recorded events as (name, payload), oldest first.
  std::vector<std::pair<std::string, std::string>> events() const;
  std::vector<std::string> names() const;
  std::vector<std::string> payloads() const;
  // How many events had been recorded at each flush.
  std::vector<std::size_t> flushed_after() const;

 private:
  mutable std::mutex mutex_;
  std::string refuse_containing_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::vector<std::size_t> flushed_after_;
};

}  // namespace corvane::testing
