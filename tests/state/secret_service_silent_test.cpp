// A Secret Service that owns its bus name and never answers (as a keyring waiting on an unlock prompt nobody
// answers): each call gives up after its limit, the account session lands in the fallback file, and reading it back
// finds it there. Runs inside a private session bus (dbus-run-session).

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "base/atomic_file.hpp"
#include "platform/secret_service.hpp"
#include "state/app_data_cell.hpp"
#include "state/secret_store.hpp"
#include "state/temp_dir.hpp"

namespace corvane {
namespace {

using Clock = std::chrono::steady_clock;

// Drops every method call that reaches this connection, so no caller ever gets a reply.
GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    g_object_unref(message);
    return nullptr;
  }
  return message;
}

class SilentSecretService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    GError* error = nullptr;
    connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(connection, nullptr) << (error ? error->message : "no session bus");
    g_dbus_connection_add_filter(connection, drop_calls, nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    ASSERT_NE(owned, nullptr) << (error ? error->message : "RequestName failed");
    guint32 reply = 0;
    g_variant_get(owned, "(u)", &reply);
    g_variant_unref(owned);
    ASSERT_EQ(reply, 1u) << "the name org.freedesktop.secrets is already owned";
  }

  void SetUp() override {
    reset_app_data_cell_for_test();
    set_app_data_cell(dir.path());
    set_credential_store_for_test(nullptr);
  }
  void TearDown() override { reset_app_data_cell_for_test(); }

  static inline GDBusConnection* connection = nullptr;
  testing::TempDir dir;
};

TEST_F(SilentSecretService, ACallGivesUpAfterItsLimitAsNoService) {
  const auto start = Clock::now();
  auto found = platform::secret_service_lookup(kSecretServiceName, kAccountSessionKey);
  const auto took = Clock::now() - start;
  ASSERT_FALSE(found.has_value());
  EXPECT_TRUE(found.error().unavailable) << found.error().text;
  EXPECT_EQ(found.error().text, "the Secret Service did not answer within 5 s");
  EXPECT_GE(took, platform::kSecretServiceLimit);
  EXPECT_LT(took, platform::kSecretServiceLimit + std::chrono::seconds(2));
}

TEST_F(SilentSecretService, TheSessionIsSavedToTheFallbackFileWithinTheLimit) {
  auto start = Clock::now();
  ASSERT_TRUE(write_account_session("session-1"));
  // One call waits out the limit; a service that did not answer is not asked again.
  EXPECT_LT(Clock::now() - start, platform::kSecretServiceLimit + std::chrono::seconds(2));
  EXPECT_EQ(read_file(dir.path() / ".dev-secrets.json").value_or(""), "{\n  \"account-session\": \"session-1\"\n}");

  start = Clock::now();
  auto session = read_account_session();
  EXPECT_LT(Clock::now() - start, platform::kSecretServiceLimit + std::chrono::seconds(2));
  ASSERT_TRUE(session.has_value()) << session.error();
  EXPECT_EQ(*session, "session-1");
}

}  // namespace
}  // namespace corvane
