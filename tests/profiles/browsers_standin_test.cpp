// The profile commands through their table rows against the stand-in worker launched by the real guard.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/command_table.hpp"
#include "flows/standin_worker_state.hpp"
#include "runtime/fake_app.hpp"
#include "state/worker_state.hpp"
#include "support/kept_until_exit.hpp"
#include "worker/worker_client.hpp"

namespace corvane {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// The suite shares one worker and its state, while each test gets its own app. Profiles and
// journal entries therefore carry over from test to test, but the lines recorded by the app do
// not.
class BrowsersStandin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    worker_ = new flows::testing::StandinWorkerState();
    **worker_->state().profiles_base_dir.lock("test") = worker_->state().app_data_dir / "profiles";
  }
  static void TearDownTestSuite() { delete worker_; }

  // Hands the shared worker state to this test's app, so the commands act on the same state that
  // journal() and clear_journal() use to find the worker.
  BrowsersStandin() { app_->states().manage(worker_->shared()); }

  // Looks up the row and runs its handler directly; the row's mode plays no part. An unknown name
  // becomes an error answer, so a missing row shows up as a failed expectation and not as a crash.
  CommandAnswer call(const std::string& name, const Json& args = Json::object()) {
    const auto* row = command_table().find(name);
    if (row == nullptr) return fail("no row " + name);
    return row->handler(*app_, CommandCall{.name = name, .args = args, .bytes_payload = false});
  }
  // Uses EXPECT because the fatal ASSERT macros can't be used in a function that returns a value.
  // After a failure the caller gets a null Json and carries on.
  Json value(const std::string& name, const Json& args = Json::object()) {
    auto answer = call(name, args);
    EXPECT_TRUE(answer) << name << ": " << answer.error();
    return answer ? Json::parse(*answer) : Json();
  }

  // "METHOD path" of every journalled request since the last clear, without the health checks.
  static std::vector<std::string> journal() {
    auto client = build_worker_client(worker_->state());
    auto reply = client.get(worker_base_url(worker_->state()) + "/__journal");
    std::vector<std::string> calls;
    // Problems are returned as an entry in angle brackets, so a comparison with the expected calls
    // fails and shows the reason.
    if (!reply) return {"<" + reply.error() + ">"};
    if (reply->status != 200) return {"<" + std::to_string(reply->status) + " " + reply->body + ">"};
    const auto parsed = Json::parse(reply->body);
    for (const auto& entry : parsed["entries"]) {
      if (entry["path"] == "/worker-status") continue;
      calls.push_back(entry["method"].get<std::string>() + " " + entry["path"].get<std::string>());
    }
    return calls;
  }
  // The journal keeps growing across the tests that share the worker, so a test clears it just
  // before the action whose requests it wants to compare.
  static void clear_journal() {
    auto client = build_worker_client(worker_->state());
    platform::HttpRequest request;
    request.method = "DELETE";
    request.url = worker_base_url(worker_->state()) + "/__journal";
    (void)client.send(request);
  }

  // Looks through all lines on each pass, so a line that arrived before the call counts as well.
  // Gives up after 30 seconds and returns false, which the callers turn into a failed assertion.
  bool wait_for_line(const std::string& part) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& line : app_->lines()) {
        if (line.find(part) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Holds the notices of the current test in the order they were emitted, so size() counts them
  // and back() is the latest.
  std::vector<Json> queue_snapshots() {
    std::vector<Json> snapshots;
    const std::string prefix = "emit queue-state-changed ";
    for (const auto& line : app_->lines()) {
      if (line.starts_with(prefix)) snapshots.push_back(Json::parse(line.substr(prefix.size())));
    }
    return snapshots;
  }

  static inline flows::testing::StandinWorkerState* worker_ = nullptr;
  // The shell outlives the forwarding tasks that emit through it.
  corvane::testing::FakeApp* app_ = &corvane::testing::keep_until_exit(std::make_unique<corvane::testing::FakeApp>());
};

// Fixes the mode of each profile command: those that work with a browser run as tasks, the
// settings and lists run on main. The calls at the end check argument errors for a missing key, a
// wrong type and null.
TEST_F(BrowsersStandin, EveryProfileCommandHasItsRowAndMode) {
  for (const char* name : {"list_profiles",         "create_profile",        "update_profile",
                           "delete_profile",        "open_profile",          "set_profile_headless_override",
                           "get_active_profile_id", "set_active_profile",    "get_api_profile_id",
                           "set_api_profile_id",    "get_profile_settings",  "set_profile_dir",
                           "get_profiles_base_dir", "set_profiles_base_dir", "get_headless_mode",
                           "set_headless_mode",     "list_proxies",          "create_proxy",
                           "update_proxy",          "delete_proxy"}) {
    // Has to be fatal, because the next line dereferences the row.
    ASSERT_NE(command_table().find(name), nullptr) << name;
    EXPECT_EQ(command_table().find(name)->mode, CommandMode::main) << name;
  }
  for (const char* name : {"open_profile_browser", "close_profile_browser", "check_remote_profile_browser",
                           "open_remote_profile_browser", "list_open_browsers"}) {
    ASSERT_NE(command_table().find(name), nullptr) << name;
    EXPECT_EQ(command_table().find(name)->mode, CommandMode::task) << name;
  }
  EXPECT_EQ(call("create_proxy", Json{{"name", "n"}, {"server", "s"}}).error(),
            "invalid args `protocol` for command `create_proxy`: command create_proxy missing required key protocol");
  EXPECT_EQ(call("open_profile_browser", Json{{"id", "x"}, {"dedicated", "yes"}}).error(),
            "invalid args `dedicated` for command `open_profile_browser`: invalid type: string \"yes\", expected a "
            "boolean");
  // rfind with position 0 matches at the start alone, so this compares the beginning of the
  // message.
  EXPECT_EQ(call("set_headless_mode", Json{{"headless", nullptr}}).error().rfind("invalid args `headless`", 0), 0u);
}

// Goes through one profile's life in the pool: held by a hidden run, freed, reopened visibly and
// closed. The order matters, since the reopen depends on the hidden browser that the run leaves
// behind.
TEST_F(BrowsersStandin, BusyProfileRefusesThenOpensThroughThePoolAndCloses) {
  auto profile = value("create_profile", Json{{"name", "Busy one"}, {"browserType", "cloak"}});
  const std::string id = profile["id"];
  // Makes the run below start the browser hidden, which is what leads the later open into the
  // close and reopen path.
  value("set_profile_headless_override", Json{{"id", id}, {"headlessOverride", true}});

  // A hidden run holds the profile's browser.
  const std::string run_id = "run_1_hold01";
  // The single node waits for a person, so the run stays active and keeps the browser busy until
  // it is stopped.
  Json flow = {{"id", "hold"}, {"nodes", {{{"id", "pause"}, {"type", "human_pause"}}}}};
  ASSERT_TRUE(
      call("run_workflow_json", Json{{"flowJson", flow}, {"runId", run_id}, {"profileId", id}, {"keepTab", true}}));
  // The run goes on in the background. Without this wait the open could come before the run holds
  // the browser and would then not be refused.
  ASSERT_TRUE(wait_for_line("\"human_pause\""));
  EXPECT_EQ(call("open_profile_browser", Json{{"id", id}}).error(),
            "Browser của profile này đang chạy ẩn và có 1 flow đang chạy trên đó. Dừng các flow đó rồi bấm Mở lại "
            "(đóng browser giữa chừng sẽ làm hỏng chúng).");
  // A refused open changes nothing, so no notice may have been sent.
  EXPECT_TRUE(queue_snapshots().empty());

  ASSERT_TRUE(call("stop_workflow_run", Json{{"runId", run_id}}));
  // Waits for the run to end, since an open sent earlier could still find it on the browser and be
  // refused as busy.
  ASSERT_TRUE(wait_for_line("flow_stream_end"));
  clear_journal();
  auto opened = value("open_profile_browser", Json{{"id", id}, {"url", nullptr}});
  EXPECT_EQ(opened["sessionId"], id);
  EXPECT_TRUE(opened["tabId"].get<std::string>().starts_with("tab-")) << opened;
  // The first open finds the browser hidden, the close removes it, and the second open brings it
  // up visibly.
  EXPECT_EQ(journal(), (std::vector<std::string>{"POST /runner/agent/open-page", "POST /runner/agent/close-browser",
                                                 "POST /runner/agent/open-page"}));
  auto snapshots = queue_snapshots();
  // Exactly one, although open-page was called twice: the notice belongs to the command, not to
  // each request.
  ASSERT_EQ(snapshots.size(), 1u);
  // Json({id}) with a single string builds the array [id].
  EXPECT_EQ(snapshots[0]["openBrowserProfileIds"], Json({id}));

  bool listed = false;
  for (const auto& browser : value("list_open_browsers")) {
    // True needs both: the profile is in the list, and its browser is no longer headless.
    if (browser["profileId"] == id) listed = !browser["headless"].get<bool>();
  }
  EXPECT_TRUE(listed);

  clear_journal();
  EXPECT_EQ(value("close_profile_browser", Json{{"sessionId", id}}), true);
  // The pool closed the browser itself, so the remote fallback must not appear.
  EXPECT_EQ(journal(), std::vector<std::string>{"POST /runner/agent/close-browser"});
  EXPECT_EQ(queue_snapshots().back()["openBrowserProfileIds"], Json::array());
}

// Takes a remote profile through check, open, close, a repeated close and the loss of its URL. The
// proxy has to be created first, because the profile refers to it by id.
TEST_F(BrowsersStandin, RemoteProfileChecksOpensAndClosesThroughTheFallback) {
  auto proxy = value(
      "create_proxy",
      Json{
          {"name", "P"}, {"server", "10.0.0.9:1080"}, {"username", "u"}, {"password", "p@ss"}, {"protocol", "socks5"}});
  auto profile = value("create_profile", Json{{"name", "Remote"},
                                              {"browserType", "gologin"},
                                              {"remoteApiUrl", "ws://127.0.0.1:1/devtools"},
                                              {"proxyId", proxy["id"]}});
  const std::string id = profile["id"];

  auto checked = value("check_remote_profile_browser", Json{{"id", id}});
  EXPECT_EQ(checked["ok"], true);
  EXPECT_EQ(checked["title"], "Stand-in remote");

  clear_journal();
  EXPECT_EQ(value("open_remote_profile_browser", Json{{"id", id}}), id);
  // A remote type goes straight to its own endpoint, without an open-page request to the pool.
  EXPECT_EQ(journal(), std::vector<std::string>{"POST /open-remote-browser"});
  EXPECT_EQ(queue_snapshots().back()["openBrowserProfileIds"], Json({id}));

  clear_journal();
  EXPECT_EQ(value("close_profile_browser", Json{{"sessionId", id}}), true);
  // The pool is asked first and doesn't hold this browser, so the close is finished by the remote
  // endpoint.
  EXPECT_EQ(journal(), (std::vector<std::string>{"POST /runner/agent/close-browser", "POST /close-remote-browser"}));
  EXPECT_EQ(queue_snapshots().back()["openBrowserProfileIds"], Json::array());
  // Closed already: both closes answer no, and the window still hears of it.
  const auto before = queue_snapshots().size();
  EXPECT_EQ(value("close_profile_browser", Json{{"sessionId", id}}), false);
  EXPECT_EQ(queue_snapshots().size(), before + 1);

  // An empty text clears the setting, which is then reported as null.
  EXPECT_EQ(value("update_profile", Json{{"id", id}, {"remoteApiUrl", ""}})["remoteApiUrl"], nullptr);
  // The command still contacts the worker with an empty endpoint, and the worker's own error text
  // is what comes back.
  EXPECT_EQ(call("open_remote_profile_browser", Json{{"id", id}}).error(), "Missing ws_endpoint");
}

}  // namespace
}  // namespace corvane
