/*
 * Builds task records from requests and edits the shared queue list. A request is checked and
 * completed from settings by build_queue_task, which both insertion and replacement use, so the
 * same rules hold for new and edited tasks. Each change follows one order: alter the list under
 * the queue lock, release it, save the settings, then wake the scheduler. Callers get copies,
 * never references into the list.
 */
#include "queue/queue_tasks.hpp"

#include <algorithm>
#include <filesystem>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "profiles/profile_ops.hpp"
#include "state/lock_texts.hpp"
#include "state/neighbour_defaults.hpp"
#include "state/profile_settings.hpp"
#include "state/queue_state.hpp"
#include "state/queue_task_ids.hpp"
#include "state/registries.hpp"
#include "state/settings_file.hpp"
#include "state/state_parts.hpp"
#include "workflows/workflow_registry.hpp"

namespace corvane::queue {
namespace {

constexpr const char* kQueuedDetail = "Queued and waiting for scheduler.";

// Called after the lock is released and the save has succeeded, so the woken scheduler can take
// the lock and finds the change in place.
void wake_scheduler(QueueState& state) { state.scheduler_notify->notify_waiters(); }

}  // namespace

bool is_waiting_status(std::string_view status) { return status == kStatusQueued || status == kStatusPending; }
// A stopping task still counts as running: its run has not ended, so it may be neither edited nor
// deleted.
bool is_running_status(std::string_view status) { return status == kStatusRunning || status == kStatusStopping; }

// Keeps the order of first appearance, which matters because callers take the first id as the main
// profile. Texts are compared after trimming: [" a", "b", "a"] with extra "c" gives [a, b, c]. The
// extra text comes last and blanks are dropped.
std::vector<std::string> dedupe_strings(const std::vector<std::string>& texts,
                                        const std::optional<std::string>& extra) {
  std::vector<std::string> out;
  auto keep = [&out](std::string_view text) {
    std::string kept(trim_text(text));
    if (kept.empty() || std::find(out.begin(), out.end(), kept) != out.end()) return;
    out.push_back(std::move(kept));
  };
  for (const auto& text : texts) keep(text);
  if (extra) keep(*extra);
  return out;
}

Result<std::vector<std::string>> split_input_lines(std::string_view input, const WorkflowDefinition& workflow) {
  std::string text = crlf_to_lf(input);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The bound includes the end of the text, so an empty input or one ending in a line feed gives a
  // last empty piece, which is dropped, and the loop then leaves by the break. "a\r\n\n b" becomes
  // the pieces "a", "" and "b", giving [a, b].
  while (start <= text.size()) {
    std::size_t lf = text.find('\n', start);
    std::size_t end = lf == std::string::npos ? text.size() : lf;
    std::string_view piece = trim_text(std::string_view(text).substr(start, end - start));
    if (!piece.empty()) lines.emplace_back(piece);
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  if (!lines.empty()) return lines;
  // A browser workflow may run without input; it gets one empty line rather than an empty list, so
  // success always means at least one line.
  if (ascii_lower(trimmed(workflow.media_type)) == "browser") return std::vector<std::string>{std::string()};
  return fail("Input cannot be empty for this workflow.");
}

void push_task_log(QueueTaskRecord& task, std::string level, std::string stage, std::string detail) {
  const std::uint64_t now = now_unix_ms();
  // The detail is copied here because the log line below takes the text by move; swapping the two
  // would leave it unspecified.
  task.detail = detail;
  task.updated_at = now;
  task.logs.push_back({now, std::move(level), std::move(stage), std::move(detail)});
  // Drops from the front, so the newest lines stay and the log cannot grow past the limit.
  if (task.logs.size() > kMaxTaskLogs) {
    task.logs.erase(task.logs.begin(), task.logs.end() - static_cast<std::ptrdiff_t>(kMaxTaskLogs));
  }
}

// Does not touch the queue list, so it works both with and without the queue lock held. Id and
// creation time come from the caller, which lets an edited task keep its own. Any failed check
// returns before a record exists.
Result<QueueTaskRecord> build_queue_task(SettingsPart& state, std::string id, std::uint64_t created_at,
                                         SaveQueueTaskRequest request) {
  std::string workflow_id(trim_text(request.workflow_id));
  if (workflow_id.empty()) return fail("Workflow is required.");
  auto workflow = resolve_run_workflow(state, workflow_id);
  if (!workflow) return fail(workflow.error());
  // The split serves only as a check that there is usable input; the lines are discarded and the
  // whole text is stored below.
  if (auto lines = split_input_lines(request.input_text, *workflow); !lines) return fail(lines.error());
  const std::uint64_t now = now_unix_ms();

  std::vector<std::string> profile_ids = dedupe_strings(request.profile_ids, request.profile_id);
  // The active profile is fixed into the task now, so a later switch does not move it. If there is
  // none, the list stays empty and the profile is chosen when the task runs.
  if (profile_ids.empty()) {
    auto active = read_active_profile_id(state);
    if (!active) return fail(active.error());
    if (*active) profile_ids.push_back(**active);
  }
  auto names = resolve_profile_names(state, profile_ids);
  if (!names) return fail(names.error());

  QueueTaskRecord task;
  task.id = std::move(id);
  task.workflow_id = workflow->id;
  task.workflow_name = workflow->name;
  task.input_text = crlf_to_lf(request.input_text);
  task.status = kStatusQueued;
  task.created_at = created_at;
  task.updated_at = now;
  if (!profile_ids.empty()) task.profile_id = profile_ids.front();
  if (!names->empty()) task.profile_name = names->front();
  task.profile_ids = std::move(profile_ids);
  task.profile_names = std::move(*names);
  task.style_hint = trim_to_option(request.style_hint);
  task.manual_login_timeout_sec = request.manual_login_timeout_sec;
  task.save_dir = trim_to_option(request.save_dir);
  if (task.save_dir) {
    // The path is checked before the record can reach the queue, and the checked form is what gets
    // stored.
    auto checked = reject_parent_dir_path(*task.save_dir);
    if (!checked) return fail(checked.error());
    task.save_dir = checked->string();
  }
  task.reference_image_path = trim_to_option(request.reference_image_path);
  task.reference_title_image_path = trim_to_option(request.reference_title_image_path);
  task.reference_scene_image_path = trim_to_option(request.reference_scene_image_path);
  task.reference_style_image_path = trim_to_option(request.reference_style_image_path);
  task.detail = kQueuedDetail;
  // Added directly and not through push_task_log, which would replace the detail set just above
  // with this text.
  task.logs.push_back({now, "info", "queued", "Task added to queue."});
  return task;
}

std::string next_queue_task_id(QueueState& state) { return mint_queue_task_id(state); }

// The task is built before the lock is taken, so looking up workflow and profiles does not hold up
// other users of the queue, and a bad request leaves the list as it was.
Result<QueueTaskRecord> insert_queue_task(WorkerState& state, SaveQueueTaskRequest request) {
  QueueState& queue = queue_part(state);
  std::string id = next_queue_task_id(queue);
  const std::uint64_t created_at = now_unix_ms();
  auto task = build_queue_task(settings_part(state), std::move(id), created_at, std::move(request));
  if (!task) return task;
  {
    // The inner block ends the lock before the save and the wake-up.
    auto tasks = queue.queue_tasks.lock(lock_text::queue_tasks);
    if (!tasks) return fail(tasks.error());
    (*tasks)->push_back(*task);
  }
  if (auto saved = save_settings(state); !saved) return fail(saved.error());
  wake_scheduler(queue);
  return task;
}

// Returns a copy made under the lock; it may be out of date by the time the caller reads it.
Result<QueueTaskRecord> find_queue_task(QueueState& state, const std::string& id) {
  auto tasks = state.queue_tasks.lock(lock_text::queue_tasks);
  if (!tasks) return fail(tasks.error());
  for (const auto& task : **tasks) {
    if (task.id == id) return task;
  }
  return fail("Queue task not found: " + id);
}

// Puts a freshly built record in the old one's place, keeping its id, creation time, position and
// log. As the build always sets "queued", editing a finished, failed or stopped task makes it run
// again.
Result<QueueTaskRecord> replace_queue_task(WorkerState& state, const std::string& id, SaveQueueTaskRequest request) {
  QueueState& queue = queue_part(state);
  QueueTaskRecord rebuilt;
  {
    auto tasks = queue.queue_tasks.lock(lock_text::queue_tasks);
    if (!tasks) return fail(tasks.error());
    auto found = std::find_if((*tasks)->begin(), (*tasks)->end(), [&](const auto& t) { return t.id == id; });
    if (found == (*tasks)->end()) return fail("Queue task not found: " + id);
    if (is_running_status(found->status)) return fail("Cannot edit a running task.");
    // Built with the queue lock held, unlike on insertion: the scheduler must not start the task
    // between the running check above and the replacement.
    auto built = build_queue_task(settings_part(state), id, found->created_at, std::move(request));
    if (!built) return fail(built.error());
    // The old history replaces the fresh record's single "queued" line, and the update line is
    // then added to it.
    built->logs = found->logs;
    // Saved first because push_task_log overwrites both detail and time. The detail can be read
    // without a test, since build_queue_task sets it on success.
    const std::string detail = *built->detail;
    const std::uint64_t updated = built->updated_at;
    push_task_log(*built, "info", "updated", "Task updated and re-queued.");
    // The fresh record's own detail and time stay; only the line is added.
    built->detail = detail;
    built->updated_at = updated;
    *found = *built;
    rebuilt = std::move(*built);
  }
  if (auto saved = save_settings(state); !saved) return fail(saved.error());
  wake_scheduler(queue);
  return rebuilt;
}

Result<bool> remove_queue_task(WorkerState& state, const std::string& id) {
  QueueState& queue = queue_part(state);
  bool removed = false;
  {
    auto tasks = queue.queue_tasks.lock(lock_text::queue_tasks);
    if (!tasks) return fail(tasks.error());
    auto& list = **tasks;
    // Looks at every entry with this id, not just the first, because the erase below removes them
    // all; one running match refuses the whole request.
    if (std::any_of(list.begin(), list.end(),
                    [&](const auto& t) { return t.id == id && is_running_status(t.status); })) {
      return fail("Cannot delete a running task. Stop it first.");
    }
    const std::size_t before = list.size();
    std::erase_if(list, [&](const auto& t) { return t.id == id; });
    removed = list.size() < before;
  }
  // A missing task is not an error: the answer is false, and without a change there is nothing to
  // save and no one to wake.
  if (!removed) return false;
  if (auto saved = save_settings(state); !saved) return fail(saved.error());
  wake_scheduler(queue);
  return true;
}

// The new index counts positions after the task has been taken out. Moving A to 1 in [A, B, C]
// leaves [B, C] and gives [B, A, C]. The status is not checked, so a running task can be moved
// too.
Result<std::vector<QueueTaskRecord>> reorder_queue_task(WorkerState& state, const std::string& id,
                                                        std::uint64_t new_index) {
  std::vector<QueueTaskRecord> copy;
  {
    auto tasks = queue_part(state).queue_tasks.lock(lock_text::queue_tasks);
    if (!tasks) return fail(tasks.error());
    auto& list = **tasks;
    auto found = std::find_if(list.begin(), list.end(), [&](const auto& t) { return t.id == id; });
    if (found == list.end()) return fail("Queue task not found: " + id);
    // The record is moved out before the erase, which invalidates the iterator.
    QueueTaskRecord moved = std::move(*found);
    list.erase(found);
    // An index past the end is cut to the shortened list's size, so 99 puts the task last.
    const std::size_t at = std::min<std::uint64_t>(new_index, list.size());
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(moved));
    // Copied under the lock, so the caller gets the order this move produced, even if another
    // change follows before the save.
    copy = list;
  }
  if (auto saved = save_settings(state); !saved) return fail(saved.error());
  wake_scheduler(queue_part(state));
  return copy;
}

}  // namespace corvane::queue
