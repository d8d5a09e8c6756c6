#pragma once
// Temporary user, built-in and covers folders for flow tests, and a recording event sink.

#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "base/emitter.hpp"
#include "flows/flow_ids.hpp"

namespace corvane::flows::testing {

class FlowFolderFixture {
 public:
  FlowFolderFixture() {
    std::random_device seed;
    root_ = std::filesystem::temp_directory_path() / ("flows-test-" + std::to_string(seed()) + std::to_string(seed()));
    std::filesystem::create_directories(root_ / "user");
    std::filesystem::create_directories(root_ / "bundled");
    std::filesystem::create_directories(root_ / "covers");
    folders_ = {root_ / "user", root_ / "covers", root_ / "bundled"};
  }
  ~FlowFolderFixture() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  FlowFolderFixture(const FlowFolderFixture&) = delete;
  FlowFolderFixture& operator=(const FlowFolderFixture&) = delete;

  const FlowFolders& folders() const { return folders_; }
  FlowFolders without_bundled() const { return {folders_.user_dir, folders_.covers_dir, std::nullopt}; }
  std::filesystem::path root() const { return root_; }
  std::filesystem::path user(const std::string& name) const { return folders_.user_dir / name; }
  std::filesystem::path bundled(const std::string& name) const { return *folders_.bundled_dir / name; }
  std::filesystem::path cover(const std::string& name) const { return folders_.covers_dir / name; }

  static void write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::filesystem::path root_;
  FlowFolders folders_;
};

// Records every event in call order; thread-safe.
class RecordingEmitter : public Emitter {
 public:
  Status emit(std::string_view name, std::string payload_json) override {
    std::lock_guard<std::mutex> held(mutex_);
    names_.emplace_back(name);
    payloads_.push_back(std::move(payload_json));
    return {};
  }
  void flush() override {
    std::lock_guard<std::mutex> held(mutex_);
    flushed_after_.push_back(payloads_.size());
  }
  // How many events had been emitted at each flush.
  std::vector<std::size_t> flushed_after() const {
    std::lock_guard<std::mutex> held(mutex_);
    return flushed_after_;
  }
  std::vector<std::string> payloads() const {
    std::lock_guard<std::mutex> held(mutex_);
    return payloads_;
  }
  std::vector<std::string> names() const {
    std::lock_guard<std::mutex> held(mutex_);
    return names_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> names_;
  std::vector<std::string> payloads_;
  std::vector<std::size_t> flushed_after_;
};

}  // namespace corvane::flows::testing
