/*
 * Keeps the manifest as one JSON file that is read whole and rewritten whole. An upsert reads,
 * changes and replaces it under a process-wide lock, writing a temporary file and renaming it over
 * the old one, so readers, which take no lock, find either the old content or the new. The listing
 * hashes the flow files and compares them with the recorded hashes to tell which copies were
 * changed.
 */
#include "store/install_manifest.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/atomic_file.hpp"
#include "base/clock.hpp"
#include "base/text.hpp"
#include "platform/sha256.hpp"
#include "state/worker_state.hpp"
#include "store/store_client.hpp"
#include "types/json/json.hpp"

namespace corvane {
namespace {

// One lock for every upsert of the process; broken for good when a holder unwound abnormally.
struct ManifestLock {
  std::mutex mutex;
  // Atomic because break_manifest_lock_for_test sets it without holding the mutex.
  std::atomic<bool> broken{false};
};

ManifestLock& manifest_lock() {
  static ManifestLock lock;
  return lock;
}

using RenameFn = std::function<int(const std::filesystem::path&, const std::filesystem::path&)>;

int system_rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Guards the hook alone and is separate from the manifest lock, which an upsert already holds when
// it asks for the hook.
std::mutex rename_mutex;
RenameFn& rename_hook() {
  static RenameFn hook;
  return hook;
}

int manifest_rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The hook is copied under the mutex and called after its release, so a hook that is slow or
  // installs another hook does not block on it.
  RenameFn hook;
  {
    std::lock_guard<std::mutex> held(rename_mutex);
    hook = rename_hook();
  }
  return hook ? hook(from, to) : system_rename(from, to);
}

// Writes, flushes and closes the temporary file; the system error's text on failure.
Status write_temporary(const std::filesystem::path& temp, const std::string& bytes) {
  // O_TRUNC discards what an interrupted upsert may have left under the same name.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(std::strerror(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may accept fewer bytes than asked: if 100 of 250 go out, `done` becomes 100 and the
    // next call sends the remaining 150 from there.
    ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      // Copied before close(), which may change errno.
      std::string cause = std::strerror(errno);
      ::close(fd);
      return fail(cause);
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) return fail(std::strerror(errno));
  return {};
}

// Guards one upsert; a guard left by unwinding breaks the lock.
class LockHold {
 public:
  explicit LockHold(ManifestLock& lock) : lock_(lock), held_(lock.mutex), exceptions_(std::uncaught_exceptions()) {}
  // Comparing with the count at construction detects an exception that began during this hold; one
  // already in flight before it does not count. The body runs before `held_` is destroyed, so the
  // flag is set while the mutex is still locked and the next holder sees it.
  ~LockHold() {
    if (std::uncaught_exceptions() > exceptions_) lock_.broken.store(true);
  }
  LockHold(const LockHold&) = delete;
  LockHold& operator=(const LockHold&) = delete;

 private:
  ManifestLock& lock_;
  std::lock_guard<std::mutex> held_;
  int exceptions_;
};

}  // namespace

ManifestRead read_install_manifest_state(const std::filesystem::path& path) {
  std::error_code ec;
  // A directory at the path reads as empty but not corrupt, so an upsert does not move it aside.
  if (std::filesystem::is_directory(path, ec)) return {};
  auto text = read_file(path);
  if (!text || !is_valid_utf8(*text)) return {};
  auto parsed = json::read<InstallManifest>(*text);
  if (!parsed) {
    std::fprintf(stderr, "store: manifest %s corrupt, treating as empty: %s\n", path.string().c_str(),
                 parsed.error().c_str());
    return {InstallManifest{}, true};
  }
  return {std::move(*parsed), false};
}

InstallManifest read_install_manifest(const std::filesystem::path& path) {
  return read_install_manifest_state(path).entries;
}

Status upsert_install_manifest(const std::filesystem::path& path, const std::string& slug, const ManifestEntry& entry) {
  auto& lock = manifest_lock();
  LockHold hold(lock);
  // Tested after the mutex is taken, because the holder this call waited for may have been the one
  // that broke the lock.
  if (lock.broken.load()) return fail(kManifestLockError);
  // Read inside the lock, so entries stored by an upsert that finished during the wait are kept.
  ManifestRead current = read_install_manifest_state(path);
  if (current.corrupt) {
    auto aside = path;
    aside += ".corrupt-" + std::to_string(now_unix_seconds());
    // Uses the system call directly, so the test hook affects just the final replacement. If the
    // move fails, the upsert stops before the corrupt file can be overwritten.
    if (int err = system_rename(path, aside); err != 0)
      return fail("Không ghi được manifest: " + std::string(std::strerror(err)));
  }
  current.entries.insert_or_assign(slug, entry);
  const std::string bytes = json::write_pretty(current.entries);
  auto temp = path;
  // "store-installed.json" becomes "store-installed.json.tmp" in the same folder, which keeps the
  // rename within one directory.
  temp.replace_extension("json.tmp");
  if (auto wrote = write_temporary(temp, bytes); !wrote) return fail("Không ghi được manifest tạm: " + wrote.error());
  int err = manifest_rename(temp, path);
  if (err != 0) {
    std::this_thread::sleep_for(kManifestRenamePause);
    err = manifest_rename(temp, path);
  }
  if (err != 0) {
    std::error_code ignored;
    // The removal's own error is dropped so that the answer still tells why the rename failed.
    std::filesystem::remove(temp, ignored);
    return fail("Không ghi được manifest: " + std::string(std::strerror(err)));
  }
  return {};
}

void set_manifest_rename_for_test(RenameFn rename) {
  std::lock_guard<std::mutex> held(rename_mutex);
  rename_hook() = std::move(rename);
}

void break_manifest_lock_for_test(bool broken) { manifest_lock().broken.store(broken); }

// The slug becomes a file name as it stands, so it has to satisfy the slug rule before it gets
// here.
std::filesystem::path store_flow_path(const std::filesystem::path& flows_dir, const std::string& slug) {
  return flows_dir / (slug + ".json");
}

std::vector<InstalledStoreFlow> list_installed_store_flows(const std::filesystem::path& flows_dir,
                                                           const std::filesystem::path& manifest_path) {
  std::vector<InstalledStoreFlow> installed;
  for (const auto& [slug, entry] : read_install_manifest(manifest_path)) {
    // Keys come from a file on disk; one such as "../x" would otherwise point outside the flows
    // folder.
    if (!is_valid_store_slug(slug)) continue;
    auto digest = platform::sha256_file_hex(store_flow_path(flows_dir, slug));
    if (!digest) continue;
    // The copy counts as modified when its digest differs from the hash taken at install. The
    // warnings stay empty because the manifest does not keep them.
    installed.push_back({slug, entry.flow_id, entry.version, entry.installed_at, *digest != entry.source_hash, {}});
  }
  return installed;
}

Result<std::vector<InstalledStoreFlow>> store_installed(const WorkerState& state) {
  if (auto session = require_store_session(); !session) return fail(session.error());
  return list_installed_store_flows(state.user_flows_dir, state.store_manifest_path);
}

}  // namespace corvane
