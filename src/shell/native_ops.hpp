#pragma once
// The native operations the window's pages may ask for ("plugin:<component>|<op>"), as rows over AppHandle.

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/app_handle.hpp"
#include "runtime/command_call.hpp"

namespace corvane {

// One operation: its full name and its body. `scope` is the component's admitted URL patterns.
struct NativeOperationRow {
  std::string_view name;
  void (*run)(AppHandle& app, const nlohmann::json& args, const std::vector<std::string>& scope, CommandReply reply);
};

// Any thread. Every operation the shell answers, in a fixed order.
std::span<const NativeOperationRow> native_operation_rows();

// Any thread. Whether the shell has a row for `operation`.
bool has_native_operation(std::string_view operation);

// Main thread only. Runs `operation` (already admitted); an operation without a row answers
// "{operation} is not supported on this platform".
void run_native_operation(AppHandle& app, std::string_view operation, const nlohmann::json& args,
                          const std::vector<std::string>& scope, CommandReply reply);

}  // namespace corvane
