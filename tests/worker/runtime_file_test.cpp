/*
 * Exercises the runtime file from path lookup through writing and rewriting to removal, on real
 * files in a scratch folder. The path follows the environment at the time of the call, so each
 * test sets or clears HOME or USERPROFILE first.
 */
#include "worker/runtime_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "worker/worker_fixture.hpp"

namespace corvane {
namespace {

using testing::ScratchDir;
namespace fs = std::filesystem;

// Masking with 0777 drops the file type bits, so a regular file's 0100600 compares as plain 0600
// and a folder's 040700 as 0700.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

TEST(RuntimeFile, ExactBytesOwnerOnlyAndRemoval) {
  ScratchDir root;
  ::setenv("HOME", root.path().c_str(), 1);
  const auto path = root.path() / ".zodedaz/runtime.json";
  ASSERT_EQ(runtime_file_path(), path);

  write_runtime_file("127.0.0.1", 3838, "tok-43");
  EXPECT_EQ(testing::read_text(path),
            "{\n  \"worker_url\": \"http://127.0.0.1:3838\",\n  \"worker_token\": \"tok-43\",\n  \"pid\": " +
                std::to_string(::getpid()) + "\n}\n");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(path.parent_path()), 0700u);

  // Rewritten whole, and a pre-existing looser file ends up owner-only; no temporary files stay behind.
  ::chmod(path.c_str(), 0644);
  // The quote in the host checks the escaping: parsing must give it back unchanged.
  write_runtime_file("local\"host", 4000, "t");
  EXPECT_EQ(nlohmann::json::parse(testing::read_text(path))["worker_url"], "http://local\"host:4000");
  EXPECT_EQ(mode_of(path), 0600u);
  // The one entry counted is runtime.json itself; a leftover temporary file would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);

  remove_runtime_file();
  EXPECT_FALSE(fs::exists(path));
  remove_runtime_file();  // already gone: ignored
}

TEST(RuntimeFile, HomeFallbacks) {
  ScratchDir root;
  ::unsetenv("HOME");
  ::setenv("USERPROFILE", root.path().c_str(), 1);
  EXPECT_EQ(runtime_file_path(), root.path() / ".zodedaz/runtime.json");

  ::unsetenv("USERPROFILE");
  EXPECT_FALSE(runtime_file_path());
  write_runtime_file("127.0.0.1", 1, "t");  // nothing to write to: no effect, no failure
  remove_runtime_file();
  EXPECT_FALSE(fs::exists(root.path() / ".zodedaz"));
}

}  // namespace
}  // namespace corvane
