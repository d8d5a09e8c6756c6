#include <sys/stat.h>

#include "app/run.hpp"
#include "entry/command_line.hpp"

int main(int argc, char** argv) {
  // Before any thread: every file and folder the app, its web view and its children make is the user's alone
  // unless made with an explicit mode (exports and desktop entries are).
  ::umask(077);
  if (auto status = corvane::answer_info_option({argv, static_cast<std::size_t>(argc)}, stdout)) return *status;
  corvane::run();
}
