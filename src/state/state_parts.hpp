#pragma once
// The parts of the shared state by name only, and the way from the whole state to one part without its layout:
// code that holds a WorkerState but reads one part includes that part's header and this one, not worker_state.hpp.

namespace corvane {

struct WorkerState;
struct SettingsPart;
struct WorkerRuntime;
struct QueueState;
struct SessionState;

// Any thread, no lock: the part of `state` (the same object, seen as the part).
SettingsPart& settings_part(WorkerState& state);
const SettingsPart& settings_part(const WorkerState& state);
WorkerRuntime& runtime_part(WorkerState& state);
const WorkerRuntime& runtime_part(const WorkerState& state);
QueueState& queue_part(WorkerState& state);
SessionState& session_part(WorkerState& state);

}  // namespace corvane
