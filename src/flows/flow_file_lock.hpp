#pragma once
// One lock per flow file path, so that each read-modify-write of a flow file (metadata, save, duplicate, import,
// store install and restore) runs whole before the next writer of the same file reads it.

#include <filesystem>
#include <memory>
#include <mutex>

namespace corvane::flows {

// Holds the lock of one flow file for as long as it lives.
class FlowFileLock {
 public:
  explicit FlowFileLock(std::shared_ptr<std::mutex> mutex) : mutex_(std::move(mutex)), held_(*mutex_) {}

 private:
  std::shared_ptr<std::mutex> mutex_;  // kept alive while held
  std::unique_lock<std::mutex> held_;
};

// Any thread; blocks while another writer holds the file's lock. Paths name the same lock when they are equal once
// made absolute and lexically normal. Hold it over the read and the write, never over a wait for the window.
[[nodiscard]] FlowFileLock lock_flow_file(const std::filesystem::path& path);

}  // namespace corvane::flows
