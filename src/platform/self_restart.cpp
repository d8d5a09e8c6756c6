#include "platform/self_restart.hpp"

#include <spawn.h>

#include <cstring>

extern char** environ;

namespace corvane::platform {

Status start_self_again(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  if (args.empty()) args.push_back(const_cast<char*>("/proc/self/exe"));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  int error = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return fail(std::string("restart failed: ") + std::strerror(error));
  return {};
}

}  // namespace corvane::platform
