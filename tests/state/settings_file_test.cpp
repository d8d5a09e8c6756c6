// Loading, adopting and saving the settings file.

#include "state/settings_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/atomic_file.hpp"
#include "state/path_text.hpp"
#include "state/state_fixture.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Exercises the settings file on real temporary folders: reading one file, choosing a legacy file
// when the current one is blank, and saving the shared state. Loading goes through
// load_settings_with_migration, which reads the current file first and turns to the candidates
// only if that succeeds with a blank record. Saving goes through save_settings, which locks the
// state's fields for a snapshot, writes it beside the target and renames it into place. The later
// cases press on that order with poisoned locks, parallel writers and a process that dies just
// before the rename.
void put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(write_file_atomic(path, text, 0644));
}

// Any failed read gives "<missing>", which is not valid JSON and so cannot be mistaken for a
// settings text.
std::string text_of(const fs::path& path) { return read_file(path).value_or("<missing>"); }

// Deliberately unlike the writer's layout, so a comparison can tell whether a file was rewritten.
constexpr const char* kTwoProfiles =
    R"({"profiles": [{"id": "a", "name": "A", "profileDir": "/a", "createdAt": 1},
                     {"id": "b", "name": "B", "profileDir": "/b", "createdAt": 2}]})";

// The missing file gives false for both flags, unlike a file containing "{}", which reads them as
// true.
TEST(SettingsFile, ReadsMissingUnreadableAndBadFiles) {
  testing::TempDir dir;
  auto missing = read_settings_file(dir.path() / "none.json");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->auto_start_enabled) << "a missing file is the empty record";
  EXPECT_FALSE(missing->telemetry_enabled);

  put(dir.path() / "bad.json", "{\"headless_mode\": 1}");
  auto bad = read_settings_file(dir.path() / "bad.json");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Failed to parse settings file " + quoted_path(dir.path() / "bad.json") +
                             ": invalid type: integer `1`, expected a boolean at line 1 column 19");

  // A folder exists but cannot be read as a file, so it must not pass for a missing one. The
  // message ends in the system's own text, so only its beginning is compared.
  fs::create_directories(dir.path() / "folder.json");
  auto folder = read_settings_file(dir.path() / "folder.json");
  ASSERT_FALSE(folder);
  EXPECT_TRUE(
      folder.error().starts_with("Failed to read settings file " + quoted_path(dir.path() / "folder.json") + ": "))
      << folder.error();
}

// A settings folder under a private root, with room for the legacy folders beside it. It needs a
// file system that tells letter case apart: otherwise candidate 8, in com.Corvane.app, would be
// the current settings file itself.
struct MigrationLayout {
  testing::TempDir root;
  // Members are initialized in declaration order, so root has to come before d, and d before
  // settings.
  fs::path d = root.path() / "com.corvane.app";
  fs::path settings = d / "corvane-settings.json";
  // Numbered in the order the loader tries them: 1 and 2 lie in the current folder, 3 to 5 in
  // com.marlix.app, and 6 to 8 in com.Corvane.app.
  fs::path candidate(int n) const {
    const fs::path p = root.path();
    switch (n) {
      case 1:
        return d / "Corvane-settings.json";
      case 2:
        return d / "marlix-settings.json";
      case 3:
        return p / "com.marlix.app" / "marlix-settings.json";
      case 4:
        return p / "com.marlix.app" / "Corvane-settings.json";
      case 5:
        return p / "com.marlix.app" / "corvane-settings.json";
      case 6:
        return p / "com.Corvane.app" / "marlix-settings.json";
      case 7:
        return p / "com.Corvane.app" / "Corvane-settings.json";
      default:
        return p / "com.Corvane.app" / "corvane-settings.json";
    }
  }
  MigrationLayout() { fs::create_directories(d); }
};

TEST(SettingsFile, AdoptsTheFirstUsableLegacyFile) {
  MigrationLayout at;
  // Candidate 1 is skipped as blank, because api_key does not count, and candidate 2 because it
  // does not parse. Candidate 3 has profiles and is adopted, so the usable candidate 8 is not
  // reached.
  put(at.candidate(1), R"({"api_key": "only-outside-the-blank-test"})");
  put(at.candidate(2), "{not json");
  put(at.candidate(3), kTwoProfiles);
  put(at.candidate(8), R"({"headless_mode": true})");
  put(at.settings, R"({"api_key": "current"})");

  auto loaded = load_settings_with_migration(at.d, at.settings);
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_EQ(loaded->profiles.size(), 2u);
  EXPECT_EQ(loaded->api_key, std::nullopt) << "the adopted record replaces the blank current one";
  auto written = serialize_persisted_config(*loaded);
  EXPECT_EQ(text_of(at.settings), *written) << "the adopted record is written in the indented form";
  EXPECT_EQ(text_of(at.candidate(2)), "{not json");
  EXPECT_EQ(text_of(at.candidate(3)), kTwoProfiles) << "legacy files are left as they were";
}

TEST(SettingsFile, LegacyCandidatesAreTriedInOrder) {
  // Round n has only candidates n to 8, each naming itself, so the loader must return the lowest:
  // with n = 3 the files 3 to 8 exist and "from-3" is expected. A new layout each round keeps
  // earlier files out.
  for (int n = 1; n <= 8; ++n) {
    MigrationLayout at;
    for (int later = n; later <= 8; ++later) {
      put(at.candidate(later), "{\"active_profile_id\": \"from-" + std::to_string(later) + "\"}");
    }
    auto loaded = load_settings_with_migration(at.d, at.settings);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->active_profile_id, "from-" + std::to_string(n));
  }
}

TEST(SettingsFile, NoAdoptionWritesNothing) {
  MigrationLayout at;
  auto fresh = load_settings_with_migration(at.d, at.settings);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fs::exists(at.settings)) << "a first start writes no file";

  // Both the current file and the candidate are blank, so the current record is returned. Its
  // flags are on because they come from "{}", and the file is not expanded to the full form.
  put(at.settings, "{}");
  put(at.candidate(4), R"({"api_key": "blank legacy"})");
  auto blank = load_settings_with_migration(at.d, at.settings);
  ASSERT_TRUE(blank);
  EXPECT_TRUE(blank->auto_start_enabled && blank->telemetry_enabled);
  EXPECT_EQ(text_of(at.settings), "{}");

  // A current file that does not parse is an error, not a blank record. Adopting candidate 1 here
  // would overwrite the content the user still has.
  put(at.settings, "{\"profiles\": 3}");
  put(at.candidate(1), kTwoProfiles);
  auto refused = load_settings_with_migration(at.d, at.settings);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Failed to parse settings file ")) << "no candidate is tried";
}

TEST(SettingsFile, FirstSaveWritesEveryKeyPrivately) {
  testing::StateFixture state;
  ASSERT_TRUE(save_settings(*state));
  auto text = text_of(state->settings_path);
  // 23 keys on a line each plus two lines for the braces make 25 lines, hence 24 line breaks with
  // none at the end.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 24);
  EXPECT_NE(text.find("\"output_dir\": null"), std::string::npos);
  EXPECT_NE(text.find("\"profiles_base_dir\": null"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(state->settings_path.c_str(), &info), 0);
  // The record can hold an API key and proxy passwords, so group and others get no access.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(SettingsFile, FolderSettingsAreStoredOnlyWhenNotTheDefault) {
  testing::StateFixture state;
  const auto base = state->default_output_dir;
  // A trailing slash, a doubled slash and a "." step still name the default folder and are stored
  // as null. "Images" differs from "images" only in letter case, yet it is another folder and is
  // stored.
  const std::pair<fs::path, std::optional<std::string>> cases[] = {
      {base, std::nullopt},
      {fs::path(base.string() + "/"), std::nullopt},
      {fs::path(base.parent_path().string() + "//./images"), std::nullopt},
      {base.parent_path() / "Images", (base.parent_path() / "Images").string()},
      {"/elsewhere", "/elsewhere"},
  };
  for (const auto& [folder, stored] : cases) {
    **state->output_dir.lock("") = folder;
    // The lock taken for the assignment above ended with that statement, so the save can take it
    // again.
    ASSERT_TRUE(save_settings(*state));
    auto read = read_settings_file(state->settings_path);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->output_dir, stored) << folder;
  }
}

TEST(SettingsFile, PoisonedLockStopsTheSaveWithItsText) {
  testing::StateFixture state;
  **state->api_key.lock("") = "before";
  ASSERT_TRUE(save_settings(*state));
  // The key is changed in memory after this copy is taken, so any write by the failing saves below
  // would make the file differ from it.
  const auto saved = text_of(state->settings_path);
  **state->api_key.lock("") = "after";

  // Poisoned locks pile up from here. Each new one is reported in place of the earlier ones, which
  // shows the order: profile dir is locked before workflows, and workflows before proxies.
  state->proxies.poison_for_test();
  EXPECT_EQ(save_settings(*state).error(), "Failed to lock proxies");
  state->workflows.poison_for_test();
  EXPECT_EQ(save_settings(*state).error(), "Failed to lock workflows") << "the first lock in snapshot order answers";
  state->profile_dir.poison_for_test();
  EXPECT_EQ(save_settings(*state).error(), "Failed to lock profile dir");
  // The profile dir is still poisoned, but this call is given a path and answers with workflows
  // instead.
  EXPECT_EQ(write_settings_file(*state, "/p").error(), "Failed to lock workflows");
  EXPECT_EQ(text_of(state->settings_path), saved) << "nothing is written";
}

TEST(SettingsFile, ConcurrentSavesLeaveOneWholeLatestSnapshot) {
  testing::StateFixture state;
  // The file must exist before the reader starts: a missing file reads as the empty record and
  // would not be counted as torn.
  ASSERT_TRUE(save_settings(*state));
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      auto read = read_settings_file(state->settings_path);
      if (!read) ++torn;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    writers.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        {
          // The inner block ends this lock before the save, which needs the field for its
          // snapshot.
          auto profiles = state->profiles.lock("");
          (*profiles)->push_back(testing::profile("p" + std::to_string(t) + "-" + std::to_string(i), "n", "/d"));
        }
        **state->device_id.lock("") = "device-" + std::to_string(t) + "-" + std::to_string(i);
        ASSERT_TRUE(save_settings(*state));
      }
    });
  }
  for (auto& writer : writers) writer.join();
  // Set only after the writers are joined, so the reader keeps checking through every save.
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0) << "a reader never sees a partial file";
  auto final_read = read_settings_file(state->settings_path);
  ASSERT_TRUE(final_read) << final_read.error();
  // 8 writers add 25 profiles each. If an older snapshot could be renamed over a newer one, the
  // file could end up with fewer than 200.
  EXPECT_EQ(final_read->profiles.size(), 200u) << "the last save holds every change";
  // Which thread set the id last varies from run to run, so the file is compared with memory.
  EXPECT_EQ(final_read->device_id, state->device_id.read_or(std::nullopt));
}

TEST(SettingsFile, SaveInterruptedBeforeTheRenameKeepsTheOldFile) {
  testing::StateFixture state;
  **state->api_key.lock("") = "old";
  ASSERT_TRUE(save_settings(*state));
  const auto old_text = text_of(state->settings_path);

  // The child works on a copy of the state, so the hook and the new key do not reach the parent.
  // It leaves through _exit in both branches, which skips destructors that could remove the folder
  // the parent still uses. Status 3 means the hook ran; 0 would mean the save returned without
  // reaching it.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The process dies after the new text is on disk beside the file and before it replaces the file.
    set_settings_commit_hook_for_test([] { ::_exit(3); });
    **state->api_key.lock("") = "new";
    (void)save_settings(*state);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status is only meaningful if the child exited by itself rather than by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 3) << "the save reached the point between write and rename";

  EXPECT_EQ(text_of(state->settings_path), old_text);
  auto read = read_settings_file(state->settings_path);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->api_key, "old");

  **state->api_key.lock("") = "next";
  ASSERT_TRUE(save_settings(*state)) << "a left-over temporary file does not stop the next save";
  EXPECT_EQ(read_settings_file(state->settings_path)->api_key, "next");
}

TEST(SettingsFile, UnwritableFolderGivesTheSaveText) {
  testing::StateFixture state;
  // The save does not create the missing folder, so it fails. The system's reason ends the
  // message, and only the part before it is compared.
  state->settings_path = state->app_data_dir / "missing-folder" / "corvane-settings.json";
  auto saved = save_settings(*state);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Failed to save settings file " + quoted_path(state->settings_path) + ": "))
      << saved.error();
}

}  // namespace
}  // namespace corvane
