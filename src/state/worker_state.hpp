#pragma once
// The one application state every subsystem shares, made of owned parts: the settings (settings_part.hpp), the
// worker runtime with its launch gate (worker_runtime.hpp), the queue (queue_state.hpp) and the sessions
// (session_state.hpp). Each part's header says how its fields are locked.

#include "state/queue_state.hpp"
#include "state/session_state.hpp"
#include "state/settings_part.hpp"
#include "state/worker_runtime.hpp"

namespace corvane {

// Built once by build_worker_state, shared by reference for the whole run, never copied. Functions that own one
// concern take their part; the rest take the whole state. Hold at most one lock of any part at a time, and none
// across I/O, a network call, a wait or save_settings.
struct WorkerState : SettingsPart, WorkerRuntime, QueueState, SessionState {
  WorkerState() = default;
  WorkerState(const WorkerState&) = delete;
  WorkerState& operator=(const WorkerState&) = delete;
};

}  // namespace corvane
