// The application's program, as built: it names as needed exactly the libraries it calls.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/build_dir.hpp"

namespace corvane {
namespace {

// The standard output of `command`.
std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> chunk{};
  while (std::fgets(chunk.data(), chunk.size(), pipe)) out += chunk.data();
  ::pclose(pipe);
  return out;
}

TEST(ProgramLinks, TheProgramNeedsOnlyTheLibrariesItCalls) {
  const std::string program = testing::build_dir() + "/src/entry/corvane-app";
  ASSERT_TRUE(std::filesystem::exists(program)) << program;
  const std::string needed = output_of("readelf --dynamic --wide '" + program + "' 2>/dev/null");
  EXPECT_THAT(needed, ::testing::HasSubstr("[libwebkit2gtk-4.1.so"));
  EXPECT_THAT(needed, ::testing::HasSubstr("[libcurl.so"));
  // The loader's own account: no library named as needed goes unused.
  EXPECT_EQ(output_of("ldd -u -r '" + program + "' 2>&1"), "");
}

}  // namespace
}  // namespace corvane
