#pragma once
// Starting the running program again.

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace corvane::platform {

// Any thread. Starts the executable that is running now (/proc/self/exe, not `argv[0]`, which may be a bare name
// found through PATH) with `argv` (argv[0] kept as given) and every descriptor above 2 closed; does not wait.
// Answers the system's text when it cannot be started.
// An executable set with set_restart_executable() is started instead.
Status start_self_again(const std::vector<std::string>& argv);

// Any thread. After the program tree was replaced, the running executable is gone: restarts start `path` instead.
void set_restart_executable(const std::filesystem::path& path);

}  // namespace corvane::platform
