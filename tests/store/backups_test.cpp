// Backups of store flows: the file-name grammar, the listing order, and restoring only from inside the folder,
// keeping the current file first.

#include "store/backups.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/atomic_file.hpp"
#include "base/clock.hpp"
#include "state/temp_dir.hpp"
#include "store/install_manifest.hpp"

namespace corvane {
namespace {

// Binary mode keeps the bytes exactly as given. The stream is a temporary, so it is flushed and
// closed at the end of its statement and the file can be read on return.
void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class BackupsTest : public ::testing::Test {
 protected:
  // Must stay ahead of flows and folder, whose initialisers use its path; members are built in the
  // order they are declared.
  testing::TempDir dir;
  std::filesystem::path flows = dir.path() / "flows";
  std::filesystem::path folder = dir.path() / "flows-backup";
  // Only the flows folder is made. The backup folder is left out so that tests can check when it
  // first appears.
  void SetUp() override { std::filesystem::create_directories(flows); }
  std::vector<std::filesystem::path> backup_files() {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& item : std::filesystem::directory_iterator(folder, ec)) files.push_back(item.path());
    return files;
  }
};

TEST(BackupNames, TheGrammarOfBackupFileNames) {
  struct Case {
    const char* name;
    std::optional<std::pair<std::string, std::uint64_t>> expected;  // version, seconds
  };
  // A name is the slug, "--", a version, "--", seconds and an extension. The version may be empty
  // or contain "--" itself, as in "1.0--rc1". "demo--1.2--200" fails because its last dot starts
  // the extension, leaving only "demo--1". "1.0---5" is refused and not read as version "1.0-"
  // with 5. A leading '+' is allowed, but digits must follow it. The largest 64-bit value passes,
  // and one more overflows and is refused. A stray byte matters in the version but not in the
  // extension.
  const std::vector<Case> cases = {
      {"demo--1.2.0--500.json", std::pair<std::string, std::uint64_t>{"1.2.0", 500}},
      {"demo--1.0--rc1--200.json", std::pair<std::string, std::uint64_t>{"1.0--rc1", 200}},
      {"demo----200.json", std::pair<std::string, std::uint64_t>{"", 200}},
      {"demo--1.0--+42.json", std::pair<std::string, std::uint64_t>{"1.0", 42}},
      {"demo--1.0--200.bak", std::pair<std::string, std::uint64_t>{"1.0", 200}},
      {"demo--1.0--18446744073709551615.json", std::pair<std::string, std::uint64_t>{"1.0", 18446744073709551615ull}},
      {"demo--1.0--x42.json", std::nullopt},
      {"demo--1.0--.json", std::nullopt},
      {"demo--1.0--+.json", std::nullopt},
      {"demo--1.0---5.json", std::nullopt},
      {"demo--1.0--18446744073709551616.json", std::nullopt},
      {"demo--1.2--200", std::nullopt},
      {"Demo--1.0--200.json", std::nullopt},
      {"demo--200.json", std::nullopt},
      {"demox--1--200.json", std::nullopt},
      {"..", std::nullopt},
      {"demo--1.0--200.json\xFF", std::pair<std::string, std::uint64_t>{"1.0", 200}},
      {"demo--\xFF--200.json", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_backup_file_name("demo", "/b", c.name);
    if (!c.expected) {
      EXPECT_FALSE(parsed) << c.name;
      continue;
    }
    ASSERT_TRUE(parsed) << c.name;
    EXPECT_EQ(parsed->slug, "demo");
    EXPECT_EQ(parsed->version, c.expected->first) << c.name;
    EXPECT_EQ(parsed->backed_up_at, c.expected->second) << c.name;
  }
  EXPECT_EQ(parse_backup_file_name("demo", "/b", "demo--1--2.json")->path, "/b/demo--1--2.json");
}

TEST_F(BackupsTest, ListsNewestFirstAndNothingWithoutAFolder) {
  // Asking for a list when there is no backup folder gives an empty result and does not create the
  // folder.
  EXPECT_TRUE(list_flow_backups(flows, "demo").empty());
  EXPECT_FALSE(std::filesystem::exists(folder));
  for (const char* name : {"demo--a--200.json", "demo--b--500.json", "demo--c--100.json", "other--x--900.json"}) {
    write_text(folder / name, "{}");
  }
  std::vector<std::string> versions;
  for (const auto& backup : list_flow_backups(flows, "demo")) versions.push_back(backup.version);
  // Sorted by the seconds in the name, 500, 200, 100, and not by version; the entry of the other
  // slug is left out although its time is the newest.
  EXPECT_EQ(versions, (std::vector<std::string>{"b", "a", "c"}));
}

TEST(BackupListing, EntriesTheListingCouldNotReadAreSkipped) {
  // Failed entries are dropped without ending the listing. "a" and "same" share the time 200 and
  // come out in the order they came in, so the sort has to be stable.
  const std::vector<FolderEntry> entries = {
      fail("Input/output error"),       std::string("demo--a--200.json"),    fail("Input/output error"),
      std::string("demo--b--500.json"), std::string("demo--same--200.json"), fail("Value too large"),
      std::string("demo--c--100.json"),
  };
  std::vector<std::string> versions;
  for (const auto& backup : backups_among("demo", "/b", entries)) versions.push_back(backup.version);
  EXPECT_EQ(versions, (std::vector<std::string>{"b", "a", "same", "c"}));
  EXPECT_TRUE(backups_among("demo", "/b", {fail("x"), fail("y")}).empty());
}

TEST_F(BackupsTest, ABackupCopiesTheFileUnderItsVersionAndRefusesAVersionWithASlash) {
  write_text(flows / "demo.json", "edited");
  // The version becomes part of a file name, so either kind of slash is refused, and this happens
  // before the backup folder is created.
  EXPECT_EQ(backup_flow_file(flows, "demo", "1/2").error(), "Đường dẫn sao lưu không hợp lệ.");
  EXPECT_EQ(backup_flow_file(flows, "demo", "1\\2").error(), "Đường dẫn sao lưu không hợp lệ.");
  EXPECT_FALSE(std::filesystem::exists(folder));
  auto missing = backup_flow_file(flows, "gone", "1.0");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Không đọc được file flow để sao lưu: ")) << missing.error();

  // Read before the backup is made, so its time can be equal to this or later; whole seconds often
  // make the two equal.
  const auto before = now_unix_seconds();
  ASSERT_TRUE(backup_flow_file(flows, "demo", "1.0"));
  auto listed = list_flow_backups(flows, "demo");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].version, "1.0");
  EXPECT_GE(listed[0].backed_up_at, before);
  EXPECT_EQ(read_file(listed[0].path).value_or(""), "edited");
}

TEST_F(BackupsTest, ABackupFolderThatCannotBeMadeIsReported) {
  write_text(flows / "demo.json", "x");
  // An ordinary file takes the folder's name, so creating the directory has to fail.
  write_text(folder, "a file where the folder should be");
  auto made = backup_flow_file(flows, "demo", "1.0");
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().starts_with("Không tạo được thư mục sao lưu: ")) << made.error();
}

TEST_F(BackupsTest, RestoreOnlyReadsFilesInsideTheBackupFolder) {
  write_text(flows / "demo.json", "current");
  EXPECT_EQ(restore_flow_backup(flows, "demo", (folder / "demo--1--1.json").string(), "1").error(),
            "Đường dẫn sao lưu không hợp lệ.");  // no folder yet
  write_text(folder / "demo--1.0--100.json", "backup");
  // This sibling's name merely begins with "flows-backup". A plain text prefix test would take it
  // for the backup folder, so the check must go by whole path parts.
  write_text(dir.path() / "flows-backup-old" / "demo--1.0--100.json", "old");
  write_text(dir.path() / "outside.json", "outside");
  // The link lies inside the folder but its target does not, so the path has to be resolved before
  // it is judged.
  std::filesystem::create_symlink(dir.path() / "outside.json", folder / "demo--1.0--300.json");
  for (const auto& path : {(dir.path() / "flows-backup-old" / "demo--1.0--100.json").string(),
                           (folder / ".." / "outside.json").string(), (folder / "demo--1.0--300.json").string(),
                           (flows / "demo.json").string(), (folder / "missing.json").string()}) {
    auto refused = restore_flow_backup(flows, "demo", path, "1.0");
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error(), "Đường dẫn sao lưu không hợp lệ.") << path;
  }
  // The folder counts as lying within itself, so it passes the location check and fails only when
  // read, which gives a different text.
  auto folder_itself = restore_flow_backup(flows, "demo", folder.string(), "1.0");
  ASSERT_FALSE(folder_itself);
  EXPECT_TRUE(folder_itself.error().starts_with("Không đọc được file sao lưu: ")) << folder_itself.error();
  EXPECT_EQ(restore_flow_backup(flows, "../demo", (folder / "demo--1.0--100.json").string(), "1.0").error(),
            "slug không hợp lệ.");
  EXPECT_EQ(read_file(flows / "demo.json").value_or(""), "current");
  // The two entries are the 100 file and the 300 link: the listing goes by names, so the link is
  // counted although it cannot be restored.
  EXPECT_EQ(list_flow_backups(flows, "demo").size(), 2u);  // nothing was backed up
}

TEST_F(BackupsTest, RestoreKeepsTheCurrentFileUnlessABackupHoldsItsBytes) {
  write_text(flows / "demo.json", "edits");
  write_text(folder / "demo--1.0--100.json", "installed");
  // The last argument is the version under which the replaced file is saved, not the version being
  // restored. "edits" is therefore kept as 2.0 and, with the present time, is listed ahead of 100.
  ASSERT_TRUE(restore_flow_backup(flows, "demo", (folder / "demo--1.0--100.json").string(), "2.0"));
  EXPECT_EQ(read_file(flows / "demo.json").value_or(""), "installed");
  EXPECT_TRUE(std::filesystem::exists(folder / "demo--1.0--100.json"));
  auto listed = list_flow_backups(flows, "demo");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].version, "2.0");
  EXPECT_EQ(read_file(listed[0].path).value_or(""), "edits");

  // The current bytes are already in a backup: nothing new is written.
  ASSERT_TRUE(restore_flow_backup(flows, "demo", listed[0].path, "2.0"));
  EXPECT_EQ(read_file(flows / "demo.json").value_or(""), "edits");
  EXPECT_EQ(list_flow_backups(flows, "demo").size(), 2u);

  // No current file: the backup is written as the flow.
  std::filesystem::remove(flows / "demo.json");
  ASSERT_TRUE(restore_flow_backup(flows, "demo", (folder / "demo--1.0--100.json").string(), "2.0"));
  // With no current file there is nothing to keep first, and its absence does not stop the
  // restore.
  EXPECT_EQ(read_file(flows / "demo.json").value_or(""), "installed");
}

TEST(BackupFolder, BesideTheFlowsFolderOrInsideARoot) {
  EXPECT_EQ(backup_folder("/data/app/flows"), std::filesystem::path("/data/app/flows-backup"));
  // The root has no name to add "-backup" to, so the folder goes inside it.
  EXPECT_EQ(backup_folder("/"), std::filesystem::path("/_backup"));
}

}  // namespace
}  // namespace corvane
