#pragma once
// The worker log: the worker's own output and the application's lines "[secs] [zodedaz] message".

#include <cstdint>
#include <filesystem>
#include <string_view>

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

// Any thread. Appends "[{unix secs}] [zodedaz] {message}\n" to the worker log, opening it (open_worker_log) and
// closing it for the one line; every failure is ignored.
void append_worker_log(const SettingsPart& state, std::string_view message);
void append_worker_log_at(const std::filesystem::path& log_path, std::string_view message,
                          std::uintmax_t max_bytes = kWorkerLogMaxBytes);

}  // namespace corvane
