// The stream-line reader's texts, and the batch stream reader fed chunk by chunk.
#include "workflows/batch_stream.hpp"

#include <gtest/gtest.h>

#include "support/recording_emitter.hpp"
#include "workflows/worker_replies.hpp"

namespace corvane {
namespace {

// The item line leaves out `error`, which the payload test expects back as `"error":null`. Its
// non-ASCII letters take several bytes each, so small chunks cut through the middle of a
// character.
const std::string kItem =
    R"({"type":"item","item":{"index":0,"task_id":"t1","status":"ok","prompt":"Phở","image_path":"/o/ảnh.png","preview_data_url":"data:,","logs":["l"]}})";
// `type` comes after the payload here, so the reader cannot rely on the tag being the first key.
// `index` and `prompt` are absent and must come out as null.
const std::string kProgress =
    R"({"progress":{"stage":"generate","detail":"d","status":"running","profile_dir":"/p1"},"type":"progress"})";
// The two completion lines carry different batch ids, so a test can tell from the result which one
// was kept.
const std::string kComplete1 = R"({"type":"complete","result":{"batch_id":"b1","results":[]}})";
const std::string kComplete2 =
    R"({"type":"complete","result":{"batch_id":"b2","results":[{"index":0,"task_id":"t1","status":"ok","prompt":"p","image_path":"/o/1.png","preview_data_url":"","logs":[],"error":null}]}})";
// The status code ends up in brackets in the final text, as in `Worker live batch error (500):
// quota`.
const std::string kError = R"({"type":"error","detail":"quota","status_code":500})";

// Faults in the JSON itself or in the `type` tag name a line and column, while faults inside a
// payload give the bare message. Columns count from 1 and point at the last character read: in
// `{"type":"done"}` the closing quote of `done` is character 14.
TEST(StreamEvents, ReaderTextsWithAndWithoutPlaces) {
  struct Case {
    std::string line;
    std::string expected;  // "" when the line reads
  } cases[] = {
      {kProgress, ""},
      {R"({"type":"progress","progress":{"stage":"s","detail":"d","status":"x","index":null,"prompt":null,"profile_dir":"/p"}})",
       ""},
      {R"({"type":"done"})",
       "unknown variant `done`, expected one of `item`, `progress`, `complete`, `error` at line 1 column 14"},
      {R"({"type":"Item"})",
       "unknown variant `Item`, expected one of `item`, `progress`, `complete`, `error` at line 1 column 14"},
      {R"({"detail":"x","status_code":1})", "missing field `type` at line 1 column 30"},
      {R"({"type":"error","type":"error"})", "duplicate field `type` at line 1 column 22"},
      {R"({"type":7})", "invalid type: integer `7`, expected variant identifier at line 1 column 9"},
      {R"([)", "EOF while parsing a list at line 1 column 1"},
      {kItem + " {}", "trailing characters at line 1 column "},
      // Payload errors carry no place.
      {R"({"type":"progress","progress":{"stage":"s","detail":"d","status":"x"}})", "missing field `profile_dir`"},
      {R"({"type":"error","detail":"x"})", "missing field `status_code`"},
      {R"({"type":"error"})", "missing field `detail`"},
      {R"({"type":"error","detail":"x","status_code":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"type":"error","detail":"x","status_code":"500"})", "invalid type: string \"500\", expected u16"},
      {R"({"type":"item","item":{"index":0,"taskId":"t","status":"s","prompt":"p","image_path":"i","preview_data_url":"d","logs":[]}})",
       "missing field `task_id`"},
      {R"({"type":"item","item":{"index":0,"task_id":"t","status":"s","prompt":"p","image_path":null,"preview_data_url":"d","logs":[]}})",
       "invalid type: null, expected a string"},
      {R"({"type":"item","item":{"index":-1,"task_id":"t","status":"s","prompt":"p","image_path":"i","preview_data_url":"d","logs":[]}})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"type":"complete","result":{"results":[]}})", "missing field `batch_id`"},
  };
  // Most rows compare the full text. The two branches for `column ` and `[` loosen that where the
  // exact place or wording is not pinned.
  for (const auto& c : cases) {
    auto event = deserialize_worker_batch_stream_event(c.line);
    if (c.expected.empty()) {
      // The streamed message is evaluated only when the expectation fails, so `error()` is not
      // called on a line that was read.
      EXPECT_TRUE(event) << c.line << ": " << event.error();
    } else {
      ASSERT_FALSE(event) << c.line;
      // The column of the trailing `{}` depends on the length of `kItem`, so this row stops before
      // the number and is matched as a prefix.
      if (c.expected.ends_with("column ")) {
        EXPECT_TRUE(event.error().starts_with(c.expected)) << event.error();
      } else if (c.line == "[") {
        // For the lone bracket only the presence of a place is checked, not the column or the
        // wording before it.
        EXPECT_NE(event.error().find(" at line 1 column "), std::string::npos) << event.error();
      } else {
        EXPECT_EQ(event.error(), c.expected) << c.line;
      }
    }
  }
  // A whole reply read on its own does carry a place for a missing field, unlike the same fault
  // inside a stream event. Column 28 is the closing brace. `batchId` does not stand in for
  // `batch_id`.
  EXPECT_EQ(deserialize_worker_whisk_batch_run_response(R"({"batchId":"b","results":[]})").error(),
            "missing field `batch_id` at line 1 column 28");
  // `error` may be left out of a run reply.
  EXPECT_TRUE(deserialize_worker_whisk_run_response(
      R"({"task_id":"t","status":"s","prompt":"p","image_path":"i","preview_data_url":"d","logs":[]})"));
}

// Feeds the body in chunks of `size` bytes, then finishes.
Result<ImageBatchResult> run_reader(testing::RecordingEmitter& emitter, const std::string& body, std::size_t size) {
  // The worker's lines hold no workflow id. The id given here is the one the tests expect in the
  // payloads and in the result items.
  BatchStreamReader reader(emitter, "custom-w", live_batch_texts());
  // `size` must be above zero or the loop would not advance. `substr` shortens the last chunk to
  // what is left of the body.
  for (std::size_t at = 0; at < body.size(); at += size) {
    // A refused chunk ends the feeding, but its error is not lost: `finish()` reports it.
    if (!reader.feed(std::string_view(body).substr(at, size))) break;
  }
  // Needed after a clean feed as well, because a last line without a line feed is still unread at
  // this point.
  return reader.finish();
}

// The outcome must depend on the bytes alone and not on where the chunks are cut.
TEST(BatchStreamReader, EmitsEachLineInOrderWhateverTheChunking) {
  // Empty lines, a line of spaces and a bare `\r\n` surround the three real lines. They must yield
  // neither events nor errors, and the `\r` after the item must not spoil its JSON.
  const std::string body = "\r\n" + kItem + "\r\n   \n" + kProgress + "\n\n" + kComplete2 + "\n";
  // Size 1 splits every multi-byte character, 3 and 7 cut at shifting places, and 4096 delivers
  // the whole body in one call.
  for (std::size_t size : {1u, 3u, 7u, 4096u}) {
    testing::RecordingEmitter emitter;
    auto result = run_reader(emitter, body, size);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->batch_id, "b2");
    ASSERT_EQ(result->results.size(), 1u);
    EXPECT_EQ(result->results[0].workflow_id, "custom-w");
    auto payloads = emitter.payloads();
    // Stops here on a wrong count, since the checks below index up to `payloads[2]`.
    ASSERT_EQ(payloads.size(), 3u) << size;
    // Multi-byte characters split across 1-byte chunks arrive whole.
    EXPECT_EQ(
        payloads[0],
        R"({"event":"item","item":{"index":0,"taskId":"t1","status":"ok","workflowId":"custom-w","prompt":"Phở","imagePath":"/o/ảnh.png","previewDataUrl":"data:,","logs":["l"],"error":null},"progress":null,"batchId":null,"workflowId":null,"detail":null})");
    // Payloads are compared as text, so key order and the explicit nulls are part of the contract.
    // An item or progress event has its workflow id inside the nested object and null at the top
    // level.
    EXPECT_EQ(
        payloads[1],
        R"({"event":"progress","item":null,"progress":{"stage":"generate","detail":"d","status":"running","index":null,"prompt":null,"workflowId":"custom-w","profileDir":"/p1"},"batchId":null,"workflowId":null,"detail":null})");
    // A completion event has the batch and workflow ids at the top level and leaves the results
    // out; those reach the caller only through `finish()`.
    EXPECT_EQ(
        payloads[2],
        R"({"event":"complete","item":null,"progress":null,"batchId":"b2","workflowId":"custom-w","detail":null})");
    EXPECT_EQ(emitter.events()[0].first, "image-batch-progress");
  }
}

// A completion does not close the stream: a later completion replaces it and a later error
// overrides it, though the events already emitted stay emitted.
TEST(BatchStreamReader, EndingsTable) {
  struct Case {
    const char* name;
    std::string body;
    std::string expected;  // batch id of the result, or the error text
    // Counts the events that got out before the ending, so a bad second line gives 1 and a bad
    // first line gives 0.
    std::size_t events;
  } cases[] = {
      {"two completes: the second wins", kComplete1 + "\n" + kComplete2 + "\n", "b2", 2},
      {"error after complete", kComplete1 + "\n" + kError + "\n", "Worker live batch error (500): quota", 2},
      {"items without complete", kItem + "\n" + kItem + "\n",
       "Worker live batch stream ended without completion result", 2},
      {"last line without a line feed is read", kItem + "\n" + kComplete1, "b1", 2},
      {"bad line stops before later lines", kItem + "\nnot json\n" + kComplete1 + "\n",
       "Invalid live batch event: ", 1},
      {"unknown type",
       R"({"type":"done"})"
       "\n",
       "Invalid live batch event: unknown variant `done`, expected one of `item`, `progress`, `complete`, `error` at "
       "line 1 column 14",
       0},
  };
  for (const auto& c : cases) {
    testing::RecordingEmitter emitter;
    auto result = run_reader(emitter, c.body, 5);
    // Folds success and failure into one string, so a run that ends the wrong way shows up as a
    // mismatch with both texts visible.
    const std::string got = result ? result->batch_id : result.error();
    // An expected text ending in `: ` is a prefix, because the JSON parser's own wording follows
    // it.
    if (c.expected.ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(c.expected)) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.name;
    }
    EXPECT_EQ(emitter.events().size(), c.events) << c.name;
  }
}

// An emission that fails ends the run, and the text says which kind of event was refused. For the
// error line this failure takes the place of the worker's own `quota` error.
TEST(BatchStreamReader, EmissionFailureTexts) {
  struct Case {
    std::string line;
    std::string refused;
    std::string expected;
  } cases[] = {
      {kItem, "\"item\",", "Failed to emit batch progress event: window gone"},
      {kProgress, "\"progress\",", "Failed to emit batch runtime progress event: window gone"},
      {kComplete1, "\"complete\",", "Failed to emit batch completion event: window gone"},
      {kError, "\"error\",", "Failed to emit batch error event: window gone"},
  };
  for (const auto& c : cases) {
    testing::RecordingEmitter emitter;
    // Joined with the row, the pattern becomes `{"event":"item",`, which ties the match to the
    // event kind and not to a nested key of the same name.
    emitter.refuse("{\"event\":" + c.refused);
    // The line and a valid completion arrive in a single chunk, so the reader must hold on to the
    // first failure even with more lines already in hand.
    auto result = run_reader(emitter, c.line + "\n" + kComplete2 + "\n", 4096);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.expected);
  }
  // The multi-profile run has texts of its own.
  testing::RecordingEmitter emitter;
  BatchStreamReader reader(emitter, "w", multi_profile_texts());
  // The result of `feed` is not looked at because `finish()` gives the same outcome.
  reader.feed(kError + "\n");
  EXPECT_EQ(reader.finish().error(), "Multi-profile worker error (500): quota");
}

}  // namespace
}  // namespace corvane
