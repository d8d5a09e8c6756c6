#pragma once
// The worker log: the worker's own output and the application's lines "[secs] [zodedaz] message".

#include <filesystem>
#include <string_view>

namespace corvane {

struct SettingsPart;

// The log holds the worker's output (paths, errors, page text): readable by the user only.
inline constexpr unsigned kWorkerLogMode = 0600;

// Any thread. Creates "logs" in `app_data_dir` (a failure is ignored) and answers "logs/worker.log" in it.
std::filesystem::path worker_log_path(const std::filesystem::path& app_data_dir);

// Any thread; takes no lock. Appends "[{unix secs}] [zodedaz] {message}\n" to the worker log, opening and closing
// the file for the one line; every failure is ignored.
void append_worker_log(const SettingsPart& state, std::string_view message);
void append_worker_log_at(const std::filesystem::path& log_path, std::string_view message);

}  // namespace corvane
