/*
 * Checks that span_stream_new gives a GInputStream over one stretch of a file, from an offset for
 * at most a length, stopping early where the file ends. Each span is read twice, once with a
 * blocking call and once through a chain of asynchronous reads on a main context of its own, and
 * both must give the same bytes. Every reading opens the file afresh, because the stream takes
 * over the descriptor it is handed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "shell/gtk_span_stream.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Reads the stream to its end with the asynchronous calls WebKit makes, on a private main context.
std::string read_async_to_end(GInputStream* stream) {
  // Pushed before the first read, because an asynchronous GIO call reports to the context that is
  // the thread's default when it starts. The loop below runs this context, so the callbacks arrive
  // there.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  struct Reading {
    std::string bytes;
    bool done = false;
    // Small on purpose: a span of 10 bytes needs at least three reads and one more that finds the
    // end.
    char buffer[4];
  } reading;
  std::function<void()> next;
  // The C callback has a single data pointer, so the buffer and the function that starts the next
  // read travel as a pair. Both live in this frame, which stays until the last callback has set
  // done.
  std::pair<Reading*, std::function<void()>*> step{&reading, &next};
  next = [&] {
    g_input_stream_read_async(
        stream, reading.buffer, sizeof reading.buffer, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* step = static_cast<std::pair<Reading*, std::function<void()>*>*>(data);
          gssize got = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
          // An error ends the reading just as the end does, and then shows as missing bytes in the
          // caller's comparison.
          if (got <= 0) {
            step->first->done = true;
          } else {
            step->first->bytes.append(step->first->buffer, static_cast<std::size_t>(got));
            (*step->second)();
          }
        },
        &step);
  };
  next();
  while (!reading.done) g_main_context_iteration(context, TRUE);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return reading.bytes;
}

TEST(SpanStream, ReadsExactlyItsSpanSynchronouslyAndAsynchronously) {
  auto path = fs::temp_directory_path() / ("corvane-span-" + std::to_string(::getpid()));
  std::ofstream(path) << "0123456789";
  struct Case {
    std::uint64_t offset, length;
    const char* bytes;
  };
  // The file has 10 bytes: 100 from offset 8 gives only the last two, and an offset of 12 lies
  // past the end and gives an empty stream, not an error.
  const Case cases[] = {{0, 10, "0123456789"}, {3, 4, "3456"}, {8, 100, "89"}, {12, 5, ""}, {0, 0, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    for (bool async : {false, true}) {
      GInputStream* stream = span_stream_new(OwnedFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), c.offset, c.length);
      std::string got;
      if (async) {
        got = read_async_to_end(stream);
      } else {
        char buffer[64];
        gsize read = 0;
        ASSERT_TRUE(g_input_stream_read_all(stream, buffer, sizeof buffer, &read, nullptr, nullptr));
        got.assign(buffer, read);
      }
      EXPECT_EQ(got, c.bytes);
      g_object_unref(stream);
    }
  }
  fs::remove(path);
}

}  // namespace
}  // namespace corvane
