#pragma once
// Backups of store flows changed on this machine: "{slug}--{version}--{secs}.json" in "flows-backup" beside the
// flows folder, listed newest first and restored over the flow file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "types/store_records.hpp"

namespace corvane {

inline constexpr const char* kInvalidBackupPath = "Đường dẫn sao lưu không hợp lệ.";
inline constexpr const char* kUnreadableFlowForBackup = "Không đọc được file flow để sao lưu: ";
// The version a restore gives the backup of a current file the manifest does not know.
inline constexpr const char* kLocalVersionLabel = "local";

// Pure. "flows-backup" beside the flows folder; "_backup" inside it when the folder has no parent.
std::filesystem::path backup_folder(const std::filesystem::path& flows_dir);

// Any thread; blocks on the disk. Copies the slug's flow file to a new backup of `version` (created with its
// folder; a backup of the same name and second is replaced).
Status backup_flow_file(const std::filesystem::path& flows_dir, const std::string& slug, const std::string& version);

// Pure. The backup a folder entry named `file_name` is for `slug`, or none.
std::optional<FlowBackup> parse_backup_file_name(const std::string& slug, const std::filesystem::path& folder,
                                                 std::string_view file_name);

// One entry of a folder listing: its name, or the error the listing gave in its place.
using FolderEntry = Result<std::string>;

// Pure. The slug's backups among the entries of `folder`, newest first (ties in listing order); error entries
// are skipped.
std::vector<FlowBackup> backups_among(const std::string& slug, const std::filesystem::path& folder,
                                      const std::vector<FolderEntry>& entries);

// Any thread; reads the folder. The slug's backups, newest first (ties in listing order), past entries the
// listing could not read; empty when there is no folder.
std::vector<FlowBackup> list_flow_backups(const std::filesystem::path& flows_dir, const std::string& slug);

// Any thread; blocks on the disk. Writes the backup at `backup_path` (which must resolve inside the backup folder)
// over the slug's flow file. The current file is backed up first under `current_version`, unless it is missing or
// byte-identical to one of the slug's backups.
Status restore_flow_backup(const std::filesystem::path& flows_dir, const std::string& slug,
                           const std::string& backup_path, const std::string& current_version);

}  // namespace corvane
