#include "support/thread_state.hpp"

#include <string>

#include "support/file_text.hpp"

namespace corvane::testing {

bool thread_sleeps(pid_t tid) {
  if (tid == 0) return false;
  const std::string text = read_text("/proc/self/task/" + std::to_string(tid) + "/stat");
  // "tid (name) S ...": the state follows the name's closing parenthesis.
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

}  // namespace corvane::testing
