/*
 * Drives the flow routes (list, read, save, duplicate, delete) over HTTP and checks both the
 * answers and the files left on disk. Tests plant JSON straight into a user folder and a bundled
 * folder, send requests, then compare the reply text or reread the files. The user folder takes
 * the writes and hides a bundled flow of the same id. GoogleTest builds a new fixture for each
 * test, so no files carry over between tests, though cases in one table share a tree. One test
 * also runs a direct edit call against a save to check that they do not overwrite each other.
 */
#include <gtest/gtest.h>

#include <barrier>
#include <nlohmann/json.hpp>
#include <thread>

#include "files_fixture.hpp"
#include "flows/flow_commands.hpp"

namespace corvane {
namespace {

using testing::read_text;
using testing::RestFixture;
using testing::write_bytes;

constexpr const char* kJson = "Content-Type: application/json\r\n";
// Shared by save, read and duplicate. Delete refuses the same ids with the shorter text "Invalid
// flow ID", so its cases spell that out.
constexpr const char* kLongInvalid =
    R"({"error":"Invalid flow ID: only alphanumeric, underscore, and hyphen are allowed"})";

// Without CORVANE_SOURCE_DIR the path is relative, so the golden file is found only when the test
// runs from the source root.
std::filesystem::path golden_path() {
  const char* source = std::getenv("CORVANE_SOURCE_DIR");
  return std::filesystem::path(source ? source : ".") / "tests/rest_api/flow-save.golden.json";
}

class FlowFileRoutes : public ::testing::Test {
 protected:
  // Folders and worker paths are in place before the server starts. The bundled folder is not
  // assigned to any setting here; its only tie to the worker is that it lies beside worker_entry.
  void SetUp() override {
    user = fixture.root() / "flows";
    bundled = fixture.root() / "worker" / "flows";
    std::filesystem::create_directories(user);
    std::filesystem::create_directories(bundled);
    fixture.worker().user_flows_dir = user;
    fixture.worker().flow_covers_dir = fixture.root() / "covers";
    fixture.worker().worker_entry = fixture.root() / "worker" / "worker.py";
    fixture.start();
  }
  // Keeps the order of the answer, so comparing the result checks sorting as well as membership.
  std::vector<std::string> listed_ids() {
    auto reply = fixture.send("GET", "/api/v1/flows");
    EXPECT_EQ(reply.status, 200);
    std::vector<std::string> ids;
    for (const auto& summary : nlohmann::json::parse(reply.body)) ids.push_back(summary["id"]);
    return ids;
  }
  RestFixture fixture;
  std::filesystem::path user, bundled;
};

TEST_F(FlowFileRoutes, SaveWritesTheStoredFormUnderTheBodyIdOnly) {
  const std::string body =
      R"({"title":"Ti\u00eau \u0111\u1ec1 \"q\"\t","id":"golden","nodes":[],"meta":{"z":1,"a":[true,null,1.5],"e":{}}})";
  auto reply = fixture.send("PUT", "/api/v1/flows/zzz", kJson, body);
  ASSERT_EQ(reply.status, 200) << reply.body;
  const auto path = user / "golden.json";
  EXPECT_EQ(reply.body, nlohmann::json({{"id", "golden"}, {"ok", true}, {"path", path.string()}}).dump());
  // A byte comparison: indentation, key order and escaping of the stored form all count, not just
  // the JSON value.
  EXPECT_EQ(read_text(path), read_text(golden_path()));
  EXPECT_FALSE(std::filesystem::exists(user / "zzz.json"));
  for (const auto& entry : std::filesystem::directory_iterator(user)) {
    EXPECT_EQ(entry.path().filename(), "golden.json") << "a temporary file was left behind";
  }
  // The read route answers the value compactly, keys in byte order.
  auto read = fixture.send("GET", "/api/v1/flows/golden");
  EXPECT_EQ(read.body, nlohmann::json::parse(body).dump());
}

TEST_F(FlowFileRoutes, SaveRefusals) {
  const std::string long_id(300, 'a');
  struct Case {
    std::string body;
    int status;
    std::string answer;  // whole body, or a prefix ending in "*"
  };
  // A missing or non-string id gets the field error, while a string outside the allowed set, the
  // empty one included, gets the character error. Exactly 200 characters pass. Text after the
  // first complete JSON value does not cause a refusal.
  const Case cases[] = {
      {"null", 400, R"({"error":"Flow JSON must have an 'id' field"})"},
      {"[]", 400, R"({"error":"Flow JSON must have an 'id' field"})"},
      {R"({"id":5})", 400, R"({"error":"Flow JSON must have an 'id' field"})"},
      {R"({"title":"x"})", 400, R"({"error":"Flow JSON must have an 'id' field"})"},
      {R"({"id":null})", 400, R"({"error":"Flow JSON must have an 'id' field"})"},
      {R"({"id":"a.b"})", 400, kLongInvalid},
      {R"({"id":"a b"})", 400, kLongInvalid},
      {R"({"id":"a/b"})", 400, kLongInvalid},
      {R"({"id":"\u00e9"})", 400, kLongInvalid},
      {R"({"id":""})", 400, kLongInvalid},
      {"not json", 400, "Failed to parse the request body as JSON: *"},
      // An id too long to leave room for its file's temporary sibling and later copies is refused before writing.
      {R"({"id":")" + long_id + R"("})", 400,
       R"({"error":"Flow ID is too long: 300 characters, at most 200 are allowed"})"},
      {R"({"id":")" + std::string(200, 'b') + R"("})", 200, R"({"id":"bbbbbbbbbb*)"},
      {R"({"id":"Az09_-"})", 200, R"({"id":"Az09_-","ok":true,*)"},
      {R"({"id":"123"} trailing)", 200, R"({"id":"123","ok":true,*)"},
  };
  for (const Case& c : cases) {
    auto reply = fixture.send("POST", "/api/v1/flows", kJson, c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    // The star is cut off before comparing, which leaves the parser's own wording or a temporary
    // path free to vary.
    if (c.answer.ends_with('*')) {
      EXPECT_TRUE(reply.body.starts_with(c.answer.substr(0, c.answer.size() - 1))) << c.body << " -> " << reply.body;
    } else {
      EXPECT_EQ(reply.body, c.answer) << c.body;
    }
  }
  // An empty id would give the file name ".json", so its absence shows the refusal came before any
  // write.
  EXPECT_FALSE(std::filesystem::exists(user / ".json"));
}

TEST_F(FlowFileRoutes, UserCopyWinsInListReadDeleteAndDuplicate) {
  write_bytes(bundled / "shared.json", R"({"id":"shared","title":"built-in"})");
  write_bytes(bundled / "b.json", R"({"id":"b"})");
  write_bytes(bundled / "a-x.json", R"({"id":"a-x"})");
  write_bytes(user / "shared.json", R"({"id":"shared","title":"mine"})");
  // The id inside differs from the file name; the list is expected to show "a", the name without
  // its extension.
  write_bytes(user / "a.json", R"({"id":"whatever-inside"})");
  write_bytes(user / "with blank.json", R"({"id":"x"})");
  // Order is by id, not file name: "a" sorts before "a-x", yet "a-x.json" sorts before "a.json"
  // because '-' precedes '.' in ASCII.
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"a", "a-x", "b", "shared", "with blank"}));

  auto listed = nlohmann::json::parse(fixture.send("GET", "/api/v1/flows").body);
  EXPECT_EQ(listed[3]["title"], "mine");
  EXPECT_EQ(nlohmann::json::parse(fixture.send("GET", "/api/v1/flows/shared").body)["title"], "mine");

  // Duplicate copies the user's file.
  auto copy = fixture.send("POST", "/api/v1/flows/shared/duplicate");
  EXPECT_EQ(copy.body, R"({"id":"shared-copy","ok":true})");
  // "mine (Copy)" rather than "built-in (Copy)" proves which file was the source.
  EXPECT_EQ(nlohmann::json::parse(read_text(user / "shared-copy.json"))["title"], "mine (Copy)");

  // Delete removes only the user's file; the built-in one shows again; a second delete changes nothing.
  for (int round = 0; round < 2; ++round) {
    auto removed = fixture.send("DELETE", "/api/v1/flows/shared");
    EXPECT_EQ(removed.status, 200);
    EXPECT_EQ(removed.body, R"({"ok":true})");
  }
  EXPECT_TRUE(std::filesystem::exists(bundled / "shared.json"));
  EXPECT_EQ(nlohmann::json::parse(fixture.send("GET", "/api/v1/flows/shared").body)["title"], "built-in");
  EXPECT_EQ(fixture.send("DELETE", "/api/v1/flows/nowhere").body, R"({"ok":true})");
}

TEST_F(FlowFileRoutes, DuplicateSkipsIdsTakenInEitherFolder) {
  write_bytes(user / "base.json", R"({"id":"base","title":"T"})");
  write_bytes(bundled / "base-copy.json", R"({"id":"base-copy"})");
  auto reply = fixture.send("POST", "/api/v1/flows/base/duplicate");
  // base-copy exists only in the bundled folder and still counts as taken, so numbering moves to
  // 2. The next call finds that copy in the user folder and moves to 3.
  EXPECT_EQ(reply.body, R"({"id":"base-copy-2","ok":true})");
  auto copy = nlohmann::json::parse(read_text(user / "base-copy-2.json"));
  EXPECT_EQ(copy["id"], "base-copy-2");
  EXPECT_EQ(copy["title"], "T (Copy)");
  EXPECT_EQ(fixture.send("POST", "/api/v1/flows/base/duplicate").body, R"({"id":"base-copy-3","ok":true})");

  // A title that is not a string cannot take the suffix, so the copy's title is built from
  // "untitled" instead.
  write_bytes(user / "untitled.json", R"({"id":"untitled","title":7})");
  fixture.send("POST", "/api/v1/flows/untitled/duplicate");
  EXPECT_EQ(nlohmann::json::parse(read_text(user / "untitled-copy.json"))["title"], "untitled (Copy)");
}

TEST_F(FlowFileRoutes, ReadDeleteDuplicateErrors) {
  write_bytes(user / "spaced.json", "[ 1, 2,\n 3 ]");
  write_bytes(user / "broken.json", "{");
  write_bytes(user / "list.json", "[1]");
  // With ".json" this makes 305 bytes, over the 255-byte name limit of common Linux file systems.
  // The lookup must still end as not found, not as a server error.
  const std::string long_id(300, 'b');
  struct Case {
    const char* method;
    std::string target;
    int status;
    std::string answer;  // whole body, or a prefix ending in "*"
  };
  // Reading accepts any JSON root, but duplicating needs an object to hold the new id and title.
  // An encoded slash stays within one path segment and meets the id check.
  const Case cases[] = {
      {"GET", "/api/v1/flows/spaced", 200, "[1,2,3]"},
      {"GET", "/api/v1/flows/broken", 500, R"({"error":"Parse error: *)"},
      {"GET", "/api/v1/flows/a.b", 400, kLongInvalid},
      {"GET", "/api/v1/flows/a%2Fb", 400, kLongInvalid},
      {"GET", "/api/v1/flows/a%20b", 400, kLongInvalid},
      {"GET", "/api/v1/flows/missing", 404, R"({"error":"Flow not found: missing"})"},
      {"GET", "/api/v1/flows/" + long_id, 404, R"({"error":"Flow not found: *)"},
      {"DELETE", "/api/v1/flows/a.b", 400, R"({"error":"Invalid flow ID"})"},
      {"DELETE", "/api/v1/flows/" + long_id, 200, R"({"ok":true})"},
      {"POST", "/api/v1/flows/a.b/duplicate", 400, kLongInvalid},
      {"POST", "/api/v1/flows/missing/duplicate", 404, R"({"error":"Flow file not found: missing.json"})"},
      {"POST", "/api/v1/flows/list/duplicate", 400, R"({"error":"Flow JSON root must be an object"})"},
      {"POST", "/api/v1/flows/" + long_id + "/duplicate", 404, R"({"error":"Flow file not found: *)"},
  };
  for (const Case& c : cases) {
    auto reply = fixture.send(c.method, c.target);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
    if (c.answer.ends_with('*')) {
      EXPECT_TRUE(reply.body.starts_with(c.answer.substr(0, c.answer.size() - 1))) << c.target << " -> " << reply.body;
    } else {
      EXPECT_EQ(reply.body, c.answer) << c.target;
    }
  }
}

TEST_F(FlowFileRoutes, WindowEditAndApiSaveOfOneFlowLoseNothingAcknowledged) {
  // A large document makes the edit's read-change-write span long enough to meet the save in between.
  nlohmann::json pad = nlohmann::json::array();
  for (int i = 0; i < 2000; ++i) pad.push_back({{"id", "node-" + std::to_string(i)}, {"type", "wait"}});
  for (int round = 1; round <= 200; ++round) {
    // nodes carries the round number: in round 7 the old file holds 6 and the save holds 7. If the
    // edit read 6, the save wrote 7 and the edit then wrote its copy back, 6 would reappear.
    nlohmann::json before = {{"id", "race"}, {"nodes", {round - 1}}, {"pad", pad}, {"title", "old"}};
    write_bytes(user / "race.json", before.dump());
    nlohmann::json saved = {{"id", "race"}, {"nodes", {round}}, {"pad", pad}, {"title", "api"}};
    const std::string body = saved.dump();
    // Releases both threads together, so neither gets a head start from thread creation.
    std::barrier start(2);
    Status edited;
    std::thread window([&] {
      start.arrive_and_wait();
      edited = flows::save_flow_meta(
          fixture.worker(), "race",
          {.title = "edit", .description = std::nullopt, .tags = {"t"}, .cover_image = std::nullopt});
    });
    start.arrive_and_wait();
    auto reply = fixture.send("PUT", "/api/v1/flows/race", kJson, body);
    // Joining comes before the assertions because a failed ASSERT returns at once, and destroying
    // a joinable std::thread terminates the process. It also makes reading edited here free of a
    // race.
    window.join();
    ASSERT_EQ(reply.status, 200) << reply.body;
    ASSERT_TRUE(edited) << edited.error();
    auto after = nlohmann::json::parse(read_text(user / "race.json"));
    // Either the edit came first and the save replaced the whole document, or the edit changed the saved one.
    ASSERT_EQ(after["nodes"], nlohmann::json({round})) << "round " << round << ": the acknowledged save was lost";
    // "edit" means the edit ran last, so its tags must be there too. Otherwise only "api" is
    // allowed; "old" would mean neither write survived.
    if (after["title"] == "edit") {
      ASSERT_EQ(after["tags"], nlohmann::json({"t"})) << "round " << round;
    } else {
      ASSERT_EQ(after["title"], "api") << "round " << round;
    }
  }
}

TEST_F(FlowFileRoutes, ListWithBothFoldersMissingIsEmpty) {
  // SetUp made both folders, so they vanish under a running server; a missing folder must count as
  // empty, not as an error.
  std::filesystem::remove_all(user);
  std::filesystem::remove_all(bundled);
  auto reply = fixture.send("GET", "/api/v1/flows");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "[]");
}

}  // namespace
}  // namespace corvane
