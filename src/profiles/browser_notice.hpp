#pragma once
// Telling the queue that the open browser sessions changed.

namespace corvane {

struct WorkerState;
class Emitter;

// Any thread; never fails. Wakes every waiter of the scheduler's signal, then emits "queue-state-changed" with the
// queue as the window sees it (logs emptied, the running task, the profiles with an open browser). A snapshot that
// cannot be built (a broken lock) emits nothing; a failed emit is written to the standard error output.
void notify_browser_sessions_changed(WorkerState& state, Emitter& emitter);

}  // namespace corvane
