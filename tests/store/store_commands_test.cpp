// The store and account commands through their table rows, end to end against the stand-in server and worker:
// sign in, list, open, install, edit, update (a backup appears), list the backups, restore, sign out.

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "app/command_table.hpp"
#include "auth/memory_secrets.hpp"
#include "auth/server_standin.hpp"
#include "base/atomic_file.hpp"
#include "flows/standin_worker_state.hpp"
#include "runtime/fake_app.hpp"

namespace corvane {
namespace {

using Json = nlohmann::json;

// Drives the commands by name through the command table, so argument decoding and the JSON answers
// are tested along with the work itself. The handlers receive only the app, the name and the
// arguments; they reach the worker through the state that the constructor registers with the app.
class StoreCommands : public ::testing::Test {
 protected:
  StoreCommands() {
    worker.state().store_manifest_path = worker.state().app_data_dir / "store-installed.json";
    app.states().manage(worker.shared());
  }
  // Runs the row's handler on this thread, as the dispatcher's task would; the answer parsed, or its error.
  Json call(const std::string& name, const Json& args = Json::object()) {
    const CommandRow* row = command_table().find(name);
    EXPECT_NE(row, nullptr) << name;
    auto answer = row->handler(app, CommandCall{.name = name, .args = args, .bytes_payload = false});
    // An error becomes an object with an "error" key, so a test can compare failures and answers
    // in the same way. last_text is left as it was in that case.
    if (!answer) return Json{{"error", answer.error()}};
    last_text = *answer;
    return Json::parse(*answer);
  }
  std::string last_text;  // the last answer as sent to the window

  testing::ServerStandin server;
  testing::MemorySecrets secrets;
  flows::testing::StandinWorkerState worker;
  testing::FakeApp app;
};

// One continuous story in which each step depends on the one before: the old version is installed
// so that an update exists, the edit makes that update create a backup, and the backup is what
// gets restored.
TEST_F(StoreCommands, ListInstallEditUpdateBackUpAndRestore) {
  EXPECT_EQ(call("store_installed"), Json({{"error", "Chưa đăng nhập."}}));
  // A command with nothing to return answers JSON null.
  EXPECT_EQ(call("login_email", {{"email", "demo@zodedaz.test"}, {"password", "demo-pass"}}), Json(nullptr));
  const std::string session = secrets.session().value();
  EXPECT_EQ(call("get_account_profile")["name"], "Demo User");

  auto list = call("store_list_flows");
  ASSERT_TRUE(list.is_array()) << list.dump();
  // Checked on the raw text, since parsing sorts the keys and would lose the order in which the
  // window receives them.
  EXPECT_TRUE(last_text.starts_with(
      R"([{"slug":"gmail-cleaner","name":"Dọn hộp thư Gmail","description":"Lưu trữ thư cũ theo nhãn.","category":"data","latest_version":"1.1.0","updated_at":"2025-03-01T08:00:00Z","cover_image_url":")" +
      server.base() + R"(/covers/gmail-cleaner.png"},)"))
      << last_text;
  EXPECT_EQ(call("store_get_flow", {{"slug", "gmail-cleaner"}})["versions"][1]["version"], "1.0.0");

  // Deliberately behind the latest 1.1.0, so that the update check has something to report.
  auto first = call("store_install_flow", {{"slug", "gmail-cleaner"}, {"version", "1.0.0"}, {"overwrite", false}});
  ASSERT_EQ(first["version"], "1.0.0") << first.dump();
  auto updates = call("store_check_updates");
  ASSERT_EQ(updates.size(), 1u) << updates.dump();
  EXPECT_EQ(updates[0]["latest_version"], "1.1.0");

  const auto flow_file = worker.state().user_flows_dir / "gmail-cleaner.json";
  const std::string installed = read_file(flow_file).value();
  // The extra newline is harmless to JSON but changes the file's hash, which is enough to mark the
  // flow as modified.
  ASSERT_TRUE(write_file_atomic(flow_file, installed + "\n"));
  EXPECT_EQ(call("store_installed")[0]["locally_modified"], true);
  // A null version asks for the latest. Without overwrite the edit is protected and the file stays
  // as it is.
  EXPECT_EQ(
      call("store_install_flow", {{"slug", "gmail-cleaner"}, {"version", nullptr}, {"overwrite", false}})["error"],
      "Flow này đã được sửa trên máy. Cập nhật sẽ ghi đè toàn bộ thay đổi.");
  EXPECT_EQ(call("store_preview_update", {{"slug", "gmail-cleaner"}, {"version", "1.1.0"}}), Json::array());
  auto update = call("store_install_flow", {{"slug", "gmail-cleaner"}, {"version", nullptr}, {"overwrite", true}});
  ASSERT_EQ(update["version"], "1.1.0") << update.dump();
  // The update records the hash of the newly saved file, so the earlier edit no longer marks the
  // flow as modified.
  EXPECT_EQ(update["locally_modified"], false);

  auto backups = call("store_list_backups", {{"slug", "gmail-cleaner"}});
  ASSERT_EQ(backups.size(), 1u) << backups.dump();
  EXPECT_EQ(backups[0]["version"], "1.0.0");
  // The path is handed back just as the listing gave it, under the camel-case argument name
  // `backupPath`.
  EXPECT_EQ(call("store_restore_backup", {{"slug", "gmail-cleaner"}, {"backupPath", backups[0]["path"]}}),
            Json(nullptr));
  // The restored file still has the added newline: the backup held the user's edited copy, not the
  // one the store delivered.
  EXPECT_EQ(read_file(flow_file).value(), installed + "\n");
  auto after = call("store_list_backups", {{"slug", "gmail-cleaner"}});
  ASSERT_EQ(after.size(), 2u);  // the 1.1.0 file was kept before the restore (maybe in the same second)
  // Compared as a set because two backups from the same second have no reliable order.
  EXPECT_EQ(std::set<std::string>({after[0]["version"], after[1]["version"]}),
            std::set<std::string>({"1.0.0", "1.1.0"}));
  // The restored bytes contain the edit, so they match neither version as it was installed.
  EXPECT_EQ(call("store_installed")[0]["locally_modified"], true);

  // The server saw the session on every store call and the installed versions in the update check.
  for (const char* path : {"/api/store/flows", "/api/store/flows/gmail-cleaner", "/api/store/flows/check-updates",
                           "/api/store/flows/gmail-cleaner/download"}) {
    for (const auto& sent : server.requests_to(path)) EXPECT_EQ(sent["headers"]["cookie"], session) << path;
  }
  // This request was sent while 1.0.0 was installed, so it carries that version and not the later
  // 1.1.0.
  EXPECT_EQ(server.requests_to("/api/store/flows/check-updates")[0]["body"],
            R"({"flows":[{"slug":"gmail-cleaner","version":"1.0.0"}]})");

  EXPECT_EQ(call("logout"), Json(nullptr));
  EXPECT_FALSE(secrets.session());
  // Backups are local files, yet listing them needs a session as well.
  EXPECT_EQ(call("store_list_backups", {{"slug", "gmail-cleaner"}}), Json({{"error", "Chưa đăng nhập."}}));
}

TEST_F(StoreCommands, ArgumentsAreDecodedBeforeTheBody) {
  // Nobody is signed in here, so an argument error instead of "Chưa đăng nhập." shows that
  // decoding comes first. `version` is missing too, but the error names `overwrite`, because a
  // version is optional.
  auto missing = call("store_install_flow", {{"slug", "gmail-cleaner"}});
  EXPECT_TRUE(
      missing["error"].get<std::string>().starts_with("invalid args `overwrite` for command `store_install_flow`"))
      << missing.dump();
  // An optional argument may be left out, as in the successful call below, but a value of the
  // wrong type is still refused.
  auto name = call("register_email", {{"email", "a@b.c"}, {"password", "secret-1"}, {"name", 5}});
  EXPECT_TRUE(name["error"].get<std::string>().starts_with("invalid args `name`")) << name.dump();
  EXPECT_EQ(call("register_email", {{"email", "new2@zodedaz.test"}, {"password", "secret-1"}}), Json(nullptr));
}

TEST_F(StoreCommands, GoogleSignInOpensTheBrowserAndTheCommandExchangesALink) {
  EXPECT_EQ(call("login_google_start"), Json(nullptr));
  // Starting the sign-in opens one page through the app's opener. The cast to a reference throws
  // if the app does not hold the fake opener.
  EXPECT_EQ(dynamic_cast<testing::FakeOpener&>(app.opener()).opened.size(), 1u);
  const std::string link = "zodedaz://auth/callback?token=" + server.handoff_token();
  EXPECT_EQ(call("complete_google_login", {{"callbackUrl", link}}), Json(nullptr));
  EXPECT_TRUE(secrets.session());
  // A text that is not a callback link is refused and repeated in the message.
  EXPECT_EQ(call("complete_google_login", {{"callbackUrl", "nope"}})["error"],
            "Đường dẫn callback đăng nhập không hợp lệ: nope");
}

}  // namespace
}  // namespace corvane
