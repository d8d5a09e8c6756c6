#pragma once
// Starting the running program again.

#include <string>
#include <vector>

#include "base/result.hpp"

namespace corvane::platform {

// Any thread. Starts the executable that is running now (/proc/self/exe, not `argv[0]`, which may be a bare name
// found through PATH) with `argv` (argv[0] kept as given) and every descriptor above 2 closed; does not wait.
// Answers the system's text when it cannot be started.
Status start_self_again(const std::vector<std::string>& argv);

}  // namespace corvane::platform
