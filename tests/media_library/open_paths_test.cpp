// Opening a result document and showing a folder: the order of checks and the texts, with a recording opener.

#include "media_library/open_paths.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "runtime/fake_app.hpp"
#include "state/temp_dir.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Refuses each call with one fixed text, to show how the callers word an opener's failure.
struct RefusingOpener final : Opener {
  Status open_url(const std::string&) override { return fail("no handler"); }
  Status reveal(const std::string&) override { return fail("no handler"); }
  Status open_path(const std::string&) override { return fail("no handler"); }
};

TEST(OpenOutputFile, ChecksInOrderAndOpensTheResolvedPath) {
  testing::TempDir dir;
  // The files are empty: the answers depend on names and file types, not on contents.
  for (const char* name : {"Report.PDF", "setup.exe", "noext", "x.", "a.b.JSONL"}) std::ofstream(dir.path() / name);
  // Its extension would be accepted on a file, so the answer for it shows that the file type is
  // checked as well.
  fs::create_directory(dir.path() / "folder.pdf");
  fs::create_symlink(dir.path() / "Report.PDF", dir.path() / "link.txt");
  std::string d = dir.path().string();

  // The paths go from blank input through accepted documents to each refusal. link.txt is answered
  // with Report.PDF, as the opener is handed the link's target.
  struct Case {
    std::string path;
    std::string answer;  // "open <path>" or the error text
  } cases[] = {
      {"  \t ", "Đường dẫn rỗng"},
      {"  " + d + "/Report.PDF  ", "open " + d + "/Report.PDF"},
      {d + "/a.b.JSONL", "open " + d + "/a.b.JSONL"},
      {d + "/link.txt", "open " + d + "/Report.PDF"},
      {d + "/missing.pdf", "Không đọc được file: No such file or directory (os error 2)"},
      {d + "/folder.pdf", "Không phải file (thư mục hoặc bundle) — dùng \"Mở thư mục chứa\"."},
      {d + "/noext", "File không có phần mở rộng — không mở. Dùng \"Mở thư mục chứa\"."},
      {d + "/setup.exe", "Không mở file .exe — chỉ mở được tài liệu để xem. Dùng \"Mở thư mục chứa\"."},
      {d + "/x.", "Không mở file . — chỉ mở được tài liệu để xem. Dùng \"Mở thư mục chứa\"."},
  };
  for (const auto& c : cases) {
    // A new opener for each row, so its last record can only come from this row's call.
    corvane::testing::FakeOpener opener;
    auto opened = open_output_file(opener, c.path);
    // Drops the ten characters of "open_path " and keeps the path. A success that opened nothing
    // reads "nothing", which matches no row.
    std::string got = opened ? (opener.opened.empty() ? "nothing" : opener.opened.back().substr(10)) : opened.error();
    if (opened) got = "open " + got;
    EXPECT_EQ(got, c.answer) << c.path;
  }
  RefusingOpener refusing;
  EXPECT_EQ(open_output_file(refusing, d + "/Report.PDF").error(), "Không mở được file: no handler");
}

TEST(OpenOutputFile, VerbatimPrefixesAreStripped) {
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\UNC\\server\\share\\a.pdf"), "\\\\server\\share\\a.pdf");
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\C:\\a.pdf"), "C:\\a.pdf");
  EXPECT_EQ(strip_verbatim_prefix("/home/u/a.pdf"), "/home/u/a.pdf");
}

TEST(OpenFolderPath, ShowsTheFolderOrTheFilesParent) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "a.txt");
  std::string d = dir.path().string();
  corvane::testing::FakeOpener opener;
  // The spaces around the path are trimmed before it is looked up.
  ASSERT_TRUE(open_folder_path(opener, " " + d + " "));
  ASSERT_TRUE(open_folder_path(opener, d + "/a.txt"));
  // The folder and the file inside it both lead to the same call on the folder.
  EXPECT_EQ(opener.opened, (std::vector<std::string>{"open_path " + d, "open_path " + d}));

  EXPECT_EQ(open_folder_path(opener, "  ").error(), "Path cannot be empty");
  // The missing folder is shown as the caller named it: unquoted, trimmed, relative when given so.
  EXPECT_EQ(open_folder_path(opener, d + "/no \"such\" dir ").error(),
            "Folder does not exist: " + d + "/no \"such\" dir");
  EXPECT_EQ(open_folder_path(opener, "no-such-folder").error(), "Folder does not exist: no-such-folder");
  RefusingOpener refusing;
  EXPECT_EQ(open_folder_path(refusing, d).error(), "Failed to open folder \"" + d + "\": no handler");
}

TEST(OpenFolderPath, ARelativeFileNameCountsFromTheWorkingFolder) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "here.txt");
  // The working folder belongs to the whole process, so it is put back before the checks; a
  // failing ASSERT would otherwise leave later tests inside a temporary folder.
  fs::path before = fs::current_path();
  fs::current_path(dir.path());
  // A bare file name has an empty parent path, so the folder can only come from the working
  // folder.
  auto folder = folder_to_show("here.txt");
  fs::current_path(before);
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, dir.path());
}

}  // namespace
}  // namespace corvane
