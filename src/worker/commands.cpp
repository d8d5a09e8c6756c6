// The window's worker and agent commands. The three agent commands run off the main thread, so a slow or hung
// tool never freezes the window; the answer reaches the window as before.

#include "worker/commands.hpp"

#include "runtime/command_answers.hpp"
#include "runtime/command_args.hpp"
#include "runtime/command_state.hpp"
#include "state/lock_texts.hpp"
#include "state/settings_file.hpp"
#include "state/worker_state.hpp"
#include "worker/mcp_runner.hpp"
#include "worker/runtime_file.hpp"
#include "worker/worker_client.hpp"
#include "worker/worker_commands.hpp"
#include "worker/worker_guard.hpp"

namespace corvane {
namespace {

// Reads the status and nothing else; the argument in `call` carries no value of its own for this
// command.
CommandAnswer worker_status_command(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(state, worker_state(app, call));
  return json_text(worker_status(**state));
}

CommandAnswer force_restart_command(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(state, worker_state(app, call));
  return null_answer(force_restart_worker(**state));
}

// Unlike the three agent commands below, this one takes its answer from the worker state without
// going through run_mcp_cli.
CommandAnswer last_seen_command(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(state, worker_state(app, call));
  return json_answer(mcp_agent_last_seen(**state));
}

// Status, setup and removal share run_mcp_cli and differ only in the function that builds its
// argument list, so a change to how the tool is run belongs there.
CommandAnswer agent_status_command(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(state, worker_state(app, call));
  return json_answer(run_mcp_cli(**state, mcp_status_args()));
}

CommandAnswer agent_setup_command(AppHandle& app, const CommandCall& call) {
  // The agent's name is taken from the call before the state is asked for, as in the removal
  // below.
  CORVANE_ARG(agent, arg_text(call, "agent"));
  CORVANE_ARG(state, worker_state(app, call));
  return json_answer(run_mcp_cli(**state, mcp_setup_args(*agent)));
}

CommandAnswer agent_remove_command(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(agent, arg_text(call, "agent"));
  CORVANE_ARG(state, worker_state(app, call));
  return json_answer(run_mcp_cli(**state, mcp_remove_args(*agent)));
}

CommandAnswer set_mcp_enabled_command(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(enabled, arg_bool(call, "enabled"));
  CORVANE_ARG(state, worker_state(app, call));
  auto& worker = **state;
  {
    // The inner block limits the lock to the assignment, so it is released before the runtime file
    // and the settings are written. If the lock cannot be had, nothing has changed yet.
    auto stored = worker.mcp_enabled.lock(lock_text::mcp_enabled);
    if (!stored) return fail(stored.error());
    **stored = *enabled;
  }
  // The runtime file follows the flag: it is written with the worker's host, current port and
  // token when enabled, and removed when disabled.
  if (*enabled) {
    write_runtime_file(worker.worker_host, worker.worker_port.load(), worker.worker_token);
  } else {
    remove_runtime_file();
  }
  // The command succeeds only when the settings are saved as well.
  if (auto saved = save_settings(worker); !saved) return fail(saved.error());
  // The answer is JSON text, and the two boolean literals are already valid JSON.
  return std::string(*enabled ? "true" : "false");
}

CommandAnswer worker_url(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(state, worker_state(app, call));
  // Going through nlohmann::json adds the quotes and escapes that make the bare string valid JSON
  // text.
  return json_text(nlohmann::json(worker_base_url(**state)));
}

// The page sends the token to the worker's address, so it is withheld while another program holds that port.
CommandAnswer worker_token(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(state, worker_state(app, call));
  // Asked anew on each call and before the token is read; worker_url answers without this check.
  if (worker_port_is_foreign(**state)) return fail(kWorkerNotReachable);
  return json_text(nlohmann::json((**state).worker_token));
}

}  // namespace

// The command's name is the string in its row, not the function's name: get_worker_base_url is
// answered by worker_url. set_mcp_enabled is the one row in main mode; the others are tasks.
std::vector<CommandRow> worker_command_rows() {
  return {
      {"worker_status", CommandMode::task, worker_status_command},
      {"force_restart_worker", CommandMode::task, force_restart_command},
      {"mcp_agent_last_seen", CommandMode::task, last_seen_command},
      {"mcp_agent_status", CommandMode::task, agent_status_command},
      {"mcp_agent_setup", CommandMode::task, agent_setup_command},
      {"mcp_agent_remove", CommandMode::task, agent_remove_command},
      {"set_mcp_enabled", CommandMode::main, set_mcp_enabled_command},
      {"get_worker_base_url", CommandMode::task, worker_url},
      {"get_worker_token", CommandMode::task, worker_token},
  };
}

}  // namespace corvane
