#pragma once
// The install manifest "store-installed.json": which flows came from the store, at which version and hash.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "types/store_records.hpp"

namespace corvane {

struct WorkerState;

inline constexpr const char* kManifestLockError = "Không khoá được manifest";
inline constexpr std::chrono::milliseconds kManifestRenamePause{50};

// What a read found: the entries, and whether the file was there but not a manifest.
struct ManifestRead {
  InstallManifest entries;
  bool corrupt = false;
};

// Any thread; reads the file, takes no lock. A missing, unreadable or non-UTF-8 file is empty; a corrupt one is
// empty too, with the line "store: manifest {path} corrupt, treating as empty: {error}" on the error output.
ManifestRead read_install_manifest_state(const std::filesystem::path& path);
InstallManifest read_install_manifest(const std::filesystem::path& path);

// Any thread; blocks on the process-wide manifest lock and the disk. Stores `entry` under `slug` and rewrites the
// file in its pretty form through "store-installed.json.tmp" (the rename tried twice, kManifestRenamePause apart).
// A corrupt manifest is first moved aside to "{path}.corrupt-{secs}", so its records stay on disk.
Status upsert_install_manifest(const std::filesystem::path& path, const std::string& slug, const ManifestEntry& entry);

// Test hooks: the rename the upsert uses (answers 0 or an errno value), and the lock's broken state.
void set_manifest_rename_for_test(
    std::function<int(const std::filesystem::path&, const std::filesystem::path&)> rename);
void break_manifest_lock_for_test(bool broken);

// Any thread; reads the manifest and hashes each installed flow file. Entries whose slug breaks the slug rule or
// whose file cannot be read are left out; the order is the manifest's.
std::vector<InstalledStoreFlow> list_installed_store_flows(const std::filesystem::path& flows_dir,
                                                           const std::filesystem::path& manifest_path);

// Any thread. The command: "Chưa đăng nhập." without a session, then the list.
Result<std::vector<InstalledStoreFlow>> store_installed(const WorkerState& state);

// Pure. The flow file of a slug in the flows folder.
std::filesystem::path store_flow_path(const std::filesystem::path& flows_dir, const std::string& slug);

}  // namespace corvane
