#include "app/run.hpp"
#include "entry/command_line.hpp"

int main(int argc, char** argv) {
  if (auto status = corvane::answer_info_option({argv, static_cast<std::size_t>(argc)}, stdout)) return *status;
  corvane::run();
}
