#pragma once
// The single image run and the plain batch: one POST to the worker, one JSON reply.

#include <string>

#include "base/result.hpp"
#include "types/image_command_records.hpp"
#include "types/image_run_records.hpp"

namespace corvane {

struct WorkerRuntime;
struct WorkerState;

// Task thread; blocks on the worker guard and the worker for as long as it takes. Prepares and runs one prompt
// on "/execute-workflow". Registers no active run.
Result<ImageRunResult> run_image_workflow(WorkerState& state, const WhiskRunRequest& request);

// Task thread; blocks on the worker. POSTs the batch to "/execute-workflow-batch" and answers its result, every
// item carrying `workflow_id`.
Result<ImageBatchResult> call_worker_image_batch(WorkerRuntime& state, const ImageBatchWorkerRequest& body,
                                                 const std::string& workflow_id);

// Task thread; blocks on the worker guard and the worker. Guard, preparation, then call_worker_image_batch.
Result<ImageBatchResult> run_image_workflow_batch(WorkerState& state, const WhiskBatchRunRequest& request);

}  // namespace corvane
