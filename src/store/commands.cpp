// The window's flow-store commands: each runs as a task of its own and answers the store records in their
// snake_case JSON forms.

#include "store/commands.hpp"

#include "runtime/command_answers.hpp"
#include "runtime/command_args.hpp"
#include "runtime/command_state.hpp"
#include "state/settings_part.hpp"
#include "store/backups.hpp"
#include "store/catalogue.hpp"
#include "store/install.hpp"
#include "store/install_manifest.hpp"
#include "store/store_client.hpp"
#include "types/json/json.hpp"

namespace corvane {
namespace {

CommandAnswer list_flows(AppHandle&, const CommandCall&) { return record_answer(store_list_flows()); }

// The slug is passed on unchecked; store_get_flow applies the slug rule before it builds an
// address.
CommandAnswer get_flow(AppHandle&, const CommandCall& call) {
  CORVANE_ARG(slug, arg_text(call, "slug"));
  return record_answer(store_get_flow(*slug));
}

CommandAnswer check_updates(AppHandle& app, const CommandCall& call) {
  // `state` is a result around a pointer, hence the double dereference in this and the other
  // handlers that use it.
  CORVANE_ARG(state, worker_state(app, call));
  return record_answer(store_check_updates(settings_part(**state).store_manifest_path));
}

CommandAnswer installed(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(state, worker_state(app, call));
  return record_answer(store_installed(**state));
}

CommandAnswer install_flow(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(slug, arg_text(call, "slug"));
  // An absent version is legal and leaves "?version=" off the download path; the version that gets
  // recorded is then the one named in the reply.
  CORVANE_ARG(version, arg_opt_text(call, "version"));
  // With false, an existing flow file stops the install, even when the file is unchanged since it
  // was installed.
  CORVANE_ARG(overwrite, arg_bool(call, "overwrite"));
  CORVANE_ARG(state, worker_state(app, call));
  return record_answer(install_store_flow(**state, *slug, *version, *overwrite));
}

CommandAnswer preview_update(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(slug, arg_text(call, "slug"));
  // Required here, unlike in install_flow: a preview is about one named version.
  CORVANE_ARG(version, arg_text(call, "version"));
  CORVANE_ARG(state, worker_state(app, call));
  return record_answer(store_preview_update(**state, *slug, *version));
}

CommandAnswer list_backups(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(slug, arg_text(call, "slug"));
  CORVANE_ARG(state, worker_state(app, call));
  // The session serves as a gate: its value goes no further, since the listing works from the
  // flows folder and the slug.
  CORVANE_ARG(session, require_store_session());
  return json::write(list_flow_backups(settings_part(**state).user_flows_dir, *slug));
}

CommandAnswer restore_backup(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(slug, arg_text(call, "slug"));
  CORVANE_ARG(backup_path, arg_text(call, "backupPath"));
  CORVANE_ARG(state, worker_state(app, call));
  // The same gate as in list_backups; it comes before the manifest is read or a flow file is
  // touched.
  CORVANE_ARG(session, require_store_session());
  // The current file is kept under the version the manifest says is installed.
  const auto manifest = read_install_manifest(settings_part(**state).store_manifest_path);
  auto entry = manifest.find(*slug);
  // For example, a manifest entry at version "1.2.0" gives "1.2.0", while a slug with no entry
  // gives kLocalVersionLabel.
  const std::string current = entry == manifest.end() ? kLocalVersionLabel : entry->second.version;
  if (auto restored = restore_flow_backup(settings_part(**state).user_flows_dir, *slug, *backup_path, current);
      !restored) {
    return fail(restored.error());
  }
  // A restore has no record to answer, so success is the JSON text for null.
  return std::string("null");
}

}  // namespace

// The left column holds the names the window calls, so renaming one breaks its callers. Task mode
// suits these handlers because they block on the network, the worker, the secret store or the
// disk.
std::vector<CommandRow> store_command_rows() {
  constexpr CommandMode T = CommandMode::task;
  return {
      {"store_list_flows", T, list_flows},       {"store_get_flow", T, get_flow},
      {"store_installed", T, installed},         {"store_install_flow", T, install_flow},
      {"store_check_updates", T, check_updates}, {"store_preview_update", T, preview_update},
      {"store_list_backups", T, list_backups},   {"store_restore_backup", T, restore_backup},
  };
}

}  // namespace corvane
