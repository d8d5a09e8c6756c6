/*
 * Gives each object its own folder, named from the process id and a counter.
 */
#pragma once
// A fresh folder under the system's temporary folder, removed with the object.

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

namespace corvane::testing {

class TempDir {
 public:
  TempDir() {
    static std::atomic<int> next{0};
    path_ = std::filesystem::temp_directory_path() /
            ("corvane-state-" + std::to_string(::getpid()) + "-" + std::to_string(next++));
    // Clears what an earlier process with the same id may have left.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the same folder twice.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace corvane::testing
