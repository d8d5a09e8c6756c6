// The top README's table of layers says which folders each src/ folder links; the folders' CMakeLists.txt files
// say it too. They agree, and each folder's sources include headers only of itself and the folders it links.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/file_text.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Links = std::map<std::string, std::set<std::string>>;
using corvane::testing::read_text;

// The rows "| `folder` | `a`, `b` |" of the README's "## Layers" section.
Links readme_links(const std::string& readme) {
  Links out;
  const auto start = readme.find("\n## Layers\n");
  if (start == std::string::npos) return out;
  const auto end = readme.find("\n## ", start + 1);
  const std::string section = readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
  static const std::regex row(R"(^\| `([a-z_]+)` \| (.*) \|$)");
  static const std::regex name("`([a-z_]+)`");
  std::istringstream lines(section);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, row)) continue;
    auto& links = out[m[1]];
    const std::string rest = m[2];
    for (auto it = std::sregex_iterator(rest.begin(), rest.end(), name); it != std::sregex_iterator(); ++it) {
      links.insert((*it)[1]);
    }
  }
  return out;
}

// Each src/ folder's links from its CMakeLists.txt: the folders defining the corvane_* targets it names.
Links cmake_links(const fs::path& src) {
  static const std::regex comment("#[^\n]*");
  static const std::regex definition(R"((?:corvane_library|add_library|add_executable)\(\s*([A-Za-z0-9_-]+))");
  static const std::regex reference(R"(\bcorvane_[a-z_]+\b)");
  std::map<std::string, std::string> defined_in;
  std::map<std::string, std::string> texts;
  for (const auto& entry : fs::directory_iterator(src)) {
    const auto file = entry.path() / "CMakeLists.txt";
    if (!entry.is_directory() || !fs::exists(file)) continue;
    const std::string folder = entry.path().filename().string();
    const std::string text = std::regex_replace(read_text(file), comment, "");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), definition); it != std::sregex_iterator(); ++it) {
      defined_in[(*it)[1]] = folder;
    }
    texts[folder] = text;
  }
  Links out;
  for (const auto& [folder, text] : texts) {
    auto& links = out[folder];
    for (auto it = std::sregex_iterator(text.begin(), text.end(), reference); it != std::sregex_iterator(); ++it) {
      auto found = defined_in.find(it->str());
      if (found != defined_in.end() && found->second != folder) links.insert(found->second);
    }
  }
  return out;
}

// The places under src/`folder` that include a header of another src/ folder that `folder` does not link, as
// "file:line: folder/header".
std::vector<std::string> includes_past_links(const fs::path& src, const Links& links) {
  static const std::regex include(R"(^\s*#\s*include\s*"([a-z_]+)/[^"]*")");
  std::vector<std::string> out;
  for (const auto& [folder, linked] : links) {
    for (const auto& entry : fs::recursive_directory_iterator(src / folder)) {
      const auto ext = entry.path().extension();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp" && ext != ".h")) continue;
      std::istringstream lines(read_text(entry.path()));
      int number = 0;
      for (std::string line; std::getline(lines, line);) {
        ++number;
        std::smatch m;
        if (!std::regex_search(line, m, include)) continue;
        const std::string target = m[1];
        if (target == folder || !links.contains(target) || linked.contains(target)) continue;
        out.push_back(fs::relative(entry.path(), src).string() + ":" + std::to_string(number) + ": " +
                      line.substr(line.find('"')));
      }
    }
  }
  return out;
}

TEST(LayerTable, TheReadmesTableIsTheFoldersLinks) {
  const fs::path root = CORVANE_TEST_SOURCE_ROOT;
  const auto readme = readme_links(read_text(root / "README.md"));
  const auto cmake = cmake_links(root / "src");
  ASSERT_GT(cmake.size(), 20u);
  EXPECT_EQ(readme, cmake);
  // Only the program's top links the shell.
  for (const auto& [folder, links] : cmake) {
    if (folder != "app" && folder != "entry") {
      EXPECT_FALSE(links.contains("shell")) << folder;
    }
  }
}

TEST(LayerTable, EachFolderIncludesOnlyTheFoldersItLinks) {
  const fs::path root = CORVANE_TEST_SOURCE_ROOT;
  const auto links = cmake_links(root / "src");
  ASSERT_TRUE(links.contains("feedback"));
  EXPECT_THAT(includes_past_links(root / "src", links), ::testing::IsEmpty());

  // A folder that names another's header without linking it is found; its own and its links' headers are not.
  const Links made_up{{"base", {}}, {"platform", {"base"}}, {"feedback", {"base"}}};
  const auto found = includes_past_links(root / "src", made_up);
  EXPECT_THAT(found, ::testing::Contains(::testing::AllOf(::testing::StartsWith("feedback/submit.hpp:"),
                                                          ::testing::HasSubstr("\"platform/"))));
  EXPECT_THAT(found, ::testing::Not(::testing::Contains(::testing::StartsWith("platform/"))));
}

}  // namespace
}  // namespace corvane
