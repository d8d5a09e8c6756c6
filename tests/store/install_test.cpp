// Installing store flows and previewing updates against the stand-in server and the stand-in worker.

#include "store/install.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "auth/memory_secrets.hpp"
#include "auth/server_standin.hpp"
#include "base/atomic_file.hpp"
#include "flows/standin_worker_state.hpp"
#include "platform/sha256.hpp"
#include "store/backups.hpp"
#include "store/install_manifest.hpp"
#include "types/json/json.hpp"
#include "worker/worker_client.hpp"
#include "worker/worker_guard.hpp"

namespace corvane {
namespace {

// Runs installs and previews against a signed-in server and a worker whose state owns the flow
// directory. Tests change the starting point by editing files under state(), by canned server
// faults or by canned worker replies, then check the returned text, the flow file, the manifest
// and the backups together.
class InstallTest : public ::testing::Test {
 protected:
  // Both steps are needed before an install: without a session it stops at "Chưa đăng nhập.", and
  // the manifest path is where the installed version and hash are recorded.
  void SetUp() override {
    secrets.set_session(server.sign_in());
    state().store_manifest_path = state().app_data_dir / "store-installed.json";
  }
  WorkerState& state() { return worker.state(); }
  std::filesystem::path flow_file(const std::string& slug) { return state().user_flows_dir / (slug + ".json"); }
  std::vector<FlowBackup> backups(const std::string& slug) { return list_flow_backups(state().user_flows_dir, slug); }

  // Canned worker replies, by "METHOD /path".
  void worker_override(const std::string& route, nlohmann::json reply) {
    // The worker has to be up before it can accept overrides. A failed ASSERT here returns only
    // from this helper, not from the test that called it.
    ASSERT_TRUE(ensure_worker_healthy(state()));
    auto client = build_worker_client(state());
    auto sent = client.post_json(worker_base_url(state()) + "/__standin/faults",
                                 nlohmann::json{{"overrides", {{route, reply}}}}.dump());
    ASSERT_TRUE(sent && sent->status == 200);
  }
  // Makes the worker report exactly one run, always of gmail-cleaner. An empty status still
  // reports a run, but one that is neither running nor queued and so does not block.
  void runs(const std::string& status) {
    worker_override("GET /runner/runs",
                    {{"status", 200}, {"json", {{"runs", {{{"flow_id", "gmail-cleaner"}, {"status", status}}}}}}});
  }

  testing::ServerStandin server;
  testing::MemorySecrets secrets;
  flows::testing::StandinWorkerState worker;
};

TEST_F(InstallTest, AFirstInstallSavesThroughTheWorkerAndRecordsTheSavedFilesHash) {
  auto installed = install_store_flow(state(), "gmail-cleaner", std::nullopt, false);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed->version, "1.1.0");
  EXPECT_EQ(installed->flow_id, "gmail-cleaner");
  EXPECT_FALSE(installed->locally_modified);

  auto saved = read_file(flow_file("gmail-cleaner"));
  ASSERT_TRUE(saved);
  auto manifest = read_install_manifest(state().store_manifest_path);
  ASSERT_EQ(manifest.count("gmail-cleaner"), 1u);
  EXPECT_EQ(manifest["gmail-cleaner"].version, "1.1.0");
  // The recorded hash is that of the file as the worker saved it, not of the download. Later edits
  // are detected by comparing against this value, so the worker's own formatting does not count as
  // a local change.
  EXPECT_EQ(manifest["gmail-cleaner"].source_hash, platform::sha256_hex(*saved));
  EXPECT_EQ(manifest["gmail-cleaner"].installed_at, installed->installed_at);
  EXPECT_TRUE(backups("gmail-cleaner").empty());

  auto downloads = server.requests_to("/api/store/flows/gmail-cleaner/download");
  ASSERT_EQ(downloads.size(), 1u);
  // No requested version means no query at all, which lets the server choose its latest, here
  // 1.1.0.
  EXPECT_EQ(downloads[0]["query"], "");
  EXPECT_EQ(downloads[0]["headers"]["cookie"], *secrets.session());
}

TEST_F(InstallTest, TheVersionIsSentPercentEncodedAndTheDeliveredVersionIsRecorded) {
  auto old = install_store_flow(state(), "tiktok-poster", "1.4.2", false);
  ASSERT_TRUE(old) << old.error();
  EXPECT_EQ(old->version, "1.4.2");
  // Sent raw, "&x=1" would become a second parameter and "#y" would be cut off as a fragment.
  // Encoded, the whole string arrives as one version that the server does not have.
  auto odd = install_store_flow(state(), "tiktok-poster", "2.0.0&x=1#y", true);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(), "Không tìm thấy flow trên kho.");
  // An empty version is not the same as none: it is sent as "version=" and refused, instead of
  // falling back to the latest.
  auto empty = install_store_flow(state(), "tiktok-poster", "", true);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "Không tìm thấy flow trên kho.");
  auto sent = server.requests_to("/api/store/flows/tiktok-poster/download");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["query"], "version=1.4.2");
  EXPECT_EQ(sent[1]["query"], "version=2.0.0%26x%3D1%23y");
  EXPECT_EQ(sent[2]["query"], "version=");

  // The server answers once with 9.9.9 although 2.0.0 is asked for. Both the result and the
  // manifest must follow the reply, or later update checks would compare against a version that is
  // not on disk.
  server.control({{"route", "GET /api/store/flows/tiktok-poster/download"},
                  {"status", 200},
                  {"times", 1},
                  {"json",
                   {{"version", "9.9.9"},
                    {"flow", {{"id", "tiktok-poster"}, {"title", "t"}, {"nodes", nlohmann::json::array()}}}}}});
  auto other = install_store_flow(state(), "tiktok-poster", "2.0.0", true);
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(other->version, "9.9.9");
  EXPECT_EQ(read_install_manifest(state().store_manifest_path)["tiktok-poster"].version, "9.9.9");
}

// Every row starts from an installed 1.0.0 and asks for 1.1.0, varying the manifest entry, the
// overwrite flag, the worker's run and a local edit. An empty `expected` means that the install
// goes through.
TEST_F(InstallTest, TheDecisionTable) {
  ASSERT_TRUE(install_store_flow(state(), "gmail-cleaner", "1.0.0", false));
  const std::string installed = read_file(flow_file("gmail-cleaner")).value();

  struct Case {
    const char* name;
    bool manifest_entry;
    bool overwrite;
    const char* run_status;  // the worker's run of the flow, "" for none
    bool edited;
    std::string expected;  // the error, or "" for an install
    bool backup;
  };
  const std::string conflict = "Đã có flow tên `gmail-cleaner` trên máy. Đổi tên hoặc xoá flow cũ rồi cài lại.";
  const std::string modified = "Flow này đã được sửa trên máy. Cập nhật sẽ ghi đè toàn bộ thay đổi.";
  const std::string running = "Flow đang chạy, đợi lượt chạy xong rồi cập nhật sau.";
  // Without a manifest entry the file is the user's own, and even overwrite does not replace it.
  // With an entry, overwrite is required even when the file is unchanged. An active run then
  // blocks the update, and in the edited "running" row no backup may be left behind. Only an
  // edited file is backed up, since an unchanged one holds nothing of the user's.
  const std::vector<Case> cases = {
      {"unknown file, overwrite", false, true, "", false, conflict, false},
      {"unknown file", false, false, "", false, conflict, false},
      {"installed, no overwrite, unchanged", true, false, "", false, modified, false},
      {"installed, no overwrite, edited", true, false, "", true, modified, false},
      {"installed, running", true, true, "running", true, running, false},
      {"installed, queued", true, true, "queued", false, running, false},
      {"installed, other status", true, true, "done", false, "", false},
      {"installed, unchanged", true, true, "", false, "", false},
      {"installed, edited", true, true, "", true, "", true},
  };
  // Kept because each successful row rewrites the manifest to 1.1.0. Restoring this text keeps the
  // recorded hash in step with the `installed` bytes, so that a row counts as edited only through
  // its added newline.
  const auto manifest_text = read_file(state().store_manifest_path).value();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Backups of earlier rows would otherwise be counted in this one.
    std::filesystem::remove_all(backup_folder(state().user_flows_dir));
    ASSERT_TRUE(write_file_atomic(flow_file("gmail-cleaner"), c.edited ? installed + "\n" : installed));
    if (c.manifest_entry) {
      ASSERT_TRUE(write_file_atomic(state().store_manifest_path, manifest_text));
    } else {
      std::filesystem::remove(state().store_manifest_path);
    }
    runs(c.run_status);
    auto result = install_store_flow(state(), "gmail-cleaner", "1.1.0", c.overwrite);
    if (c.expected.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(read_install_manifest(state().store_manifest_path)["gmail-cleaner"].version, "1.1.0");
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.expected);
      // A refusal must leave the file byte for byte as it was, including the user's edit.
      EXPECT_EQ(read_file(flow_file("gmail-cleaner")).value(), c.edited ? installed + "\n" : installed);
    }
    auto kept = backups("gmail-cleaner");
    ASSERT_EQ(kept.size(), c.backup ? 1u : 0u);
    if (c.backup) {
      // The backup is labelled with the version being replaced, not the new one, and holds the
      // edited bytes.
      EXPECT_EQ(kept[0].version, "1.0.0");
      EXPECT_EQ(read_file(kept[0].path).value(), installed + "\n");
    }
  }
}

TEST_F(InstallTest, AnUnreadableInstalledFileStopsTheInstall) {
  ASSERT_TRUE(install_store_flow(state(), "gmail-cleaner", "1.0.0", false));
  std::filesystem::remove(flow_file("gmail-cleaner"));
  // A directory under the flow's name exists but cannot be read as a file. As its content cannot
  // be backed up, the install stops even with overwrite, and the manifest stays at 1.0.0.
  std::filesystem::create_directory(flow_file("gmail-cleaner"));
  auto result = install_store_flow(state(), "gmail-cleaner", "1.1.0", true);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Không đọc được file flow để sao lưu: ")) << result.error();
  EXPECT_EQ(read_install_manifest(state().store_manifest_path)["gmail-cleaner"].version, "1.0.0");
}

TEST_F(InstallTest, WorkerRefusalsAndSessionAndSlugChecks) {
  // The worker's refusal text is passed on with its surrounding blanks and newline trimmed.
  worker_override("POST /runner/flows/gmail-cleaner", {{"status", 422}, {"body", "  flow bị hỏng \n"}});
  auto rejected = install_store_flow(state(), "gmail-cleaner", std::nullopt, false);
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error(), "Worker từ chối lưu flow: flow bị hỏng");

  worker_override("POST /runner/flows/gmail-cleaner", {{"status", 200}, {"body", "not json"}, {"times", 1}});
  // A 2xx whose body is not JSON goes on; this canned reply saved nothing, so the read-back fails.
  auto unread = install_store_flow(state(), "gmail-cleaner", std::nullopt, false);
  ASSERT_FALSE(unread);
  EXPECT_TRUE(unread.error().starts_with("Đọc lại file flow sau khi cài thất bại: ")) << unread.error();

  // The same bad slug is tried twice. With a readable session it gives the slug error; once the
  // secret store fails, that error wins, which shows that the session is checked before the slug.
  EXPECT_EQ(install_store_flow(state(), "a/b", std::nullopt, false).error(), "slug không hợp lệ.");
  secrets.fail_open("locked");
  EXPECT_EQ(install_store_flow(state(), "a/b", std::nullopt, false).error(),
            "Không truy cập được kho lưu trữ hệ thống: locked");
}

TEST_F(InstallTest, WithoutASessionNothingIsAsked) {
  // Replaces the fixture's signed-in secrets for this test. Even the invalid "../x" then answers
  // "Chưa đăng nhập.", again because the session check comes first.
  testing::MemorySecrets signed_out;
  EXPECT_EQ(install_store_flow(state(), "../x", std::nullopt, false).error(), "Chưa đăng nhập.");
  EXPECT_EQ(store_preview_update(state(), "chatgpt-ask", "0.2.0").error(), "Chưa đăng nhập.");
  EXPECT_EQ(server.requests_to("/api/store/flows/chatgpt-ask/download").size(), 0u);
}

TEST_F(InstallTest, APreviewAnswersTheWorkersFindingsOrWhyItCouldNotCheck) {
  auto findings = store_preview_update(state(), "chatgpt-ask", "0.2.0");
  ASSERT_TRUE(findings) << findings.error();
  ASSERT_EQ(findings->size(), 1u);
  EXPECT_EQ((*findings)[0].code, "SEC_SCRIPT");
  EXPECT_EQ((*findings)[0].node_id, "read");
  // An empty list is a successful answer meaning that the worker found nothing; a check that could
  // not be done is an error instead, as with the HTML reply below.
  auto clean = store_preview_update(state(), "chatgpt-ask", "0.1.0");
  ASSERT_TRUE(clean);
  EXPECT_TRUE(clean->empty());
  // A preview downloads and validates but must not save the flow.
  EXPECT_FALSE(std::filesystem::exists(flow_file("chatgpt-ask")));

  EXPECT_EQ(store_preview_update(state(), "chatgpt-ask", "7.0").error(), "Không tìm thấy flow trên kho.");
  EXPECT_EQ(store_preview_update(state(), "../admin", "1").error(), "slug không hợp lệ.");
  worker_override("POST /runner/validate", {{"status", 500}, {"body", "<html>"}});
  auto broken = store_preview_update(state(), "chatgpt-ask", "0.2.0");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("Không đọc được kết quả kiểm tra flow của worker: ")) << broken.error();
}

TEST(InstallRules, ActiveRunsAreRunningOrQueuedRunsOfTheSlug) {
  // Elements that are not objects are skipped. Both fields must match exactly, so "demo2",
  // "Running" and the numeric flow_id 5 do not count.
  const auto runs = nlohmann::json::parse(R"([1, "x", {"flow_id": "demo", "status": "done"},
      {"flow_id": "demo2", "status": "running"}, {"flow_id": "demo", "status": "Running"},
      {"flow_id": 5, "status": "running"}])");
  EXPECT_FALSE(has_active_run_for_flow(runs, "demo"));
  EXPECT_TRUE(has_active_run_for_flow(nlohmann::json::parse(R"([{"flow_id": "demo", "status": "queued"}])"), "demo"));
  EXPECT_FALSE(has_active_run_for_flow(nlohmann::json::array(), "demo"));
  EXPECT_EQ(store_download_path("demo", std::nullopt), "/api/store/flows/demo/download");
  // Encoding works on UTF-8 bytes: the space becomes %20, β its two bytes %CE%B2, and the plus
  // %2B, since a bare plus can be read as a space in a query.
  EXPECT_EQ(store_download_path("demo", "1.0 β+"), "/api/store/flows/demo/download?version=1.0%20%CE%B2%2B");
}

}  // namespace
}  // namespace corvane
