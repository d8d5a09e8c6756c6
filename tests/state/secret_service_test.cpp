// The account session against the real Secret Service (under tests/state/with-keyring), and the same cases with no
// service at all, where everything lands in the fallback file.

#include "platform/secret_service.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "base/atomic_file.hpp"
#include "state/app_data_cell.hpp"
#include "state/secret_store.hpp"
#include "state/temp_dir.hpp"

namespace corvane {
namespace {

// Runs the account session functions against whichever backend the environment gives: the real
// service when the variable is set, even to an empty value, or the fallback file alone when it is
// not. The cases are shared, and this function picks the expectations that differ. Results are
// checked through the public calls and also by looking straight into the keyring and the file,
// which shows where a session was really stored.
bool keyring_expected() { return std::getenv("CORVANE_TEST_KEYRING") != nullptr; }

class SecretServiceTest : public ::testing::Test {
 protected:
  // Runs once before the first case, so the bus address is in place before any call needs it.
  static void SetUpTestSuite() {
    // Without the keyring helper no session bus may be reached (and none may be started on the fly).
    if (!keyring_expected()) ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvane-no-bus", 1);
  }
  // The keyring is not part of the temporary folder and outlives each case, so a session left by
  // the previous one is cleared first. The outcome is ignored because the same call is made where
  // no service exists.
  void SetUp() override {
    reset_app_data_cell_for_test();
    set_app_data_cell(dir.path());
    set_credential_store_for_test(nullptr);
    (void)platform::secret_service_clear(kSecretServiceName, kAccountSessionKey);
  }
  void TearDown() override { reset_app_data_cell_for_test(); }

  std::string file_text() const { return read_file(dir.path() / ".dev-secrets.json").value_or("<missing>"); }
  // Asks the service directly, past the fallback file. A failed lookup and a missing item both
  // give nullopt.
  std::optional<std::string> in_keyring() const {
    auto found = platform::secret_service_lookup(kSecretServiceName, kAccountSessionKey);
    return found ? *found : std::nullopt;
  }

  testing::TempDir dir;
};

TEST_F(SecretServiceTest, ServiceIsWhereTheHelperSaysItIs) {
  auto probe = platform::secret_service_lookup(kSecretServiceName, "probe");
  // Only the call's outcome is checked, not whether an item was found. The error text after << is
  // evaluated only when the expectation fails, so it is not read on success.
  if (keyring_expected()) {
    EXPECT_TRUE(probe.has_value()) << probe.error().text;
  } else {
    ASSERT_FALSE(probe.has_value());
    EXPECT_TRUE(probe.error().unavailable) << probe.error().text;
  }
}

TEST_F(SecretServiceTest, WriteReadDelete) {
  ASSERT_TRUE(write_account_session("session-\xC3\xA9-1"));
  EXPECT_EQ(read_account_session().value(), "session-\xC3\xA9-1");
  if (keyring_expected()) {
    EXPECT_EQ(in_keyring(), "session-\xC3\xA9-1");
    EXPECT_EQ(file_text(), "{}") << "a stored credential leaves no copy in the file";
  } else {
    EXPECT_EQ(file_text(), "{\n  \"account-session\": \"session-\xC3\xA9-1\"\n}");
    struct stat info {};
    ASSERT_EQ(::stat((dir.path() / ".dev-secrets.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }

  ASSERT_TRUE(write_account_session("session-2"));
  EXPECT_EQ(read_account_session().value(), "session-2") << "a second write replaces the first";

  ASSERT_TRUE(delete_account_session());
  EXPECT_EQ(read_account_session().value(), std::nullopt);
  EXPECT_EQ(file_text(), "{}");
  EXPECT_TRUE(delete_account_session()) << "deleting again is no error";
}

TEST_F(SecretServiceTest, FileCopyIsReplacedByTheService) {
  ASSERT_TRUE(write_dev_secrets({{"account-session", "from-file"}}));
  EXPECT_EQ(read_account_session().value(), "from-file") << "no credential yet: the file's value";
  ASSERT_TRUE(write_account_session("fresh"));
  EXPECT_EQ(read_account_session().value(), "fresh");
  // Without the service the file itself holds "fresh", so it is only expected to be empty here.
  if (keyring_expected()) {
    EXPECT_EQ(file_text(), "{}");
  }
}

}  // namespace
}  // namespace corvane
