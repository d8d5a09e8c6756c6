// The crash-report test command (main thread).

#include "crash_report/commands.hpp"

#include "crash_report/crash_writer.hpp"
#include "platform/environment.hpp"

namespace corvane {
namespace {

inline constexpr const char* kPanicMessage = "zodedaz crash-report smoke test (deliberate)";

// Refuses unless the environment variable is exactly "1", so a stray call does not set off the
// panic. No return follows crash_report_panic, so this relies on that call not coming back.
CommandAnswer test_panic(AppHandle&, const CommandCall&) {
  if (platform::environment_value("CORVANE_SENTRY_TEST") != "1") return fail("CORVANE_SENTRY_TEST=1 chưa bật");
  crash_report_panic(kPanicMessage);
}

}  // namespace

std::vector<CommandRow> crash_report_command_rows() { return {{"trigger_test_panic", CommandMode::main, test_panic}}; }

}  // namespace corvane
