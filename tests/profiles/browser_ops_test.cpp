// The browser operations against a scripted worker: page checks, the pooled open, close, remote browsers and the
// open-browser list.
#include <gtest/gtest.h>

#include "profile_fixture.hpp"
#include "profiles/browser_sessions.hpp"
#include "profiles/pooled_browser.hpp"
#include "profiles/profile_browser.hpp"
#include "profiles/remote_browser.hpp"
#include "state/registries.hpp"
#include "types/json/json.hpp"

namespace corvane {
namespace {

using namespace profiles_testing;

// The open-page body expected for p1 when no URL is given, with about:blank filled in. It is
// compared as text, so the order of the keys matters as well.
const std::string kOpenBody =
    R"({"dedicated":false,"focus":true,"headless":false,"profile_id":"p1","url":"about:blank"})";

// Each test gets its own state and emitter. The state holds p1, a plain profile, and r1, a remote
// one. Calls that need a worker get a ScriptedWorker, which hands out prepared replies and records
// what was asked of it.
class BrowserOps : public ::testing::Test {
 protected:
  BrowserOps() {
    auto remote = make_profile("r1", "/P/r1");
    remote.browser_type = "gologin";
    remote.remote_api_url = "ws://127.0.0.1:9222/x";
    remote.remote_profile_id = "gl-1";
    // Both kinds of proxy setting are filled in on purpose, so a test can tell which one was used:
    // the stored entry px wins while it exists, and this text is the fallback.
    remote.proxy = "own:1";
    remote.proxy_id = "px";
    set(fixture.state.profiles, std::vector<ProfileEntry>{make_profile("p1"), remote});
    set(fixture.state.proxies, std::vector<ProxyEntry>{make_proxy("px", "h:1080", "u", "p@ss", "socks5")});
  }
  // A failed read gives a marker entry in place of an empty list. Otherwise a check for "no
  // sessions" would pass on an error.
  std::vector<std::string> sessions() {
    auto ids = list_browser_session_profile_ids(fixture.state);
    return ids ? *ids : std::vector<std::string>{"<broken>"};
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& [name, payload] : emitter.events()) names.push_back(name);
    return names;
  }
  TempState fixture;
  RecordingEmitter emitter;
};

// A profile holds one session, so registering p1 again replaces s1 with s1b. Removal accepts
// either the profile id or the session id and returns the other one: p1 gives s1b, s2 gives p2. An
// unknown id is a success without a value, not an error.
TEST_F(BrowserOps, RegistryRemovesByEitherSide) {
  auto& state = fixture.state;
  ASSERT_TRUE(register_browser_session(state, "p1", "s1"));
  ASSERT_TRUE(register_browser_session(state, "p1", "s1b"));
  ASSERT_TRUE(register_browser_session(state, "p2", "s2"));
  EXPECT_EQ(sessions(), (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(remove_browser_session(state, "p1").value(), "s1b");
  EXPECT_EQ(remove_browser_session(state, "s2").value(), "p2");
  EXPECT_EQ(remove_browser_session(state, "nothing").value(), std::nullopt);
  // Comes last, since after this the registry can no longer be locked and calls on it report an
  // error.
  state.browser_sessions.poison_for_test();
  EXPECT_EQ(register_browser_session(state, "p", "p").error(), "Failed to lock browser sessions");
}

// Runs each URL through open_profile_browser with a fake resolver. It checks three things: whether
// a lookup is made and for which host and port, which error comes back, and that a refused URL
// causes no worker call.
TEST_F(BrowserOps, PageChecksComeBeforeTheWorker) {
  struct Case {
    std::optional<std::string> url;
    // What the fake resolver answers, if it is asked at all.
    Result<std::vector<platform::IpAddress>> resolved;
    std::string expected_error;   // empty: the open goes ahead
    std::string expected_lookup;  // "host:port", empty when no lookup is made
  };
  const platform::IpAddress loopback = platform::Ipv4Address{0x7F000001};
  const platform::IpAddress unspecified = platform::Ipv4Address{0};
  const platform::IpAddress public_v4 = platform::Ipv4Address{0x5DB8D822};
  const platform::IpAddress public_v6 = platform::Ipv6Address{0x2606, 0x4700, 0, 0, 0, 0, 0, 0x1111};
  const platform::IpAddress mapped = platform::Ipv6Address{0, 0, 0, 0, 0, 0xFFFF, 0xC0A8, 0x0001};
  // One internal address in the answer is enough to refuse: rebind.example resolves to a public
  // address first and loopback second. An empty answer doesn't refuse, while a failed lookup does.
  // [::1], app.localhost and the http URL are turned down from the text alone, so their expected
  // lookup is empty.
  const std::vector<Case> cases = {
      {std::nullopt, std::vector<platform::IpAddress>{}, "", ""},
      {"about:blank", std::vector<platform::IpAddress>{}, "", ""},
      {"https://example.com/a", std::vector{public_v4, public_v6}, "", "example.com:443"},
      {"https://Example.COM:8443/", std::vector{public_v4}, "", "example.com:8443"},
      {"https://empty.example/", std::vector<platform::IpAddress>{}, "", "empty.example:443"},
      {"https://93.184.216.34/", std::vector<platform::IpAddress>{}, "", ""},  // literals are not resolved
      {"https://rebind.example/x", std::vector{public_v4, loopback},
       "Không cho phép mở URL trỏ vào địa chỉ nội bộ: https://rebind.example/x", "rebind.example:443"},
      {"https://zero.example/", std::vector{unspecified},
       "Không cho phép mở URL trỏ vào địa chỉ nội bộ: https://zero.example/", "zero.example:443"},
      {"https://mapped.example/", std::vector{mapped},
       "Không cho phép mở URL trỏ vào địa chỉ nội bộ: https://mapped.example/", "mapped.example:443"},
      {"https://nowhere.example/", fail("Name or service not known"),
       "Không phân giải được host nowhere.example: Name or service not known", "nowhere.example:443"},
      {"https://[::1]/", std::vector<platform::IpAddress>{}, "Không cho phép mở URL nội bộ: https://[::1]/", ""},
      {"https://app.localhost/", std::vector<platform::IpAddress>{},
       "Không cho phép mở URL nội bộ: https://app.localhost/", ""},
      {"http://example.com/", std::vector<platform::IpAddress>{},
       "Chỉ chấp nhận URL https:// hoặc about:blank, nhận: http://example.com/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.value_or("<none>"));
    ScriptedWorker scripted({{200, R"({"ok":true,"tab_id":"tab-1"})"}});
    auto worker = scripted.worker();
    std::string lookup;
    // Notes the host in the form the code looks it up, lower-cased and with port 443 filled in
    // where the URL has none. If it is never called, lookup stays empty, and that is how the cases
    // without a lookup are checked.
    HostResolver resolve = [&](const std::string& host, std::uint16_t port) {
      lookup = host + ":" + std::to_string(port);
      return c.resolved;
    };
    auto opened = open_profile_browser(fixture.state, worker, emitter, resolve, "p1", c.url, std::nullopt);
    EXPECT_EQ(lookup, c.expected_lookup);
    if (c.expected_error.empty()) {
      ASSERT_TRUE(opened) << opened.error();
      ASSERT_EQ(scripted.requests().size(), 1u);
      // The worker receives the URL as the caller wrote it: Example.COM keeps its capitals here
      // although the lookup used example.com. The url key is last in the body, so comparing the
      // end of the request is enough.
      EXPECT_TRUE(scripted.requests()[0].ends_with("\"url\":\"" + c.url.value_or("about:blank") + "\"}"));
    } else {
      EXPECT_EQ(opened.error(), c.expected_error);
      EXPECT_TRUE(scripted.calls().empty());  // not even the guard
    }
  }
}

// Follows an open through the pool. If the reply says the profile's browser runs hidden, that
// browser is closed and the same open is sent again. Each case scripts the worker's replies in
// order and states how many requests must have been made.
TEST_F(BrowserOps, PooledOpenAndTheHiddenBrowserPath) {
  // The presence of the warning key is what counts, not its value: null here leads to the close
  // and reopen, while a pool object without that key does not.
  const std::string hidden = R"({"ok":true,"tab_id":"tab-1","pool":{"warning":null}})";
  struct Case {
    const char* what;
    std::vector<Scripted> replies;
    // Failures are compared as prefixes, because a parser message of its own can follow.
    std::string expected;  // the answer, or the error text
    std::size_t requests;
  };
  // A tab_id that isn't text, such as 5, is answered as null. In the busy cases the message counts
  // the entries of runs, giving 2 for ["a","b"] and 0 when the key is absent, and busy is honoured
  // under status 409 as well. An unreadable close reply doesn't stop the reopen, but an
  // unreachable worker does.
  const std::vector<Case> cases = {
      {"plain open", {{200, R"({"tab_id":"tab-7"})"}}, R"({"sessionId":"p1","tabId":"tab-7"})", 1},
      {"pool without warning", {{200, R"({"tab_id":5,"pool":{"x":1}})"}}, R"({"sessionId":"p1","tabId":null})", 1},
      {"pool not an object", {{200, R"({"pool":"warning"})"}}, R"({"sessionId":"p1","tabId":null})", 1},
      {"hidden, closed, reopened; the second reply is never re-examined",
       {{200, hidden}, {200, R"({"ok":true})"}, {200, R"({"tab_id":"tab-2","pool":{"warning":"again"}})"}},
       R"({"sessionId":"p1","tabId":"tab-2"})",
       3},
      {"close reply not JSON, still reopened",
       {{200, hidden}, {500, "oops"}, {200, R"({"tab_id":"tab-3"})"}},
       R"({"sessionId":"p1","tabId":"tab-3"})",
       3},
      {"busy with two runs",
       {{200, hidden}, {200, R"({"status":"busy","runs":["a","b"]})"}},
       "Browser của profile này đang chạy ẩn và có 2 flow đang chạy trên đó. Dừng các flow đó rồi bấm Mở lại (đóng "
       "browser giữa chừng sẽ làm hỏng chúng).",
       2},
      {"busy without runs",
       {{200, hidden}, {409, R"({"status":"busy"})"}},
       "Browser của profile này đang chạy ẩn và có 0 flow đang chạy trên đó. Dừng các flow đó rồi bấm Mở lại (đóng "
       "browser giữa chừng sẽ làm hỏng chúng).",
       2},
      {"close unreachable",
       {{200, hidden}, {0, "", "Connection refused"}},
       "Không đóng được browser đang chạy ẩn: Connection refused",
       2},
      {"open refused",
       {{404, R"({"error":"profile not found"})"}},
       R"(Không mở được browser: {"error":"profile not found"})",
       1},
      {"open not JSON", {{200, "<html>"}}, "Worker trả về không đọc được: ", 1},
      {"open unreachable", {{0, "", "Connection refused"}}, "Không gọi được worker: Connection refused", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set(fixture.state.browser_sessions, std::map<std::string, std::string>{});
    // The replies are used up in order, so the first answers the open, the second the close and
    // the third the reopen.
    ScriptedWorker scripted(c.replies);
    auto worker = scripted.worker();
    auto opened = open_pooled_profile_browser(fixture.state, worker, "p1", std::nullopt, false, true);
    if (opened) {
      EXPECT_EQ(json::write(*opened), c.expected);
      // A successful open registers a session under the profile id. In the other branch nothing
      // may be left behind, even where the first open had already succeeded and the close then
      // failed.
      EXPECT_EQ(sessions(), std::vector<std::string>{"p1"});
    } else {
      EXPECT_TRUE(opened.error().starts_with(c.expected)) << opened.error();
      EXPECT_TRUE(sessions().empty());
    }
    const auto requests = scripted.requests();
    ASSERT_EQ(requests.size(), c.requests);
    EXPECT_EQ(requests[0], "POST /runner/agent/open-page " + kOpenBody);
    if (requests.size() > 1) {
      EXPECT_EQ(requests[1], R"(POST /runner/agent/close-browser {"profile_id":"p1"})");
    }
    if (requests.size() > 2) {
      // The reopen has to repeat the first request exactly, or the visible browser would start
      // with other settings than the caller asked for.
      EXPECT_EQ(requests[2], requests[0]);
    }
  }

  // A refusal by the guard comes back word for word, without the prefix that a failed request
  // gets.
  ScriptedWorker refused;
  refused.refuse_guard("worker down");
  auto worker = refused.worker();
  EXPECT_EQ(open_pooled_profile_browser(fixture.state, worker, "p1", std::nullopt, false, true).error(), "worker down");
  // Profile ids are matched with case, so P1 doesn't find p1, and the failure comes before a
  // request is sent.
  ScriptedWorker unknown;
  auto second = unknown.worker();
  EXPECT_EQ(open_pooled_profile_browser(fixture.state, second, "P1", std::nullopt, false, true).error(),
            "Profile not found: P1");
  EXPECT_TRUE(unknown.requests().empty());
}

// The pool is asked to close first. Busy or an unreachable pool ends the call with an error, and
// ok:true with a 2xx status ends it with true. In the other cases the remote close is tried, and
// its answer becomes the result.
TEST_F(BrowserOps, CloseGoesThroughThePoolThenTheRemoteFallback) {
  struct Case {
    const char* what;
    std::vector<Scripted> replies;
    std::string expected;  // "true", "false" or the error text
    std::size_t requests;
  };
  // The two replies are read differently. A 500 from the pool voids its ok:true, while the remote
  // reply counts by its ok value whatever the status. An unreachable remote close gives false and
  // not an error, unlike an unreachable pool.
  const std::vector<Case> cases = {
      {"pool closes", {{200, R"({"ok":true})"}}, "true", 1},
      {"pool ok false, remote closes", {{200, R"({"ok":false})"}, {200, R"({"ok":true})"}}, "true", 2},
      {"pool not 2xx, remote status ignored", {{500, R"({"ok":true})"}, {500, R"({"ok":true,"x":1})"}}, "true", 2},
      {"pool body not JSON", {{200, "done"}, {200, R"({"ok":false})"}}, "false", 2},
      {"remote without ok", {{200, "{}"}, {200, "{}"}}, "false", 2},
      {"remote unreachable", {{200, "{}"}, {0, "", "reset"}}, "false", 2},
      {"pool busy",
       {{200, R"({"status":"busy","runs":[1]})"}},
       "Không đóng: còn 1 flow đang chạy trên browser này. Dừng chúng trước.",
       1},
      {"pool unreachable", {{0, "", "Connection refused"}}, "Failed to close profile browser: Connection refused", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set(fixture.state.browser_sessions, std::map<std::string, std::string>{{"r1", "r1"}});
    // A new recorder for each case, so the event counts below start from zero.
    RecordingEmitter events;
    ScriptedWorker scripted(c.replies);
    auto worker = scripted.worker();
    auto closed = close_profile_browser(fixture.state, worker, events, "r1");
    const auto requests = scripted.calls();  // no guard call is made
    ASSERT_EQ(requests.size(), c.requests);
    // The session was registered under the profile's own id, so the same r1 serves as profile_id
    // here and as session_id in the fallback.
    EXPECT_EQ(requests[0], R"(POST /runner/agent/close-browser {"profile_id":"r1"})");
    if (requests.size() > 1) {
      EXPECT_EQ(requests[1], R"(POST /close-remote-browser {"session_id":"r1"})");
    }
    if (!closed) {
      EXPECT_EQ(closed.error(), c.expected);
      // An error leaves the state as it was reported before, so no notice goes out.
      EXPECT_TRUE(events.events().empty());
      continue;
    }
    EXPECT_EQ(*closed ? "true" : "false", c.expected);
    // The session is forgotten when the close answers true and kept when it answers false.
    EXPECT_EQ(sessions().empty(), *closed);
    ASSERT_EQ(events.events().size(), 1u);  // also after an answer of false
    EXPECT_EQ(events.events()[0].first, "queue-state-changed");
  }
}

// The body is the same for each reply, so it is checked before looking at the outcome. Success
// returns the profile id, registers one session and sends one event; a failure does none of these.
TEST_F(BrowserOps, RemoteOpenBodyAndReplies) {
  struct Case {
    const char* what;
    Scripted reply;
    std::string expected;  // the answer, or the error text
  };
  // The open succeeds on a boolean true in ok, whatever the HTTP status: 500 with ok:true opens,
  // and the text "true" does not. The worker's error is passed on when it is a string; with 42 or
  // no error at all the general text takes its place.
  const std::vector<Case> cases = {
      {"ok with a failing status", {500, R"({"ok":true})"}, "r1"},
      {"ok as text", {200, R"({"ok":"true"})"}, "Connection failed"},
      {"ok false without error", {200, R"({"ok":false})"}, "Connection failed"},
      {"error not a string", {200, R"({"ok":false,"error":42})"}, "Connection failed"},
      {"error text", {200, R"({"ok":false,"error":"Missing ws_endpoint"})"}, "Missing ws_endpoint"},
      {"HTML page", {502, "<html>bad gateway</html>"}, "Parse error: "},
      {"unreachable", {0, "", "Connection refused"}, "Failed to reach worker: Connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set(fixture.state.browser_sessions, std::map<std::string, std::string>{});
    RecordingEmitter events;
    ScriptedWorker scripted({c.reply});
    auto worker = scripted.worker();
    auto opened = open_remote_profile_browser(fixture.state, worker, events, "r1");
    ASSERT_EQ(scripted.requests().size(), 1u);
    // The proxy comes from the stored entry px and not from the profile's own text "own:1". Its
    // password p@ss is sent as p%40ss, since a bare @ would be read as the end of the credentials.
    EXPECT_EQ(scripted.requests()[0],
              R"(POST /open-remote-browser {"session_id":"r1","ws_endpoint":"ws://127.0.0.1:9222/x",)"
              R"("profile_dir":"/P/r1","browser_type":"gologin","remote_profile_id":"gl-1",)"
              R"("proxy":"socks5://u:p%40ss@h:1080"})");
    if (opened) {
      EXPECT_EQ(*opened, c.expected);
      EXPECT_EQ(sessions(), std::vector<std::string>{"r1"});
      EXPECT_EQ(events.events().size(), 1u);
    } else {
      EXPECT_TRUE(opened.error().starts_with(c.expected)) << opened.error();
      EXPECT_TRUE(sessions().empty());
      EXPECT_TRUE(events.events().empty());
    }
  }
}

// The browser type picks the route: r1 goes to the remote endpoint, while l1, which is a copy of
// it apart from id and type, goes through the pool.
TEST_F(BrowserOps, RemoteTypeDecidesTheRoadAndTheProxyFallsBack) {
  // Changes a local copy and writes it back with set. The index 1 is r1, from the order in which
  // the fixture stores the profiles.
  auto profiles = get(fixture.state.profiles);
  // No proxy has this id, so the profile's own proxy text "own:1" is what must be sent.
  profiles[1].proxy_id = "deleted";
  profiles[1].remote_api_url.reset();
  auto local = profiles[1];
  local.id = "l1";
  local.browser_type = "adspower ";  // not exactly a remote type
  profiles.push_back(local);
  set(fixture.state.profiles, profiles);

  ScriptedWorker remote({{200, R"({"ok":true})"}});
  auto worker = remote.worker();
  ASSERT_TRUE(open_remote_profile_browser(fixture.state, worker, emitter, "r1"));
  // A missing remote URL isn't refused before the call; it goes out as an empty ws_endpoint and
  // the worker decides.
  EXPECT_TRUE(remote.requests()[0].find(R"("ws_endpoint":"",)") != std::string::npos) << remote.requests()[0];
  EXPECT_TRUE(remote.requests()[0].ends_with(R"("proxy":"own:1"})")) << remote.requests()[0];

  ScriptedWorker pooled({{200, R"({"tab_id":"tab-9"})"}});
  auto second = pooled.worker();
  // On the pool route too the answer is the plain profile id, not the object with sessionId and
  // tabId.
  EXPECT_EQ(open_remote_profile_browser(fixture.state, second, emitter, "l1").value(), "l1");
  // calls() lists the guard entries along with the requests, in order, so this also fixes that the
  // guard runs before the open is sent.
  EXPECT_EQ(pooled.calls(), (std::vector<std::string>{
                                "guard", "guard",
                                R"(POST /runner/agent/open-page {"dedicated":false,"focus":true,"headless":false,)"
                                R"("profile_id":"l1","url":"about:blank"})"}));
}

// The check reads ok, url, title, screenshot and error from the reply and fails if ok is missing.
// The HTTP status plays no part, so a reply of 500 with ok:false is still a valid answer that
// carries its error text.
TEST_F(BrowserOps, RemoteCheck) {
  struct Case {
    const char* what;
    Scripted reply;
    std::string expected;
  };
  // 199 letters fill bytes 1 to 199 and the three-byte character takes bytes 200 to 202, so a
  // plain cut after 200 bytes would leave a third of a character.
  std::string long_body(199, 'a');
  long_body += "\xE1\xBB\x87 and more text after byte two hundred";  // a three-byte character spans byte 200
  // White space after the JSON object is accepted, but other text after it makes the whole reply a
  // parse error.
  const std::vector<Case> cases = {
      {"extra keys dropped, absent ones null",
       {200, R"({"ok":true,"title":"T","extra":1} )"
             "\n"},
       R"({"ok":true,"url":null,"title":"T","screenshot":null,"error":null})"},
      {"status ignored",
       {500, R"({"ok":false,"error":"down"})"},
       R"({"ok":false,"url":null,"title":null,"screenshot":null,"error":"down"})"},
      {"without ok", {200, R"({"url":"about:blank"})"}, "Parse error: missing field `ok`"},
      {"text after the object", {200, R"({"ok":true} x)"}, "Parse error: "},
      {"unreachable", {0, "", "refused"}, "Failed to reach worker: refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedWorker scripted({c.reply});
    auto worker = scripted.worker();
    auto checked = check_remote_profile_browser(fixture.state, worker, "r1");
    // The check sends the endpoint alone, without the profile directory, type or proxy that an
    // open sends.
    EXPECT_EQ(scripted.requests(),
              std::vector<std::string>{R"(POST /check-remote-browser {"ws_endpoint":"ws://127.0.0.1:9222/x"})"});
    if (checked) {
      EXPECT_EQ(json::write(*checked), c.expected);
    } else {
      EXPECT_TRUE(checked.error().starts_with(c.expected)) << checked.error();
    }
  }

  ScriptedWorker excerpt({{200, long_body}});
  auto worker = excerpt.worker();
  auto refused = check_remote_profile_browser(fixture.state, worker, "r1");
  ASSERT_FALSE(refused);
  // The excerpt at the end of the message steps back to byte 199, dropping the split character
  // entirely.
  EXPECT_TRUE(refused.error().ends_with(" | " + std::string(199, 'a'))) << refused.error();

  // Has no replies scripted, because a profile without a remote URL and an unknown id must both
  // fail before a request is made.
  ScriptedWorker nothing_sent;
  auto second = nothing_sent.worker();
  EXPECT_EQ(check_remote_profile_browser(fixture.state, second, "p1").error(),
            "Profile has no Remote API URL configured");
  EXPECT_EQ(check_remote_profile_browser(fixture.state, second, "ghost").error(), "Profile not found: ghost");
  EXPECT_TRUE(nothing_sent.requests().empty());
}

// Draws the line between "no browsers" and "unreadable". An unreachable worker, an error status, a
// body that is not an object or one without a browsers key gives an empty list. A body that isn't
// JSON or a browsers value of the wrong shape is an error.
TEST_F(BrowserOps, OpenBrowserList) {
  struct Case {
    Scripted reply;
    std::string expected;
  };
  // Incoming keys may be in snake_case or camelCase, and the output is always camelCase. Both
  // spellings in one entry count as the same field given twice and are refused. So are null in
  // place of the list and a fraction such as 2.5 for busy.
  const std::vector<Case> cases = {
      {{200,
        R"({"browsers":[{"profile_id":"p1","browser_type":"cloak","headless":true,"tabs":2,"busy":1,)"
        R"("agent_tabs":0},{"profileId":"p0","browserType":"x","headless":false,"tabs":0,"busy":0,"agentTabs":3}]})"},
       R"([{"profileId":"p1","browserType":"cloak","headless":true,"tabs":2,"busy":1,"agentTabs":0},)"
       R"({"profileId":"p0","browserType":"x","headless":false,"tabs":0,"busy":0,"agentTabs":3}])"},
      {{200, R"({"browsers":[]})"}, "[]"},
      {{200, R"({"other":1})"}, "[]"},
      {{401, R"({"error":"invalid worker token"})"}, "[]"},
      {{200, "[1]"}, "[]"},
      {{0, "", "refused"}, "[]"},
      {{200, R"({"browsers":null})"}, "Không đọc được danh sách browser: "},
      {{200, R"({"browsers":[{"profileId":"p","profile_id":"p","browserType":"x","headless":true,"tabs":0,)"
             R"("busy":0,"agentTabs":0}]})"},
       "Không đọc được danh sách browser: duplicate field `profileId`"},
      {{200, R"({"browsers":[{"profileId":"p","browserType":"x","headless":true,"tabs":0,"busy":2.5,"agentTabs":0}]})"},
       "Không đọc được danh sách browser: "},
      {{200, "<html>"}, "Worker trả về không đọc được: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body);
    ScriptedWorker scripted({c.reply});
    auto worker = scripted.worker();
    auto listed = list_open_browsers(worker);
    // The single entry shows that listing makes no guard call.
    EXPECT_EQ(scripted.calls(), std::vector<std::string>{"GET /runner/browsers"});
    if (listed) {
      EXPECT_EQ(json::write(*listed), c.expected);
    } else {
      EXPECT_TRUE(listed.error().starts_with(c.expected)) << listed.error();
    }
  }
}

// Opening a browser has two side effects checked here: the scheduler is woken, and one event goes
// out with a snapshot of the queue and the open profiles.
TEST_F(BrowserOps, QueueNoticeNamesTheOpenProfilesAndTheRunningTask) {
  QueueTaskRecord waiting, stopping, running;
  waiting.id = "t1";
  waiting.status = "queued";
  // Gives the task a log entry, so the check at the end can show that the snapshot leaves logs
  // out.
  waiting.logs.push_back(QueueTaskLogEntry{});
  stopping.id = "t2";
  stopping.status = "stopping";
  running.id = "t3";
  running.status = "running";
  set(fixture.state.queue_tasks, std::vector<QueueTaskRecord>{waiting, stopping, running});
  ScriptedWorker scripted({{200, R"({"tab_id":"tab-1"})"}});
  auto worker = scripted.worker();
  // The ticket is taken before the open, so that the wait of zero milliseconds after it can tell
  // whether the open woke the scheduler.
  auto ticket = fixture.state.scheduler_notify->announce();
  // The real resolver does no harm to a test here: with no URL the page is about:blank, which is
  // not looked up.
  ASSERT_TRUE(
      open_profile_browser(fixture.state, worker, emitter, system_host_resolver(), "p1", std::nullopt, std::nullopt));
  EXPECT_TRUE(fixture.state.scheduler_notify->wait(ticket, std::chrono::milliseconds(0)));
  ASSERT_EQ(event_names(), std::vector<std::string>{"queue-state-changed"});
  auto snapshot = Json::parse(emitter.events()[0].second);
  EXPECT_EQ(snapshot["openBrowserProfileIds"], Json({"p1"}));
  // t2 is stopping and stands before the running t3, so a task that is still stopping is reported
  // as the running one.
  EXPECT_EQ(snapshot["runningTaskId"], "t2");
  EXPECT_EQ(snapshot["items"][0]["logs"], Json::array());
}

}  // namespace
}  // namespace corvane
