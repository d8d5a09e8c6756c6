#pragma once
// The flow catalogue: one summary per flow file of the built-in and user folders.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "flows/flow_ids.hpp"
#include "flows/flow_records.hpp"

namespace corvane::flows {

// Any thread; blocks on disk I/O. One summary per usable "*.json" file directly inside `folder`, in no defined
// order. Never fails: a missing or unreadable folder gives nothing, an unusable file is left out.
std::vector<FlowFileSummary> scan_flow_dir(const std::filesystem::path& folder,
                                           const std::filesystem::path& covers_dir);

// Any thread; blocks on disk I/O. The built-in flows overlaid by the user's (same id: the user copy wins), sorted
// by id in byte order. Never fails. Answered from the folders as last read while an inotify watch on each says
// nothing in them changed since; a changed folder is read again, each file only when the watch named it or its
// size, times or inode differ from the last read.
std::vector<FlowFileSummary> list_flows(const FlowFolders& folders);

// As list_flows, as its compact JSON text.
std::shared_ptr<const std::string> list_flows_text(const FlowFolders& folders);

}  // namespace corvane::flows
