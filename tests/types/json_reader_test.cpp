// Reader behaviour that the case files cannot show compactly: nesting depth, chunked streams, error paths,
// and the number form round trip.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "types/image_run_records.hpp"
#include "types/json/json.hpp"
#include "types/json/ndjson.hpp"
#include "types/profile_records.hpp"
#include "types/workflow_records.hpp"

namespace corvane {
namespace {

// Depth 2 gives "[[]]", so the deepest opening bracket stands at the column equal to the depth.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonDepth, OneHundredTwentySevenLevelsReadAndOneMoreIsRefused) {
  EXPECT_TRUE(json::parse(nested_arrays(127)));
  auto deep = json::parse(nested_arrays(128));
  ASSERT_FALSE(deep);
  // The error points at the 128th opening bracket, the one that goes past the limit.
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonDepth, TheLimitCountsTheRecordAndHoldsForSkippedAndBufferedValues) {
  // The record's own object is one level: an extra key nested 127 deep inside it reaches 128.
  std::string skipped = "{\"x\":" + nested_arrays(127) + ",\"ok\":true}";
  auto r = json::read<CloseBrowserWorkerResponse>(skipped);
  ASSERT_FALSE(r);
  // The text before the arrays takes 5 columns, so their 127th bracket is at 5 + 127 = 132.
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 132");
  EXPECT_TRUE(json::read<CloseBrowserWorkerResponse>("{\"x\":" + nested_arrays(126) + ",\"ok\":true}"));

  // The same depth inside a record chosen by its "type". Only the message is checked here, not its
  // position.
  std::string buffered = "{\"type\":\"error\",\"x\":" + nested_arrays(127) + "}";
  auto e = json::read<WorkerBatchStreamEvent>(buffered);
  ASSERT_FALSE(e);
  EXPECT_NE(e.error().find("recursion limit exceeded"), std::string::npos);
}

TEST(JsonDepth, VeryDeepInputFailsWithoutExhaustingTheStack) {
  // The limit has to act while descending: a reader that recursed first and checked later would
  // run out of stack on a million brackets.
  std::string hostile(1'000'000, '[');
  auto r = json::parse(hostile);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 128");
}

// A path joins keys with dots and gives indexes in brackets. The syntax flag separates malformed
// text from well-formed text of the wrong shape, so callers can tell the two apart.
TEST(JsonErrors, CarryThePathToTheFailingValueAndTheirKind) {
  auto bad_type = json::read_outcome<SaveWorkflowRequest>(
      R"({"name":"n","workflowId":"x","steps":[{"stepType":"a"},{"stepType":1}]})");
  ASSERT_FALSE(bad_type);
  EXPECT_EQ(bad_type.error().path, "steps[1].stepType");
  EXPECT_FALSE(bad_type.error().syntax);

  // For a missing field the path ends at the object that lacks it, here steps[0], and the message
  // names the field. This read starts from a parsed value instead of text.
  auto missing = json::read_value_outcome<SaveWorkflowRequest>(
      nlohmann::json::parse(R"({"name":"n","workflowId":"x","steps":[{"label":"l"}]})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().path, "steps[0]");
  EXPECT_EQ(missing.error().text(), "missing field `stepType`");

  auto top = json::read_outcome<SaveWorkflowRequest>(R"({"name":"n"})");
  ASSERT_FALSE(top);
  // The record lacking a field is the document itself, so the path is empty.
  EXPECT_EQ(top.error().path, "");

  auto malformed = json::read_outcome<SaveWorkflowRequest>(R"({"name":"n","steps":[{]})");
  ASSERT_FALSE(malformed);
  EXPECT_TRUE(malformed.error().syntax);
  // A syntax error also carries the path reached so far: the fault is inside the first, unfinished
  // step.
  EXPECT_EQ(malformed.error().path, "steps[0]");

  // A record may also be given as an array of its fields in order. There is no key to name then,
  // so the path holds the position alone.
  auto array_form = json::read_outcome<ProfileEntry>(R"(["p","n","/d",null,"late"])");
  ASSERT_FALSE(array_form);
  EXPECT_EQ(array_form.error().path, "[4]");
}

TEST(JsonErrors, TheFirstFaultInReadingOrderWins) {
  // A wrong type before a syntax error further on is what gets reported.
  auto r = json::read<CloseBrowserWorkerResponse>(R"({"ok":1, "x": [)");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid type: integer `1`, expected a boolean at line 1 column 7");
}

// Reading only some members of a document must refuse exactly what a whole read refuses, at the same place.
TEST(JsonMembers, SkippedMembersFailAsAWholeReadDoesAndKeptOnesMatchIt) {
  constexpr std::string_view kKeys[] = {"title", "tags"};
  // Documents that read and documents that fail. Faults sit inside members to be skipped: bytes
  // that are not UTF-8, a lone surrogate, a raw tab, a trailing comma, a leading zero, an open
  // string. In the last text the object adds one level to 127 and reaches the refused 128.
  const std::vector<std::string> texts = {
      R"({"title":"a","nodes":[{"id":"n","p":{"x":"\u00e9"}}],"tags":["t"]})",
      R"({"title":"a","title":"b","nodes":null})",
      R"([{"title":"whole"}])",
      "{\"nodes\":[\"caf\xE9\"],\"title\":\"t\"}",
      "{\"nodes\":[\"\xC3\\u00e9\"]}",
      "{\"nodes\":[\"\xC3\\q\"]}",
      R"({"nodes":["a\ud800"]})",
      "{\"nodes\":[\"tab\there\"]}",
      R"({"nodes":[1,]})",
      R"({"nodes":[01]})",
      R"({"nodes":{"a":1,}})",
      R"({"nodes":"open)",
      R"({"title":"a"} x)",
      "{\"edges\":" + nested_arrays(127) + "}",
  };
  for (const auto& text : texts) {
    auto whole = json::parse(text);
    auto some = json::parse_members(text, kKeys);
    ASSERT_EQ(bool(whole), bool(some)) << text;
    // When both fail, the messages must be equal, position included, so a skipped member is
    // checked as strictly as a kept one.
    if (!whole) {
      EXPECT_EQ(some.error(), whole.error()) << text;
      continue;
    }
    nlohmann::json expected = *whole;
    // The expected value is the whole read with the other members removed. A document that is not
    // an object has no members to choose from and must come back whole.
    if (expected.is_object()) {
      for (auto it = expected.begin(); it != expected.end();) {
        // erase returns the iterator after the removed member; advancing the old one would be
        // invalid.
        it = it.key() == "title" || it.key() == "tags" ? std::next(it) : expected.erase(it);
      }
    }
    EXPECT_EQ(*some, expected) << text;
  }
}

TEST(JsonNumbers, WrittenDoublesReadBackAsTheSameValue) {
  // A fixed seed gives the same values in each run, so a failure can be repeated.
  std::mt19937_64 random(42);
  for (int i = 0; i < 20000; ++i) {
    // Random bits instead of random numbers reach very large, very small and subnormal values. NaN
    // and infinity are passed over because they are written as null.
    std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    std::string text = json::write_value(nlohmann::json(value));
    auto back = json::parse(text);
    ASSERT_TRUE(back) << text;
    // A whole number must keep its floating form in the text, or it would read back as an integer.
    ASSERT_TRUE(back->is_number_float()) << text;
    EXPECT_EQ(back->get<double>(), value) << text;
  }
}

TEST(JsonNumbers, NonFiniteValuesAreWrittenAsNull) {
  // JSON has no form for NaN or infinity, so both coordinates become null and the record is still
  // written.
  ProfileFingerprint f{"linux", "UTC", 1, 1, std::nan(""), INFINITY, "vi"};
  EXPECT_EQ(json::write(f),
            R"({"os":"linux","timezone":"UTC","screenWidth":1,"screenHeight":1,"latitude":null,"longitude":null,)"
            R"("locale":"vi"})");
}

TEST(JsonWriter, EscapesEveryControlCharacterAndNothingElse) {
  std::string all;
  for (int c = 0; c < 0x20; ++c) all.push_back(static_cast<char>(c));
  // DEL, the slash and non-ASCII text must pass unchanged, while the quote and the backslash are
  // escaped.
  all += "\x7f/\"\\é";
  EXPECT_EQ(json::write(all),
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
            "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d"
            "\\u001e\\u001f\x7f/\\\"\\\\é\"");
}

TEST(JsonWriter, PrettyFormPutsEmptyListsOnTheKeysLineAndEndsWithTheBrace) {
  WorkflowDefinition w;
  w.id = "w";
  std::string text = json::write_pretty(w);
  // The empty list stays on the key's line, and the text ends without a line feed.
  EXPECT_NE(text.find("\n  \"steps\": []\n}"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(text.substr(0, 10), "{\n  \"id\": ");
}

TEST(JsonWriter, ASinkGetsTheSameTextInPiecesOfAboutItsSize) {
  std::vector<WorkflowDefinition> list(40);
  for (std::size_t i = 0; i < list.size(); ++i) {
    list[i].id = "w" + std::to_string(i);
    // Names grow from 0 to 273 letters and end in a quote and a line feed, so record lengths vary
    // and escapes occur throughout.
    list[i].name = std::string(i * 7, 'x') + "\"\n";
  }
  const std::string whole = json::write(list);
  // The sizes run from a single byte to one larger than the whole text, which then arrives in one
  // piece.
  for (std::size_t piece : {1u, 64u, 1000u, 1u << 20}) {
    std::vector<std::string> pieces;
    json::Writer writer;
    writer.set_sink([&](std::string_view text) { pieces.emplace_back(text); }, piece);
    json::Codec<std::vector<WorkflowDefinition>>::write(writer, list);
    // Hands over what is left below the piece size; without it the end of the text would be
    // missing.
    writer.flush();
    std::string joined;
    for (const auto& text : pieces) joined += text;
    EXPECT_EQ(joined, whole) << piece;
    EXPECT_TRUE(writer.text().empty()) << piece;
    if (piece < whole.size()) {
      EXPECT_GT(pieces.size(), 1u) << piece;
    }
    // The last piece is left out because the final flush may make it shorter.
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_GE(pieces[i].size(), piece) << piece;
  }
}

TEST(JsonRoundTrip, ANestedRecordWrittenPrettyReadsBackToTheSameText) {
  ProfileEntry p;
  p.id = "p1";
  p.name = "Hồ sơ \"1\"";
  p.profile_dir = "/home/u/profiles/p1";
  p.created_at = 1700000000000;
  p.fingerprint = ProfileFingerprint{"windows", "Asia/Ho_Chi_Minh", 1920, 1080, 10.762622, 106.660172, "vi-VN"};
  // A present false must survive as false and not read back as absent, which the text comparison
  // below would show.
  p.headless_override = false;
  p.remote_api_url = "http://127.0.0.1:50325";
  std::vector<ProfileEntry> list{p, p};
  list[1].id = "p2";
  std::string pretty = json::write_pretty(list);
  auto back = json::read<std::vector<ProfileEntry>>(pretty);
  ASSERT_TRUE(back) << back.error();
  // Equal texts stand in for equal records, checked in both the pretty and the compact form.
  EXPECT_EQ(json::write_pretty(*back), pretty);
  EXPECT_EQ(json::write(*back), json::write(list));
}

TEST(LineSplitter, ChunkBoundariesNeverChangeTheLines) {
  const std::string stream =
      "{\"type\":\"progress\",\"progress\":{\"stage\":\"s\",\"detail\":\"ảnh ✓\",\"status\":\"r\","
      "\"profile_dir\":\"/p\"}}\r\n\n   \n{\"type\":\"error\",\"detail\":\"x\",\"status_code\":500}";
  const auto whole = json::split_lines(stream);
  // The two events and, between them, an empty line and one of spaces: the splitter keeps blank
  // lines and leaves dropping them to its caller.
  ASSERT_EQ(whole.size(), 4u);
  // Small chunks cut inside the multi-byte characters and between the carriage return and the line
  // feed. Each size must give the same lines as the uncut stream.
  for (std::size_t chunk = 1; chunk <= 7; ++chunk) {
    json::LineSplitter splitter;
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      splitter.feed(std::string_view(stream).substr(at, chunk), [&](std::string_view l) { lines.emplace_back(l); });
    }
    if (auto rest = splitter.finish()) lines.push_back(*rest);
    EXPECT_EQ(lines, whole) << "chunk size " << chunk;
  }
  std::vector<std::string> events;
  for (const auto& line : whole) {
    // Trimming removes white space at the ends and turns the blank lines into empty text, so two
    // of the four lines are read as events.
    auto trimmed = trim_text(line);
    if (trimmed.empty()) continue;
    auto event = json::read<WorkerBatchStreamEvent>(trimmed);
    ASSERT_TRUE(event) << event.error();
    events.push_back(std::holds_alternative<WorkerBatchStreamProgress>(*event) ? "progress" : "other");
  }
  EXPECT_EQ(events, (std::vector<std::string>{"progress", "other"}));
}

TEST(LineSplitter, TheLastLineWithoutALineFeedIsStillRead) {
  json::LineSplitter splitter;
  std::vector<std::string> lines;
  splitter.feed("{\"a\":1}\n{\"b\"", [&](std::string_view l) { lines.emplace_back(l); });
  splitter.feed(":2}", [&](std::string_view l) { lines.emplace_back(l); });
  // The second line is complete as JSON but has no line feed, so feed holds it back.
  EXPECT_EQ(lines, std::vector<std::string>{"{\"a\":1}"});
  EXPECT_EQ(splitter.finish(), std::optional<std::string>("{\"b\":2}"));
  // finish gives the rest up once; a second call has nothing to return.
  EXPECT_EQ(splitter.finish(), std::nullopt);
}

TEST(LineSplitter, TrimsUnicodeWhiteSpaceAtBothEnds) {
  // A no-break space and an ideographic space, each several bytes long, are removed along with the
  // ASCII ones; the next case does the same for a line separator.
  EXPECT_EQ(trim_text("\t \xC2\xA0{}\xE3\x80\x80\r"), "{}");
  EXPECT_EQ(trim_text(" \xE2\x80\xA8 "), "");
  EXPECT_EQ(trim_text("é"), "é");
}

}  // namespace
}  // namespace corvane
