/*
 * Ties the JSON keys of the queue's task records, snapshot, notification and request bodies to
 * struct members. Each table is built once, on the first call of its spec(), and then shared by
 * reference. Keys are camelCase and members snake_case, so the pairs are written out by hand, and
 * renaming a key changes the JSON while renaming a member doesn't.
 */
#include "types/queue_records.hpp"

namespace corvane::json {

using corvane::QueueDesktopNotification;
using corvane::QueueSnapshot;
using corvane::QueueTaskLogEntry;
using corvane::QueueTaskMoveRequest;
using corvane::QueueTaskRecord;
using corvane::SaveQueueTaskRequest;

// None of the four entries carries a default, unlike the profile keys of QueueTaskRecord.
const RecordSpec<QueueTaskLogEntry>& RecordTraits<QueueTaskLogEntry>::spec() {
  using R = QueueTaskLogEntry;
  static const RecordSpec<R> s("QueueTaskLogEntry", {
                                                        field("timestamp", &R::timestamp),
                                                        field("level", &R::level),
                                                        field("stage", &R::stage),
                                                        field("detail", &R::detail),
                                                    });
  return s;
}

// Holds the profile in a list form, profileIds with profileNames, and a single form, profileId
// with profileName. These four are the only keys with defaults, empty lists and nullopt. A key
// added later that stored records lack would need a default in the same way.
const RecordSpec<QueueTaskRecord>& RecordTraits<QueueTaskRecord>::spec() {
  using R = QueueTaskRecord;
  // The three longer image path keys differ in one middle word only, so check each against its
  // member when editing: a key paired with the wrong member of the same type would still compile.
  static const RecordSpec<R> s("QueueTaskRecord", {
                                                      field("id", &R::id),
                                                      field("workflowId", &R::workflow_id),
                                                      field("workflowName", &R::workflow_name),
                                                      field("inputText", &R::input_text),
                                                      field("status", &R::status),
                                                      field("createdAt", &R::created_at),
                                                      field("updatedAt", &R::updated_at),
                                                      field("startedAt", &R::started_at),
                                                      field("finishedAt", &R::finished_at),
                                                      field("profileIds", &R::profile_ids).or_default({}),
                                                      field("profileNames", &R::profile_names).or_default({}),
                                                      field("profileId", &R::profile_id).or_default(std::nullopt),
                                                      field("profileName", &R::profile_name).or_default(std::nullopt),
                                                      field("styleHint", &R::style_hint),
                                                      field("manualLoginTimeoutSec", &R::manual_login_timeout_sec),
                                                      field("saveDir", &R::save_dir),
                                                      field("referenceImagePath", &R::reference_image_path),
                                                      field("referenceTitleImagePath", &R::reference_title_image_path),
                                                      field("referenceSceneImagePath", &R::reference_scene_image_path),
                                                      field("referenceStyleImagePath", &R::reference_style_image_path),
                                                      field("detail", &R::detail),
                                                      field("error", &R::error),
                                                      field("result", &R::result),
                                                      field("logs", &R::logs),
                                                  });
  return s;
}

// The running task is given by a key beside the list, not by a position in it, so a change in the
// order of items doesn't affect it.
const RecordSpec<QueueSnapshot>& RecordTraits<QueueSnapshot>::spec() {
  using R = QueueSnapshot;
  static const RecordSpec<R> s("QueueSnapshot", {
                                                    field("items", &R::items),
                                                    field("runningTaskId", &R::running_task_id),
                                                    field("openBrowserProfileIds", &R::open_browser_profile_ids),
                                                });
  return s;
}

// Sends taskId and status next to the title and body, so a receiver can tell which task is meant
// without parsing the text.
const RecordSpec<QueueDesktopNotification>& RecordTraits<QueueDesktopNotification>::spec() {
  using R = QueueDesktopNotification;
  static const RecordSpec<R> s("QueueDesktopNotification", {
                                                               field("taskId", &R::task_id),
                                                               field("status", &R::status),
                                                               field("title", &R::title),
                                                               field("body", &R::body),
                                                           });
  return s;
}

// Covers only part of a QueueTaskRecord. The id, status, times, workflowName, profile names,
// detail, error, result and logs have no key here, so they must come from elsewhere when a record
// is made from a request.
const RecordSpec<SaveQueueTaskRequest>& RecordTraits<SaveQueueTaskRequest>::spec() {
  using R = SaveQueueTaskRequest;
  // profileId and profileIds have the same defaults as in QueueTaskRecord, and the table sets no
  // rule between them. What it means when both or neither are given is up to the code that uses
  // the request.
  static const RecordSpec<R> s("SaveQueueTaskRequest",
                               {
                                   field("workflowId", &R::workflow_id),
                                   field("inputText", &R::input_text),
                                   field("profileId", &R::profile_id).or_default(std::nullopt),
                                   field("profileIds", &R::profile_ids).or_default({}),
                                   field("styleHint", &R::style_hint),
                                   field("manualLoginTimeoutSec", &R::manual_login_timeout_sec),
                                   field("saveDir", &R::save_dir),
                                   field("referenceImagePath", &R::reference_image_path),
                                   field("referenceTitleImagePath", &R::reference_title_image_path),
                                   field("referenceSceneImagePath", &R::reference_scene_image_path),
                                   field("referenceStyleImagePath", &R::reference_style_image_path),
                               });
  return s;
}

// Carries only the target index. The task to move has to be named outside this body, and the table
// puts no bound on newIndex, so its valid range depends on the list it is applied to.
const RecordSpec<QueueTaskMoveRequest>& RecordTraits<QueueTaskMoveRequest>::spec() {
  using R = QueueTaskMoveRequest;
  static const RecordSpec<R> s("QueueTaskMoveRequest", {field("newIndex", &R::new_index)});
  return s;
}

}  // namespace corvane::json
