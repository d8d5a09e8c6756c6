#include "state/settings_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "base/granted_paths.hpp"
#include "base/owned_fd.hpp"
#include "state/path_text.hpp"
#include "state/worker_state.hpp"
#include "types/json/json.hpp"

namespace corvane {
namespace {

constexpr unsigned kSettingsFileMode = 0600;
// Far above any settings file the bridge's 32 MiB messages can build; only a hostile file is refused.
constexpr std::size_t kSettingsReadLimit = std::size_t{256} << 20;

std::mutex commit_hook_mutex;
std::function<void()> commit_hook;

constexpr std::size_t kWritePiece = std::size_t{64} << 10;

std::string errno_text(int number) { return std::error_code(number, std::generic_category()).message(); }

// Writes every byte of `bytes` to `fd`; the errno of the failure, else 0.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return 0;
}

// The record's pretty text is streamed into a sibling file in pieces and made durable there, then renamed over
// the settings file and the rename made durable, so the file always holds either the old or the new text.
Status replace_file(const std::filesystem::path& path, const PersistedConfig& config) {
  auto temp = path;
  temp += ".tmp";
  OwnedFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kSettingsFileMode));
  if (!fd.valid()) return fail(errno_text(errno));
  auto abandon = [&](int number) {
    fd.reset();
    ::unlink(temp.c_str());
    return fail(errno_text(number));
  };
  int failed = 0;
  {
    json::Writer writer(json::Layout::Pretty);
    writer.set_sink(
        [&](std::string_view piece) {
          if (failed == 0) failed = write_all(fd.get(), piece);
        },
        kWritePiece);
    json::Codec<PersistedConfig>::write(writer, config);
    writer.flush();
  }
  if (failed != 0) return abandon(failed);
  if (::fchmod(fd.get(), kSettingsFileMode) != 0 || ::fsync(fd.get()) != 0) return abandon(errno);
  if (::close(fd.release()) != 0) {
    const int number = errno;
    ::unlink(temp.c_str());
    return fail(errno_text(number));
  }
  {
    std::lock_guard<std::mutex> held(commit_hook_mutex);
    if (commit_hook) commit_hook();
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int number = errno;
    ::unlink(temp.c_str());
    return fail(errno_text(number));
  }
  const auto dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  OwnedFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd.valid() || ::fsync(dir_fd.get()) != 0) return fail(errno_text(errno));
  return {};
}

Status write_config(const std::filesystem::path& path, const PersistedConfig& config) {
  if (auto written = replace_file(path, config); !written) {
    return fail(fmt::format("Failed to save settings file {}: {}", quoted_path(path), written.error()));
  }
  return {};
}

// The file's information can be obtained (it exists and can be reached).
bool has_file_info(const std::filesystem::path& path) {
  std::error_code error;
  auto status = std::filesystem::status(path, error);
  return !error && status.type() != std::filesystem::file_type::not_found;
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    return fail(system_error_text(std::make_error_code(std::errc::is_a_directory)));
  }
  // Never blocks on a FIFO or reads a device without end.
  return read_regular_file(path, kSettingsReadLimit);
}

template <class T>
Result<T> copy_of(Guarded<T>& guarded, const char* failure_text) {
  auto access = guarded.lock(failure_text);
  if (!access) return fail(access.error());
  return **access;
}

// A folder setting is stored only when it differs from its default.
Result<std::optional<std::string>> folder_setting(Guarded<std::filesystem::path>& guarded, const char* failure_text,
                                                  const std::filesystem::path& default_folder) {
  auto folder = copy_of(guarded, failure_text);
  if (!folder) return fail(folder.error());
  if (same_path(*folder, default_folder)) return std::optional<std::string>{};
  return std::optional<std::string>(path_text(*folder));
}

#define COPY_INTO(target, expr)               \
  do {                                        \
    auto copied = (expr);                     \
    if (!copied) return fail(copied.error()); \
    (target) = std::move(*copied);            \
  } while (false)

// The snapshot, one lock at a time in the fixed order; the first poisoned lock answers its text.
Result<PersistedConfig> snapshot(WorkerState& state, const std::optional<std::string>& profile_dir) {
  PersistedConfig c;
  c.profile_dir = profile_dir;
  COPY_INTO(c.profiles, copy_of(state.profiles, lock_text::profiles));
  COPY_INTO(c.active_profile_id, copy_of(state.active_profile_id, lock_text::active_profile_id));
  COPY_INTO(c.profiles_base_dir,
            folder_setting(state.profiles_base_dir, lock_text::profiles_base_dir, state.default_profiles_base_dir));
  COPY_INTO(c.output_dir, folder_setting(state.output_dir, lock_text::output_dir, state.default_output_dir));
  COPY_INTO(c.headless_mode, copy_of(state.headless_mode, lock_text::headless_mode));
  COPY_INTO(c.public_url, copy_of(state.public_url, lock_text::public_url));
  COPY_INTO(c.workflows, copy_of(state.workflows, lock_text::workflows));
  COPY_INTO(c.queue_tasks, copy_of(state.queue_tasks, lock_text::queue_tasks));
  COPY_INTO(c.proxies, copy_of(state.proxies, lock_text::proxies));
  COPY_INTO(c.api_enabled, copy_of(state.api_enabled, lock_text::api_enabled));
  COPY_INTO(c.api_key, copy_of(state.api_key, lock_text::api_key));
  COPY_INTO(c.api_profile_id, copy_of(state.api_profile_id, lock_text::api_profile_id));
  COPY_INTO(c.ai_api_enabled, copy_of(state.ai_api_enabled, lock_text::ai_api_enabled));
  COPY_INTO(c.mcp_enabled, copy_of(state.mcp_enabled, lock_text::mcp_enabled));
  COPY_INTO(c.auto_start_enabled, copy_of(state.auto_start_enabled, lock_text::auto_start_enabled));
  COPY_INTO(c.device_id, copy_of(state.device_id, lock_text::device_id));
  COPY_INTO(c.policy_consent_version, copy_of(state.policy_consent_version, lock_text::policy_consent_version));
  COPY_INTO(c.policy_consent_accepted_at,
            copy_of(state.policy_consent_accepted_at, lock_text::policy_consent_accepted_at));
  COPY_INTO(c.sentry_enabled, copy_of(state.sentry_enabled, lock_text::sentry_enabled));
  COPY_INTO(c.cached_sentry_dsn, copy_of(state.cached_sentry_dsn, lock_text::cached_sentry_dsn));
  COPY_INTO(c.telemetry_enabled, copy_of(state.telemetry_enabled, lock_text::telemetry_enabled));
  COPY_INTO(c.last_telemetry_sent_day, copy_of(state.last_telemetry_sent_day, lock_text::last_telemetry_sent_day));
  return c;
}

#undef COPY_INTO

// Called with the state's save mutex held.
Status write_snapshot(WorkerState& state, const std::optional<std::string>& profile_dir) {
  auto config = snapshot(state, profile_dir);
  if (!config) return fail(config.error());
  return write_config(state.settings_path, *config);
}

// One write of the latest snapshot.
Status write_latest(WorkerState& state) {
  std::lock_guard<std::mutex> saving(state.settings_save_mutex);
  auto profile_dir = copy_of(state.profile_dir, lock_text::profile_dir_save);
  if (!profile_dir) return fail(profile_dir.error());
  return write_snapshot(state, *profile_dir);
}

}  // namespace

Result<PersistedConfig> read_settings_file(const std::filesystem::path& path) {
  if (!has_file_info(path)) return PersistedConfig{};
  auto bytes = read_whole_file(path);
  if (!bytes) return fail(fmt::format("Failed to read settings file {}: {}", quoted_path(path), bytes.error()));
  auto config = read_persisted_config(*bytes);
  if (!config) return fail(fmt::format("Failed to parse settings file {}: {}", quoted_path(path), config.error()));
  return config;
}

Result<PersistedConfig> load_settings_with_migration(const std::filesystem::path& app_data_dir,
                                                     const std::filesystem::path& settings_path) {
  auto current = read_settings_file(settings_path);
  if (!current || !is_blank(*current)) return current;

  std::vector<std::filesystem::path> candidates = {app_data_dir / "Corvane-settings.json",
                                                   app_data_dir / "marlix-settings.json"};
  if (app_data_dir.has_parent_path() && app_data_dir.parent_path() != app_data_dir) {
    const auto parent = app_data_dir.parent_path();
    for (const char* folder : {"com.marlix.app", "com.Corvane.app"}) {
      for (const char* name : {"marlix-settings.json", "Corvane-settings.json", "corvane-settings.json"}) {
        candidates.push_back(parent / folder / name);
      }
    }
  }
  for (const auto& candidate : candidates) {
    if (same_path(candidate, settings_path)) continue;
    if (!has_file_info(candidate)) continue;
    auto legacy = read_settings_file(candidate);
    if (!legacy || is_blank(*legacy)) continue;
    if (auto written = write_config(settings_path, *legacy); !written) return fail(written.error());
    return legacy;
  }
  return current;
}

// The caller's change is in the state before it joins the next batch, and that batch's snapshot is taken after the
// join, so the write that answers the batch holds the change. Whoever finds no write under way writes for all who
// wait meanwhile.
Status save_settings(WorkerState& state) {
  auto& pending = state.pending_saves;
  std::unique_lock<std::mutex> held(pending.mutex);
  if (!pending.next) pending.next = std::make_shared<PendingSettingsSaves::Batch>();
  const auto mine = pending.next;
  while (!mine->done) {
    if (pending.writing) {
      pending.written.wait(held);
      continue;
    }
    pending.writing = true;
    // Answers the batch and hands the writing on, also when the write does not return.
    struct Answered {
      PendingSettingsSaves& pending;
      std::unique_lock<std::mutex>& held;
      std::shared_ptr<PendingSettingsSaves::Batch> batch;
      Status status = fail("The settings were not saved");
      ~Answered() {
        if (!held.owns_lock()) held.lock();
        batch->status = std::move(status);
        batch->done = true;
        pending.writing = false;
        pending.written.notify_all();
      }
    } answered{pending, held, std::move(pending.next)};
    held.unlock();
    answered.status = write_latest(state);
  }
  return mine->status;
}

Status write_settings_file(WorkerState& state, const std::optional<std::string>& profile_dir) {
  std::lock_guard<std::mutex> saving(state.settings_save_mutex);
  return write_snapshot(state, profile_dir);
}

void set_settings_commit_hook_for_test(std::function<void()> hook) {
  std::lock_guard<std::mutex> held(commit_hook_mutex);
  commit_hook = std::move(hook);
}

}  // namespace corvane
