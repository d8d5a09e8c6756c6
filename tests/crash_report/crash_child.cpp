// Test-only child: starts the crash reporter as the app would, then does what its first argument says.
//   crash_child MODE APP_DATA DSN [ENABLED=1] [COUNT]
//   segv | threads | panic | throw  crash (one pending envelope is left)
//   send                             sends the pending envelopes and waits for the sender
//   capture                          captures COUNT messages and waits for the sender
//   quit                             captures one message and ends at once, as the app ends
//   envelope                         prints the envelope of one captured-style event on stdout

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "crash_report/before_send.hpp"
#include "crash_report/crash_reporter.hpp"
#include "crash_report/crash_writer.hpp"
#include "crash_report/envelope.hpp"

namespace {

// A real fault for the crash handler: the undefined-behaviour checks of a sanitizer build would stop it first.
[[gnu::noinline, gnu::no_sanitize("undefined")]] void fault_here() {
  static volatile std::uintptr_t nowhere = 0;  // not known to the compiler as null
  // The fault is the point: a store through a null pointer.
  // NOLINTNEXTLINE(clang-analyzer-core.NullDereference,performance-no-int-to-ptr)
  *reinterpret_cast<volatile int*>(nowhere) = 1;
}

}  // namespace

// In a sanitizer build the fatal signals stay with the crash handler under test, or with the default action.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name the sanitizer runtime looks for
extern "C" const char* __asan_default_options() {
  return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0";
}
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name the sanitizer runtime looks for
extern "C" const char* __tsan_default_options() {
  return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0";
}

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string mode = argv[1];
  const bool enabled = argc < 5 || std::string(argv[4]) == "1";
  const int count = argc > 5 ? std::atoi(argv[5]) : 1;
  if (mode == "envelope") {
    auto event = corvane::make_event("error", "envelope check ✓");
    event["request"] = {{"method", "GET"}, {"url", "http://x/"}};
    corvane::crash_report_enabled_flag.store(true);
    corvane::crash_report_before_send(event);
    std::fputs(corvane::build_envelope(event, argv[3], 1735787045678).c_str(), stdout);
    return 0;
  }
  corvane::init_crash_reporter(enabled, std::string(argv[3]), argv[2]);
  corvane::set_reporter_user(std::pair<std::string, std::string>{"acc-1", "demo@zodedaz.test"});
  if (mode == "segv") fault_here();
  if (mode == "panic") corvane::crash_report_panic("zodedaz crash-report smoke test (deliberate)");
  if (mode == "throw") throw std::runtime_error("thrown and never caught");
  if (mode == "threads") {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([] { fault_here(); });
    for (auto& t : threads) t.join();
  }
  if (mode == "capture") {
    for (int i = 0; i < count; ++i) corvane::capture_message("captured " + std::to_string(i));
  }
  if (mode == "quit") {
    corvane::capture_message("sent while quitting");
    // As the app ends: exit-time destructors and library clean-up would run beside the sender's thread.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return corvane::flush_crash_reports(std::chrono::seconds(30)) ? 0 : 3;
}
