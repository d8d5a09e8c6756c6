/*
 * Runs the MCP tool's agent commands as child processes and turns what they print into JSON or a
 * one-line error. run_mcp_cli gets the binary from locate_mcp_tool, puts the caller's words
 * between its own, captures both output streams and parses standard output. The argument builders
 * return lists shaped for that call. mcp_agent_last_seen takes another path and asks the worker
 * over HTTP.
 */
#include "worker/mcp_runner.hpp"

#include <fmt/format.h>

#include <system_error>

#include "base/text.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "state/worker_runtime.hpp"
#include "types/json/json.hpp"
#include "worker/worker_client.hpp"

namespace corvane {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSpace = " \t\n\v\f\r";

// Blank input gives an empty view; otherwise the view points into `text` and must not outlive it.
std::string_view trim_space(std::string_view text) {
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The last line that is not blank, trimmed; lines end at a line feed.
std::optional<std::string> last_nonblank_line(std::string_view text) {
  std::optional<std::string> last;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = trim_space(text.substr(0, end));
    if (!line.empty()) last = std::string(line);
    if (end == std::string_view::npos) break;
    // Skips the line feed too: "a\nb\n" leaves "b\n", then nothing, and the answer is "b".
    text.remove_prefix(end + 1);
  }
  return last;
}

}  // namespace

Result<fs::path> locate_mcp_tool(const WorkerRuntime& state) {
  if (auto value = platform::environment_text("CORVANE_MCP_BIN")) {
    // A path that cannot be examined counts as missing, so the tool found at start-up is tried
    // next.
    std::error_code ignored;
    if (fs::exists(*value, ignored)) return fs::path(*value);
  }
  if (state.mcp_binary) return *state.mcp_binary;
  return fail(kMcpToolMissing);
}

Result<nlohmann::json> run_mcp_cli(const WorkerRuntime& state, const std::vector<std::string>& args,
                                   std::chrono::milliseconds limit) {
  auto tool = locate_mcp_tool(state);
  if (!tool) return fail(tool.error());

  platform::SpawnOptions options;
  options.program = tool->string();
  options.args.push_back("agent");
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.args.push_back("--json");
  options.environment = {{"PYTHONUTF8", "1"}};
  options.null_stdin = true;

  auto run = platform::run_and_capture(options, limit);
  if (!run) return fail(fmt::format("Không chạy được zodedaz CLI: {}", run.error()));
  // Tested before parsing, so output cut short by the limit is never read as an answer. The cast
  // below drops fractions: 1500 ms is reported as 1 s.
  if (run->timed_out) {
    return fail(fmt::format("Không chạy được zodedaz CLI: no answer within {} s",
                            std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
  }

  const std::string out = utf8_lossy(run->stdout_bytes);
  if (auto value = json::parse(trim_space(out))) return *value;

  // Standard error is preferred; when it holds only blank lines, the last line of standard output
  // is quoted instead.
  auto detail = last_nonblank_line(utf8_lossy(run->stderr_bytes));
  if (!detail) detail = last_nonblank_line(out);
  return fail(fmt::format("zodedaz CLI không trả JSON: {}", detail.value_or("không có output")));
}

std::vector<std::string> mcp_status_args() { return {"status"}; }
std::vector<std::string> mcp_setup_args(const std::string& agent) { return {"setup", "--agent", agent, "--yes"}; }
std::vector<std::string> mcp_remove_args(const std::string& agent) { return {"remove", "--agent", agent, "--yes"}; }

Result<nlohmann::json> mcp_agent_last_seen(const WorkerRuntime& state) {
  auto client = build_worker_client(state, worker_call_limit(kWorkerQueryTimeout));
  auto reply = client.get(worker_base_url(state) + "/runner/agent/last-seen");
  // An unreachable worker is an ordinary answer with a null seconds_ago; only a body that is not
  // JSON fails.
  if (!reply) return nlohmann::json{{"at", 0.0}, {"path", ""}, {"seconds_ago", nullptr}};
  auto value = json::parse(reply->body);
  if (!value) return fail(fmt::format("Worker trả về không đọc được: {}", value.error()));
  return *value;
}

}  // namespace corvane
