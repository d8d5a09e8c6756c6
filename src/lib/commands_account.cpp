// The window's sign-in and account commands. Sign-ins await the account refresh before they answer;
// login_google_start and logout run on the main thread, the others as tasks.

#include "account/account_profile.hpp"
#include "auth/email_sign_in.hpp"
#include "auth/google_sign_in.hpp"
#include "lib/command_args.hpp"
#include "lib/command_rows.hpp"
#include "lib/command_state.hpp"
#include "state/settings_file.hpp"
#include "types/json/json.hpp"

namespace corvane {
namespace {

// For commands with no data to give back: success is the JSON text null, and a failure keeps its
// own text.
CommandAnswer null_answer(const Status& status) {
  if (!status) return fail(status.error());
  return std::string("null");
}

// Success carries the profile as JSON text, ready to be the answer as it stands.
CommandAnswer profile_answer(const Result<AccountProfile>& profile) {
  if (!profile) return fail(profile.error());
  return json::write(*profile);
}

// The callback owns a share of the state, so the state stays alive for as long as the sign-in code
// keeps the callback.
AccountRefresh refresh_for(std::shared_ptr<WorkerState> state) {
  return [state = std::move(state)](const std::string& session) { refresh_account_state(*state, session); };
}

CommandAnswer login(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(email, arg_text(call, "email"));
  CORVANE_ARG(password, arg_text(call, "password"));
  CORVANE_ARG(state, worker_state(app, call));
  // The refresh travels into the sign-in as a callback, which receives the session text; the
  // handler itself never sees the session.
  return null_answer(login_email(*email, *password, refresh_for(*state)));
}

CommandAnswer register_account(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(email, arg_text(call, "email"));
  CORVANE_ARG(password, arg_text(call, "password"));
  // Unlike email and password, the name is read as optional and handed on in that form.
  CORVANE_ARG(name, arg_opt_text(call, "name"));
  CORVANE_ARG(state, worker_state(app, call));
  return null_answer(register_email(*email, *password, *name, refresh_for(*state)));
}

CommandAnswer reset_password(AppHandle&, const CommandCall& call) {
  CORVANE_ARG(email, arg_text(call, "email"));
  return null_answer(request_password_reset(*email));
}

// Starts the browser part of the sign-in with the application's opener and the pending sign-in. No
// refresh is passed here; google_complete supplies it when the callback link comes in.
CommandAnswer google_start(AppHandle& app, const CommandCall&) {
  return null_answer(login_google_start(app.opener(), pending_google_sign_in()));
}

CommandAnswer google_complete(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(link, arg_text(call, "callbackUrl"));
  CORVANE_ARG(state, worker_state(app, call));
  return null_answer(exchange_google_handoff(*link, refresh_for(*state)));
}

CommandAnswer profile(AppHandle&, const CommandCall&) { return profile_answer(get_account_profile()); }

// Answers the profile that update_account_name returns, so the window needs no second call to show
// the new name.
CommandAnswer rename(AppHandle&, const CommandCall& call) {
  CORVANE_ARG(name, arg_text(call, "name"));
  return profile_answer(update_account_name(*name));
}

CommandAnswer sign_out(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(state, worker_state(app, call));
  // The settings are saved after logout has worked on the state, and whether or not it succeeded.
  // The answer reports the outcome of logout alone.
  auto done = logout(**state);
  (void)save_settings(**state);
  return null_answer(done);
}

}  // namespace

// The first column is the command's name in the table, which differs from the handler's name in
// most rows. A row marked M runs on the main thread, so a slow handler there would hold that
// thread up.
std::vector<CommandRow> account_command_rows() {
  constexpr CommandMode T = CommandMode::task;
  constexpr CommandMode M = CommandMode::main;
  return {
      {"login_email", T, login},
      {"register_email", T, register_account},
      {"request_password_reset", T, reset_password},
      {"login_google_start", M, google_start},
      {"complete_google_login", T, google_complete},
      {"get_account_profile", T, profile},
      {"update_account_name", T, rename},
      {"logout", M, sign_out},
  };
}

}  // namespace corvane
