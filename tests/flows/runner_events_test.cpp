/*
 * Cuts JSON-lines text into chunks, feeds them to a RunnerEventRelay and compares, byte for byte,
 * what a recording emitter received. The relay needs its chunks in order and then one finish(),
 * which deals with an unterminated last line and adds the end event. Two tests take their expected
 * text from parse_flow_json and dump, so the relay is held to the full reader's answer for valid
 * and refused lines alike. The later tests run forward_runner_events against scripted worker
 * replies and check the request text built for a window run.
 */
#include "flows/runner_events.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "flow_fixture.hpp"
#include "flows/flow_document.hpp"
#include "flows/flow_runs.hpp"

namespace corvane::flows {
namespace {

using testing::RecordingEmitter;

// Closes each expected list below. It is compared as text, so spacing and key order count.
const std::string kEnd = R"({"type":"flow_stream_end"})";

// Runs one whole stream through a fresh relay and answers the payloads in the order emitted.
// finish() comes after the last chunk, so a line still waiting for its line feed is emitted ahead
// of the end event.
std::vector<std::string> relay(const std::vector<std::string>& chunks) {
  RecordingEmitter emitter;
  RunnerEventRelay relay(emitter);
  for (const auto& chunk : chunks) relay.feed(chunk);
  relay.finish();
  return emitter.payloads();
}

// Objects come out compact with sorted keys: {"type":"flow_done","success":true} is expected with
// "success" first. Lines holding only white space give no event at all.
TEST(RunnerEventRelay, SplitsChunksIntoEvents) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> events;
  };
  const std::vector<Case> table = {
      {"blank and CRLF lines",
       {"{\"type\":\"flow_start\"}\r\n\r\n   \n{\"type\":\"flow_done\",\"success\":true}\n"},
       {R"({"type":"flow_start"})", R"({"success":true,"type":"flow_done"})", kEnd}},
      {"object split across chunks",
       {"{\"type\":\"no", "de_start\",\"node_id\":\"n1\"}", "\n"},
       {R"({"node_id":"n1","type":"node_start"})", kEnd}},
      {"any JSON value, with or without a type", {"42\n{\"b\":1,\"a\":2}\n"}, {"42", R"({"a":2,"b":1})", kEnd}},
      // A character split between chunks is decoded once its line is whole.
      {"multi-byte character split",
       {"{\"message\":\"Vi\xE1\xBB", "\x87t\"}\n"},
       {"{\"message\":\"Vi\xE1\xBB\x87t\"}", kEnd}},
      {"last line without a line feed",
       {"{\"type\":\"a\"}\n{\"type\":\"flow_done\"}"},
       {R"({"type":"a"})", R"({"type":"flow_done"})", kEnd}},
      {"bytes that are not UTF-8 become U+FFFD", {"[\"\xFF\"]\n"}, {"[\"\xEF\xBF\xBD\"]", kEnd}},
      {"Unicode spaces are trimmed", {"\xC2\xA0{\"type\":\"a\"}\xE3\x80\x80\n"}, {R"({"type":"a"})", kEnd}},
      {"empty body", {}, {kEnd}},
  };
  for (const auto& c : table) EXPECT_EQ(relay(c.chunks), c.events) << c.name;
}

// The stream's end goes to the window at once, not with the next frame's batch; nothing before it asks for that.
TEST(RunnerEventRelay, TheEndIsFlushedAtOnce) {
  RecordingEmitter emitter;
  RunnerEventRelay relay(emitter);
  relay.feed("{\"type\":\"a\"}\n{\"type\":\"b\"}\n");
  relay.finish();
  ASSERT_EQ(emitter.payloads().size(), 3u);
  // One entry of 3 for three payloads: a flush was asked for once, after a, b and the end event
  // were out.
  EXPECT_EQ(emitter.flushed_after(), std::vector<std::size_t>{3});
}

// A line that does not parse costs one error event in its own place, so the four events are a, the
// error, b and the end.
TEST(RunnerEventRelay, BadLineGivesAnErrorAndTheStreamGoesOn) {
  auto events = relay({"{\"type\":\"a\"}\nnot json\n{\"type\":\"b\"}\n"});
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], R"({"type":"a"})");
  auto error = Json::parse(events[1]);
  EXPECT_EQ(error["type"], "error");
  // Only the prefix is fixed, as the rest is the parser's own wording.
  EXPECT_TRUE(error["error"].get<std::string>().starts_with("Parse error: ")) << events[1];
  // Looks at the raw text because the parsed value above no longer shows key order: "error" has to
  // be written before "type".
  EXPECT_TRUE(events[1].starts_with(R"({"error":)"));
  EXPECT_EQ(events[2], R"({"type":"b"})");
  EXPECT_EQ(events[3], kEnd);
}

// Every line comes out as the full reader and writer would give it, whichever way the relay takes.
TEST(RunnerEventRelay, EveryLineIsWrittenAsTheFullReaderWouldWriteIt) {
  // Seventy arrays around a single 1, far deeper than the other lines in the table.
  const std::string deep = std::string(70, '[') + "1" + std::string(70, ']');
  // The lines differ in what can change the written text: spacing, key order, repeated keys,
  // escapes, raw non-ASCII characters, and numbers such as 12345678901234567890123, which does not
  // fit in 64 bits.
  const std::vector<std::string> lines = {
      R"({"type": "node_done", "node_id": "n1", "output": {"z": [1, {"b": null, "a": true}], "a": "x"}, "iter": 2})",
      R"({"seq":12,"type":"log","message":"event"})",
      R"({"a":{},"b":[],"c":[[],{}],"d":-17,"e":999999999999999999,"f":false})",
      R"({"message":"Vi\u1ec7t \"q\" \\ \/ tab\t"})",
      "{\"message\":\"Việt — ✓ \x7f\"}",
      R"({"n":1.5,"m":1e3,"k":-0,"j":12345678901234567890123,"i":0})",
      R"({"k":1,"k":2})",
      R"([1,2 , 3 ,"x",null])",
      R"("just text")",
      "-5",
      deep,
      R"({"b":1,"a":{"d":[{"y":1,"x":2}],"c":0}})",
      // Compact already: kept as it is, or only its top-level members put in order.
      R"({"message":"event","seq":3,"type":"log"})",
      R"({"type":"log","seq":12,"data":{"a":[1,{"b":2}],"z":null},"message":"event"})",
      R"([{"b":1,"a":2},{"a":1}])",
      R"({"b":1,"a":2,"b":3})",
  };
  for (const auto& line : lines) {
    // The expected text is worked out, not written by hand: parse, then dump without indentation.
    // The replace handler writes U+FFFD for bytes that are not UTF-8, where the default handler
    // would throw.
    auto expected = parse_flow_json(line);
    ASSERT_TRUE(expected) << line;
    EXPECT_EQ(relay({line + "\n"}),
              (std::vector<std::string>{expected->dump(-1, ' ', false, Json::error_handler_t::replace), kEnd}))
        << line;
  }
  // Lines the relay must refuse whichever way it reads them.
  for (std::string bad :
       {R"({"a":1,})", R"({"a" 1})", "[1,]", "01", "{\"a\":\"tab\tin\"}", "tru", R"({"a":1}})", "[1 2]"}) {
    // A refused line gives the error and then the end event, with no partial value before them:
    // {"a":1}} starts with a complete object, yet the stray brace makes the whole line an error.
    auto events = relay({bad + "\n"});
    ASSERT_EQ(events.size(), 2u) << bad;
    EXPECT_TRUE(Json::parse(events[0])["error"].get<std::string>().starts_with("Parse error: "))
        << bad << " -> " << events[0];
  }
}

// Random lines, compact or spaced, keys in any order, some repeated, some values the quick paths refuse: each comes
// out as the full reader gives it, or is refused as it is.
TEST(RunnerEventRelay, RandomLinesAgreeWithTheFullReader) {
  // A fixed seed, so a failing line turns up again when the same build is run again.
  std::mt19937 random(20261216);
  // Gives 0 to n-1; n must be above zero. The cast keeps the remainder unsigned.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // Held in a std::function because the lambda calls itself for nested values, which a plain auto
  // variable could not do.
  std::function<std::string(int)> value = [&](int depth) -> std::string {
    // A space in about one place out of six, so fully compact lines and partly spaced ones both
    // occur.
    const auto space = [&] { return pick(6) == 0 ? std::string(" ") : std::string(); };
    // Below depth 2 only the three scalar cases can be drawn, which ends the recursion: containers
    // occur at depths 0, 1 and 2, and whatever sits at depth 3 is a scalar.
    switch (depth > 2 ? pick(3) : pick(5)) {
      case 0: {
        static const char* strings[] = {R"("x")", R"("")", R"("Vi\u1ec7t")", R"("a\"b")", "\"\xC3\xA9\""};
        return strings[pick(5)];
      }
      case 1: {
        static const char* numbers[] = {"0", "-17", "12", "1.5", "999999999999999999", "1234567890123456789", "-0"};
        return numbers[pick(7)];
      }
      case 2: {
        static const char* words[] = {"true", "false", "null"};
        return words[pick(3)];
      }
      case 3: {
        std::string out = "[" + space();
        // The count is drawn once, before the loop, giving 0 to 2 elements. The comma goes before
        // each element but the first, so none trails.
        for (int i = 0, n = pick(3); i < n; ++i) out += (i ? "," + space() : "") + value(depth + 1) + space();
        return out + "]";
      }
      default: {
        static const char* keys[] = {"a", "b", "seq", "type", "message"};
        std::string out = "{" + space();
        // Up to four members drawn from five names, so a key is often repeated within one object.
        for (int i = 0, n = pick(5); i < n; ++i) {
          out += (i ? "," + space() : "") + "\"" + keys[pick(5)] + "\"" + space() + ":" + space() + value(depth + 1);
        }
        return out + space() + "}";
      }
    }
  };
  for (int i = 0; i < 3000; ++i) {
    const auto line = value(0);
    auto events = relay({line + "\n"});
    ASSERT_EQ(events.size(), 2u) << line;
    // The full reader decides which branch applies, so the relay must agree on what is refused as
    // well as on how a value is written.
    if (auto expected = parse_flow_json(line)) {
      EXPECT_EQ(events[0], expected->dump(-1, ' ', false, Json::error_handler_t::replace)) << line;
    } else {
      EXPECT_TRUE(Json::parse(events[0])["error"].get<std::string>().starts_with("Parse error: ")) << line;
    }
  }
}

// A worker seam whose streamed reply is scripted: a status, chunks, then success or a failure text.
FlowWorker scripted_stream(std::optional<long> status, std::vector<std::string> chunks,
                           std::optional<std::string> failure) {
  FlowWorker worker;
  // Captures by copy, since the worker is called long after the arguments of scripted_stream are
  // gone. The URL and the body are ignored.
  worker.post_stream = [=](const std::string&, const std::string&, StreamSink& sink) -> Status {
    // Without a status the sink is never called, which plays a post that failed before any reply
    // came.
    if (status) {
      sink.on_status(*status);
      for (const auto& chunk : chunks) sink.on_chunk(chunk);
    }
    // Reported after the chunks, so a reply that began with status 200 can still break midway.
    if (failure) return fail(*failure);
    return {};
  };
  return worker;
}

TEST(ForwardRunnerEvents, EveryEndingEmitsTheEndEventLast) {
  struct Case {
    const char* name;
    FlowWorker worker;
    std::vector<std::string> events;
  };
  // The cases differ in what becomes of the body. Under 404 the chunks "no such " and "route" are
  // joined into one error text, not read as events. In the broken stream the unfinished
  // {"type":"node_ gives no event and no parse error, only the stream error.
  const std::vector<Case> table = {
      {"refused post",
       scripted_stream(std::nullopt, {}, "Couldn't connect to server"),
       {R"({"error":"Failed to connect to runner: Couldn't connect to server","type":"error"})", kEnd}},
      {"status outside 2xx",
       scripted_stream(404, {"no such ", "route"}, std::nullopt),
       {R"({"error":"Runner error: no such route","type":"error"})", kEnd}},
      {"broken stream",
       scripted_stream(200, {"{\"type\":\"flow_start\"}\n{\"type\":\"node_"}, "Transferred a partial file"),
       {R"({"type":"flow_start"})", R"({"error":"Stream error: Transferred a partial file","type":"error"})", kEnd}},
      {"clean end",
       scripted_stream(200, {"{\"type\":\"flow_done\"}\n"}, std::nullopt),
       {R"({"type":"flow_done"})", kEnd}},
  };
  for (const auto& c : table) {
    RecordingEmitter emitter;
    forward_runner_events(emitter, c.worker, "http://worker/runner/run", "{}");
    EXPECT_EQ(emitter.payloads(), c.events) << c.name;
    // Errors and the end event go out under the same event name as the relayed lines.
    for (const auto& name : emitter.names()) EXPECT_EQ(name, "runner-event");
  }
}

TEST(WindowRunRequest, CarriesOnlyTheKeysGiven) {
  WindowRunArgs bare{.flow = Json{{"id", "f"}},
                     .run_id = "run_1_a",
                     .input_vars = std::nullopt,
                     .profile_id = std::nullopt,
                     .headless_override = std::nullopt,
                     .keep_tab = std::nullopt};
  // Of the unset options only keep_tab is written, as false; the others leave no key behind.
  EXPECT_EQ(build_window_run_request(bare, std::nullopt).dump(),
            R"({"flow":{"id":"f"},"keep_tab":false,"run_id":"run_1_a","source":"canvas"})");

  // A profile that could not be resolved: its id still goes, the launch fields do not.
  auto unknown = bare;
  unknown.profile_id = "ghost";
  // An empty object counts as given and is sent as "vars":{}.
  unknown.input_vars = Json::object();
  unknown.headless_override = true;
  unknown.keep_tab = true;
  EXPECT_EQ(build_window_run_request(unknown, std::nullopt).dump(),
            R"({"flow":{"id":"f"},"headless":true,"keep_tab":true,"profile_id":"ghost","run_id":"run_1_a",)"
            R"("source":"canvas","vars":{}})");

  // remote_api_url stays unset here, so the expected text has every launch field but that one.
  RunLaunchFields launch{.profile_dir = "/p",
                         .browser_type = "cloak",
                         .headless = true,
                         .remote_api_url = std::nullopt,
                         .remote_profile_id = "r1",
                         .locale = "vi-VN"};
  EXPECT_EQ(build_window_run_request(bare, launch).dump(),
            R"({"browser_type":"cloak","flow":{"id":"f"},"headless":true,"keep_tab":false,"locale":"vi-VN",)"
            R"("profile_dir":"/p","remote_profile_id":"r1","run_id":"run_1_a","source":"canvas"})");
  auto overridden = bare;
  // An override of false has to win over the profile's true, so it must be told apart from no
  // override.
  overridden.headless_override = false;
  EXPECT_EQ(build_window_run_request(overridden, launch)["headless"], false);
}

}  // namespace
}  // namespace corvane::flows
