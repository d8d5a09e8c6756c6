// Event scripts of the worker's run stream: the line rule, the fold into the run's outcome, and the exact bytes of
// the chat-completion chunk stream.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "rest_api/flow_run_core.hpp"
#include "rest_api/run_stream.hpp"
#include "support/thread_state.hpp"

namespace corvane {
namespace {

using nlohmann::json;

// Runs the pieces through one reader in order, as a connection might deliver them, and returns the
// decoded events. The reader has to outlive the loop because an unfinished line is carried from
// one piece to the next.
std::vector<json> events_of(const std::vector<std::string>& pieces) {
  std::vector<json> out;
  JsonLineEvents reader;
  auto keep = [&](const json& event) {
    out.push_back(event);
    return true;
  };
  for (const auto& piece : pieces) reader.feed(piece, keep);
  // Without this call a last line that has no line feed would be lost, such as the {"c":2} of the
  // first test.
  reader.finish(keep);
  return out;
}

// Three pieces give three events. The first line is whole only once the second piece brings \xA9,
// so decoding has to wait for the line feed; decoding piece by piece would meet half a character.
// The third event starts in the second piece and comes out only at finish.
TEST(RunStreamLines, CutsAtLineFeedsAcrossPiecesAndSkipsNoise) {
  // "é" is cut between its two bytes; CRLF, blank, white-space and non-JSON lines; a last line without LF.
  auto events = events_of({"{\"a\":\"\xC3", "\xA9\"}\r\n\n   \nnot json\n\t{\"b\":1} \n{\"c\":", "2}"});
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["a"], "\xC3\xA9");
  EXPECT_EQ(events[1]["b"], 1);
  EXPECT_EQ(events[2]["c"], 2);
}

// The byte 0xFF can't occur in UTF-8. The event is kept with U+FFFD (EF BF BD) in its place, so
// one bad byte costs a character and not the whole event.
TEST(RunStreamLines, InvalidUtf8BecomesReplacementCharacter) {
  auto events = events_of({"{\"a\":\"x\xFFy\"}\n"});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["a"], "x\xEF\xBF\xBDy");
}

// One script of events and the state the fold must hold after the last of them.
struct FoldCase {
  const char* name;
  std::vector<json> events;
  bool success;
  json output;  // null: none
  json error;   // null: none
};

// Success, output and error are folded independently: in the first case error "A" stays although
// flow_done then reports success. An error that isn't a string doesn't take the first place, so 5
// is passed over and "C" is kept. For outputs the last event counts even when it brings no value,
// which clears the earlier 1.
TEST(FlowRunFoldTable, FirstErrorWinsLastDoneAndOutputCount) {
  // nlohmann::json turns a brace list into an object when each element is a pair that starts with
  // a string, so a dropped or added pair of braces can silently change an event into an array.
  const std::vector<FoldCase> cases = {
      {"node error, error, done",
       {{{"type", "node_error"}, {"error", "A"}},
        {{"type", "error"}, {"error", "B"}},
        {{"type", "flow_done"}, {"success", true}}},
       true,
       nullptr,
       "A"},
      {"no flow_done", {{{"type", "node_start"}}}, false, nullptr, nullptr},
      {"two outputs",
       {{{"type", "flow_output"}, {"output", 1}}, {{"type", "flow_output"}, {"output", {{"r", 2}}}}},
       false,
       {{"r", 2}},
       nullptr},
      {"output without output",
       {{{"type", "flow_output"}, {"output", 1}}, {{"type", "flow_output"}}},
       false,
       nullptr,
       nullptr},
      {"success as string", {{{"type", "flow_done"}, {"success", "true"}}}, false, nullptr, nullptr},
      {"last flow_done decides",
       {{{"type", "flow_done"}, {"success", true}}, {{"type", "flow_done"}, {"success", false}}},
       false,
       nullptr,
       nullptr},
      {"non-string error waits for a later one",
       {{{"type", "error"}, {"error", 5}}, {{"type", "node_error"}, {"error", "C"}}},
       false,
       nullptr,
       "C"},
      {"untyped and unknown events",
       {{{"error", "x"}}, {{"type", 3}, {"error", "y"}}, {{"type", "log"}, {"error", "z"}}},
       false,
       nullptr,
       nullptr},
  };
  for (const auto& c : cases) {
    // The fold gathers state over a whole run, so each case needs a fresh one.
    FlowRunFold fold;
    for (const auto& event : c.events) fold.apply(event);
    EXPECT_EQ(fold.success, c.success) << c.name;
    // An absent output and an output of JSON null both compare equal to null here, so the table
    // doesn't tell them apart.
    EXPECT_EQ(fold.output.value_or(nullptr), c.output) << c.name;
    EXPECT_EQ(fold.error ? json(*fold.error) : json(nullptr), c.error) << c.name;
  }
}

// A relay script with its response format. The flag ended says whether some step reported the end
// of the stream; events listed after that step are not fed.
struct SseCase {
  const char* name;
  std::string format;
  std::vector<json> events;
  std::string bytes;  // every message joined
  bool ended;
};

// The comparison is byte for byte, so the order of keys matters: nlohmann::json writes object keys
// sorted, hence choices, id, object and then the x_ keys. A new key in the chunk shifts the
// expected text according to its name.
TEST(ChatChunkRelayTable, ExactBytes) {
  // The chunk for the delta "Hel" while the id is still the one given to the constructor. In the
  // flow_start case it keeps run-0 and only the chunk after the switch carries r-1.
  const std::string hel =
      R"(data: {"choices":[{"delta":{"content":"Hel"},"finish_reason":null,"index":0}],"id":"run-0","object":"chat.completion.chunk"})"
      "\n\n";
  const std::string done = "data: [DONE]\n\n";
  // Builds the closing chunk. The extra text is spliced in before the last brace, so it must start
  // with its own comma; an empty one leaves the x_ keys out.
  auto stop = [](const std::string& id, const std::string& extra) {
    return R"(data: {"choices":[{"delta":{},"finish_reason":"stop","index":0}],"id":")" + id +
           R"(","object":"chat.completion.chunk")" + extra + "}\n\n";
  };
  const json delta_hel = {{"type", "text_delta"}, {"delta", "Hel"}};
  const json done_ok = {{"type", "flow_done"}, {"success", true}};
  // x_formatted is normally the final response, "Hello" in the first case. The streamed text
  // replaces it when only the streamed text has a pipe: "a | b" beats "done", while "p|q" stays
  // although "x|y" was streamed. A flow_done without a success member counts as failed, as the
  // "boom" case shows. A node_error sends nothing, whereas an error ends the stream.
  const std::vector<SseCase> cases = {
      {"deltas then final text",
       "text",
       {delta_hel,
        {{"type", "text_delta"}, {"delta", "lo"}},
        {{"type", "flow_output"}, {"output", {{"response", "Hello"}}}},
        done_ok,
        {{"type", "text_delta"}, {"delta", "never read"}}},
       hel +
           R"(data: {"choices":[{"delta":{"content":"lo"},"finish_reason":null,"index":0}],"id":"run-0","object":"chat.completion.chunk"})"
           "\n\n" +
           stop("run-0", R"(,"x_format":"text","x_formatted":"Hello")") + done,
       true},
      {"streamed text with a pipe wins over a final text without one",
       "markdown",
       {{{"type", "text_delta"}, {"delta", "a | b"}},
        {{"type", "flow_output"}, {"output", {{"response", "done"}}}},
        done_ok},
       R"(data: {"choices":[{"delta":{"content":"a | b"},"finish_reason":null,"index":0}],"id":"run-0","object":"chat.completion.chunk"})"
       "\n\n" +
           stop("run-0", R"(,"x_format":"markdown","x_formatted":"a | b")") + done,
       true},
      {"final text with a pipe is kept",
       "text",
       {{{"type", "text_delta"}, {"delta", "x|y"}},
        {{"type", "flow_output"}, {"output", {{"response", "p|q"}}}},
        done_ok},
       R"(data: {"choices":[{"delta":{"content":"x|y"},"finish_reason":null,"index":0}],"id":"run-0","object":"chat.completion.chunk"})"
       "\n\n" +
           stop("run-0", R"(,"x_format":"text","x_formatted":"p|q")") + done,
       true},
      {"flow_start switches the id; no output gives no x_ keys",
       "text",
       {delta_hel, {{"type", "flow_start"}, {"run_id", "r-1"}}, done_ok},
       hel + stop("r-1", "") + done,
       true},
      {"a non-string response clears an earlier final text",
       "text",
       {{{"type", "flow_output"}, {"output", {{"response", "A"}}}},
        {{"type", "flow_output"}, {"output", {{"response", 1}}}},
        done_ok},
       stop("run-0", "") + done,
       true},
      {"empty, numeric and missing deltas and node errors send nothing",
       "text",
       {{{"type", "text_delta"}, {"delta", ""}},
        {{"type", "text_delta"}, {"delta", 3}},
        {{"type", "text_delta"}},
        {{"type", "node_error"}, {"error", "n"}},
        {{"type", "flow_start"}, {"run_id", 7}}},
       "",
       false},
      {"error without text",
       "text",
       {{{"type", "error"}}},
       R"(data: {"error":{"message":"unknown error"}})"
       "\n\n" +
           done,
       true},
      {"failed flow_done",
       "text",
       {{{"type", "flow_done"}, {"success", false}}},
       R"(data: {"error":{"message":"flow failed"}})"
       "\n\n" +
           done,
       true},
      {"failed flow_done with its text",
       "text",
       {{{"type", "flow_done"}, {"error", "boom"}}},
       R"(data: {"error":{"message":"boom"}})"
       "\n\n" +
           done,
       true},
      {"abrupt end: no end marker", "text", {delta_hel}, hel, false},
  };
  for (const auto& c : cases) {
    ChatChunkRelay relay("run-0", c.format);
    std::string bytes;
    bool ended = false;
    for (const auto& event : c.events) {
      auto step = relay.on_event(event);
      // The message is added before the end is checked, because the ending step itself carries the
      // last bytes. A step may have no message, as for an empty delta.
      if (step.message) bytes += *step.message;
      if (step.ended) {
        ended = true;
        break;
      }
    }
    EXPECT_EQ(bytes, c.bytes) << c.name;
    EXPECT_EQ(ended, c.ended) << c.name;
  }
}

// The error and the end marker arrive in the same message, so a caller that has passed it on has
// nothing left to send.
TEST(ChatChunkRelay, EndMessageIsOnePiece) {
  ChatChunkRelay relay("id", "text");
  auto step = relay.on_event({{"type", "error"}, {"error", "x"}});
  ASSERT_TRUE(step.message);
  EXPECT_EQ(*step.message, "data: {\"error\":{\"message\":\"x\"}}\n\ndata: [DONE]\n\n");
}

TEST(ChatChunkRelay, StreamedTextPastTheLimitEndsTheStream) {
  ChatChunkRelay relay("id", "text");
  const std::string mib(1u << 20, 'a');
  std::size_t kept = 0;
  // Sends whole MiB deltas for as long as one more still fits, so afterwards less than 1 MiB is
  // free and the next delta must pass the limit. With a limit of 4 MiB, for example, four deltas
  // would go through, the last one landing exactly on the limit, and the fifth would end the
  // stream.
  for (; kept + mib.size() <= kRunKeptLimit; kept += mib.size()) {
    auto step = relay.on_event({{"type", "text_delta"}, {"delta", mib}});
    ASSERT_FALSE(step.ended);
  }
  EXPECT_FALSE(relay.over_limit());
  auto step = relay.on_event({{"type", "text_delta"}, {"delta", mib}});
  EXPECT_TRUE(step.ended);
  EXPECT_TRUE(relay.over_limit());
  ASSERT_TRUE(step.message);
  EXPECT_EQ(*step.message,
            "data: {\"error\":{\"message\":\"" + std::string(kRunOutputTooLarge) + "\"}}\n\ndata: [DONE]\n\n");
}

// The three results must stay distinct: an empty string means nothing came in time, text means
// messages, and nullopt means the sender has closed and nothing is pending. A caller that mixed up
// the first and the last would take a pause for the end.
TEST(MessageChannel, ReceiveWithALimitAnswersEmptyWhenNothingCame) {
  MessageChannel channel(2);
  EXPECT_EQ(channel.receive_all_for(std::chrono::milliseconds(1)), "");
  EXPECT_TRUE(channel.send("a"));
  EXPECT_EQ(channel.receive_all_for(std::chrono::milliseconds(1)), "a");
  channel.close_sender();
  EXPECT_EQ(channel.receive_all_for(std::chrono::milliseconds(1)), std::nullopt);
}

// An empty string is a valid choice and is returned as it is. A number, a vars that is an array,
// and a missing vars fall back to "text".
TEST(ResponseFormat, OnlyAStringMemberOfObjectVars) {
  EXPECT_EQ(response_format_of({{"vars", {{"response_format", "markdown"}}}}), "markdown");
  EXPECT_EQ(response_format_of({{"vars", {{"response_format", ""}}}}), "");
  EXPECT_EQ(response_format_of({{"vars", {{"response_format", 5}}}}), "text");
  EXPECT_EQ(response_format_of({{"vars", json::array({"response_format"})}}), "text");
  EXPECT_EQ(response_format_of(json::object()), "text");
}

// With two slots, "a" and "b" fill the channel and "c" has to wait. Taking "a" lets "c" in, which
// fills the channel again, so "d" waits until the receiver closes.
TEST(MessageChannel, FullChannelHoldsTheSenderUntilTheReceiverTakesOrCloses) {
  MessageChannel channel(2);
  EXPECT_TRUE(channel.send("a"));
  EXPECT_TRUE(channel.send("b"));
  std::atomic<int> sent{0};
  // The kernel's thread id, which the sleep check needs; the sender stores it itself, since gettid
  // answers only for the calling thread.
  std::atomic<pid_t> sender_tid{0};
  std::thread sender([&] {
    sender_tid = ::gettid();
    if (channel.send("c")) sent = 1;
    if (!channel.send("d")) sent = 2;
  });
  // Back-pressure: the sender sleeps in the kernel inside send("c") and has not sent it.
  auto sleeping = [&] { return testing::thread_sleeps(sender_tid.load()); };
  // Polls for up to 10 seconds (2000 times 5 ms) and leaves as soon as the sender sleeps, so a
  // slow machine doesn't fail the test and a fast one doesn't wait.
  for (int i = 0; i < 2000 && !sleeping(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(sleeping());
  EXPECT_EQ(sent.load(), 0);
  EXPECT_EQ(channel.receive(), "a");
  for (int i = 0; i < 100 && sent.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(sent.load(), 1);
  channel.close_receiver();  // the client went away: the blocked send fails instead of waiting for ever
  // The join must come after the close; before it, "d" would have no free slot and the join would
  // not return. It also guarantees that the last store to sent is seen below.
  sender.join();
  EXPECT_EQ(sent.load(), 2);
}

// Closing the sender doesn't discard what is pending: "a" still comes out, and only the emptied
// channel reports the end.
TEST(MessageChannel, ReceiverDrainsAfterTheSenderCloses) {
  MessageChannel channel(4);
  channel.send("a");
  channel.close_sender();
  EXPECT_EQ(channel.receive(), "a");
  EXPECT_EQ(channel.receive(), std::nullopt);
}

TEST(MessageChannel, ReceiveAllTakesEveryPendingMessageInOrderAndFreesTheSender) {
  MessageChannel channel(2);
  EXPECT_TRUE(channel.send("a"));
  EXPECT_TRUE(channel.send("b"));
  std::atomic<bool> sent{false};
  // Both slots are taken, so "c" can't enter before receive_all has emptied the channel. The
  // result is "ab" whether the thread starts early or late.
  std::thread sender([&] { sent = channel.send("c"); });
  EXPECT_EQ(channel.receive_all(), "ab");
  sender.join();  // both slots were freed at once
  EXPECT_TRUE(sent.load());
  channel.close_sender();
  EXPECT_EQ(channel.receive_all(), "c");
  EXPECT_EQ(channel.receive_all(), std::nullopt);
}

TEST(FlowIdRule, AsciiLettersDigitsUnderscoreHyphen) {
  EXPECT_TRUE(is_valid_flow_id("Ab_9-z"));
  // The rule looks at the raw text: "a%2F" fails on its percent sign without being decoded, and
  // the two bytes of "é" fail because they lie outside ASCII.
  for (const char* bad : {"", "a b", "a.b", "a/b", "\xC3\xA9", "a%2F"}) EXPECT_FALSE(is_valid_flow_id(bad)) << bad;
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

using nlohmann::json;

// A text delta written straight from its line must be byte for byte what the decoded event gives, and every line
// the quick reading does not take must still reach the full reader.
TEST(ChatChunkRelay, LinesGiveWhatTheirDecodedEventsGive) {
  const std::vector<std::string> lines = {
      R"({"type":"text_delta","delta":"Hel"})",
      R"(  {"seq":7, "type" : "text_delta", "delta":"lo ", "ts":1.5e3, "ok":true, "n":null}  )",
      R"({"type":"text_delta","delta":"caf\u00e9\n\"q\"\\"})",  // escapes: decoded, then written by the writer
      "{\"type\":\"text_delta\",\"delta\":\"Ti\xE1\xBA\xBFng \xE2\x9C\x93\"}",  // raw UTF-8 goes as it is
      R"({"type":"text_delta","delta":"\ud83d\ude00"})",
      R"({"type":"text_delta","delta":""})",               // empty: no chunk
      R"({"type":"text_delta","delta":5})",                // not a string: no chunk
      R"({"type":"text_delta"})",                          // none: no chunk
      R"({"type":"text_delta","delta":"a","delta":"b"})",  // repeated: the later one, by the full reader
      R"({"type":"text_delta","meta":{"k":[1,2]},"delta":"nested"})",
      R"({"\u0074ype":"text_delta","delta":"escaped key"})",
      R"({"type":"text\u005fdelta","delta":"escaped type"})",
      R"({"type":"text_delta","delta":"big","n":123456789012345678901234})",
      R"({"type":"text_delta","delta":"trailing"} x)",
      R"({"type":"text_delta","delta":"unclosed")",
      "{\"type\":\"text_delta\",\"delta\":\"bad \xFF byte\"}",
      "\xC2\xA0{\"type\":\"text_delta\",\"delta\":\"nbsp\"}",
      R"({"type":"text_delta","delta":"tab	raw"})",
      R"({"type":"flow_start","run_id":"r-2"})",
      R"({"type":"text_delta","delta":"after start"})",
      R"({"type":"error","error":"boom"})",
  };
  // Both relays start alike and see the whole list, so a difference in the state they keep, such
  // as the run id, shows up in later lines as well.
  ChatChunkRelay by_line("run-0", "text");
  ChatChunkRelay by_event("run-0", "text");
  for (const auto& line : lines) {
    auto quick = by_line.on_line(line);
    auto event = decode_event_line(line);
    // A line that doesn't decode never reaches the second relay; an empty step stands for it, so
    // the quick path must send nothing for that line either.
    auto full = event ? by_event.on_event(*event) : ChatChunkRelay::Step{};
    EXPECT_EQ(quick.message, full.message) << line;
    EXPECT_EQ(quick.ended, full.ended) << line;
  }
}

// The limit of 10 doesn't count the line feed. "aaaa" and "aaaaaa" join to exactly 10 and pass;
// "aaaaaa" and "aaaaa" make 11 and are refused before any line feed has come. Lines completed
// earlier still count, hence 2 for the case with "x" and "y".
TEST(RunStreamLines, ALineOfTheLimitIsReadAndOneByteMoreEndsTheReading) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    LineFeed last;
    std::size_t lines;
  };
  const std::string at_limit(10, 'a');
  const std::vector<Case> cases = {
      {"limit in one piece", {at_limit + "\n"}, LineFeed::more, 1},
      {"limit across pieces", {"aaaa", "aaaaaa\nb"}, LineFeed::more, 1},
      {"one more in one piece, completed", {at_limit + "a\n"}, LineFeed::over_limit, 0},
      {"one more across pieces", {"aaaaaa", "aaaaa"}, LineFeed::over_limit, 0},
      {"one more after short lines", {"x\ny\n" + at_limit, "a"}, LineFeed::over_limit, 2},
      {"unfinished at the limit", {at_limit}, LineFeed::more, 0},
  };
  for (const auto& c : cases) {
    JsonLineEvents reader(10);
    std::size_t lines = 0;
    LineFeed last = LineFeed::more;
    for (const auto& piece : c.pieces) {
      last = reader.feed_lines(piece, [&](std::string_view) { return ++lines > 0; });
      // Checks the memory reserved and not just the bytes held, after every piece, so a buffer
      // that grows far past the limit before refusing would fail here.
      EXPECT_LE(reader.pending_capacity(), std::max<std::size_t>(10, 15)) << c.name;
    }
    EXPECT_EQ(last, c.last) << c.name;
    EXPECT_EQ(lines, c.lines) << c.name;
    EXPECT_LE(reader.pending_bytes(), 10u) << c.name;
  }
  // The last line without a line feed is still read.
  JsonLineEvents reader(10);
  std::vector<std::string> seen;
  auto keep = [&](std::string_view line) {
    // A string_view doesn't own its bytes, so the line is copied to outlive the callback.
    seen.emplace_back(line);
    return true;
  };
  reader.feed_lines("a\nbc", keep);
  reader.finish_lines(keep);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "bc"}));
}

// The bounds are 64 messages and 10 bytes. The 25 bytes get in because the channel is empty;
// otherwise a message above the bound could never be sent. "b" then waits with 63 slots free, so
// it is the byte bound that holds it.
TEST(MessageChannel, PendingBytesPastTheBoundHoldTheSenderButOneLargeMessageGoesIn) {
  MessageChannel channel(64, 10);
  EXPECT_TRUE(channel.send(std::string(25, 'a')));  // an empty channel takes any message
  std::atomic<bool> sent{false};
  std::atomic<pid_t> sender_tid{0};
  std::thread sender([&] {
    sender_tid = ::gettid();
    sent = channel.send("b");
  });
  auto sleeping = [&] { return testing::thread_sleeps(sender_tid.load()); };
  for (int i = 0; i < 2000 && !sleeping(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(sleeping());
  EXPECT_FALSE(sent.load());
  EXPECT_EQ(channel.receive_all(), std::string(25, 'a'));
  sender.join();
  EXPECT_TRUE(sent.load());
  EXPECT_EQ(channel.receive_all(), "b");
}

// Setting a share replaces its earlier figure and doesn't add to it. The total goes 60, 90, 100,
// then 60 when the first share shrinks to 20, and back to 100 when the second raises its kept part
// from 10 to 50. Reading and kept parts count together against the one limit.
TEST(RunOutputBudget, SharesTakeAndGiveBackWithinTheLimit) {
  RunOutputBudget budget(100);
  {
    RunOutputShare first(budget);
    RunOutputShare second(budget);
    EXPECT_TRUE(first.set_reading(60));
    EXPECT_FALSE(second.set_reading(41));  // refused whole: nothing taken
    EXPECT_EQ(budget.held(), 60u);
    EXPECT_TRUE(second.set_reading(30));
    EXPECT_TRUE(second.set_kept(10));
    // One byte more would make 101; the refusal leaves the first share at 60.
    EXPECT_FALSE(first.set_kept(1));
    EXPECT_TRUE(first.set_reading(20));  // shrinking always fits
    EXPECT_TRUE(second.set_kept(50));
    EXPECT_EQ(budget.held(), 100u);
  }
  // Both shares went out of scope above, and their destructors gave back what they held.
  EXPECT_EQ(budget.held(), 0u);
  // The peak outlasts the shares and doesn't include the refused requests, which would have made
  // it 101.
  EXPECT_EQ(budget.peak(), 100u);
}

}  // namespace
}  // namespace corvane
