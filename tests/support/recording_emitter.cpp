/*
 * Appends accepted events to one vector and, at a flush, stores that vector's length, so a test
 * can tell which events came before which flush. The readers return copies made under the lock, so
 * a result stays valid while other threads go on emitting.
 */
#include "support/recording_emitter.hpp"

namespace corvane::testing {

Status RecordingEmitter::emit(std::string_view name, std::string payload_json) {
  std::lock_guard lock(mutex_);
  // The empty check comes first because searching for an empty text would match every payload.
  if (!refuse_containing_.empty() && payload_json.find(refuse_containing_) != std::string::npos) {
    return fail("window gone");
  }
  events_.emplace_back(std::string(name), std::move(payload_json));
  return {};
}

void RecordingEmitter::flush() {
  std::lock_guard lock(mutex_);
  flushed_after_.push_back(events_.size());
}

void RecordingEmitter::refuse(std::string text) {
  std::lock_guard lock(mutex_);
  refuse_containing_ = std::move(text);
}

// Flush counts and the refused text stay, so earlier counts may exceed the number of events now
// held.
void RecordingEmitter::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

std::vector<std::pair<std::string, std::string>> RecordingEmitter::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> RecordingEmitter::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [name, payload] : events_) out.push_back(name);
  return out;
}

std::vector<std::string> RecordingEmitter::payloads() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [name, payload] : events_) out.push_back(payload);
  return out;
}

std::vector<std::size_t> RecordingEmitter::flushed_after() const {
  std::lock_guard lock(mutex_);
  return flushed_after_;
}

}  // namespace corvane::testing
