/*
 * Gives a test its own user, built-in and covers folders under the temporary directory, hands out
 * paths into them and removes the whole tree when the fixture is destroyed.
 */
#pragma once
// Temporary user, built-in and covers folders for flow tests.

#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "base/emitter.hpp"
#include "flows/flow_ids.hpp"
#include "support/file_text.hpp"
#include "support/recording_emitter.hpp"

namespace corvane::flows::testing {

using corvane::testing::read_text;
using corvane::testing::RecordingEmitter;

class FlowFolderFixture {
 public:
  FlowFolderFixture() {
    std::random_device seed;
    // Two random numbers in the name keep tests that run at the same time out of each other's
    // folders.
    root_ = std::filesystem::temp_directory_path() / ("flows-test-" + std::to_string(seed()) + std::to_string(seed()));
    std::filesystem::create_directories(root_ / "user");
    std::filesystem::create_directories(root_ / "bundled");
    std::filesystem::create_directories(root_ / "covers");
    folders_ = {root_ / "user", root_ / "covers", root_ / "bundled"};
  }
  ~FlowFolderFixture() {
    std::error_code ignored;
    // The error-code overload reports a failed removal instead of throwing out of the destructor.
    std::filesystem::remove_all(root_, ignored);
  }
  // A copy would share the folders, and the first of the two destroyed would delete them under the
  // other.
  FlowFolderFixture(const FlowFolderFixture&) = delete;
  FlowFolderFixture& operator=(const FlowFolderFixture&) = delete;

  const FlowFolders& folders() const { return folders_; }
  FlowFolders without_bundled() const { return {folders_.user_dir, folders_.covers_dir, std::nullopt}; }
  std::filesystem::path root() const { return root_; }
  std::filesystem::path user(const std::string& name) const { return folders_.user_dir / name; }
  // The constructor always sets bundled_dir, so the optional can be read unchecked.
  std::filesystem::path bundled(const std::string& name) const { return *folders_.bundled_dir / name; }
  std::filesystem::path cover(const std::string& name) const { return folders_.covers_dir / name; }

  static void write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }

 private:
  std::filesystem::path root_;
  FlowFolders folders_;
};

}  // namespace corvane::flows::testing
