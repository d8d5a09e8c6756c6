#include "worker/mcp_runner.hpp"

#include <gtest/gtest.h>

#include "state/worker_state.hpp"
#include "worker/fake_worker.hpp"
#include "worker/worker_fixture.hpp"
#include "worker/worker_guard.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::ScratchDir;
namespace fs = std::filesystem;

// The execute bit is required because the file is started directly through its shebang line. A
// second call with the same folder overwrites the first tool.
fs::path make_tool(const fs::path& dir, const std::string& body) {
  const auto tool = dir / "zodedaz-mcp";
  testing::write_text(tool, "#!/bin/sh\n" + body + "\n");
  fs::permissions(tool, fs::perms::owner_all);
  return tool;
}

TEST(McpRunner, AnswersForEachKindOfOutput) {
  struct Case {
    const char* name;
    const char* script;
    const char* json;   // the expected answer as compact JSON, or null for an error
    const char* error;  // the expected error text
  };
  // JSON on stdout wins whatever the exit code, as the exit 3 case shows. Without it, the error
  // quotes the last line that is not blank, trimmed: "ValueError: boom" from stderr, or "last
  // words" from stdout when stderr is empty. The two million bytes on stderr overflow a pipe's
  // buffer, so the runner must drain stderr while the tool runs or the 7 would never be printed.
  const std::vector<Case> cases = {
      {"log lines on stderr, JSON on stdout", "echo 'INFO starting' >&2; echo '  {\"agents\":[]}  '",
       R"({"agents":[]})", nullptr},
      {"error exit after valid JSON", "echo '{\"ok\":false,\"error\":\"x\"}'; exit 3", R"({"error":"x","ok":false})",
       nullptr},
      {"traceback and no JSON", "printf 'Traceback:\\n  File x\\r\\nValueError: boom\\r\\n\\n  \\n' >&2; exit 1",
       nullptr, "zodedaz CLI không trả JSON: ValueError: boom"},
      {"stdout that is not JSON", "printf 'first\\n  last words  \\n\\n'", nullptr,
       "zodedaz CLI không trả JSON: last words"},
      {"nothing at all", "exit 0", nullptr, "zodedaz CLI không trả JSON: không có output"},
      {"bytes that are not UTF-8 are replaced", "printf '\"a\\377b\"'",
       "\"a\xEF\xBF\xBD"
       "b\"",
       nullptr},
      {"lots of stderr before the answer", "head -c 2000000 /dev/zero | tr '\\0' x >&2; echo 7", "7", nullptr},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    WorkerState state;
    state.mcp_binary = make_tool(dir.path(), c.script);
    ::unsetenv("CORVANE_MCP_BIN");
    auto answer = run_mcp_cli(state, mcp_status_args());
    if (c.json) {
      ASSERT_TRUE(answer) << c.name << ": " << answer.error();
      // nlohmann's dump sorts object keys, so the printed ok, error comes back as error, ok.
      EXPECT_EQ(answer->dump(), c.json) << c.name;
    } else {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error(), c.error) << c.name;
    }
  }
}

TEST(McpRunner, CommandLineEnvironmentAndInputAreExact) {
  ScratchDir dir;
  WorkerState state;
  // The bar after each argument makes the boundaries visible: the text with the semicolon and
  // $HOME must arrive as one argument, untouched by a shell. The cat returns only at the end of
  // input, so the tool's stdin has to be empty and closed.
  state.mcp_binary = make_tool(dir.path(),
                               "for a in \"$@\"; do printf '%s|' \"$a\" >> \"$0.args\"; done\n"
                               "printf '{\"utf8\":\"%s\",\"stdin\":\"%s\"}' \"$PYTHONUTF8\" \"$(cat)\"");
  auto answer = run_mcp_cli(state, mcp_setup_args("claude; rm -rf $HOME"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"stdin":"","utf8":"1"})");
  EXPECT_EQ(testing::read_text(dir.path() / "zodedaz-mcp.args"),
            "agent|setup|--agent|claude; rm -rf $HOME|--yes|--json|");

  // The script appends to this file, so the first run's arguments would otherwise precede the
  // second's.
  fs::remove(dir.path() / "zodedaz-mcp.args");
  ASSERT_TRUE(run_mcp_cli(state, mcp_remove_args("codex")));
  EXPECT_EQ(testing::read_text(dir.path() / "zodedaz-mcp.args"), "agent|remove|--agent|codex|--yes|--json|");
}

TEST(McpRunner, LocationAndStartFailures) {
  ScratchDir dir;
  WorkerState state;
  ::unsetenv("CORVANE_MCP_BIN");
  auto missing = run_mcp_cli(state, mcp_status_args());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kMcpToolMissing);

  // An override naming nothing falls back to the packaged tool.
  state.mcp_binary = make_tool(dir.path(), "echo '\"packaged\"'");
  ::setenv("CORVANE_MCP_BIN", (dir.path() / "absent").c_str(), 1);
  EXPECT_EQ(run_mcp_cli(state, mcp_status_args()).value(), "packaged");

  // An override that exists but cannot run.
  ::setenv("CORVANE_MCP_BIN", dir.path().c_str(), 1);
  // A folder exists, so the override is taken with no fallback to the packaged tool, and executing
  // it fails with a permission error.
  auto folder = run_mcp_cli(state, mcp_status_args());
  ::unsetenv("CORVANE_MCP_BIN");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Không chạy được zodedaz CLI: Permission denied");
}

TEST(McpRunner, AToolThatHangsIsKilledAtTheLimit) {
  ScratchDir dir;
  WorkerState state;
  // Valid JSON is printed before the hang, yet the result must be the time limit error: output
  // counts only once the tool has ended.
  state.mcp_binary = make_tool(dir.path(), "echo '{\"never\":1}'; exec sleep 300");
  const auto started = std::chrono::steady_clock::now();
  auto answer = run_mcp_cli(state, mcp_status_args(), 1s);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Không chạy được zodedaz CLI: no answer within 1 s");
  // Far below the 300 seconds of sleep, with slack for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
}

TEST(AgentLastSeen, WorkerAnswerFallbackAndUnreadableBody) {
  WorkerState down;
  down.worker_host = "127.0.0.1";
  down.worker_port = 1;
  // A worker that cannot be reached is no error here; the caller gets a zero time and a null age.
  EXPECT_EQ(mcp_agent_last_seen(down).value().dump(), R"({"at":0.0,"path":"","seconds_ago":null})");

  testing::FakeWorker worker;
  std::string body = R"({"at":12.5,"path":"/runner/run","seconds_ago":3})";
  std::string token;
  // The handler captures body and token by reference, so a later change to body alters the next
  // reply. The status 500 shows that a readable body is passed on whatever the status.
  worker.routes().Get("/runner/agent/last-seen", [&](const httplib::Request& req, httplib::Response& res) {
    token = req.get_header_value("x-corvane-worker-token");
    res.status = 500;
    res.set_content(body, "application/json");
  });
  WorkerState state;
  state.worker_host = "127.0.0.1";
  state.worker_port = static_cast<std::uint16_t>(worker.port());
  state.worker_port_pinned = true;  // the in-process fake is not a launched worker
  state.worker_token = "tok";
  EXPECT_EQ(mcp_agent_last_seen(state).value().dump(), body);
  EXPECT_EQ(token, "tok");

  body = "<html>";
  auto unreadable = mcp_agent_last_seen(state);
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().starts_with("Worker trả về không đọc được: ")) << unreadable.error();
}

TEST(McpRunner, StandInToolSetsUpAnAgentThatThenReachesTheWorker) {
  testing::WorkerFixture fixture;
  auto& state = fixture.state();
  state.mcp_binary = testing::source_dir() / "standins/mcp/zodedaz-mcp";
  *state.mcp_enabled.lock("").value() = true;  // the launch publishes the runtime file the tool reads
  ASSERT_TRUE(ensure_worker_healthy(state));

  auto status = run_mcp_cli(state, mcp_status_args());
  ASSERT_TRUE(status) << status.error();
  ASSERT_TRUE((*status)["agents"].is_array());
  EXPECT_EQ((*status)["agents"][0]["name"], "claude");

  // Read before the setup, so the strict comparison at the end proves a new contact and not one
  // left from the launch.
  const double before = mcp_agent_last_seen(state).value()["at"].get<double>();
  auto setup = run_mcp_cli(state, mcp_setup_args("claude"));
  ASSERT_TRUE(setup) << setup.error();
  EXPECT_EQ((*setup)["ok"], true);
  EXPECT_GT(mcp_agent_last_seen(state).value()["at"].get<double>(), before);
}

}  // namespace
}  // namespace corvane
