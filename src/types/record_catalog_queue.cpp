// Catalogue entries: workflows and the task queue.
// Each family compiles in its own file, so no one file instantiates every record's reader and writer.

#include "types/queue_records.hpp"
#include "types/record_catalog_parts.hpp"
#include "types/workflow_records.hpp"

namespace corvane::catalog_parts {

void add_queue(std::vector<CatalogEntry>& out) {
  add_both<WorkflowStep>(out, "WorkflowStep");
  add_both<WorkflowDefinition>(out, "WorkflowDefinition");
  add_both<WorkflowTransferFile>(out, "WorkflowTransferFile");
  add_both<SaveWorkflowStepRequest>(out, "SaveWorkflowStepRequest");
  add_both<SaveWorkflowRequest>(out, "SaveWorkflowRequest");
  add_both<QueueTaskLogEntry>(out, "QueueTaskLogEntry");
  add_both<QueueTaskRecord>(out, "QueueTaskRecord");
  add_both<QueueSnapshot>(out, "QueueSnapshot");
  add_both<QueueDesktopNotification>(out, "QueueDesktopNotification");
  add_both<SaveQueueTaskRequest>(out, "SaveQueueTaskRequest");
  add_both<QueueTaskMoveRequest>(out, "QueueTaskMoveRequest");
}

}  // namespace corvane::catalog_parts
