/*
 * Publishes the worker's address, token and pid in a file under the home folder, and deletes it
 * again. Writing and removal both take the path from runtime_file_path and do nothing when there
 * is no home folder; the content is built separately as JSON text.
 */
#include "worker/runtime_file.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/atomic_file.hpp"
#include "base/text.hpp"
#include "platform/environment.hpp"

namespace corvane {

std::optional<std::filesystem::path> runtime_file_path() {
  auto home = platform::home_folder();
  if (!home) return std::nullopt;
  return *home / ".zodedaz" / "runtime.json";
}

std::string runtime_file_content(const std::string& host, std::uint16_t port, const std::string& token, pid_t pid) {
  const auto text = [](const std::string& value) {
    // Dumping adds the quotes and escapes; the replace handler puts U+FFFD for invalid UTF-8,
    // where the default one would throw.
    return nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  return fmt::format("{{\n  \"worker_url\": {},\n  \"worker_token\": {},\n  \"pid\": {}\n}}\n",
                     text(fmt::format("http://{}:{}", host, port)), text(token), pid);
}

void write_runtime_file(const std::string& host, std::uint16_t port, const std::string& token) {
  auto path = runtime_file_path();
  if (!path) return;
  const auto folder = path->parent_path();
  std::error_code ignored;
  // mkdir makes one level and sets the mode only on a folder it creates, so the parents come first
  // and an existing folder keeps its mode.
  if (!std::filesystem::exists(folder, ignored)) {
    std::filesystem::create_directories(folder.parent_path(), ignored);
    ::mkdir(folder.c_str(), 0700);
  }
  // A temporary name of its own per write, so two writers at once never share one.
  static std::atomic<unsigned> serial{0};
  const auto temp = folder / fmt::format(".runtime.json.{}-{}", ::getpid(), serial.fetch_add(1));
  (void)write_file_atomic(*path, runtime_file_content(host, port, token, ::getpid()), 0600, temp);
}

void remove_runtime_file() {
  auto path = runtime_file_path();
  if (!path) return;
  ::unlink(path->c_str());
}

}  // namespace corvane
