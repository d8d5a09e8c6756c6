#pragma once
// An emitter that records every event, and can be told to refuse events of one kind.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/emitter.hpp"

namespace corvane::testing {

class RecordingEmitter : public Emitter {
 public:
  Status emit(std::string_view name, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    if (!refuse_containing_.empty() && payload_json.find(refuse_containing_) != std::string::npos) {
      return fail("window gone");
    }
    events_.emplace_back(std::string(name), std::move(payload_json));
    return {};
  }
  // Refuses every payload that contains `text`.
  void refuse(std::string text) { refuse_containing_ = std::move(text); }
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> payloads() {
    std::vector<std::string> out;
    for (auto& [name, payload] : events()) out.push_back(payload);
    return out;
  }

 private:
  std::mutex mutex_;
  std::string refuse_containing_;
  std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace corvane::testing
