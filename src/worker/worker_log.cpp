#include "worker/worker_log.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <system_error>

#include "base/clock.hpp"
#include "base/private_folder.hpp"
#include "state/settings_part.hpp"

namespace corvane {
namespace {

int open_for_append(const std::filesystem::path& log_path) {
  int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kWorkerLogMode);
  if (fd >= 0) ::fchmod(fd, kWorkerLogMode);  // also a log an earlier version left readable
  return fd;
}

// One rotation at a time, so two writers that both found the log full move it once, not the fresh one too.
std::mutex& rotation_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::filesystem::path worker_log_path(const std::filesystem::path& app_data_dir) {
  const auto logs = app_data_dir / "logs";
  (void)create_private_folder(logs);
  return logs / "worker.log";
}

int open_worker_log(const std::filesystem::path& log_path, std::uintmax_t incoming, std::uintmax_t max_bytes) {
  int fd = open_for_append(log_path);
  struct stat opened {};
  if (fd < 0 || ::fstat(fd, &opened) != 0) return fd;
  const auto size = static_cast<std::uintmax_t>(opened.st_size);
  if (size == 0 || size + incoming <= max_bytes) return fd;
  {
    std::lock_guard<std::mutex> lock(rotation_mutex());
    struct stat current {};
    // Only the file this descriptor writes: another writer may have moved it already.
    if (::stat(log_path.c_str(), &current) == 0 && current.st_ino == opened.st_ino && current.st_dev == opened.st_dev) {
      std::filesystem::path previous = log_path;
      previous += ".1";
      if (std::rename(log_path.c_str(), previous.c_str()) != 0) return fd;  // keep writing where it was
    }
  }
  ::close(fd);
  return open_for_append(log_path);
}

void append_worker_log_at(const std::filesystem::path& log_path, std::string_view message, std::uintmax_t max_bytes) {
  const auto seconds = now_unix_seconds();
  const std::string line = fmt::format("[{}] [zodedaz] {}\n", seconds, message);
  int fd = open_worker_log(log_path, line.size(), max_bytes);
  if (fd < 0) return;
  // One write call, so the line is not interleaved with the worker's own output.
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
  ::close(fd);
}

void append_worker_log(const SettingsPart& state, std::string_view message) {
  append_worker_log_at(worker_log_path(state.app_data_dir), message);
}

}  // namespace corvane
