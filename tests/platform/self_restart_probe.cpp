// Test helper: started as `self_restart_probe MARK`, starts itself again as `self_restart_probe again MARK`; the
// second start writes its argv[0] into MARK.
#include <cstdio>
#include <string_view>

#include "platform/self_restart.hpp"

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "again") {
    std::FILE* out = std::fopen(argv[2], "w");
    if (!out) return 2;
    std::fputs(argv[0], out);
    return std::fclose(out) == 0 ? 0 : 2;
  }
  if (argc != 2) return 2;
  auto started = corvane::platform::start_self_again({argv[0], "again", argv[1]});
  if (!started) std::fprintf(stderr, "%s\n", started.error().c_str());
  return started ? 0 : 1;
}
