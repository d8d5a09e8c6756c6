#pragma once
// Whether another thread of this process is blocked, for tests that check a call waits.

#include <sys/types.h>

namespace corvane::testing {

// True while thread `tid` of this process sleeps in the kernel (state S in /proc), such as on a lock or a wait.
bool thread_sleeps(pid_t tid);

}  // namespace corvane::testing
