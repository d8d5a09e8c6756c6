/*
 * Spawns a program with posix_spawn, taking its path from a mutex-guarded string that one thread
 * may replace while another restarts.
 */
#include "platform/self_restart.hpp"

#include <spawn.h>

#include <cstring>
#include <mutex>

extern char** environ;

namespace corvane::platform {
namespace {

std::mutex restart_mutex;
std::string restart_executable = "/proc/self/exe";

}  // namespace

void set_restart_executable(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> held(restart_mutex);
  restart_executable = path.string();
}

Status start_self_again(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  // Copied under the lock, so the spawn runs without it and the path's characters stay in place if
  // another thread changes it.
  std::string program;
  {
    std::lock_guard<std::mutex> held(restart_mutex);
    program = restart_executable;
  }
  if (args.empty()) args.push_back(program.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  // posix_spawn returns the error number itself, so errno is not consulted.
  int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return fail(std::string("restart failed: ") + std::strerror(error));
  return {};
}

}  // namespace corvane::platform
