/*
 * Sends real HTTP requests for profiles, browser sessions, queue tasks and workflows, and checks
 * the answer, the state in memory and the events sent to the window. The browser worker is
 * replaced by scripted replies held in the fixture: a test fills them, makes a call and then reads
 * which paths were posted. The recorder and the script are shared by all the cases of a table, so
 * each loop resets what it compares. All of it has to be wired up before the server starts. Events
 * generally follow a successful change; refusals and failed saves send none.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "files_fixture.hpp"
#include "profiles/browser_worker.hpp"

namespace corvane {
namespace {

using nlohmann::json;
using testing::RecordingEmitter;
using testing::RestFixture;

// Carries its own line ending because it is passed on as a ready header line.
constexpr const char* kJson = "Content-Type: application/json\r\n";

// Tests compare whole bodies with this, so a further key beside "error" would fail them.
json error_of(const std::string& text) { return json{{"error", text}}; }

class StateRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    // Moves the profile folders under the fixture's own root. The lock taken here is a temporary
    // and is released at the end of the statement, before the server starts.
    fixture.worker().profiles_base_dir.lock("").value()->assign((fixture.root() / "profiles").string());
    fixture.api().window_events = &events;
    // A route that asks for a worker gets a new object, but its functions all work on this
    // fixture's members, so the script and the counters carry over from one request to the next.
    fixture.api().browser_worker = [this](WorkerState&) { return scripted_worker(); };
    fixture.start();
  }
  // Bodies that are not JSON, such as the plain text of a 422, come back as a JSON string instead
  // of throwing. The content type is sent only with a body.
  json call(const std::string& method, const std::string& target, const std::string& body = "", int* status = nullptr) {
    auto reply = fixture.send(method, target, body.empty() ? "" : kJson, body);
    if (status) *status = reply.status;
    auto parsed = json::parse(reply.body, nullptr, false);
    return parsed.is_discarded() ? json(reply.body) : parsed;
  }
  std::string workflow_id() {
    int status = 0;
    auto saved = call("POST", "/api/v1/workflows", R"({"name":"Shop run","workflowId":"browser_automation"})", &status);
    // ASSERT cannot be used in a function that returns a value, so a failed save is only recorded
    // here and the test goes on.
    EXPECT_EQ(status, 200) << saved.dump();
    return saved["id"];
  }
  // Sets a task's status directly in the queue.
  void set_status(const std::string& id, const std::string& status) {
    // The guard is held for the whole loop, so a request cannot change the list halfway through.
    // Going round the routes, this sends no event and saves nothing, and an unknown id changes
    // nothing.
    auto tasks = fixture.worker().queue_tasks.lock("").value();
    for (auto& task : *tasks) {
      if (task.id == id) task.status = status;
    }
  }
  // The parent folder does not exist, so saves from here on fail. State that a test needs has to
  // be created before this call.
  void break_settings_file() { fixture.worker().settings_path = fixture.root() / "no-such-folder" / "settings.json"; }

  // The worker the browser routes see: replies scripted per path, calls recorded.
  BrowserWorker scripted_worker() {
    BrowserWorker worker;
    // Counts the call before deciding its outcome, so failed checks count too. An empty
    // guard_error means that the worker is healthy.
    worker.ensure_healthy = [this]() -> Status {
      ++health_checks;
      return guard_error.empty() ? Status{} : fail(guard_error);
    };
    worker.base_url = [] { return std::string("http://worker"); };
    worker.post_json = [this](const std::string& url, const std::string&) -> Result<BrowserWorkerReply> {
      std::string path = url.substr(std::string("http://worker").size());
      // Recorded before the reply is chosen, so refused calls appear in posts as well.
      posts.push_back(path);
      // A path without a script gets an empty list here and then counts as a refused connection,
      // so a test scripts only the paths that should answer.
      auto& queue = replies[path];
      if (queue.empty()) return fail("connection refused");
      auto reply = queue.front();
      // The last reply is never removed and repeats: with two scripted, the first call gets the
      // first, and the second and all later calls get the second.
      if (queue.size() > 1) queue.erase(queue.begin());
      // Status 0 stands for a worker that cannot be reached, which lets a refusal be placed
      // between other replies.
      if (reply.status == 0) return fail("connection refused");
      return reply;
    };
    worker.get = [](const std::string&) -> Result<BrowserWorkerReply> { return fail("not scripted"); };
    return worker;
  }

  RestFixture fixture;
  RecordingEmitter events;
  std::map<std::string, std::vector<BrowserWorkerReply>> replies;
  std::vector<std::string> posts;
  std::string guard_error;
  int health_checks = 0;
};

TEST_F(StateRoutes, ProfileCreateAndUpdate) {
  int status = 0;
  auto created = call("POST", "/api/v1/profiles", R"({"name":"  Shop A  ","proxy":""})", &status);
  ASSERT_EQ(status, 200) << created.dump();
  EXPECT_EQ(created["name"], "Shop A");
  // An empty proxy is kept as an empty string, while the null sent for the second profile below
  // stays null. The two are not merged.
  EXPECT_EQ(created["proxy"], "");
  EXPECT_EQ(created["browserType"], "adspower");
  EXPECT_EQ(created["createdAt"], created["updatedAt"]);
  // The id is built from the creation time: a createdAt of 1700000000000 gives "p1700000000000".
  EXPECT_EQ(created["id"], "p" + std::to_string(created["createdAt"].get<std::uint64_t>()));
  for (const char* key : {"headlessOverride", "proxyId", "remoteProfileId", "remoteApiUrl"}) {
    EXPECT_TRUE(created[key].is_null()) << key;
  }
  const std::string id = created["id"];

  struct Case {
    const char* method;
    std::string target;
    std::string body;
    int status;
    std::string answer;  // prefix of the body
  };
  // Keys are case-sensitive, so "Name" counts as missing. A body may also be an array with the
  // fields by position, but it needs both of them. screenWidth takes neither a negative number nor
  // a fraction, and the message gives the path to the bad value. The 422 bodies are plain text,
  // while the others are JSON.
  const Case cases[] = {
      {"POST", "/api/v1/profiles", R"({"name":"   "})", 400, R"({"error":"Profile name cannot be empty"})"},
      {"POST", "/api/v1/profiles", R"({"Name":"x"})", 422,
       "Failed to deserialize the JSON body into the target type: missing field `name`"},
      {"POST", "/api/v1/profiles", R"(["x"])", 422,
       "Failed to deserialize the JSON body into the target type: invalid length 1, expected struct "
       "RestCreateProfileRequest with 2 elements"},
      {"PUT", "/api/v1/profiles/nope", "{}", 404, R"({"error":"Profile not found: nope"})"},
      {"PUT", "/api/v1/profiles/" + id, R"({"fingerprint":{"screenWidth":-1}})", 422,
       "Failed to deserialize the JSON body into the target type: fingerprint.screenWidth: "},
      {"PUT", "/api/v1/profiles/" + id, R"({"fingerprint":{"screenWidth":1.5}})", 422,
       "Failed to deserialize the JSON body into the target type: fingerprint.screenWidth: "},
  };
  for (const Case& c : cases) {
    // Uses send() and not call(), because the answers are compared as raw text by their prefix.
    auto reply = fixture.send(c.method, c.target, kJson, c.body);
    EXPECT_EQ(reply.status, c.status) << c.body << " -> " << reply.body;
    EXPECT_TRUE(reply.body.starts_with(c.answer)) << c.body << " -> " << reply.body;
  }

  // The array form again, now complete: the name first, then the proxy.
  auto second = call("POST", "/api/v1/profiles", R"(["B", null])", &status);
  EXPECT_EQ(status, 200);
  EXPECT_TRUE(second["proxy"].is_null());

  // A blank name is ignored and the stored one stays, but the fingerprint gets no such care: a
  // latitude of 500 and an empty os are stored as sent.
  auto updated = call("PUT", "/api/v1/profiles/" + id, R"({"name":"  ","fingerprint":{"latitude":500,"os":""}})");
  EXPECT_EQ(updated["name"], "Shop A");
  // An update leaves updatedAt alone, so it cannot be used to detect a change made through this
  // route.
  EXPECT_EQ(updated["updatedAt"], created["updatedAt"]);
  EXPECT_EQ(updated["fingerprint"]["latitude"], 500.0);
  EXPECT_EQ(updated["fingerprint"]["os"], "");
  // The values not sent keep the stored (seeded) ones.
  EXPECT_EQ(updated["fingerprint"]["timezone"], created["fingerprint"]["timezone"]);
  // Profile changes send the window nothing, unlike the queue and browser routes.
  EXPECT_TRUE(events.names().empty());
}

TEST_F(StateRoutes, FingerprintOfAProfileWithoutOneStartsFromTheBase) {
  auto created = call("POST", "/api/v1/profiles", R"({"name":"Bare"})");
  // Removes the fingerprint that creation filled in, which no request here does. Even an empty
  // object in the update then has to give a complete fingerprint.
  fixture.worker().profiles.lock("").value()->front().fingerprint.reset();
  auto updated = call("PUT", "/api/v1/profiles/" + created["id"].get<std::string>(), R"({"fingerprint":{}})");
  EXPECT_EQ(updated["fingerprint"], json::parse(R"({"os":"windows","timezone":"America/Los_Angeles",
      "screenWidth":1600,"screenHeight":900,"latitude":34.0522,"longitude":-118.2437,"locale":"en-US"})"));
}

// Only the first call finds a session, yet both succeed and both send the event. The "removed"
// field is what tells them apart. No profile p1 was created, so the route goes by the session
// table alone.
TEST_F(StateRoutes, ForceReleaseAlwaysTellsTheWindow) {
  fixture.worker().browser_sessions.lock("").value()->emplace("p1", "p1");
  EXPECT_EQ(call("POST", "/api/v1/profiles/p1/force-release"), json::parse(R"({"ok":true,"removed":true})"));
  EXPECT_EQ(call("POST", "/api/v1/profiles/p1/force-release"), json::parse(R"({"ok":true,"removed":false})"));
  EXPECT_EQ(events.names(), (std::vector<std::string>{"queue-state-changed", "queue-state-changed"}));
}

TEST_F(StateRoutes, OpenBrowserReplies) {
  auto profile = call("POST", "/api/v1/profiles", R"({"name":"Open"})");
  const std::string id = profile["id"];
  const std::string open = "/runner/agent/open-page", close = "/runner/agent/close-browser";
  // The 2 in this text is the length of the runs list in the worker's busy reply, [1,2], so the
  // text and that case have to change together.
  const std::string busy_text =
      "Browser của profile này đang chạy ẩn và có 2 flow đang chạy trên đó. Dừng các flow đó rồi bấm Mở lại (đóng "
      "browser giữa chừng sẽ làm hỏng chúng).";
  struct Case {
    const char* name;
    std::string profile;
    std::string guard_error;
    std::map<std::string, std::vector<BrowserWorkerReply>> replies;
    int status;
    json answer;
    std::vector<std::string> posts;
  };
  // A warning counts only inside "pool"; it means that the browser is running hidden, so the route
  // closes it and opens it again. A busy close stops there with 500, but one that answers
  // something unreadable does not prevent the second open. "Not Found" in the worker's text turns
  // the failure into 404. An unknown profile and a failed health check post nothing.
  const std::vector<Case> cases{
      {"plain open",
       id,
       "",
       {{open, {{200, R"({"tab_id":"t1"})"}}}},
       200,
       json{{"ok", true}, {"sessionId", id}},
       {open}},
      {"warning at the top level only",
       id,
       "",
       {{open, {{200, R"({"warning":"x","pool":{}})"}}}},
       200,
       json{{"ok", true}, {"sessionId", id}},
       {open}},
      {"reply not an object", id, "", {{open, {{200, "null"}}}}, 200, json{{"ok", true}, {"sessionId", id}}, {open}},
      {"hidden and busy",
       id,
       "",
       {{open, {{200, R"({"pool":{"warning":1}})"}}}, {close, {{409, R"({"status":"busy","runs":[1,2]})"}}}},
       500,
       error_of(busy_text),
       {open, close}},
      {"hidden, close answers non-JSON, opened again",
       id,
       "",
       {{open, {{200, R"({"pool":{"warning":1}})"}, {200, R"({"tab_id":"t2"})"}}}, {close, {{500, "<html>"}}}},
       200,
       json{{"ok", true}, {"sessionId", id}},
       {open, close, open}},
      {"worker says Not Found",
       id,
       "",
       {{open, {{500, "Profile Not Found"}}}},
       404,
       error_of("Không mở được browser: Profile Not Found"),
       {open}},
      {"unknown profile", "nope", "", {}, 404, error_of("Profile not found: nope"), {}},
      {"guard fails",
       id,
       "Worker did not become healthy in time (30s timeout).",
       {},
       500,
       error_of("Worker did not become healthy in time (30s timeout)."),
       {}},
  };
  for (const Case& c : cases) {
    // The script is replaced whole, so replies left over from the case before cannot answer this
    // one.
    replies = c.replies;
    posts.clear();
    events.clear();
    guard_error = c.guard_error;
    health_checks = 0;
    fixture.worker().browser_sessions.lock("").value()->clear();
    int status = 0;
    auto answer = call("POST", "/api/v1/profiles/" + c.profile + "/open-browser", "", &status);
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(answer, c.answer) << c.name;
    EXPECT_EQ(posts, c.posts) << c.name;
    // One check per request, even for an unknown profile, so it comes before the profile is looked
    // up. The second open after a close does not repeat it.
    EXPECT_EQ(health_checks, 1) << c.name;
    // The session entry and the event come together with success; a failed open leaves neither
    // behind.
    bool opened = c.status == 200;
    EXPECT_EQ(events.names().size(), opened ? 1u : 0u) << c.name;
    EXPECT_EQ(fixture.worker().browser_sessions.lock("").value()->count(id), opened ? 1u : 0u) << c.name;
  }
  // The last case left a guard error set, and the open below would fail on it.
  guard_error.clear();
  replies = {{open, {{200, "{}"}}}};
  call("POST", "/api/v1/profiles/" + id + "/open-browser");
  auto snapshot = call("GET", "/api/v1/queue/snapshot");
  // The snapshot takes its list of open browsers from the sessions, so it names the profile
  // without any queue task.
  EXPECT_EQ(snapshot["openBrowserProfileIds"], json::array({id}));
}

TEST_F(StateRoutes, CloseBrowserReplies) {
  const std::string pooled = "/runner/agent/close-browser", remote = "/close-remote-browser";
  struct Case {
    const char* name;
    std::map<std::string, std::vector<BrowserWorkerReply>> replies;
    int status;
    json answer;
    bool session_left;
  };
  // The pooled browser is tried first and the remote one only when that fails. If neither closes,
  // the answer is 200 with ok false and the session stays, also when the remote call is refused.
  // When the pooled call itself gets no connection, that is a 500. A busy reply without a runs
  // list counts as 0 flows.
  const std::vector<Case> cases{
      {"pooled closes", {{pooled, {{200, R"({"ok":true})"}}}}, 200, json{{"ok", true}}, false},
      {"remote closes", {{pooled, {{500, ""}}}, {remote, {{200, R"({"ok":true})"}}}}, 200, json{{"ok", true}}, false},
      {"neither closes", {{pooled, {{500, ""}}}, {remote, {{200, R"({"ok":false})"}}}}, 200, json{{"ok", false}}, true},
      {"remote unreachable", {{pooled, {{404, ""}}}}, 200, json{{"ok", false}}, true},
      {"busy",
       {{pooled, {{200, R"({"status":"busy"})"}}}},
       500,
       error_of("Không đóng: còn 0 flow đang chạy trên browser này. Dừng chúng trước."),
       true},
      {"worker down", {}, 500, error_of("Failed to close profile browser: connection refused"), true},
  };
  for (const Case& c : cases) {
    replies = c.replies;
    events.clear();
    // insert_or_assign rather than emplace, because some cases leave the session in place for the
    // next one.
    fixture.worker().browser_sessions.lock("").value()->insert_or_assign("p9", "p9");
    int status = 0;
    auto answer = call("POST", "/api/v1/profiles/p9/close-browser", "", &status);
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(answer, c.answer) << c.name;
    EXPECT_EQ(fixture.worker().browser_sessions.lock("").value()->count("p9"), c.session_left ? 1u : 0u) << c.name;
    // The event follows the 200 status and not the "ok" field: a close that reached the worker but
    // closed nothing still tells the window.
    EXPECT_EQ(events.names().size(), c.status == 200 ? 1u : 0u) << c.name;
  }
  EXPECT_EQ(health_checks, 0) << "close never asks for the worker";
}

TEST_F(StateRoutes, QueueTaskRoutesAndTheirEvents) {
  const std::string workflow = workflow_id();
  // The extra text goes in just before the closing brace, so it has to begin with a comma. The
  // \r\n is a JSON escape inside a raw string and reaches the server as a real line break.
  auto body = [&](const std::string& extra = "") {
    return R"({"workflowId":")" + workflow + R"(","inputText":"a\r\nb")" + extra + "}";
  };
  struct Case {
    const char* method;
    std::string target;
    std::string body;
    int status;
    std::string error;  // empty: success
  };
  // A blank workflow id is 500 but an unknown one is 404, and a folder with ".." is 400. A client
  // that tells them apart by status depends on these exact numbers.
  const Case refusals[] = {
      {"POST", "/api/v1/queue/tasks", R"({"workflowId":"  ","inputText":"x"})", 500, "Workflow is required."},
      {"POST", "/api/v1/queue/tasks", R"({"workflowId":"nope","inputText":"x"})", 404, "Workflow not found: nope"},
      {"POST", "/api/v1/queue/tasks", body(R"(,"saveDir":"a/../b")"), 400,
       "Path must not contain '..' (directory traversal not allowed)"},
      {"POST", "/api/v1/queue/tasks", body(R"(,"profileId":"ghost")"), 404, "Profile not found: ghost"},
      {"GET", "/api/v1/queue/tasks/nope", "", 404, "Queue task not found: nope"},
      {"PUT", "/api/v1/queue/tasks/nope", body(), 404, "Queue task not found: nope"},
      {"POST", "/api/v1/queue/tasks/nope/reorder", R"({"newIndex":0})", 404, "Queue task not found: nope"},
      {"POST", "/api/v1/queue/tasks/nope/stop", "", 404, "Queue task not found: nope"},
      {"POST", "/api/v1/queue/tasks/nope/retry", "", 404, "Queue task not found: nope"},
  };
  for (const Case& c : refusals) {
    int status = 0;
    auto answer = call(c.method, c.target, c.body, &status);
    EXPECT_EQ(status, c.status) << c.target << " " << c.body;
    EXPECT_EQ(answer, error_of(c.error)) << c.target;
  }
  EXPECT_TRUE(events.names().empty()) << "refusals tell the window nothing";
  EXPECT_EQ(call("GET", "/api/v1/queue/snapshot"),
            json::parse(R"({"items":[],"runningTaskId":null,"openBrowserProfileIds":[]})"));

  auto first = call("POST", "/api/v1/queue/tasks", body());
  auto second = call("POST", "/api/v1/queue/tasks", body());
  // Windows line breaks are turned into plain ones when the task is stored.
  EXPECT_EQ(first["inputText"], "a\nb");
  EXPECT_EQ(first["status"], "queued");
  // Two equal bodies make two tasks; nothing is merged.
  EXPECT_NE(first["id"], second["id"]);
  EXPECT_EQ(events.names(), (std::vector<std::string>{"queue-state-changed", "queue-state-changed"}));
  const std::string a = first["id"], b = second["id"];

  auto moved = call("POST", "/api/v1/queue/tasks/" + b + "/reorder", R"({"newIndex":0})");
  EXPECT_EQ(moved[0]["id"], b);
  // An index beyond the end is clamped: with two tasks, 99 puts this one at index 1. A negative,
  // fractional or missing index is refused with 422 instead.
  moved = call("POST", "/api/v1/queue/tasks/" + b + "/reorder", R"({"newIndex":99})");
  EXPECT_EQ(moved[1]["id"], b);
  for (const char* bad : {R"({"newIndex":-1})", R"({"newIndex":1.5})", "{}"}) {
    EXPECT_EQ(fixture.send("POST", "/api/v1/queue/tasks/" + b + "/reorder", kJson, bad).status, 422) << bad;
  }

  // Set by hand so that the refusals to edit and delete can be tested without running anything.
  // The snapshot derives runningTaskId from the same status.
  set_status(a, "running");
  int status = 0;
  EXPECT_EQ(call("PUT", "/api/v1/queue/tasks/" + a, body(), &status), error_of("Cannot edit a running task."));
  EXPECT_EQ(status, 500);
  EXPECT_EQ(call("DELETE", "/api/v1/queue/tasks/" + a, "", &status),
            error_of("Cannot delete a running task. Stop it first."));
  EXPECT_EQ(call("GET", "/api/v1/queue/snapshot")["runningTaskId"], a);

  events.clear();
  // The %20 decodes to a trailing space and the id is not trimmed, so nothing is found. The answer
  // is still 200 with ok false, and the window is told even so, which is why two events are
  // expected below.
  EXPECT_EQ(call("DELETE", "/api/v1/queue/tasks/" + a + "%20"), json::parse(R"({"ok":false})"));
  EXPECT_EQ(call("DELETE", "/api/v1/queue/tasks/" + b), json::parse(R"({"ok":true})"));
  EXPECT_EQ(events.names(), (std::vector<std::string>{"queue-state-changed", "queue-state-changed"}));
  EXPECT_EQ(call("GET", "/api/v1/queue/tasks").size(), 1u);
  EXPECT_EQ(call("GET", "/api/v1/queue/tasks")[0]["logs"][0]["detail"], "Task added to queue.");
}

TEST_F(StateRoutes, StopAndRetryStateTable) {
  const std::string workflow = workflow_id();
  const std::string body = R"({"workflowId":")" + workflow + R"(","inputText":"x"})";
  struct Case {
    const char* before;
    const char* route;  // "stop", "retry" or "retry-failed"
    int status;
    const char* after;  // the answered task's status
    const char* error;  // the answered task's error, or the refusal
    const char* title;  // the notice's title; empty: no notice
  };
  // Stopping a completed task is accepted and sends a notice but changes nothing. Stopping a
  // running one marks it stopped at once. Only "error" and "stopped" tasks can be retried, and
  // both retry routes refuse the rest with the same text and differ in the title of their notice.
  const Case cases[] = {
      {"queued", "stop", 200, "stopped", "Task stopped before execution.", "Queue task stop requested"},
      {"pending", "stop", 200, "stopped", "Task stopped before execution.", "Queue task stop requested"},
      {"running", "stop", 200, "stopped", "Task stopped after worker finished.", "Queue task stop requested"},
      {"completed", "stop", 200, "completed", "", "Queue task stop requested"},
      {"error", "retry", 200, "queued", "", "Queue task retried"},
      {"stopped", "retry-failed", 200, "queued", "", "Failed queue items retried"},
      {"queued", "retry", 500, "", "Only stopped or failed tasks can be retried.", ""},
      {"running", "retry", 500, "", "Only stopped or failed tasks can be retried.", ""},
      {"completed", "retry-failed", 500, "", "Only stopped or failed tasks can be retried.", ""},
  };
  for (const Case& c : cases) {
    // Each case gets a task of its own, so a status left by one row cannot affect the next.
    const std::string id = call("POST", "/api/v1/queue/tasks", body)["id"];
    set_status(id, c.before);
    // Creating the task has already sent an event, which would spoil the count of two below.
    events.clear();
    int status = 0;
    auto answer = call("POST", "/api/v1/queue/tasks/" + id + "/" + c.route, "", &status);
    const std::string label = std::string(c.before) + " " + c.route;
    EXPECT_EQ(status, c.status) << label << " -> " << answer.dump();
    if (c.status != 200) {
      EXPECT_EQ(answer, error_of(c.error)) << label;
      EXPECT_TRUE(events.names().empty()) << label;
      continue;
    }
    EXPECT_EQ(answer["status"], c.after) << label;
    // Stop answers with the same task, changed. Retry leaves the old task alone and answers with a
    // new one, whose second log entry names the old id.
    if (std::string(c.route) == "stop") {
      EXPECT_EQ(answer["id"], id) << label;
      // An empty text in the table means that the error must be null and not an empty string.
      EXPECT_EQ(answer["error"], *c.error ? json(c.error) : json(nullptr)) << label;
    } else {
      EXPECT_NE(answer["id"], id) << label;
      EXPECT_EQ(answer["logs"].size(), 2u) << label;
      EXPECT_EQ(answer["logs"][1]["detail"], "Retried from queue task " + id + ".") << label;
      EXPECT_EQ(call("GET", "/api/v1/queue/tasks/" + id)["status"], c.before) << "the old task is left as it was";
    }
    auto sent = events.events();
    // An ASSERT because both entries are indexed next. The state change has to come before the
    // notice.
    ASSERT_EQ(sent.size(), 2u) << label;
    EXPECT_EQ(sent[0].first, "queue-state-changed");
    EXPECT_EQ(sent[1].first, "queue-desktop-notify");
    auto notice = json::parse(sent[1].second);
    EXPECT_EQ(notice["title"], c.title) << label;
    // After a retry this is the id of the new task, so the notice leads to the one that will run.
    EXPECT_EQ(notice["taskId"], answer["id"]) << label;
  }
}

TEST_F(StateRoutes, AFailedSettingsSaveKeepsTheChangeAndTellsNobody) {
  const std::string workflow = workflow_id();
  auto profile = call("POST", "/api/v1/profiles", R"({"name":"Keep"})");
  // Done only after the workflow and the profile exist, since creating them has to save as well.
  break_settings_file();
  events.clear();
  int status = 0;
  auto renamed = call("PUT", "/api/v1/profiles/" + profile["id"].get<std::string>(), R"({"name":"Renamed"})", &status);
  EXPECT_EQ(status, 500);
  EXPECT_TRUE(renamed["error"].get<std::string>().starts_with("Failed to save settings file")) << renamed.dump();
  // The change is made in memory before the save and is not rolled back, so a client that sees a
  // 500 may still find its change in place. The new task below behaves the same way.
  EXPECT_EQ(call("GET", "/api/v1/profiles")[0]["name"], "Renamed");

  auto task = call("POST", "/api/v1/queue/tasks", R"({"workflowId":")" + workflow + R"(","inputText":"x"})", &status);
  EXPECT_EQ(status, 500) << task.dump();
  EXPECT_TRUE(task["error"].get<std::string>().starts_with("Failed to save settings file")) << task.dump();
  EXPECT_EQ(call("GET", "/api/v1/queue/tasks").size(), 1u) << "the new task stays in memory";
  // The event is sent after the save, so a failed one leaves the window uninformed although the
  // state has changed.
  EXPECT_TRUE(events.names().empty());
}

TEST_F(StateRoutes, WorkflowRoutes) {
  const std::string id = workflow_id();
  auto stored = call("GET", "/api/v1/workflows/" + id);
  EXPECT_EQ(stored["name"], "Shop run");
  EXPECT_EQ(stored["mediaType"], "browser");
  EXPECT_EQ(stored["editable"], true);
  // A newly saved workflow comes last in the list.
  EXPECT_EQ(call("GET", "/api/v1/workflows").back()["id"], id);
  struct Case {
    std::string target;
    std::string body;
    int status;
    std::string error;
  };
  // The name is checked before the workflow id: the same unsupported id gives 400 with a blank
  // name and 500 with a good one. An "id" that is present but empty is looked up as an existing
  // workflow and gives 404, while leaving the key out creates a new one.
  const Case cases[] = {
      {"/api/v1/workflows/" + id + "X", "", 404, "Workflow not found: " + id + "X"},
      {"/api/v1/workflows", R"({"name":"  ","workflowId":"whisk_generate_image"})", 400,
       "Workflow name cannot be empty"},
      {"/api/v1/workflows", R"({"name":"a","workflowId":"whisk_generate_image"})", 500,
       "Custom workflows are browser automations only (workflow_id = browser_automation)."},
      {"/api/v1/workflows", R"({"id":"","name":"a","workflowId":""})", 404, "Workflow not found: "},
  };
  for (const Case& c : cases) {
    int status = 0;
    // A row without a body is a read and one with a body is a save, so the table needs no method
    // column.
    auto answer = call(c.body.empty() ? "GET" : "POST", c.target, c.body, &status);
    EXPECT_EQ(status, c.status) << c.target << " " << c.body;
    EXPECT_EQ(answer, error_of(c.error)) << c.body;
  }
  // workflowId has to be present, although the next request shows that it may be empty, in which
  // case browser_automation is filled in. The media type is accepted in capitals.
  EXPECT_EQ(fixture.send("POST", "/api/v1/workflows", kJson, R"({"name":"a"})").status, 422);
  auto upper = call("POST", "/api/v1/workflows", R"({"name":"Up","workflowId":"","mediaType":"BROWSER"})");
  EXPECT_EQ(upper["workflowId"], "browser_automation");
}

}  // namespace
}  // namespace corvane
