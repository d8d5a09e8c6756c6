// Where the files shipped with the program are looked for, and when a build's own copy is among them.

#include "platform/program_files.hpp"

#include <gtest/gtest.h>

namespace corvane::platform {
namespace {

TEST(ProgramFiles, ABuildsOwnCopyOnlyForProgramsInItsTree) {
  const auto exe_dir = self_executable().parent_path();
  ASSERT_FALSE(exe_dir.empty());
  const std::filesystem::path built = "/elsewhere/build/src/entry/libthing.so";
  struct Case {
    std::filesystem::path tree;
    bool takes_built;
  };
  const Case cases[] = {
      {exe_dir, true},                                           // the program's own folder
      {exe_dir.parent_path(), true},                             // a folder above it
      {exe_dir.parent_path() / "." / exe_dir.filename(), true},  // spelt another way
      {exe_dir.string() + "-other", false},                      // a sibling whose name starts the same
      {exe_dir / "below", false},                                // a folder below the program
      {"/nonexistent-tree", false},
      {"", false},
  };
  const auto plain = shipped_file_candidates("libthing.so");
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0], exe_dir / "libthing.so");
  for (const auto& c : cases) {
    auto candidates = shipped_file_candidates("libthing.so", c.tree, built);
    auto expected = plain;
    if (c.takes_built) expected.push_back(built);
    EXPECT_EQ(candidates, expected) << c.tree;
  }
}

}  // namespace
}  // namespace corvane::platform
