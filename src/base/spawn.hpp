#pragma once
// Background tasks on threads of their own.

#include <functional>
#include <string>

namespace corvane {

// Any thread; runs `task` on a new detached thread named `name` (at most 15 characters are kept).
void spawn(std::string name, std::function<void()> task);

}  // namespace corvane
