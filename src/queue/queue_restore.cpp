/*
 * Turns stored task records into ones the scheduler can pick up again. Each record passes once
 * through restore_one, which cleans texts, forces a known status, makes the profile fields agree
 * with each other, and then puts interrupted work back in the queue. The order counts: the status
 * is normalised before it is tested for running, and the log is capped after the restore line is
 * added.
 */
#include "queue/queue_restore.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "queue/queue_tasks.hpp"
#include "state/queue_task_ids.hpp"

namespace corvane::queue {
namespace {

constexpr std::array<std::string_view, 7> kStatuses{kStatusQueued,    kStatusPending, kStatusRunning, kStatusStopping,
                                                    kStatusCompleted, kStatusError,   kStatusStopped};

void restore_one(QueueTaskRecord& task) {
  const std::uint64_t now = now_unix_ms();
  // Taking the latest of the three keeps updated_at from going backwards when the clock was set
  // back: created 100, updated 900, now 500 gives 900.
  const std::uint64_t t = std::max({task.created_at, task.updated_at, now});
  task.workflow_id = trimmed(task.workflow_id);
  task.workflow_name = trimmed(task.workflow_name);
  task.input_text = crlf_to_lf(task.input_text);

  std::string status = ascii_lower(trimmed(task.status));
  // An unknown status becomes queued, while " Running " is first reduced to "running" and so still
  // counts as interrupted below.
  if (std::find(kStatuses.begin(), kStatuses.end(), status) == kStatuses.end()) status = kStatusQueued;
  task.status = status;

  // The single id goes in last, then the first of the list becomes the single id: ids [a, a] with
  // single b give [a, b] and a.
  task.profile_ids = dedupe_strings(task.profile_ids, task.profile_id);
  task.profile_id = task.profile_ids.empty() ? std::nullopt : std::optional<std::string>(task.profile_ids.front());

  std::vector<std::string> names;
  for (const auto& name : task.profile_names) {
    std::string kept = trimmed(name);
    if (!kept.empty()) names.push_back(std::move(kept));
  }
  if (names.empty() && task.profile_name) {
    std::string single = trimmed(*task.profile_name);
    if (!single.empty()) names.push_back(std::move(single));
  }
  // Names are matched to ids by position elsewhere, so there may be fewer names than ids but never
  // more.
  if (task.profile_ids.empty()) names.clear();
  if (names.size() > task.profile_ids.size()) names.resize(task.profile_ids.size());
  task.profile_name = names.empty() ? std::nullopt : std::optional<std::string>(names.front());
  task.profile_names = std::move(names);

  for (auto* text : {&task.style_hint, &task.save_dir, &task.reference_image_path, &task.reference_title_image_path,
                     &task.reference_scene_image_path, &task.reference_style_image_path, &task.detail, &task.error}) {
    *text = trim_to_option(*text);
  }
  if (task.created_at == 0) task.created_at = t;
  task.updated_at = t;

  if (is_running_status(task.status)) {
    task.status = kStatusQueued;
    task.started_at.reset();
    task.finished_at.reset();
    task.error.reset();
    task.result.reset();
    task.detail = kRestoredDetail;
    task.logs.push_back({t, "info", "restored", kRestoredDetail});
  }
  // The oldest lines go first, so the restore line just added survives the cap.
  if (task.logs.size() > kMaxTaskLogs) {
    task.logs.erase(task.logs.begin(), task.logs.end() - static_cast<std::ptrdiff_t>(kMaxTaskLogs));
  }
  if (is_blank_text(task.id)) task.id = restored_queue_task_id(t);
}

}  // namespace

std::vector<QueueTaskRecord> restore_queue_tasks(std::vector<QueueTaskRecord> tasks) {
  for (auto& task : tasks) restore_one(task);
  return tasks;
}

}  // namespace corvane::queue
