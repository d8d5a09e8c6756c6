// The window's profile, proxy and profile-browser commands: argument decoding in table order, then the bodies of
// the profiles subsystem. Settings commands run on the main thread; browser commands as tasks.

#include "profiles/commands.hpp"

#include "profiles/browser_sessions.hpp"
#include "profiles/folder_settings.hpp"
#include "profiles/profile_browser.hpp"
#include "profiles/profile_ops.hpp"
#include "profiles/proxy_ops.hpp"
#include "profiles/remote_browser.hpp"
#include "runtime/command_answers.hpp"
#include "runtime/command_args.hpp"
#include "runtime/command_state.hpp"
#include "state/profile_settings.hpp"
#include "state/state_parts.hpp"
#include "types/json/json.hpp"

namespace corvane {
namespace {

// Needs no arguments, only the state. Here and in the handlers below, values are dereferenced
// without a test, so the bodies rely on CORVANE_ARG to leave the handler when a lookup or a
// decoding fails.
CommandAnswer list_profiles(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(state, worker_state(app, call));
  return record_answer(list_profile_entries(**state));
}

// Only the name is required. The window's keys are camelCase while the locals are not, so
// "proxyId" is read into proxy_id; a renamed key must change on both sides.
CommandAnswer create_profile(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(name, arg_text(call, "name"));
  CORVANE_ARG(proxy, arg_opt_text(call, "proxy"));
  CORVANE_ARG(proxy_id, arg_opt_text(call, "proxyId"));
  CORVANE_ARG(browser_type, arg_opt_text(call, "browserType"));
  CORVANE_ARG(remote_profile_id, arg_opt_text(call, "remoteProfileId"));
  CORVANE_ARG(remote_api_url, arg_opt_text(call, "remoteApiUrl"));
  CORVANE_ARG(locale, arg_opt_text(call, "locale"));
  CORVANE_ARG(state, worker_state(app, call));
  // Six optional texts are handed over by field name, since a swap among positional arguments of
  // one type would still compile. Designated initialisers must keep the order in which
  // NewProfileFields declares its members.
  return record_answer(create_profile_entry(**state, *name,
                                            NewProfileFields{.proxy = *proxy,
                                                             .proxy_id = *proxy_id,
                                                             .browser_type = *browser_type,
                                                             .remote_profile_id = *remote_profile_id,
                                                             .remote_api_url = *remote_api_url,
                                                             .locale = *locale}));
}

// Only the id is required, and it picks the profile; the name is optional here, unlike in
// create_profile. No locale is read, so one sent with this call has no effect.
CommandAnswer update_profile(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(id, arg_text(call, "id"));
  CORVANE_ARG(name, arg_opt_text(call, "name"));
  CORVANE_ARG(proxy, arg_opt_text(call, "proxy"));
  CORVANE_ARG(proxy_id, arg_opt_text(call, "proxyId"));
  CORVANE_ARG(browser_type, arg_opt_text(call, "browserType"));
  CORVANE_ARG(remote_profile_id, arg_opt_text(call, "remoteProfileId"));
  CORVANE_ARG(remote_api_url, arg_opt_text(call, "remoteApiUrl"));
  CORVANE_ARG(state, worker_state(app, call));
  // The id travels apart from the changes: it says which profile to change and is not itself a
  // field that can be changed. Absent arguments reach update_profile_entry as absent.
  return record_answer(update_profile_entry(**state, *id,
                                            ProfileChanges{.name = *name,
                                                           .proxy = *proxy,
                                                           .proxy_id = *proxy_id,
                                                           .browser_type = *browser_type,
                                                           .remote_profile_id = *remote_profile_id,
                                                           .remote_api_url = *remote_api_url}));
}

// Decodes the id as text and no more; what happens for an id that matches no profile is decided in
// delete_profile_entry.
CommandAnswer delete_profile(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(id, arg_text(call, "id"));
  CORVANE_ARG(state, worker_state(app, call));
  return record_answer(delete_profile_entry(**state, *id));
}

// Serves two rows of the table, "open_profile" and "set_active_profile", so a change here alters
// both commands. It builds no browser worker, which is why it can stay among the main-thread
// commands.
CommandAnswer select_profile_command(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(id, arg_text(call, "id"));
  CORVANE_ARG(state, worker_state(app, call));
  return record_answer(select_profile(**state, *id));
}

// The flag is an optional boolean with three cases: true, false and absent. Absent must not be
// folded into false, so the optional is passed on whole.
CommandAnswer set_profile_headless_override_command(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(id, arg_text(call, "id"));
  CORVANE_ARG(headless, arg_opt_bool(call, "headlessOverride"));
  CORVANE_ARG(state, worker_state(app, call));
  return record_answer(set_profile_headless_override(**state, *id, *headless));
}

// Having no active profile is an ordinary answer, hence optional_text_answer rather than
// record_answer. It reads from the settings part of the state alone.
CommandAnswer get_active_profile_id(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(state, worker_state(app, call));
  return optional_text_answer(read_active_profile_id(settings_part(**state)));
}

CommandAnswer get_api_profile_id_command(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(state, worker_state(app, call));
  return optional_text_answer(get_api_profile_id(**state));
}

// The id is optional, so a call without "profileId" still reaches set_api_profile_id, with no
// value. Success carries no record; the window reads the stored id back with get_api_profile_id.
CommandAnswer set_api_profile_id_command(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(profile_id, arg_opt_text(call, "profileId"));
  CORVANE_ARG(state, worker_state(app, call));
  return null_answer(set_api_profile_id(**state, *profile_id));
}

// Answers the profile settings as one record, read from the same settings part that the active
// profile and the headless mode come from.
CommandAnswer get_profile_settings(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(state, worker_state(app, call));
  return record_answer(read_profile_settings(settings_part(**state)));
}

// The folder may be absent, in contrast to set_profiles_base_dir_command below, where the path is
// required. The absent case is passed on for set_selected_profile_dir to interpret.
CommandAnswer set_profile_dir(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(folder, arg_opt_text(call, "profileDir"));
  CORVANE_ARG(state, worker_state(app, call));
  return record_answer(set_selected_profile_dir(**state, *folder));
}

CommandAnswer get_profiles_base_dir_command(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(state, worker_state(app, call));
  return record_answer(get_profiles_base_dir(**state));
}

// Takes the path as plain text and does no checking of its own; any rule about which folders are
// acceptable belongs in set_profiles_base_dir.
CommandAnswer set_profiles_base_dir_command(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(path, arg_text(call, "path"));
  CORVANE_ARG(state, worker_state(app, call));
  return record_answer(set_profiles_base_dir(**state, *path));
}

CommandAnswer get_headless_mode(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(state, worker_state(app, call));
  return record_answer(read_headless_mode(settings_part(**state)));
}

// A required boolean, unlike the per-profile override above, because this setting has only the two
// values. The success answer is null, so a caller that needs the value asks get_headless_mode.
CommandAnswer set_headless_mode_command(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(headless, arg_bool(call, "headless"));
  CORVANE_ARG(state, worker_state(app, call));
  return null_answer(set_headless_mode(**state, *headless));
}

CommandAnswer list_proxies(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(state, worker_state(app, call));
  return record_answer(list_proxy_entries(**state));
}

// Name, server and protocol are required, while username, password and notes may be missing. A
// proxy without a login is thus created by leaving both credentials out.
CommandAnswer create_proxy(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(name, arg_text(call, "name"));
  CORVANE_ARG(server, arg_text(call, "server"));
  CORVANE_ARG(username, arg_opt_text(call, "username"));
  CORVANE_ARG(password, arg_opt_text(call, "password"));
  CORVANE_ARG(protocol, arg_text(call, "protocol"));
  CORVANE_ARG(notes, arg_opt_text(call, "notes"));
  CORVANE_ARG(state, worker_state(app, call));
  // Named fields keep texts such as the username and the password from being swapped unnoticed;
  // their order has to follow the declaration of NewProxyFields.
  return record_answer(create_proxy_entry(**state, NewProxyFields{.name = *name,
                                                                  .server = *server,
                                                                  .username = *username,
                                                                  .password = *password,
                                                                  .protocol = *protocol,
                                                                  .notes = *notes}));
}

// Everything except the id is optional, including the server and protocol that create_proxy
// insists on. A call with only "id" and "notes" therefore decodes, and hands over a single change.
CommandAnswer update_proxy(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(id, arg_text(call, "id"));
  CORVANE_ARG(name, arg_opt_text(call, "name"));
  CORVANE_ARG(server, arg_opt_text(call, "server"));
  CORVANE_ARG(username, arg_opt_text(call, "username"));
  CORVANE_ARG(password, arg_opt_text(call, "password"));
  CORVANE_ARG(protocol, arg_opt_text(call, "protocol"));
  CORVANE_ARG(notes, arg_opt_text(call, "notes"));
  CORVANE_ARG(state, worker_state(app, call));
  return record_answer(update_proxy_entry(**state, *id,
                                          ProxyChanges{.name = *name,
                                                       .server = *server,
                                                       .username = *username,
                                                       .password = *password,
                                                       .protocol = *protocol,
                                                       .notes = *notes}));
}

// Like delete_profile, it answers with the result of the operation instead of null, so the window
// receives what delete_proxy_entry returns.
CommandAnswer delete_proxy(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(id, arg_text(call, "id"));
  CORVANE_ARG(state, worker_state(app, call));
  return record_answer(delete_proxy_entry(**state, *id));
}

// The address and the dedicated flag are optional, and their absence is passed on rather than
// replaced by a default here. The system's host resolver is handed in as an argument, so
// open_profile_browser can be given another one elsewhere.
CommandAnswer open_profile_browser_command(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(id, arg_text(call, "id"));
  CORVANE_ARG(url, arg_opt_text(call, "url"));
  CORVANE_ARG(dedicated, arg_opt_bool(call, "dedicated"));
  CORVANE_ARG(state, worker_state(app, call));
  // Built afresh for this call and kept on the stack. It holds a pointer to the state, so it must
  // not be stored beyond the state's lifetime.
  auto worker = state_browser_worker(**state);
  return record_answer(open_profile_browser(**state, worker, app, system_host_resolver(), *id, *url, *dedicated));
}

// Takes the "sessionId" key, where the neighbouring browser commands take "id" for a profile.
CommandAnswer close_profile_browser_command(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(session_id, arg_text(call, "sessionId"));
  CORVANE_ARG(state, worker_state(app, call));
  auto worker = state_browser_worker(**state);
  return record_answer(close_profile_browser(**state, worker, app, *session_id));
}

// Gets the worker but neither the application handle nor a resolver, unlike the opening commands,
// which receive the handle as well.
CommandAnswer check_remote_profile_browser_command(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(id, arg_text(call, "id"));
  CORVANE_ARG(state, worker_state(app, call));
  auto worker = state_browser_worker(**state);
  return record_answer(check_remote_profile_browser(**state, worker, *id));
}

// Takes only the profile id: there is no address or dedicated flag to decode, and no host resolver
// is passed, in contrast to open_profile_browser_command.
CommandAnswer open_remote_profile_browser_command(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(id, arg_text(call, "id"));
  CORVANE_ARG(state, worker_state(app, call));
  auto worker = state_browser_worker(**state);
  return record_answer(open_remote_profile_browser(**state, worker, app, *id));
}

// The state serves only to reach the worker; the registry of sessions is not consulted. Since
// list_open_browsers turns an unreachable worker into an empty list, the window sees no error in
// that case.
CommandAnswer list_open_browsers_command(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(state, worker_state(app, call));
  // Needs a name because list_open_browsers takes a non-const reference, which a temporary cannot
  // bind to.
  auto worker = state_browser_worker(**state);
  return record_answer(list_open_browsers(worker));
}

}  // namespace

// Ties each command name to its mode and handler. The handlers are local to this translation unit,
// so a new one is out of the window's reach until it has a row here. The names are what the window
// calls and may differ from the function, as with "open_profile" and select_profile_command.
std::vector<CommandRow> profiles_command_rows() {
  // The rows in task mode are exactly the handlers that build a browser worker, whose calls can
  // block on a reply. A new command that talks to the worker belongs with them, because in main
  // mode it would hold up the main thread while it waits.
  return {
      {"list_profiles", CommandMode::main, list_profiles},
      {"create_profile", CommandMode::main, create_profile},
      {"update_profile", CommandMode::main, update_profile},
      {"delete_profile", CommandMode::main, delete_profile},
      {"open_profile", CommandMode::main, select_profile_command},
      {"set_profile_headless_override", CommandMode::main, set_profile_headless_override_command},
      {"get_active_profile_id", CommandMode::main, get_active_profile_id},
      {"set_active_profile", CommandMode::main, select_profile_command},
      {"get_api_profile_id", CommandMode::main, get_api_profile_id_command},
      {"set_api_profile_id", CommandMode::main, set_api_profile_id_command},
      {"get_profile_settings", CommandMode::main, get_profile_settings},
      {"set_profile_dir", CommandMode::main, set_profile_dir},
      {"get_profiles_base_dir", CommandMode::main, get_profiles_base_dir_command},
      {"set_profiles_base_dir", CommandMode::main, set_profiles_base_dir_command},
      {"get_headless_mode", CommandMode::main, get_headless_mode},
      {"set_headless_mode", CommandMode::main, set_headless_mode_command},
      {"open_profile_browser", CommandMode::task, open_profile_browser_command},
      {"close_profile_browser", CommandMode::task, close_profile_browser_command},
      {"check_remote_profile_browser", CommandMode::task, check_remote_profile_browser_command},
      {"open_remote_profile_browser", CommandMode::task, open_remote_profile_browser_command},
      {"list_open_browsers", CommandMode::task, list_open_browsers_command},
      {"list_proxies", CommandMode::main, list_proxies},
      {"create_proxy", CommandMode::main, create_proxy},
      {"update_proxy", CommandMode::main, update_proxy},
      {"delete_proxy", CommandMode::main, delete_proxy},
  };
}

}  // namespace corvane
