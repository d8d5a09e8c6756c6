#include "worker/worker_log.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "base/clock.hpp"
#include "base/private_folder.hpp"
#include "state/settings_part.hpp"

namespace corvane {

std::filesystem::path worker_log_path(const std::filesystem::path& app_data_dir) {
  const auto logs = app_data_dir / "logs";
  (void)create_private_folder(logs);
  return logs / "worker.log";
}

void append_worker_log_at(const std::filesystem::path& log_path, std::string_view message) {
  const auto seconds = now_unix_seconds();
  const std::string line = fmt::format("[{}] [zodedaz] {}\n", seconds, message);
  int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kWorkerLogMode);
  if (fd < 0) return;
  ::fchmod(fd, kWorkerLogMode);  // also a log an earlier version left readable
  // One write call, so the line is not interleaved with the worker's own output.
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
  ::close(fd);
}

void append_worker_log(const SettingsPart& state, std::string_view message) {
  append_worker_log_at(worker_log_path(state.app_data_dir), message);
}

}  // namespace corvane
