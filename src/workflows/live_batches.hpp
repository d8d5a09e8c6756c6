#pragma once
// The live batches: one profile ("/execute-workflow-batch-stream", falling back to the plain batch on 404) and
// several profiles ("/execute-workflow-multi-profile-stream"). Each registers one active run for its profiles,
// forwards every stream line as "image-batch-progress" and releases the run whatever happens.

#include <string>
#include <vector>

#include "base/emitter.hpp"
#include "base/result.hpp"
#include "types/image_command_records.hpp"
#include "types/profile_records.hpp"

namespace corvane {

struct WorkerState;

// Task thread; blocks on the worker guard and the whole stream; emits from this thread in line order.
Result<ImageBatchResult> stream_image_batch(WorkerState& state, Emitter& emitter, const WhiskBatchRunRequest& request);

// Any thread; locks one part at a time (resolve_profile_launch_options for each id, in order). The launch options
// of a multi-profile batch, or the first profile's error.
Result<std::vector<BrowserLaunchOptions>> batch_launch_options(WorkerState& state,
                                                               const std::vector<std::string>& profile_ids);

// Task thread; blocks on the worker guard and the whole stream; reads the launch options through
// batch_launch_options, one lock at a time.
Result<ImageBatchResult> stream_multi_profile_image_batch(WorkerState& state, Emitter& emitter,
                                                          const MultiProfileBatchRunRequest& request);

}  // namespace corvane
