#pragma once
// An in-process HTTP server standing for the worker where a test needs exact replies.

#include "support/loopback_server.hpp"

namespace corvane::testing {

using FakeWorker = LoopbackServer;

}  // namespace corvane::testing
