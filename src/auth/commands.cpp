// The window's sign-in commands: each runs as a task of its own and awaits the account refresh before it
// answers; login_google_start runs on the main thread.

#include "auth/commands.hpp"

#include "auth/account_refresh.hpp"
#include "auth/email_sign_in.hpp"
#include "auth/google_sign_in.hpp"
#include "runtime/command_answers.hpp"
#include "runtime/command_args.hpp"
#include "runtime/command_state.hpp"

namespace corvane {
namespace {

// The refresh the account services registered, bound to the state; none when they are not there.
AccountRefresh refresh_for(AppHandle& app, std::shared_ptr<WorkerState> state) {
  auto link = app.states().try_get<AccountRefreshLink>();
  if (!link || !link->refresh) return {};
  return [link, state = std::move(state)](const std::string& session) { link->refresh(*state, session); };
}

CommandAnswer login(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(email, arg_text(call, "email"));
  CORVANE_ARG(password, arg_text(call, "password"));
  CORVANE_ARG(state, worker_state(app, call));
  return null_answer(login_email(*email, *password, refresh_for(app, *state)));
}

CommandAnswer register_account(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(email, arg_text(call, "email"));
  CORVANE_ARG(password, arg_text(call, "password"));
  CORVANE_ARG(name, arg_opt_text(call, "name"));
  CORVANE_ARG(state, worker_state(app, call));
  return null_answer(register_email(*email, *password, *name, refresh_for(app, *state)));
}

CommandAnswer reset_password(AppHandle&, const CommandCall& call) {
  CORVANE_ARG(email, arg_text(call, "email"));
  return null_answer(request_password_reset(*email));
}

CommandAnswer google_start(AppHandle& app, const CommandCall&) {
  return null_answer(login_google_start(app.opener(), pending_google_sign_in()));
}

CommandAnswer google_complete(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(link, arg_text(call, "callbackUrl"));
  CORVANE_ARG(state, worker_state(app, call));
  return null_answer(exchange_google_handoff(*link, refresh_for(app, *state)));
}

}  // namespace

std::vector<CommandRow> auth_command_rows() {
  constexpr CommandMode T = CommandMode::task;
  return {
      {"login_email", T, login},
      {"register_email", T, register_account},
      {"request_password_reset", T, reset_password},
      {"login_google_start", CommandMode::main, google_start},
      {"complete_google_login", T, google_complete},
  };
}

}  // namespace corvane
