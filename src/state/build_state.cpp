/*
 * Builds the shared WorkerState from environment variables, the stored settings and the callbacks
 * in StateNeighbours. The data folder comes first, because the settings file and the default
 * folders lie below it; stored values are then resolved or replaced by defaults, and near the end
 * they are put under their locks. A folder that cannot be made or settings that cannot be loaded
 * end the build with an error, while a missing worker entry is only noted in the state. The two
 * resolvers at the end derive the bundled flows folder and the default output folder from where
 * the worker entry lies.
 */
#include "state/build_state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "base/confined_path.hpp"
#include "base/private_folder.hpp"
#include "base/text.hpp"
#include "platform/environment.hpp"
#include "state/app_data_cell.hpp"
#include "state/path_text.hpp"
#include "state/profile_settings.hpp"
#include "state/queue_task_ids.hpp"
#include "state/settings_file.hpp"
#include "state/stale_temp_files.hpp"
#include "state/token.hpp"
#include "state/worker_port.hpp"
#include "state/worker_state.hpp"

namespace corvane {
namespace {

constexpr const char* kDefaultWorkerHost = "127.0.0.1";
constexpr const char* kDefaultInterpreter = "python3";

// T is deduced from both arguments, so `value` must have exactly the guarded type; this is why an
// error text is wrapped in std::optional before it is passed.
template <class T>
void put(Guarded<T>& guarded, T value) {
  **guarded.lock("") = std::move(value);
}

// Folders the app makes are the user's alone; `ours` also tightens one that exists already.
Status create_folder(const std::filesystem::path& folder, const char* what, bool ours = false) {
  const auto error = create_private_folder(folder, ours);
  if (error) return fail(fmt::format("{} {}: {}", what, quoted_path(folder), system_error_text(error)));
  return {};
}

// A stored folder setting counts only when it is an absolute path.
std::filesystem::path absolute_or(const std::optional<std::string>& stored, const std::filesystem::path& fallback) {
  // What a relative path names would shift with the process's working folder, so the fallback is
  // taken instead.
  if (stored && std::filesystem::path(*stored).is_absolute()) return *stored;
  return fallback;
}

// True when `path` is `folder` or lies below it.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  // An empty folder contains nothing. Both sides are settled first so that they compare in the
  // same form; path_inside takes the folder first, the reverse of this function.
  return !folder.empty() && path_inside(settled_path(folder), settled_path(path));
}

}  // namespace

Result<std::shared_ptr<WorkerState>> build_worker_state(const StateNeighbours& neighbours) {
  auto state = std::make_shared<WorkerState>();

  // 1-3: where and how the worker runs.
  state->worker_host = platform::environment_text("CORVANE_WORKER_HOST").value_or(kDefaultWorkerHost);
  // Text that is no port falls through to the picked port, just like an unset variable, and leaves
  // worker_port_pinned alone.
  if (auto pinned = platform::environment_text("CORVANE_WORKER_PORT").and_then([](const std::string& text) {
        return parse_port_text(text);
      })) {
    state->worker_port.store(*pinned);
    state->worker_port_pinned = true;
  } else {
    state->worker_port.store(pick_worker_port(state->worker_host, kDefaultWorkerPort));
  }
  // Of the neighbours, only installed_python and program_folders may be left unset; the others are
  // called without a test. The interpreter is the environment's, else the installed one, else
  // "python3" by name.
  auto installed = neighbours.installed_python ? neighbours.installed_python() : std::nullopt;
  state->python_bin = platform::environment_text("CORVANE_PYTHON_BIN")
                          .value_or(installed ? installed->string() : std::string(kDefaultInterpreter));

  // 4-7: the application-data folder.
  auto app_data = neighbours.resolve_app_data_dir();
  if (!app_data) return fail(fmt::format("Cannot resolve app data dir: {}", app_data.error()));
  const std::filesystem::path folder = *app_data;
  if (auto made = create_folder(folder, "Cannot create app data dir", true); !made) return fail(made.error());
  remove_stale_temp_files(folder);
  // Set only once the folder exists, so a build that failed before this point leaves the cell as
  // it was.
  set_app_data_cell(folder);
  state->app_data_dir = folder;
  state->settings_path = folder / kSettingsFileName;
  const auto default_profile = folder / "default-profile";
  if (auto made = create_folder(default_profile, "Cannot create default profile directory", true); !made) {
    return fail(made.error());
  }

  // 8-11: the stored settings.
  auto stored = load_settings_with_migration(folder, state->settings_path);
  if (!stored) return fail(stored.error());
  auto workflows = neighbours.merge_builtin_workflows(stored->workflows);
  auto tasks = neighbours.restore_queue_tasks(stored->queue_tasks);
  // The order counts: the id is resolved first, and the folder is then looked up for that id, not
  // for the stored one. Both read stored->profiles, which step 20 moves away.
  auto active_profile = neighbours.resolve_profile_id(stored->profiles, stored->active_profile_id, stored->profile_dir);
  auto profile_dir = neighbours.profile_dir_for_id(stored->profiles, active_profile, stored->profile_dir);
  std::vector<std::string> task_ids;
  task_ids.reserve(tasks.size());
  // The ids come from the restored tasks, not the stored ones, so the counter is worked out from
  // the list the state will hold.
  for (const auto& task : tasks) task_ids.push_back(task.id);
  state->queue_task_counter.store(next_queue_task_number(task_ids));

  // 12-14: flows and profile folders.
  state->user_flows_dir = folder / "flows";
  if (auto made = create_folder(state->user_flows_dir, "Cannot create user flows dir"); !made) {
    return fail(made.error());
  }
  remove_stale_temp_files(state->user_flows_dir);
  state->flow_covers_dir = folder / "flow-covers";
  state->store_manifest_path = folder / "store-installed.json";
  state->default_profiles_base_dir = folder / "profiles";
  auto profiles_base = absolute_or(stored->profiles_base_dir, state->default_profiles_base_dir);
  // Only the app's own default folder has its permissions tightened when it exists; one chosen
  // elsewhere keeps those it has.
  const bool default_base = profiles_base == state->default_profiles_base_dir;
  if (auto made = create_folder(profiles_base, "Cannot create profiles base dir", default_base); !made) {
    return fail(made.error());
  }

  // 15: what the worker subsystem finds.
  state->mcp_binary = neighbours.locate_mcp_binary();
  state->cloak_bin_dir = neighbours.resolve_cloak_bin_dir();
  state->cloak_cache_dir = folder / "cloak-cache";
  if (auto entry = neighbours.resolve_worker_entry()) {
    state->worker_entry = *entry;
  } else {
    // Not fatal: the state is still built, with worker_entry unset and the reason kept. The
    // default output folder below then falls back to the data folder.
    put(state->worker_entry_error, std::optional<std::string>(entry.error()));
  }

  // 16: the output folder.
  const auto program_folders =
      neighbours.program_folders ? neighbours.program_folders() : std::vector<std::filesystem::path>{};
  // Needs worker_entry, so it must stay after step 15.
  state->default_output_dir = resolve_bundled_data_dir(state->worker_entry, folder, program_folders);
  auto output = absolute_or(stored->output_dir, state->default_output_dir);
  if (auto made = create_folder(output, "Cannot create output dir"); !made) return fail(made.error());
  // Only this subfolder is swept, so other files in an output folder of the user's choice are left
  // alone.
  remove_stale_temp_files(output / "media");  // uploads

  // 17-19.
  auto api_key = stored->api_key;
  // A variable that is set but empty does not blank the stored key.
  if (auto from_env = platform::environment_text("CORVANE_API_KEY"); from_env && !from_env->empty())
    api_key = *from_env;
  state->default_profile_dir = path_text(default_profile);
  state->worker_token = generate_token();

  // 20: the settings under their locks.
  put(state->output_dir, output);
  put(state->profiles_base_dir, profiles_base);
  put(state->profile_dir, profile_dir);
  // From here on `stored` is emptied piece by piece; anything that still has to read it belongs
  // above.
  put(state->profiles, std::move(stored->profiles));
  put(state->proxies, std::move(stored->proxies));
  put(state->active_profile_id, active_profile);
  put(state->headless_mode, stored->headless_mode);
  put(state->public_url, std::move(stored->public_url));
  put(state->api_enabled, stored->api_enabled);
  put(state->api_key, std::move(api_key));
  put(state->api_profile_id, std::move(stored->api_profile_id));
  put(state->mcp_enabled, stored->mcp_enabled);
  put(state->ai_api_enabled, stored->ai_api_enabled);
  put(state->auto_start_enabled, stored->auto_start_enabled);
  put(state->device_id, std::move(stored->device_id));
  put(state->policy_consent_version, std::move(stored->policy_consent_version));
  put(state->policy_consent_accepted_at, stored->policy_consent_accepted_at);
  put(state->sentry_enabled, stored->sentry_enabled);
  put(state->cached_sentry_dsn, std::move(stored->cached_sentry_dsn));
  put(state->telemetry_enabled, stored->telemetry_enabled);
  put(state->last_telemetry_sent_day, std::move(stored->last_telemetry_sent_day));
  put(state->workflows, std::move(workflows));
  put(state->queue_tasks, std::move(tasks));

  // A stored output folder inside the app's private data (written by hand, or before such folders were refused)
  // gives way to the default one.
  if (output != state->default_output_dir && output_dir_refusal(*state, output)) {
    // So far only the stored folder was created, not the default that now replaces it.
    if (auto made = create_folder(state->default_output_dir, "Cannot create output dir"); !made) {
      return fail(made.error());
    }
    put(state->output_dir, state->default_output_dir);
  }
  return state;
}

std::optional<std::filesystem::path> resolve_bundled_flows_dir(const WorkerRuntime& worker) {
  // A bare file name has no parent folder to look in, so it counts like a missing entry.
  if (!worker.worker_entry || !worker.worker_entry->has_parent_path()) return std::nullopt;
  auto flows = worker.worker_entry->parent_path() / "flows";
  std::error_code error;
  // With the error code passed, a folder that cannot be examined answers none instead of throwing.
  if (std::filesystem::is_directory(flows, error)) return flows;
  return std::nullopt;
}

std::filesystem::path resolve_bundled_data_dir(const std::optional<std::filesystem::path>& worker_entry,
                                               const std::filesystem::path& app_data_dir,
                                               const std::vector<std::filesystem::path>& program_folders) {
  std::filesystem::path base = app_data_dir;
  // A script at /src/w/worker.py outside the program folders gives
  // /src/w/CorvaneData/resources/images. Under a program folder, or with another file name, the
  // base stays the app's data folder. The name is compared without regard to ASCII case.
  if (worker_entry && worker_entry->has_parent_path() &&
      ascii_iequals(worker_entry->filename().native(), "worker.py")) {
    // With no program folders given this is false, so any worker.py then counts as lying outside
    // them.
    const bool packaged = std::any_of(program_folders.begin(), program_folders.end(),
                                      [&](const auto& folder) { return lies_inside(*worker_entry, folder); });
    if (!packaged) base = worker_entry->parent_path();
  }
  return base / "CorvaneData" / "resources" / "images";
}

}  // namespace corvane
