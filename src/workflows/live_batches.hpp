#pragma once
// The live batches: one profile ("/execute-workflow-batch-stream", falling back to the plain batch on 404) and
// several profiles ("/execute-workflow-multi-profile-stream"). Each registers one active run for its profiles,
// forwards every stream line as "image-batch-progress" and releases the run whatever happens.

#include "base/emitter.hpp"
#include "base/result.hpp"
#include "types/image_command_records.hpp"

namespace corvane {

struct WorkerState;

// Task thread; blocks on the worker guard and the whole stream; emits from this thread in line order.
Result<ImageBatchResult> stream_image_batch(WorkerState& state, Emitter& emitter, const WhiskBatchRunRequest& request);

// Task thread; blocks on the worker guard and the whole stream; holds the profiles lock only while it reads the
// launch options (taking the proxies and headless locks one after the other inside it).
Result<ImageBatchResult> stream_multi_profile_image_batch(WorkerState& state, Emitter& emitter,
                                                          const MultiProfileBatchRunRequest& request);

}  // namespace corvane
