#pragma once
// Running the MCP tool's command line, and asking the worker when an agent last called it.

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace corvane {

struct WorkerRuntime;

// The tool may run this long before it is killed.
inline constexpr std::chrono::seconds kMcpToolLimit{60};

inline constexpr const char* kMcpToolMissing =
    "Không tìm thấy zodedaz-mcp. Bản đóng gói phải kèm mcp-bin/zodedaz-mcp; bản dev cần `pip install -e "
    "zodedaz-mcp`. Hoặc trỏ CORVANE_MCP_BIN tới binary đó.";

// Any thread. CORVANE_MCP_BIN when it names something that exists, else the tool found at start-up, else
// kMcpToolMissing.
Result<std::filesystem::path> locate_mcp_tool(const WorkerRuntime& state);

// Off the main thread; blocks until the tool ends or `limit` passes. Runs: tool, "agent", `args`..., "--json" with
// PYTHONUTF8=1 and empty standard input, and answers its standard output as one JSON value (whatever its exit code),
// or "Không chạy được zodedaz CLI: {}" / "zodedaz CLI không trả JSON: {}". Takes no lock.
Result<nlohmann::json> run_mcp_cli(const WorkerRuntime& state, const std::vector<std::string>& args,
                                   std::chrono::milliseconds limit = kMcpToolLimit);

// The argument lists of the three agent commands.
std::vector<std::string> mcp_status_args();
std::vector<std::string> mcp_setup_args(const std::string& agent);
std::vector<std::string> mcp_remove_args(const std::string& agent);

// Any thread; blocks on one worker request, without a time limit and without starting the worker. The worker's
// answer to "/runner/agent/last-seen" unchanged (whatever the status), {"at":0.0,"path":"","seconds_ago":null}
// when it cannot be reached, or "Worker trả về không đọc được: {}".
Result<nlohmann::json> mcp_agent_last_seen(const WorkerRuntime& state);

}  // namespace corvane
