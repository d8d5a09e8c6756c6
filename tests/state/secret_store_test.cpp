// The secret store's decisions between the credential store and the fallback file, with a scripted store.

#include "state/secret_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "base/atomic_file.hpp"
#include "state/app_data_cell.hpp"
#include "state/temp_dir.hpp"

namespace corvane {
namespace {

// A credential store held in memory whose failures a test switches on.
struct ScriptedStore final : CredentialStore {
  // When set, open fails before an entry exists, so the other switches have no effect.
  std::optional<std::string> open_error;
  // Affects set_password only; reads and deletes still work on items.
  bool refuse_writes = false;
  bool fail_reads = false;
  std::optional<std::string> delete_error;
  // Keyed by service, a slash and the key, such as "zodedaz/account-session".
  std::map<std::string, std::string> items;
  // Counts refused attempts too, since it is raised before the refusal is checked.
  int write_attempts = 0;

  // Holds a reference to the store, not a copy, so switches flipped after opening still apply, and
  // the store must outlive its entries.
  struct Entry final : CredentialEntry {
    ScriptedStore& store;
    std::string key;
    Entry(ScriptedStore& s, std::string k) : store(s), key(std::move(k)) {}
    // The failure switch is checked first, so it hides an item that is present. A failure has kind
    // other and a missing item has kind no_entry, which lets the tests tell the two apart.
    CredentialResult<std::string> get_password() override {
      if (store.fail_reads) return std::unexpected(CredentialError{CredentialError::Kind::other, "read failed"});
      auto found = store.items.find(key);
      if (found == store.items.end()) return std::unexpected(CredentialError{CredentialError::Kind::no_entry, "none"});
      return found->second;
    }
    CredentialResult<void> set_password(const std::string& secret) override {
      ++store.write_attempts;
      if (store.refuse_writes) return std::unexpected(CredentialError{CredentialError::Kind::other, "refused"});
      store.items[key] = secret;
      return {};
    }
    // A scripted error leaves the item in place. Otherwise erase returns 0 for an unknown key,
    // which becomes no_entry.
    CredentialResult<void> delete_credential() override {
      if (store.delete_error)
        return std::unexpected(CredentialError{CredentialError::Kind::other, *store.delete_error});
      if (store.items.erase(key) == 0) return std::unexpected(CredentialError{CredentialError::Kind::no_entry, "none"});
      return {};
    }
  };

  Result<std::unique_ptr<CredentialEntry>> open(const std::string& service, const std::string& key) override {
    if (open_error) return fail(*open_error);
    return std::unique_ptr<CredentialEntry>(std::make_unique<Entry>(*this, service + "/" + key));
  }
  // Looks at items directly, so it gives the stored value even while reads or opening are set to
  // fail.
  std::optional<std::string> session() const {
    auto found = items.find("zodedaz/account-session");
    if (found == items.end()) return std::nullopt;
    return found->second;
  }
};

class SecretStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_app_data_cell_for_test();
    set_app_data_cell(dir.path());
    set_credential_store_for_test(store);
  }
  // Runs before the members are destroyed, so the process-wide settings let go of the store and
  // the folder while both still exist.
  void TearDown() override {
    set_credential_store_for_test(nullptr);
    reset_app_data_cell_for_test();
  }
  std::filesystem::path file() const { return dir.path() / ".dev-secrets.json"; }
  std::string file_text() const { return read_file(file()).value_or("<missing>"); }
  // A failed ASSERT leaves only this helper; the calling test goes on with the failure recorded.
  void put_file(const std::string& text) const { ASSERT_TRUE(write_file_atomic(file(), text, 0600)); }

  testing::TempDir dir;
  // Shared with the code under test, so a test can flip switches and inspect items on the very
  // object in use.
  std::shared_ptr<ScriptedStore> store = std::make_shared<ScriptedStore>();
};

TEST_F(SecretStoreTest, SuccessfulWriteCleansFallbackFile) {
  ASSERT_TRUE(write_account_session("s1"));
  EXPECT_EQ(store->session(), "s1");
  EXPECT_EQ(file_text(), "{}") << "a missing fallback file is created empty";

  // The second key shows that only the session is removed from the file, not the whole content.
  put_file("{\n  \"account-session\": \"old\",\n  \"other\": \"x\"\n}");
  ASSERT_TRUE(write_account_session("s2"));
  EXPECT_EQ(file_text(), "{\n  \"other\": \"x\"\n}");
  EXPECT_EQ(read_account_session().value(), "s2");
}

TEST_F(SecretStoreTest, RefusedWritesGoToTheFallbackFile) {
  store->refuse_writes = true;
  ASSERT_TRUE(write_account_session("fallback-session"));
  // Nothing is stored, so the delete between the attempts answers no_entry, and that does not
  // prevent the second attempt. Both are refused, and only then is the file used.
  EXPECT_EQ(store->write_attempts, 2) << "a refused write is retried once after a delete";
  EXPECT_EQ(file_text(), "{\n  \"account-session\": \"fallback-session\"\n}");
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(read_account_session().value(), "fallback-session");
}

TEST_F(SecretStoreTest, CredentialStoreWinsOverTheFile) {
  store->items["zodedaz/account-session"] = "from-store";
  put_file(R"({"account-session": "from-file"})");
  EXPECT_EQ(read_account_session().value(), "from-store");
  // The item is still in the store; only reading it fails now.
  store->fail_reads = true;
  EXPECT_EQ(read_account_session().value(), "from-file") << "any read failure falls back to the file";
}

TEST_F(SecretStoreTest, FallbackFileIsReadLeniently) {
  // One value that is not text spoils the whole file: in the second case the session itself is a
  // string but is not returned. Each bad form reads as no session rather than an error, otherwise
  // value() would throw.
  const std::pair<const char*, std::optional<std::string>> files[] = {
      {R"({"account-session": "plain text"})", "plain text"},
      {R"({"account-session": "a", "n": 1})", std::nullopt},
      {"[\"account-session\"]", std::nullopt},
      {"{not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : files) {
    put_file(text);
    EXPECT_EQ(read_account_session().value(), want) << text;
  }
  put_file(R"({"account-session": "a", "n": 1})");
  store->refuse_writes = true;
  ASSERT_TRUE(write_account_session("b"));
  EXPECT_EQ(file_text(), "{\n  \"account-session\": \"b\"\n}") << "the next write replaces a malformed file";
}

TEST_F(SecretStoreTest, DeleteOutcomes) {
  // Both the store and the file lack the session here, so no_entry from the store has to count as
  // success.
  EXPECT_TRUE(delete_account_session()) << "a session that exists nowhere deletes fine";

  store->items["zodedaz/account-session"] = "s";
  put_file(R"({"account-session": "f", "keep": "k"})");
  ASSERT_TRUE(delete_account_session());
  EXPECT_FALSE(store->session());
  EXPECT_EQ(file_text(), "{\n  \"keep\": \"k\"\n}");

  put_file(R"({"account-session": "f"})");
  store->delete_error = "bus broke";
  auto failed = delete_account_session();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Không xoá được phiên đăng nhập: bus broke");
  EXPECT_EQ(file_text(), "{}") << "the file is cleaned even when the store fails";
}

TEST_F(SecretStoreTest, UnopenableStoreFailsEverythingAndLeavesTheFile) {
  // Failing to open is treated differently from failing to read: the read below returns the error
  // although the file has a session, whereas fail_reads falls back to it. Writing and deleting
  // also stop before they touch the file.
  store->open_error = "no keyring";
  put_file(R"({"account-session": "f"})");
  const std::string text = "Không truy cập được kho lưu trữ hệ thống: no keyring";
  EXPECT_EQ(read_account_session().error(), text);
  EXPECT_EQ(write_account_session("x").error(), text);
  EXPECT_EQ(delete_account_session().error(), text);
  EXPECT_EQ(file_text(), R"({"account-session": "f"})");
}

TEST_F(SecretStoreTest, UnknownAppDataFolder) {
  // With no folder, reading yields an empty set while writing reports an error, so a secret is not
  // lost silently.
  reset_app_data_cell_for_test();
  EXPECT_TRUE(read_dev_secrets().empty());
  EXPECT_EQ(dev_secret_set("k", "v").error(), "dev secrets: chưa biết thư mục app-data");
  // With the store refusing, the file is the only place left, and its error reaches the caller.
  store->refuse_writes = true;
  EXPECT_EQ(write_account_session("x").error(), "dev secrets: chưa biết thư mục app-data");
}

// All secrets share one JSON object in one file, so overlapping changes that did not take turns
// could overwrite each other's keys. 8 threads with 20 distinct keys each must leave 160.
TEST_F(SecretStoreTest, ConcurrentFileChangesKeepEverySecret) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      // A failed ASSERT ends only this thread's lambda; the count after the joins then comes up
      // short as well.
      for (int i = 0; i < 20; ++i) ASSERT_TRUE(dev_secret_set("k" + std::to_string(t) + "-" + std::to_string(i), "v"));
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(read_dev_secrets().size(), 160u);
}

}  // namespace
}  // namespace corvane
