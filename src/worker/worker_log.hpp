#pragma once
// The worker log: the worker's own output and the application's lines "[secs] [zodedaz] message".

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <thread>
#include <utility>

#include "base/owned_fd.hpp"
#include "base/result.hpp"

namespace corvane {

struct SettingsPart;

// The log holds the worker's output (paths, errors, page text): readable by the user only.
inline constexpr unsigned kWorkerLogMode = 0600;

// A log that would grow past this is moved to "worker.log.1" (replacing the one before) and started afresh.
inline constexpr std::uintmax_t kWorkerLogMaxBytes = 10 * 1024 * 1024;

// Any thread. Creates "logs" in `app_data_dir` (a failure is ignored) and answers "logs/worker.log" in it.
std::filesystem::path worker_log_path(const std::filesystem::path& app_data_dir);

// Any thread; blocks on disk I/O. The log opened for appending (a descriptor closed on exec, or -1), after moving it
// to "<log>.1" by one rename when it holds something and `incoming` more bytes would take it past `max_bytes`.
int open_worker_log(const std::filesystem::path& log_path, std::uintmax_t incoming = 0,
                    std::uintmax_t max_bytes = kWorkerLogMaxBytes);

// Any thread; blocks on disk I/O. Appends `bytes` in one piece, after moving the log to "<log>.1" when it holds
// something and the piece would take it past `max_bytes`; pieces of all writers go one at a time. Failures are
// ignored.
void append_worker_log_bytes(const std::filesystem::path& log_path, std::string_view bytes,
                             std::uintmax_t max_bytes = kWorkerLogMaxBytes);

// Any thread. Appends "[{unix secs}] [zodedaz] {message}\n" to the worker log, opening it (open_worker_log) and
// closing it for the one line; every failure is ignored.
void append_worker_log(const SettingsPart& state, std::string_view message);
void append_worker_log_at(const std::filesystem::path& log_path, std::string_view message,
                          std::uintmax_t max_bytes = kWorkerLogMaxBytes);

// Any thread. A pipe for the worker's standard output and error (read end, write end), both closed on exec.
Result<std::pair<OwnedFd, OwnedFd>> worker_log_pipe();

// The worker's own output on its way to the log: a thread of its own reads the pipe and appends what it reads with
// append_worker_log_bytes, in whole lines, so the log's bound holds whatever the worker writes. The thread ends
// when every writer has closed the pipe (the worker and all below it have ended); it never stops the worker.
class WorkerLogDrain {
 public:
  WorkerLogDrain(OwnedFd read_end, std::filesystem::path log_path, std::uintmax_t max_bytes = kWorkerLogMaxBytes);
  WorkerLogDrain(const WorkerLogDrain&) = delete;
  WorkerLogDrain& operator=(const WorkerLogDrain&) = delete;
  ~WorkerLogDrain();  // a thread still reading is left to finish on its own

  // Blocks until the thread has appended everything written and ended.
  void join();

 private:
  std::thread thread_;
};

}  // namespace corvane
