// The window's account commands: the profile and its rename as tasks, sign-out on the main thread.

#include "account/commands.hpp"

#include "account/account_profile.hpp"
#include "runtime/command_answers.hpp"
#include "runtime/command_args.hpp"
#include "runtime/command_state.hpp"

namespace corvane {
namespace {

CommandAnswer profile(AppHandle&, const CommandCall&) { return record_answer(get_account_profile()); }

CommandAnswer rename(AppHandle&, const CommandCall& call) {
  CORVANE_ARG(name, arg_text(call, "name"));
  return record_answer(update_account_name(*name));
}

CommandAnswer sign_out(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(state, worker_state(app, call));
  return null_answer(logout(**state));
}

}  // namespace

std::vector<CommandRow> account_command_rows() {
  return {
      {"get_account_profile", CommandMode::task, profile},
      {"update_account_name", CommandMode::task, rename},
      {"logout", CommandMode::main, sign_out},
  };
}

}  // namespace corvane
