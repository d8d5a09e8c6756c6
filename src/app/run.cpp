/*
 * Carries the process from its start to the event loop. A helper thread builds the application
 * context while the calling thread waits, and the context then moves into the shell together with
 * the command line. Errors on this path are not returned: they go to stderr and end the process
 * with status 101.
 */
#include "app/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "app/exit_hook.hpp"
#include "platform/test_seams.hpp"

namespace corvane {
namespace {

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  // _Exit runs no exit handlers and need not flush streams, so buffered output is written out here
  // first.
  std::fflush(nullptr);
  std::_Exit(101);
}

struct ContextJob {
  std::span<const EmbeddedAsset> assets;
  Result<Context> result = fail("the application context was not created");
};

void* create_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  job->result = build_generated_context(job->assets);
  return nullptr;
}

// Runs build_generated_context on a named thread with an 8 MiB stack and waits for it.
Context context_on_large_stack() {
  // The job lives in this stack frame and the new thread writes its result there, so the join must
  // come before the result is read or the frame is left.
  ContextJob job{embedded_asset_table()};
  pthread_attr_t attributes;
  pthread_t thread;
  if (pthread_attr_init(&attributes) != 0 || pthread_attr_setstacksize(&attributes, kContextStackBytes) != 0 ||
      pthread_create(&thread, &attributes, create_context, &job) != 0) {
    fatal("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attributes);
  pthread_setname_np(thread, "create-context");
  pthread_join(thread, nullptr);
  if (!job.result) fatal("failed to create the application context: " + job.result.error());
  return std::move(*job.result);
}

}  // namespace

std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  // Splits at NUL bytes and keeps empty arguments: "a\0\0b\0" gives "a", "" and "b". An unreadable
  // file gives an empty list.
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

void run() {
  platform::test_seams();  // read once, before any thread starts
  ShellBuilder builder = make_shell_builder();
  Context context = context_on_large_stack();
  auto shell = builder.build(std::move(context), process_arguments());
  if (!shell) fatal("error while running application: " + shell.error());
  (*shell)->run([steps = default_exit_steps()](AppHandle& app, RunEvent event) { on_run_event(app, event, steps); });
  std::abort();  // the loop never gives the thread back
}

}  // namespace corvane
