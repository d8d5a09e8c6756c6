// The library listing over a small fixture tree: kinds, URLs, sort, unreadable folders and folder-link loops.

#include "media_library/library_listing.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "state/temp_dir.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Creates the file with its parent folders and sets its access and modification times to
// `seconds`, so the sort order does not depend on when the test runs.
void touch(const fs::path& file, long seconds) {
  fs::create_directories(file.parent_path());
  // The stream is a temporary, closed at the end of this statement. Were it still open, the write
  // could reach the file after the times are set and change them.
  std::ofstream(file) << "x";
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

// Keeps the list's order, so comparing the result checks the sort too.
std::vector<std::string> urls(const std::vector<LibraryItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.url);
  return out;
}

// Only the last extension counts, in any letter case: archive.tar.gz is judged by "gz" and has no
// kind. A leading dot alone, as in ".png", starts a name and not an extension.
TEST(LibraryMediaKind, ExtensionTable) {
  struct Case {
    const char* name;
    std::optional<std::string> kind;
  } cases[] = {
      {"photo.JPG", "image"}, {"clip.M4V", "video"}, {"notes.Md", "file"}, {"a.svg", "image"}, {"data.json", "file"},
      {"archive.tar.gz", {}}, {"run.webm.part", {}}, {"README", {}},       {".png", {}},       {"x.", {}},
      {"x.markdown", {}},     {"x.pptx", "file"},
  };
  for (const auto& c : cases) EXPECT_EQ(library_media_kind(c.name), c.kind) << c.name;
}

// Each UTF-8 byte outside the unreserved set is escaped by itself, so "ả" becomes %E1%BA%A3, while
// ~ _ - . stay as they are and the slashes between components are kept.
TEST(LibraryUrl, EncodesEachComponentWithUpperCaseHex) {
  fs::path root = "/out/images";
  EXPECT_EQ(library_url(root, root / "2024-05-01" / "Cảnh 1.PNG"), "/library/2024-05-01/C%E1%BA%A3nh%201.PNG");
  EXPECT_EQ(library_url(root, root / "my file.png"), "/library/my%20file.png");
  EXPECT_EQ(library_url(root, root / "a#b%c~_-.png"), "/library/a%23b%25c~_-.png");
  EXPECT_EQ(library_url("/out/images/", root / "x.png"), "/library/x.png");
  // No URL for a path outside the root, for the root itself, or for a name that is not UTF-8.
  EXPECT_EQ(library_url(root, "/out/other/x.png"), std::nullopt);
  EXPECT_EQ(library_url(root, root), std::nullopt);
  EXPECT_EQ(library_url(root, root / "bad\xff.png"), std::nullopt);
}

TEST(LibraryListing, MissingOutputFolderIsAnEmptyList) {
  testing::TempDir dir;
  auto items = list_library_items_in(dir.path() / "missing");
  // A missing folder is a success with no items, not an error.
  ASSERT_TRUE(items) << items.error();
  EXPECT_TRUE(items->empty());
}

TEST(LibraryListing, ListsKnownKindsNewestFirstWithTheirFields) {
  testing::TempDir dir;
  fs::path root = dir.path() / "images";
  touch(root / "2024-05-01" / "Cảnh 1.PNG", 3000);
  touch(root / "2024-05-01" / "clip.M4V", 1000);
  touch(root / "my file.png", 2000);
  touch(root / "notes.Md", -5);  // before the epoch: time 0, sorts last
  // These three must be left out, and they carry the newest time, so one listed by mistake would
  // stand at the head of the list.
  touch(root / "archive.tar.gz", 4000);
  touch(root / "README", 4000);
  touch(root / "bad\xff.png", 4000);
  touch(dir.path() / "outside.jpg", 1500);
  // A link to a file is listed under its own name even when the target lies outside the root. The
  // dangling link below has no target and is left out.
  fs::create_symlink(dir.path() / "outside.jpg", root / "link.jpg");
  fs::create_symlink(root / "gone.png", root / "dangling.png");

  auto items = list_library_items_in(root);
  ASSERT_TRUE(items) << items.error();
  EXPECT_THAT(urls(*items), ElementsAre("/library/2024-05-01/C%E1%BA%A3nh%201.PNG", "/library/my%20file.png",
                                        "/library/link.jpg", "/library/2024-05-01/clip.M4V", "/library/notes.Md"));
  const LibraryItem& first = items->front();
  EXPECT_EQ(first.path, (root / "2024-05-01" / "Cảnh 1.PNG").string());
  EXPECT_EQ(first.file_name, "Cảnh 1.PNG");
  EXPECT_EQ(first.media_type, "image");
  EXPECT_EQ(first.modified_unix, 3000);
  EXPECT_EQ(first.date_folder, "2024-05-01");
  // A file directly in the root takes the root's own name as its date folder.
  EXPECT_EQ((*items)[1].date_folder, "images");
  EXPECT_EQ((*items)[2].modified_unix, 1500);  // the link's target time
  EXPECT_EQ((*items)[3].media_type, "video");
  EXPECT_EQ(items->back().modified_unix, 0);

  // The two partial matches fix the order of the fields on both sides of the URL's text.
  EXPECT_THAT(library_items_json({first}),
              StartsWith(R"([{"path":")" + root.string() +
                         R"(/2024-05-01/Cảnh 1.PNG","fileName":"Cảnh 1.PNG","mediaType":"image","url":"/library/)"));
  EXPECT_THAT(library_items_json({first}), HasSubstr(R"("modifiedUnix":3000,"dateFolder":"2024-05-01"}])"));
}

// The answer's text is what a JSON library writes for the same list, escapes included.
TEST(LibraryListing, JsonTextMatchesAGeneralWriter) {
  // The texts cover quotes, backslashes, control characters with and without a short escape, 0x7f,
  // and multi-byte characters. The last time is 2^53 + 1, which a double cannot hold: a writer
  // going through floating point would end it in 2 instead of 3.
  std::vector<LibraryItem> items = {
      {"/out/a \"quoted\" \\ back.png", "tab\there.png", "image", "/library/x", 0, "2024"},
      {"/out/ctl\x01\x1f\x7f.png", "line\nbreak\r.png", "video", "/library/y", -1, ""},
      {"/out/Cảnh/\xe2\x82\xac.png", "€ \b\f.png", "file", "/library/z", 9'007'199'254'740'993, "Cảnh"},
  };
  // ordered_json keeps the keys in the order they are added; the plain json type would sort them
  // and the texts could not match.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& item : items) {
    list.push_back({{"path", item.path},
                    {"fileName", item.file_name},
                    {"mediaType", item.media_type},
                    {"url", item.url},
                    {"modifiedUnix", item.modified_unix},
                    {"dateFolder", item.date_folder}});
  }
  EXPECT_EQ(library_items_json(items), list.dump());
  EXPECT_EQ(library_items_json({}), "[]");
  // A text that is not UTF-8 still gives a document that reads back.
  auto broken = library_items_json({{"/out/bad\xff.png", "bad\xff.png", "image", "/library/b", 1, "d"}});
  EXPECT_TRUE(nlohmann::json::accept(broken)) << broken;
}

TEST(LibraryListing, EqualTimesKeepTheWalkOrder) {
  testing::TempDir dir;
  fs::path root = dir.path() / "out";
  // All six share one time, so the sort has nothing to go by and must leave them as the walk found
  // them.
  for (const char* name : {"a.png", "b.png", "c.png", "d/e.png", "d/f.png", "g.png"}) touch(root / name, 500);
  std::vector<fs::path> walked;
  // The expected order comes from the walk itself, so the test holds whatever order the folders
  // are read in.
  ASSERT_TRUE(walk_library_dir(root, walked));
  std::vector<std::string> expected;
  for (const auto& file : walked) expected.push_back(*library_url(root, file));
  auto items = list_library_items_in(root);
  ASSERT_TRUE(items);
  EXPECT_EQ(urls(*items), expected);
}

TEST(LibraryListing, FolderLinksBackToAnAncestorAreNotWalkedAgain) {
  testing::TempDir dir;
  fs::path root = dir.path() / "out";
  touch(root / "top.png", 10);
  touch(root / "sub" / "inner.png", 20);
  // This link and the next lead to the same ancestor, one by an absolute path and one by "..", so
  // a loop has to be known by where it leads and not by its spelling.
  fs::create_directory_symlink(root, root / "sub" / "up");
  fs::create_directory_symlink("..", root / "sub" / "parent");
  fs::create_directory_symlink(root / "sub", root / "again");  // not a loop: its files appear under this path too

  auto items = list_library_items_in(root);
  ASSERT_TRUE(items) << items.error();
  std::vector<std::string> got = urls(*items);
  // Sorted by URL because the two inner.png entries have equal times, and their order would depend
  // on the walk.
  std::sort(got.begin(), got.end());
  EXPECT_THAT(got, ElementsAre("/library/again/inner.png", "/library/sub/inner.png", "/library/top.png"));
}

// Root reads any folder, so the check runs in a child that has given up root.
TEST(LibraryListing, AnUnreadableSubFolderFailsTheWholeListing) {
  testing::TempDir dir;
  fs::path root = dir.path() / "out";
  touch(root / "ok" / "a.png", 10);
  touch(root / "locked" / "b.png", 10);
  // Takes every right away, the owner's included.
  fs::permissions(root / "locked", fs::perms::none);
  fs::path expected_prefix = "Cannot read dir \"" + (root / "locked").string() + "\": ";

  // The parent keeps its own user, which it needs to give the rights back afterwards.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit on each path, so it never runs the parent's destructors or goes
  // on with the remaining tests. Its code carries the result: 0 for the expected error, 1 for
  // anything else, 3 when root could not be given up.
  if (child == 0) {
    if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(3);
    auto items = list_library_items_in(root);
    ::_exit(!items && items.error().starts_with(expected_prefix.string()) ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // Done before the checks, since a failing ASSERT returns at once and would leave the folder
  // locked.
  fs::permissions(root / "locked", fs::perms::owner_all);
  // A child ended by a signal has no exit code to read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the listing did not fail with " << expected_prefix;
}

}  // namespace
}  // namespace corvane
