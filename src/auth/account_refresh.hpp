#pragma once
// The account refresh a sign-in awaits, registered as a shared state by whoever provides the account services.

#include <functional>
#include <string>

namespace corvane {

struct WorkerState;

struct AccountRefreshLink {
  std::function<void(WorkerState& state, const std::string& session)> refresh;
};

}  // namespace corvane
