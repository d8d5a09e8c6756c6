// Only the program's top compiles with the desktop's headers: every other library and test, as the build compiles
// it (compile_commands.json), is given no GTK or WebKit include path.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "app/build_dir.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Folders whose sources may see GTK: the shell, the program's top and its entry, their tests, the window tests.
const std::set<std::string> kTopFolders = {"src/shell", "src/app", "src/entry", "tests/shell", "tests/app"};

// Sources of the top that are GTK-free all the same, and must stay so.
const std::set<std::string> kGtkFreeTopSources = {"src/app/commands.cpp", "src/app/command_table.cpp"};

bool names_desktop_headers(const std::string& command) {
  for (const char* path : {"/webkitgtk-", "/gtk-3.0", "/libsoup-3.0"}) {
    if (command.find(path) != std::string::npos) return true;
  }
  return false;
}

// "src/flows" for a source at <root>/src/flows/x.cpp; empty when outside src/ and tests/.
std::string folder_of(const fs::path& relative) {
  auto it = relative.begin();
  if (it == relative.end()) return {};
  std::string top = it->string();
  if ((top != "src" && top != "tests") || ++it == relative.end()) return {};
  return top + "/" + it->string();
}

TEST(GtkFree, OnlyTheTopCompilesWithTheDesktopHeaders) {
  const fs::path build = testing::build_dir();
  std::ifstream in(build / "compile_commands.json");
  ASSERT_TRUE(in) << (build / "compile_commands.json");
  const auto commands = nlohmann::json::parse(in);
  const fs::path root = fs::canonical(CORVANE_TEST_SOURCE_ROOT);

  std::vector<std::string> offenders;
  int below_top = 0, top_with_gtk = 0;
  for (const auto& entry : commands) {
    const fs::path file = fs::weakly_canonical(entry.at("file").get<std::string>());
    const fs::path relative = file.lexically_relative(root);
    const std::string folder = folder_of(relative);
    if (folder.empty()) continue;
    std::string command = entry.value("command", "");
    for (const auto& argument : entry.value("arguments", nlohmann::json::array()))
      command += " " + argument.get<std::string>();
    const bool gtk = names_desktop_headers(command);
    if (kTopFolders.contains(folder) && !kGtkFreeTopSources.contains(relative.string())) {
      top_with_gtk += gtk;
      continue;
    }
    ++below_top;
    if (gtk) offenders.push_back(relative.string());
  }
  EXPECT_THAT(offenders, ::testing::IsEmpty());
  // The rule looked at something: the subsystems below, and the shell's GTK paths where they belong.
  EXPECT_GT(below_top, 100);
  EXPECT_GT(top_with_gtk, 10);
}

}  // namespace
}  // namespace corvane
