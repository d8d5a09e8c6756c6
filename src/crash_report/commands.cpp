// The crash-report test command (main thread).

#include "crash_report/commands.hpp"

#include <cstdlib>
#include <cstring>

#include "crash_report/crash_writer.hpp"

namespace corvane {
namespace {

inline constexpr const char* kPanicMessage = "zodedaz crash-report smoke test (deliberate)";

CommandAnswer test_panic(AppHandle&, const CommandCall&) {
  const char* value = std::getenv("CORVANE_SENTRY_TEST");
  if (value == nullptr || std::strcmp(value, "1") != 0) return fail("CORVANE_SENTRY_TEST=1 chưa bật");
  crash_report_panic(kPanicMessage);
}

}  // namespace

std::vector<CommandRow> crash_report_command_rows() {
  return {{"trigger_test_panic", CommandMode::main, test_panic}};
}

}  // namespace corvane
