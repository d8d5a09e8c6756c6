/*
 * Converts a stored task in two directions: back into a request with the same settings, or forward
 * into the values a worker run takes. Both work on copies and leave the task unchanged; the
 * forward path also reads settings when the task names no profile.
 */
#include "queue/queue_run_inputs.hpp"

#include "base/text.hpp"
#include "profiles/run_profiles.hpp"

namespace corvane {

// Id, status, times, logs and result are left out, since a new task gets its own.
SaveQueueTaskRequest queue_task_to_request(const QueueTaskRecord& task) {
  SaveQueueTaskRequest request;
  request.workflow_id = task.workflow_id;
  request.input_text = task.input_text;
  request.profile_id = task.profile_id;
  request.profile_ids = task.profile_ids;
  request.style_hint = task.style_hint;
  request.manual_login_timeout_sec = task.manual_login_timeout_sec;
  request.save_dir = task.save_dir;
  request.reference_image_path = task.reference_image_path;
  request.reference_title_image_path = task.reference_title_image_path;
  request.reference_scene_image_path = task.reference_scene_image_path;
  request.reference_style_image_path = task.reference_style_image_path;
  return request;
}

Result<QueueTaskRunInputs> build_queue_task_run_inputs(SettingsPart& state, const QueueTaskRecord& task) {
  QueueTaskRunInputs inputs;
  // The task's own ids are used as stored; the settings are asked just when there are none, and a
  // failure there ends the build.
  if (!task.profile_ids.empty()) {
    inputs.profile_ids = task.profile_ids;
  } else {
    auto resolved = resolve_run_profile_ids(state, std::nullopt);
    if (!resolved) return fail(resolved.error());
    inputs.profile_ids = std::move(*resolved);
  }
  inputs.inputs = nlohmann::json::object({{"prompt", std::string(trim_text(task.input_text))}});
  inputs.workflow_id = task.workflow_id;
  // The single id follows the list actually used, so a task without profiles carries the resolved
  // one; the task's own field is the fallback for an empty list.
  if (!inputs.profile_ids.empty()) {
    inputs.profile_id = inputs.profile_ids.front();
  } else {
    inputs.profile_id = task.profile_id;
  }
  return inputs;
}

}  // namespace corvane
