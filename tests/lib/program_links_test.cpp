// The application's program, as built: the libraries it loads at their first use are not linked to it, so they are
// not mapped, relocated and initialised before its window can start.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/build_dir.hpp"

namespace corvane {
namespace {

// The libraries `program` names as needed, from its dynamic section.
std::vector<std::string> needed_libraries(const std::string& program) {
  std::vector<std::string> out;
  FILE* pipe = ::popen(("readelf --dynamic --wide '" + program + "' 2>/dev/null").c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> line{};
  while (std::fgets(line.data(), line.size(), pipe)) {
    std::string text = line.data();
    if (text.find("(NEEDED)") == std::string::npos) continue;
    auto open = text.find('['), close = text.find(']');
    if (open != std::string::npos && close > open) out.push_back(text.substr(open + 1, close - open - 1));
  }
  ::pclose(pipe);
  return out;
}

TEST(ProgramLinks, LibrariesLoadedAtFirstUseAreNotLinked) {
  const std::string program = testing::build_dir() + "/src/entry/corvane-app";
  ASSERT_TRUE(std::filesystem::exists(program)) << program;
  const auto needed = needed_libraries(program);
  // Linked as ever: the window's own libraries.
  ASSERT_THAT(needed, ::testing::Contains(::testing::StartsWith("libwebkit2gtk-4.1.so")));
  // Loaded later: libcurl at the first HTTP call, the server library (and OpenSSL through it) with the first HTTP
  // server, AppIndicator with the tray icon.
  for (const char* later : {"libcurl", "libcpp-httplib", "libssl", "libcrypto", "libayatana-appindicator3"}) {
    EXPECT_THAT(needed, ::testing::Not(::testing::Contains(::testing::StartsWith(later)))) << later;
  }
}

}  // namespace
}  // namespace corvane
