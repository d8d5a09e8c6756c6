#include "worker/worker_log.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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

// One piece written at a time, each with its own check of the bound: two writers that both found the log full
// move it once, and no piece lands in a file just moved. Held for one short local write only.
std::mutex& write_mutex() {
  static std::mutex mutex;
  return mutex;
}

int open_rotated(const std::filesystem::path& log_path, std::uintmax_t incoming, std::uintmax_t max_bytes) {
  int fd = open_for_append(log_path);
  struct stat opened {};
  if (fd < 0 || ::fstat(fd, &opened) != 0) return fd;
  const auto size = static_cast<std::uintmax_t>(opened.st_size);
  if (size == 0 || size + incoming <= max_bytes) return fd;
  std::filesystem::path previous = log_path;
  previous += ".1";
  if (std::rename(log_path.c_str(), previous.c_str()) != 0) return fd;  // keep writing where it was
  ::close(fd);
  return open_for_append(log_path);
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

// Reads the worker's output until every writer has closed the pipe, appending it in whole lines (a line longer
// than the buffer goes in pieces).
void drain(int read_fd, const std::filesystem::path& log_path, std::uintmax_t max_bytes) {
  constexpr std::size_t kPiece = 64 * 1024;
  std::string buffer(kPiece, '\0');
  std::size_t held = 0;
  for (;;) {
    const ssize_t got = ::read(read_fd, buffer.data() + held, buffer.size() - held);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    held += static_cast<std::size_t>(got);
    const auto last_end = std::string_view(buffer.data(), held).rfind('\n');
    const std::size_t ready = last_end != std::string_view::npos ? last_end + 1 : (held == buffer.size() ? held : 0);
    if (ready == 0) continue;
    append_worker_log_bytes(log_path, std::string_view(buffer.data(), ready), max_bytes);
    buffer.erase(0, ready);
    buffer.resize(kPiece, '\0');
    held -= ready;
  }
  if (held > 0) append_worker_log_bytes(log_path, std::string_view(buffer.data(), held), max_bytes);
}

}  // namespace

std::filesystem::path worker_log_path(const std::filesystem::path& app_data_dir) {
  const auto logs = app_data_dir / "logs";
  (void)create_private_folder(logs);
  return logs / "worker.log";
}

int open_worker_log(const std::filesystem::path& log_path, std::uintmax_t incoming, std::uintmax_t max_bytes) {
  std::lock_guard<std::mutex> lock(write_mutex());
  return open_rotated(log_path, incoming, max_bytes);
}

void append_worker_log_bytes(const std::filesystem::path& log_path, std::string_view bytes, std::uintmax_t max_bytes) {
  std::lock_guard<std::mutex> lock(write_mutex());
  int fd = open_rotated(log_path, bytes.size(), max_bytes);
  if (fd < 0) return;
  write_all(fd, bytes);
  ::close(fd);
}

void append_worker_log_at(const std::filesystem::path& log_path, std::string_view message, std::uintmax_t max_bytes) {
  const auto seconds = now_unix_seconds();
  append_worker_log_bytes(log_path, fmt::format("[{}] [zodedaz] {}\n", seconds, message), max_bytes);
}

WorkerLogDrain::WorkerLogDrain(OwnedFd read_end, std::filesystem::path log_path, std::uintmax_t max_bytes)
    : thread_([fd = std::move(read_end), path = std::move(log_path), max_bytes] { drain(fd.get(), path, max_bytes); }) {
}

WorkerLogDrain::~WorkerLogDrain() {
  if (thread_.joinable()) thread_.detach();
}

void WorkerLogDrain::join() {
  if (thread_.joinable()) thread_.join();
}

Result<std::pair<OwnedFd, OwnedFd>> worker_log_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  return std::make_pair(OwnedFd(ends[0]), OwnedFd(ends[1]));
}

void append_worker_log(const SettingsPart& state, std::string_view message) {
  append_worker_log_at(worker_log_path(state.app_data_dir), message);
}

}  // namespace corvane
