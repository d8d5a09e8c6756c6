#include "profiles/profile_ops.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/clock.hpp"
#include "base/confined_path.hpp"
#include "base/text.hpp"
#include "profiles/launch_options.hpp"
#include "profiles/profile_names.hpp"
#include "state/lock_texts.hpp"
#include "state/settings_file.hpp"
#include "state/worker_state.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> trimmed_unless_blank(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto kept = trim_text(*text);
  if (kept.empty()) return std::nullopt;
  return std::string(kept);
}

bool exists_on_disk(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}

// True when `folder`, resolved, lies strictly inside `base`, resolved, compared component by component.
bool strictly_inside(const fs::path& folder, const fs::path& base) {
  return path_strictly_inside(settled_path(base), settled_path(folder));
}

}  // namespace

Result<ProfileEntry> create_profile_entry(WorkerState& state, const std::string& name, const NewProfileFields& fields) {
  const std::string trimmed_name(trim_text(name));
  if (trimmed_name.empty()) return fail("Profile name cannot be empty");
  std::uint64_t now = now_unix_ms();
  const std::string browser_type = trimmed_unless_blank(fields.browser_type).value_or(kDefaultBrowserType);

  fs::path base;
  {
    auto held = state.profiles_base_dir.lock(lock_text::profiles_base_dir);
    if (!held) return fail(held.error());
    base = **held;
  }
  std::vector<ProfileEntry> existing;
  {
    auto held = state.profiles.lock(lock_text::profiles);
    if (!held) return fail(held.error());
    existing = **held;
  }
  // Same-millisecond creations would share an id: take the next free millisecond.
  auto id_taken = [&](std::uint64_t at) {
    const auto id = "p" + std::to_string(at);
    return std::any_of(existing.begin(), existing.end(), [&](const ProfileEntry& p) { return p.id == id; });
  };
  while (id_taken(now)) ++now;

  // A folder is taken when it exists or another profile names it; the empty name would be the base itself.
  auto folder_taken = [&](const fs::path& candidate) {
    if (exists_on_disk(candidate)) return true;
    return std::any_of(existing.begin(), existing.end(),
                       [&](const ProfileEntry& p) { return fs::path(p.profile_dir) == candidate; });
  };
  const std::string folder = profile_folder_name(trimmed_name);
  fs::path chosen = base / folder;
  if (folder.empty() || folder_taken(chosen)) chosen = base / (folder + "_" + std::to_string(now));

  auto fingerprint = default_profile_fingerprint(now);
  if (auto locale = trimmed_unless_blank(fields.locale)) fingerprint.locale = *locale;

  ProfileEntry entry{.id = "p" + std::to_string(now),
                     .name = trimmed_name,
                     .profile_dir = chosen.string(),
                     .proxy = fields.proxy,
                     .created_at = now,
                     .updated_at = now,
                     .fingerprint = std::move(fingerprint),
                     .headless_override = std::nullopt,
                     .browser_type = browser_type,
                     .proxy_id = fields.proxy_id,
                     .remote_profile_id = fields.remote_profile_id,
                     .remote_api_url = fields.remote_api_url};
  {
    auto held = state.profiles.lock(lock_text::profiles);
    if (!held) return fail(held.error());
    // Another creation may have taken the id meanwhile.
    auto& profiles = **held;
    auto taken = [&] {
      return std::any_of(profiles.begin(), profiles.end(), [&](const ProfileEntry& p) { return p.id == entry.id; });
    };
    while (taken()) {
      ++now;
      entry.id = "p" + std::to_string(now);
      entry.created_at = entry.updated_at = now;
    }
    profiles.push_back(entry);
  }
  if (auto saved = save_settings(state); !saved) return fail(saved.error());
  return entry;
}

Result<ProfileEntry> update_profile_entry(WorkerState& state, const std::string& id, const ProfileChanges& changes) {
  auto clear_or_store = [](std::optional<std::string>& field, const std::optional<std::string>& given) {
    if (!given) return;
    if (given->empty()) {
      field.reset();
    } else {
      field = *given;
    }
  };
  ProfileEntry copy;
  {
    auto held = state.profiles.lock(lock_text::profiles);
    if (!held) return fail(held.error());
    auto found = std::find_if((*held)->begin(), (*held)->end(), [&](const ProfileEntry& p) { return p.id == id; });
    if (found == (*held)->end()) return fail("Profile not found: " + id);
    if (auto name = trimmed_unless_blank(changes.name)) found->name = *name;
    // An absent proxy keeps the profile's own text, so a rename does not lose it.
    if (changes.proxy) found->proxy = changes.proxy;
    clear_or_store(found->proxy_id, changes.proxy_id);
    if (auto type = trimmed_unless_blank(changes.browser_type)) found->browser_type = *type;
    clear_or_store(found->remote_profile_id, changes.remote_profile_id);
    clear_or_store(found->remote_api_url, changes.remote_api_url);
    found->updated_at = now_unix_ms();
    copy = *found;
  }
  if (auto saved = save_settings(state); !saved) return fail(saved.error());
  return copy;
}

Result<std::vector<ProfileEntry>> list_profile_entries(WorkerState& state) {
  auto held = state.profiles.lock(lock_text::profiles);
  if (!held) return fail(held.error());
  return **held;
}

Result<bool> delete_profile_entry(WorkerState& state, const std::string& id) {
  std::optional<std::string> folder;
  {
    auto held = state.profiles.lock(lock_text::profiles);
    if (!held) return fail(held.error());
    auto& profiles = **held;
    for (const auto& profile : profiles) {
      if (profile.id == id) {
        folder = profile.profile_dir;
        break;
      }
    }
    std::erase_if(profiles, [&](const ProfileEntry& p) { return p.id == id; });
  }
  if (!folder) return false;

  // The stored folder is removed only inside a profiles base folder, never a folder the user keeps elsewhere.
  fs::path base = state.profiles_base_dir.read_or(state.default_profiles_base_dir);
  const fs::path path(*folder);
  if (!folder->empty() && exists_on_disk(path) &&
      (strictly_inside(path, base) || strictly_inside(path, state.default_profiles_base_dir))) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  {
    auto held = state.active_profile_id.lock(lock_text::active_profile_id);
    if (!held) return fail(held.error());
    if (**held == id) (*held)->reset();
  }
  if (auto saved = save_settings(state); !saved) return fail(saved.error());
  return true;
}

Result<ProfileSettings> select_profile(WorkerState& state, const std::string& id) {
  std::string folder;
  {
    auto held = state.profiles.lock(lock_text::profiles);
    if (!held) return fail(held.error());
    auto found = std::find_if((*held)->begin(), (*held)->end(), [&](const ProfileEntry& p) { return p.id == id; });
    if (found == (*held)->end()) return fail("Profile not found: " + id);
    folder = found->profile_dir;
  }
  {
    auto held = state.profile_dir.lock(lock_text::profile_dir_save);
    if (!held) return fail(held.error());
    **held = folder;
  }
  {
    auto held = state.active_profile_id.lock(lock_text::active_profile_id);
    if (!held) return fail(held.error());
    **held = id;
  }
  if (auto saved = save_settings(state); !saved) return fail(saved.error());
  return read_profile_settings(state);
}

Result<ProfileEntry> set_profile_headless_override(WorkerState& state, const std::string& id,
                                                   std::optional<bool> headless) {
  ProfileEntry copy;
  {
    auto held = state.profiles.lock(lock_text::profiles);
    if (!held) return fail(held.error());
    auto found = std::find_if((*held)->begin(), (*held)->end(), [&](const ProfileEntry& p) { return p.id == id; });
    if (found == (*held)->end()) return fail("Profile not found: " + id);
    found->headless_override = headless;
    found->updated_at = now_unix_ms();
    copy = *found;
  }
  if (auto saved = save_settings(state); !saved) return fail(saved.error());
  return copy;
}

Result<std::optional<std::string>> get_api_profile_id(WorkerState& state) {
  auto held = state.api_profile_id.lock(lock_text::api_profile_id);
  if (!held) return fail(held.error());
  return **held;
}

Status set_api_profile_id(WorkerState& state, const std::optional<std::string>& profile_id) {
  {
    auto held = state.api_profile_id.lock(lock_text::api_profile_id);
    if (!held) return fail(held.error());
    if (!profile_id || is_blank_text(*profile_id)) {
      (*held)->reset();
    } else {
      **held = *profile_id;
    }
  }
  return save_settings(state);
}

}  // namespace corvane
