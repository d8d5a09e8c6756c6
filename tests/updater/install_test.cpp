// Installing a package into a throwaway program tree.
#include "updater/install.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/file_text.hpp"

namespace fs = std::filesystem;
using corvane::testing::read_text;
using corvane::updater::install_package;

namespace {

class Install : public testing::Test {
 protected:
  // The process id and the test name together keep tests apart, even when they run in parallel.
  // These initializers run while the test is already current, so its name is available.
  fs::path root = fs::temp_directory_path() / ("install-test-" + std::to_string(::getpid()) + "-" +
                                               testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::path tree = root / "app";

  void SetUp() override {
    fs::create_directories(tree);
    std::ofstream(tree / "zodedaz") << "old";
    // The installed program starts out executable, like a real one, with the content "old" that
    // later shows whether it was replaced.
    fs::permissions(tree / "zodedaz", fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(root); }

  // A package made from `files` (name, content); `exec` names the one marked executable.
  fs::path package(const std::vector<std::pair<std::string, std::string>>& files, const std::string& exec) {
    fs::path src = root / "src";
    fs::remove_all(src);
    fs::create_directories(src);
    for (const auto& [name, text] : files) {
      // Names may hold folders, such as resources/ui.txt, and a stream does not create them.
      fs::create_directories((src / name).parent_path());
      std::ofstream(src / name) << text;
    }
    if (!exec.empty()) fs::permissions(src / exec, fs::perms::owner_all);
    fs::path out = root / "pkg.tar.gz";
    // With -C and "." the entries are stored relative to src, so the program lies at the top of
    // the package and not under a folder called src.
    std::string command = "tar -czf " + out.string() + " -C " + src.string() + " .";
    EXPECT_EQ(std::system(command.c_str()), 0);
    // The source folder is in root as well, and would otherwise be counted by leftovers().
    fs::remove_all(src);
    return out;
  }

  // Everything in `root` but the package itself.
  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root)) {
      // Skips the inputs that the tests themselves put there, so what remains is the tree and
      // whatever an install left beside it.
      if (e.path().filename() != "pkg.tar.gz" && e.path().filename() != "junk") names.push_back(e.path().filename());
    }
    return names;
  }
};

TEST_F(Install, SwapsTheTreeAndRemovesTheOld) {
  auto pkg = package({{"zodedaz", "new"}, {"resources/ui.txt", "page"}}, "zodedaz");
  auto done = install_package(pkg, tree, "zodedaz");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_text(tree / "zodedaz"), "new");
  EXPECT_EQ(read_text(tree / "resources/ui.txt"), "page");
  // Only the tree may remain: a backup of the old one or a staging folder next to it would show up
  // here.
  EXPECT_EQ(leftovers(), std::vector<std::string>{"app"});
}

TEST_F(Install, AFailedInstallReplacesNothingAndLeavesNothing) {
  // This file exists and can be read but is no archive, unlike absent.tar.gz, which cannot be
  // opened at all.
  std::ofstream(root / "junk") << "not a gzip stream";
  struct Case {
    const char* what;
    fs::path pkg;
  } cases[] = {
      {"not a package", root / "junk"},
      {"missing file", root / "absent.tar.gz"},
      {"no program", package({{"readme", "x"}}, "")},
      {"program not executable", package({{"zodedaz", "new"}}, "")},
  };
  for (const auto& c : cases) {
    auto done = install_package(c.pkg, tree, "zodedaz");
    EXPECT_FALSE(done) << c.what;
    // The result alone is not enough: the old program must still be in place and no work folder
    // may be left after each failure.
    EXPECT_EQ(read_text(tree / "zodedaz"), "old") << c.what;
    EXPECT_EQ(leftovers(), std::vector<std::string>{"app"}) << c.what;
  }
  // Cut halfway.
  auto whole = read_text(package({{"zodedaz", std::string(100000, 'x')}}, "zodedaz"));
  // The first half still begins with a valid gzip header, so the failure comes only when the
  // stream ends too early, after unpacking may have begun.
  std::ofstream(root / "pkg.tar.gz", std::ios::trunc) << whole.substr(0, whole.size() / 2);
  EXPECT_FALSE(install_package(root / "pkg.tar.gz", tree, "zodedaz"));
  EXPECT_EQ(read_text(tree / "zodedaz"), "old");
  EXPECT_EQ(leftovers(), std::vector<std::string>{"app"});
}

}  // namespace
