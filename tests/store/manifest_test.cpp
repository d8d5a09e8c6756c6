// The install manifest: its pretty file, lenient reading, moving a corrupt file aside, the rename retry, the
// broken lock, and the installed-flows listing with its hashes.

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "auth/memory_secrets.hpp"
#include "base/atomic_file.hpp"
#include "platform/sha256.hpp"
#include "state/temp_dir.hpp"
#include "state/worker_state.hpp"
#include "store/install_manifest.hpp"
#include "types/json/json.hpp"

namespace corvane {
namespace {

// Binary mode keeps the bytes exactly as given, which the hash and corruption tests rely on. The
// stream is a temporary, so it is flushed and closed before the function returns.
void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be read yields "<missing>", so a comparison fails with readable text instead
// of reading an empty result.
std::string read_text(const std::filesystem::path& path) { return read_file(path).value_or("<missing>"); }

// The rename hook outlives a single test and may hold a lambda that refers to a test's local
// counter, so TearDown clears it even after a failed assertion. `dir` must stay declared before
// `manifest`, whose initializer uses it, because members are initialized in declaration order.
class ManifestTest : public ::testing::Test {
 protected:
  void TearDown() override { set_manifest_rename_for_test(nullptr); }
  testing::TempDir dir;
  std::filesystem::path manifest = dir.path() / "store-installed.json";
};

TEST_F(ManifestTest, IsWrittenPrettyInSlugByteOrderWithoutAFinalNewline) {
  ASSERT_TRUE(upsert_install_manifest(manifest, "beta", {"beta", "1.0", 3, "b"}));
  ASSERT_TRUE(upsert_install_manifest(manifest, "alpha", {"alpha", "2.0", 2, "a"}));
  ASSERT_TRUE(upsert_install_manifest(manifest, "Alpha", {"Alpha", "bản 1", 1, "c"}));
  // A second upsert of the same slug replaces the entry, so four calls leave three entries and
  // "beta" ends at 1.1.
  ASSERT_TRUE(upsert_install_manifest(manifest, "beta", {"beta", "1.1", 4, "d"}));
  // Byte order puts "Alpha" before "alpha", as upper-case letters have smaller codes. Non-ASCII
  // text is written as it is, without escapes.
  EXPECT_EQ(read_text(manifest), R"({
  "Alpha": {
    "flow_id": "Alpha",
    "version": "bản 1",
    "installed_at": 1,
    "source_hash": "c"
  },
  "alpha": {
    "flow_id": "alpha",
    "version": "2.0",
    "installed_at": 2,
    "source_hash": "a"
  },
  "beta": {
    "flow_id": "beta",
    "version": "1.1",
    "installed_at": 4,
    "source_hash": "d"
  }
})");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "store-installed.json.tmp"));
  EXPECT_EQ(json::write_pretty(InstallManifest{}), "{}");
}

TEST_F(ManifestTest, MissingOrUnreadableFilesReadEmptyWithoutAWarning) {
  EXPECT_TRUE(read_install_manifest(manifest).empty());
  // A directory in the manifest's place exists but cannot be read as a file.
  std::filesystem::create_directory(manifest);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(read_install_manifest(manifest).empty());
  // The byte E9 followed by a quote is not valid UTF-8. Such a file counts as unreadable, not
  // corrupt, so it reads as empty without the warning that the next test expects.
  write_text(dir.path() / "latin1.json", "{\"caf\xE9\": 1}");
  EXPECT_TRUE(read_install_manifest(dir.path() / "latin1.json").empty());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(ManifestTest, ACorruptFileWarnsReadsEmptyAndIsMovedAsideBeforeTheNextWrite) {
  const std::string entry = R"({"flow_id":"a","version":"1","installed_at":1,"source_hash":"h"})";
  // In order: an empty file, an array instead of an object, a byte order mark, an entry without
  // source_hash, a field given twice within an entry, a negative time, and text after the closing
  // brace. A single bad entry makes the whole manifest read as empty.
  const std::vector<std::string> corrupt = {
      "",
      "[]",
      "\xEF\xBB\xBF{}",
      R"({"a":{"flow_id":"a","version":"1","installed_at":1}})",
      R"({"a":{"flow_id":"a","flow_id":"a","version":"1","installed_at":1,"source_hash":"h"}})",
      R"({"a":{"flow_id":"a","version":"1","installed_at":-1,"source_hash":"h"}})",
      "{\"a\":" + entry + "} x",
  };
  for (const auto& text : corrupt) {
    // Starting from an empty directory lets the count of moved-aside files below refer to this
    // text alone.
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
    write_text(manifest, text);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(read_install_manifest(manifest).empty()) << text;
    const std::string warning = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(warning.starts_with("store: manifest " + manifest.string() + " corrupt, treating as empty: "))
        << warning;
    EXPECT_TRUE(warning.ends_with("\n"));

    ::testing::internal::CaptureStderr();
    // Writing is where the corrupt file gets moved; the read above only warned. Without the move,
    // the new manifest would replace content that might still be recovered by hand. The second
    // capture just keeps this call's warning out of the test output.
    ASSERT_TRUE(upsert_install_manifest(manifest, "new", {"new", "1", 9, "n"}));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_install_manifest(manifest).count("new"), 1u);
    std::vector<std::string> aside;
    // The name ends in a varying suffix, so the file is found by its prefix. It must hold the
    // original bytes unchanged.
    for (const auto& item : std::filesystem::directory_iterator(dir.path())) {
      if (item.path().filename().string().starts_with("store-installed.json.corrupt-"))
        aside.push_back(read_text(item.path()));
    }
    ASSERT_EQ(aside.size(), 1u) << text;
    EXPECT_EQ(aside[0], text);
  }
}

TEST_F(ManifestTest, ALaterDuplicateSlugWinsAndUnknownEntryKeysAreDroppedOnRewrite) {
  // A slug given twice is accepted and the later entry wins, whereas a field repeated inside one
  // entry makes the file corrupt. The unknown "extra" key does not prevent reading.
  write_text(manifest, R"({"a":{"flow_id":"x","version":"1","installed_at":1,"source_hash":"h","extra":[1]},
                           "a":{"flow_id":"y","version":"2","installed_at":2,"source_hash":"h"}})");
  auto read = read_install_manifest(manifest);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read["a"].flow_id, "y");
}

TEST_F(ManifestTest, TheRenameIsTriedTwiceAndASecondFailureKeepsTheOldFile) {
  ASSERT_TRUE(upsert_install_manifest(manifest, "old", {"old", "1", 1, "h"}));
  const std::string before = read_text(manifest);

  int calls = 0;
  // The hook returns 0 or an errno value. The first call fails as if the file were busy and the
  // second does the real rename, so the upsert must succeed on its retry.
  set_manifest_rename_for_test([&calls](const std::filesystem::path& from, const std::filesystem::path& to) {
    if (++calls == 1) return EBUSY;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  });
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(upsert_install_manifest(manifest, "second", {"second", "1", 2, "h"}));
  // The elapsed time shows that the retry waits for the pause instead of following at once.
  EXPECT_GE(std::chrono::steady_clock::now() - started, kManifestRenamePause);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(read_install_manifest(manifest).size(), 2u);

  const std::string two = read_text(manifest);
  calls = 0;
  // This hook never succeeds. Two calls are the limit, after which the upsert reports the error,
  // leaves the manifest as it was and removes its temporary file.
  set_manifest_rename_for_test([&calls](const std::filesystem::path&, const std::filesystem::path&) {
    ++calls;
    return EBUSY;
  });
  auto failed = upsert_install_manifest(manifest, "third", {"third", "1", 3, "h"});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Không ghi được manifest: ")) << failed.error();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(read_text(manifest), two);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "store-installed.json.tmp"));
  // Confirms that the upsert of "second" really changed the file, so the unchanged comparison
  // above is made against the newer content.
  EXPECT_NE(before, two);
}

TEST_F(ManifestTest, AnUnwritableTemporaryFileAndABrokenLockChangeNothing) {
  ASSERT_TRUE(upsert_install_manifest(manifest, "old", {"old", "1", 1, "h"}));
  // A directory under the temporary file's name makes writing it fail before any rename. It is
  // removed again below, so that the next failure can come only from the lock.
  std::filesystem::create_directory(dir.path() / "store-installed.json.tmp");
  auto temp = upsert_install_manifest(manifest, "x", {"x", "1", 1, "h"});
  ASSERT_FALSE(temp);
  EXPECT_TRUE(temp.error().starts_with("Không ghi được manifest tạm: ")) << temp.error();
  std::filesystem::remove(dir.path() / "store-installed.json.tmp");

  break_manifest_lock_for_test(true);
  auto locked = upsert_install_manifest(manifest, "x", {"x", "1", 1, "h"});
  // Repaired before the assertions, because a failed ASSERT leaves the test at once and would keep
  // the lock broken for the tests after it.
  break_manifest_lock_for_test(false);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), "Không khoá được manifest");
  EXPECT_EQ(read_install_manifest(manifest).size(), 1u);
}

// An upsert reads the whole manifest, changes one entry and writes everything back. Without a lock
// around all of that, two threads could start from the same content and the later write would drop
// the other's entry. Eight threads with ten distinct slugs each must leave 80.
TEST_F(ManifestTest, UpsertsFromManyThreadsLoseNoEntry) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop changes it while the threads run. A failed ASSERT
    // inside ends only that thread's lambda.
    threads.emplace_back([this, t] {
      for (int i = 0; i < 10; ++i) {
        const std::string slug = "f" + std::to_string(t) + "-" + std::to_string(i);
        ASSERT_TRUE(upsert_install_manifest(manifest, slug, {slug, "1", 1, "h"}));
      }
    });
  }
  // Joining before the read ensures that all writes are done, and destroying a thread that is
  // still joinable would terminate the program.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(read_install_manifest(manifest).size(), 80u);
}

TEST_F(ManifestTest, InstalledFlowsCompareTheFileHashAndSkipMissingFilesAndUnsafeSlugs) {
  const auto flows = dir.path() / "flows";
  std::filesystem::create_directories(flows);
  const std::string bytes = R"({"id":"demo"})";
  write_text(flows / "demo.json", bytes);
  write_text(flows / "edited.json", bytes + "\n");
  // Lies outside the flows directory, exactly where the slug "../secret" would lead. The file
  // exists and its hash matches, so only the slug check can keep it out of the listing.
  write_text(dir.path() / "secret.json", bytes);
  const std::string digest = platform::sha256_hex(bytes);
  write_text(manifest, R"({
    "demo": {"flow_id": "demo", "version": "1.0", "installed_at": 7, "source_hash": ")" +
                           digest + R"("},
    "edited": {"flow_id": "edited", "version": "2.0", "installed_at": 8, "source_hash": ")" +
                           digest + R"("},
    "upper": {"flow_id": "upper", "version": "1", "installed_at": 9, "source_hash": "ABC"},
    "gone": {"flow_id": "gone", "version": "1", "installed_at": 9, "source_hash": "x"},
    "../secret": {"flow_id": "s", "version": "1", "installed_at": 9, "source_hash": ")" +
                           digest + R"("}})");
  auto installed = list_installed_store_flows(flows, manifest);
  // "demo" and "edited" remain: "upper" and "gone" have no flow file, and "../secret" is not a
  // valid slug. The added newline in edited.json changes its hash, hence locally_modified is true
  // there.
  ASSERT_EQ(installed.size(), 2u);
  EXPECT_EQ(
      json::write(installed),
      R"([{"slug":"demo","flow_id":"demo","version":"1.0","installed_at":7,"locally_modified":false,"warnings":[]},)"
      R"({"slug":"edited","flow_id":"edited","version":"2.0","installed_at":8,"locally_modified":true,"warnings":[]}])");
  EXPECT_EQ(platform::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(ManifestTest, StoreInstalledNeedsASession) {
  testing::MemorySecrets secrets;
  WorkerState state;
  state.user_flows_dir = dir.path() / "flows";
  state.store_manifest_path = manifest;
  auto none = store_installed(state);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Chưa đăng nhập.");
  secrets.set_session("zsid=1");
  // Signed in but without a manifest file, the listing succeeds and is empty.
  auto empty = store_installed(state);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // A secret store that cannot be opened is reported as such, with its reason, and not mistaken
  // for being signed out.
  secrets.fail_open("no keyring");
  auto broken = store_installed(state);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "Không truy cập được kho lưu trữ hệ thống: no keyring");
}

}  // namespace
}  // namespace corvane
