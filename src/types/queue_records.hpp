#pragma once
// Queue tasks, their log lines, the snapshot, the desktop notice and the requests; camelCase keys.
// Times are Unix milliseconds.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "types/json/record.hpp"

namespace corvane {

// One log line of a task.
struct QueueTaskLogEntry {
  std::uint64_t timestamp = 0;
  std::string level;
  std::string stage;
  std::string detail;
};

// One queued task (24 keys).
struct QueueTaskRecord {
  std::string id;
  std::string workflow_id;
  std::string workflow_name;
  std::string input_text;
  std::string status;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
  std::optional<std::uint64_t> started_at;
  std::optional<std::uint64_t> finished_at;
  std::vector<std::string> profile_ids;
  std::vector<std::string> profile_names;
  std::optional<std::string> profile_id;
  std::optional<std::string> profile_name;
  std::optional<std::string> style_hint;
  std::optional<std::uint64_t> manual_login_timeout_sec;
  std::optional<std::string> save_dir;
  std::optional<std::string> reference_image_path;
  std::optional<std::string> reference_title_image_path;
  std::optional<std::string> reference_scene_image_path;
  std::optional<std::string> reference_style_image_path;
  std::optional<std::string> detail;
  std::optional<std::string> error;
  std::optional<nlohmann::json> result;  // free JSON; null reads as absent
  std::vector<QueueTaskLogEntry> logs;
};

// The queue as sent to the window.
struct QueueSnapshot {
  std::vector<QueueTaskRecord> items;
  std::optional<std::string> running_task_id;
  std::vector<std::string> open_browser_profile_ids;
};

// Payload of "queue-desktop-notify".
struct QueueDesktopNotification {
  std::optional<std::string> task_id;
  std::string status;
  std::string title;
  std::string body;
};

// Add or update request of a task (commands and HTTP API).
struct SaveQueueTaskRequest {
  std::string workflow_id;
  std::string input_text;
  std::optional<std::string> profile_id;
  std::vector<std::string> profile_ids;
  std::optional<std::string> style_hint;
  std::optional<std::uint64_t> manual_login_timeout_sec;
  std::optional<std::string> save_dir;
  std::optional<std::string> reference_image_path;
  std::optional<std::string> reference_title_image_path;
  std::optional<std::string> reference_scene_image_path;
  std::optional<std::string> reference_style_image_path;
};

// Body of the HTTP API's reorder route.
struct QueueTaskMoveRequest {
  std::uint64_t new_index = 0;
};

// An independent deep copy of a task (texts, lists, log and result).
inline QueueTaskRecord clone_queue_task_record(const QueueTaskRecord& task) { return task; }

}  // namespace corvane

CORVANE_RECORD(QueueTaskLogEntry)
CORVANE_RECORD(QueueTaskRecord)
CORVANE_RECORD(QueueSnapshot)
CORVANE_RECORD(QueueDesktopNotification)
CORVANE_RECORD(SaveQueueTaskRequest)
CORVANE_RECORD(QueueTaskMoveRequest)
