// The window's HTTP API status and switch; the key itself is made new by the settings rows.

#include "rest_api/commands.hpp"

#include "rest_api/rest_api_state.hpp"
#include "rest_api/server_lifecycle.hpp"
#include "runtime/command_answers.hpp"
#include "runtime/command_args.hpp"
#include "runtime/command_state.hpp"

namespace corvane {
namespace {

CommandAnswer get_info(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(api, require_state<RestApiState>(app, "apiState", call));
  CORVANE_ARG(worker, worker_state(app, call, "workerState"));
  return record_answer(get_rest_api_info(**worker, **api));
}

CommandAnswer set_enabled(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(enabled, arg_bool(call, "enabled"));
  CORVANE_ARG(worker, worker_state(app, call));
  CORVANE_ARG(api, require_state<RestApiState>(app, "state", call));
  return record_answer(set_api_enabled(*worker, *api, *enabled));
}

// The token the window's own media elements pass to "/library/" as "?t=".
CommandAnswer get_library_media_token(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(api, require_state<RestApiState>(app, "apiState", call));
  return text_answer((*api)->library_media_token);
}

}  // namespace

std::vector<CommandRow> rest_api_command_rows() {
  return {
      {"get_rest_api_info", CommandMode::main, get_info},
      {"set_api_enabled", CommandMode::task, set_enabled},
      {"get_library_media_token", CommandMode::main, get_library_media_token},
  };
}

}  // namespace corvane
