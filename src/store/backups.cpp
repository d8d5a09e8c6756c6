/*
 * Keeps timestamped copies of flow files and puts a chosen one back. The file name alone carries
 * slug, version and time: write_backup builds it and parse_backup_file_name takes it apart, so the
 * two must change together. Listing reads the folder into entries and leaves the matching and
 * sorting to backups_among. A restore reads the chosen copy, takes the flow file's lock, saves the
 * current file if no backup holds its bytes, and only then overwrites it.
 */
#include "store/backups.hpp"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/atomic_file.hpp"
#include "base/clock.hpp"
#include "base/confined_path.hpp"
#include "base/text.hpp"
#include "flows/flow_file_lock.hpp"
#include "platform/environment.hpp"
#include "platform/text_decode.hpp"
#include "store/install_manifest.hpp"
#include "store/store_client.hpp"

namespace corvane {
namespace {

Status write_backup(const std::filesystem::path& flows_dir, const std::string& slug, const std::string& version,
                    const std::string& bytes) {
  const auto folder = backup_folder(flows_dir);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("Không tạo được thư mục sao lưu: " + ec.message());
  const auto file = folder / (slug + "--" + version + "--" + std::to_string(now_unix_seconds()) + ".json");
  if (auto wrote = write_file_atomic(file, bytes, 0600); !wrote)
    return fail("Không ghi được file sao lưu: " + wrote.error());
  return {};
}

}  // namespace

std::filesystem::path backup_folder(const std::filesystem::path& flows_dir) {
  const auto parent = flows_dir.parent_path();
  // A relative "flows" has an empty parent and "/" is its own parent, so neither has a folder
  // beside it to use.
  if (parent.empty() || parent == flows_dir) return flows_dir / "_backup";
  return parent / "flows-backup";
}

Status backup_flow_file(const std::filesystem::path& flows_dir, const std::string& slug, const std::string& version) {
  // The version becomes part of the file name, where a separator would lead to another folder.
  if (version.find_first_of("/\\") != std::string::npos) return fail(kInvalidBackupPath);
  auto bytes = read_file(store_flow_path(flows_dir, slug));
  if (!bytes) return fail(kUnreadableFlowForBackup + bytes.error());
  return write_backup(flows_dir, slug, version, *bytes);
}

std::optional<FlowBackup> parse_backup_file_name(const std::string& slug, const std::filesystem::path& folder,
                                                 std::string_view file_name) {
  const std::string stem = std::filesystem::path(file_name).stem().string();
  if (!is_valid_utf8(stem)) return std::nullopt;
  std::vector<std::string_view> pieces;
  std::string_view rest(stem);
  for (;;) {
    auto cut = rest.find("--");
    // With no mark left, cut is npos and substr takes the whole rest, so the last piece is stored
    // before the loop ends.
    pieces.push_back(rest.substr(0, cut));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 2);
  }
  if (pieces.size() < 3 || pieces.front() != slug) return std::nullopt;
  auto secs = parse_u64_text(pieces.back());
  if (!secs) return std::nullopt;
  std::string version;
  // The middle pieces are the version, which may itself hold "--": with slug "a",
  // "a--1.0--rc--1700.json" gives pieces a, 1.0, rc, 1700 and version "1.0--rc".
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    if (i > 1) version += "--";
    version += pieces[i];
  }
  return FlowBackup{slug, version, *secs, utf8_lossy((folder / std::string(file_name)).string())};
}

std::vector<FlowBackup> backups_among(const std::string& slug, const std::filesystem::path& folder,
                                      const std::vector<FolderEntry>& entries) {
  std::vector<FlowBackup> found;
  for (const auto& entry : entries) {
    if (!entry) continue;
    if (auto backup = parse_backup_file_name(slug, folder, *entry)) found.push_back(std::move(*backup));
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const FlowBackup& a, const FlowBackup& b) { return a.backed_up_at > b.backed_up_at; });
  return found;
}

std::vector<FlowBackup> list_flow_backups(const std::filesystem::path& flows_dir, const std::string& slug) {
  const auto folder = backup_folder(flows_dir);
  std::vector<FolderEntry> entries;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return {};
  // A failed read stands in the listing as an error entry and the reading goes on; a run of failures ends it.
  constexpr int kFailuresInARow = 8;
  for (int failures = 0; failures < kFailuresInARow;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    const dirent* read = ::readdir(dir);
    if (!read) {
      if (errno == 0) break;
      entries.push_back(fail(std::strerror(errno)));
      ++failures;
      continue;
    }
    failures = 0;
    const std::string_view name(read->d_name);
    if (name != "." && name != "..") entries.emplace_back(std::string(name));
  }
  ::closedir(dir);
  return backups_among(slug, folder, entries);
}

Status restore_flow_backup(const std::filesystem::path& flows_dir, const std::string& slug,
                           const std::string& backup_path, const std::string& current_version) {
  if (!is_valid_store_slug(slug)) return fail(kInvalidSlugText);
  std::error_code ec;
  const auto folder = std::filesystem::canonical(backup_folder(flows_dir), ec);
  if (ec) return fail(kInvalidBackupPath);
  // Resolving links and ".." on both sides makes the check compare real locations; a path that
  // does not exist fails here too.
  const auto chosen = std::filesystem::canonical(std::filesystem::path(backup_path), ec);
  if (ec || !path_inside(folder, chosen)) return fail(kInvalidBackupPath);
  // Read before the current file is saved below, since that save may replace a backup with the
  // same version and second, even this one.
  auto bytes = read_file(chosen);
  if (!bytes) return fail("Không đọc được file sao lưu: " + bytes.error());

  // Keep the current file unless a backup already holds exactly its bytes.
  const auto flow_file = store_flow_path(flows_dir, slug);
  // Held until return, so reading, saving and overwriting the flow file form one step for others
  // taking this lock.
  const auto held = flows::lock_flow_file(flow_file);
  if (std::filesystem::exists(flow_file, ec)) {
    auto current = read_file(flow_file);
    if (!current) return fail(kUnreadableFlowForBackup + current.error());
    bool kept = false;
    for (const auto& backup : list_flow_backups(flows_dir, slug)) {
      auto held = read_file(backup.path);
      if (held && *held == *current) {
        kept = true;
        break;
      }
    }
    if (!kept) {
      // Falls back instead of refusing as backup_flow_file does, so an odd version does not block
      // the restore.
      const std::string version =
          current_version.find_first_of("/\\") == std::string::npos ? current_version : kLocalVersionLabel;
      // Returns before the flow file is touched, so a failed backup leaves it as it was.
      if (auto saved = write_backup(flows_dir, slug, version, *current); !saved) return saved;
    }
  }
  if (auto wrote = write_file_atomic(flow_file, *bytes, 0600); !wrote) {
    return fail("Không ghi lại được file flow: " + wrote.error());
  }
  return {};
}

}  // namespace corvane
