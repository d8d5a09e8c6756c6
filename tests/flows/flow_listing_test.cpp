/*
 * Checks the flow listing against real files on disk: which files become summaries, how their
 * fields are read, in what order they come, and how a listing keeps up with changes between two
 * calls. Each test sets up its folders, calls list_flows or list_flows_text, and compares structs,
 * JSON from write_record, or the identity of the returned text. The later tests list the same
 * folders again and again, so there the order of writes and calls is part of what is checked.
 */
#include "flows/flow_listing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/granted_paths.hpp"
#include "flow_fixture.hpp"
#include "flows/flow_records.hpp"

namespace corvane::flows {
namespace {

using testing::FlowFolderFixture;
using Json = nlohmann::json;

// The listing as compact JSON, without the two fields that depend on the machine (checked on their own).
Json listed_without_places(const FlowFolders& folders) {
  // The summaries go through write_record and back through the parser, so the comparison sees the
  // written key names and nulls, not the struct. Json sorts its keys, so key order is not checked
  // here; SummaryKeysComeInRecordOrder does that.
  auto listed = Json::parse(write_record(list_flows(folders)));
  for (auto& summary : listed) {
    // Erasing a key that is absent does nothing, so a record that lost one of these two fields
    // would still pass here.
    summary.erase("modifiedAt");
    summary.erase("filePath");
  }
  return listed;
}

// The expected record of a flow that sets at most a title and inputs; the other values are what
// absent members list as. Empty lists are spelled Json::array() because a bare pair of braces does
// not make an array in this library.
Json summary(const std::string& id, Json title = nullptr, Json inputs = Json::array()) {
  return {{"id", id},
          {"title", title},
          {"description", nullptr},
          {"tags", Json::array()},
          {"coverImage", nullptr},
          {"coverAuto", false},
          {"coverVersion", 0},
          {"inputs", inputs}};
}

TEST(FlowListing, SkipsUnusableFilesAndListsTheRest) {
  FlowFolderFixture fx;
  // The same valid content is used under every bad name, so the name or the kind of file alone can
  // be the reason for a skip.
  const std::string plain = R"({"title":"T"})";
  // Skipped: wrong or capitalised extension, no extension, dot files, folders, BOM, not UTF-8, not JSON.
  fx.write(fx.user("notes.txt"), plain);
  fx.write(fx.user("upper.JSON"), plain);
  fx.write(fx.user(".json"), plain);
  fx.write(fx.user(".hidden.json"), plain);
  std::filesystem::create_directories(fx.user("folder.json"));
  fx.write(fx.user("bom.json"), "\xEF\xBB\xBF" + plain);
  // The byte E9 opens a three-byte sequence in UTF-8, but a quote follows it, so the document is
  // not valid UTF-8.
  fx.write(fx.user("latin1.json"), "{\"title\":\"caf\xE9\"}");
  fx.write(fx.user("broken.json"), "{\"title\":");
  // Also skipped: faults in the members a listing does not read.
  fx.write(fx.user("node-latin1.json"), "{\"title\":\"T\",\"nodes\":[{\"label\":\"caf\xE9\"}]}");
  // The fault is the comma before the closing brace, inside edges. The title before it is fine, so
  // a reader that stopped once it had the title would wrongly list this file.
  fx.write(fx.user("node-broken.json"), R"({"title":"T","edges":[{"from":"a",}]})");
  // Also skipped, without blocking or reading it all: a FIFO with no writer, a document past the load limit.
  ASSERT_EQ(::mkfifo(fx.user("pipe.json").c_str(), 0600), 0);
  // The title alone fills the limit, and the 12 bytes of JSON around it take the file past it. The
  // content is otherwise valid, so size is the only reason to skip it.
  fx.write(fx.user("huge.json"), R"({"title":")" + std::string(kDocumentReadLimit, 'a') + R"("})");
  // Listed: a space in the name, an array document, an "id" key that differs from the file name.
  fx.write(fx.user("with space.json"), plain);
  // An array has no members to read, so its title is null and its inputs are empty, yet it still
  // counts as a flow.
  fx.write(fx.user("numbers.json"), "[1, 2]");
  // The title appears twice and the later one wins, so "N" is expected and not "first". The id
  // comes from the file name, so "other" must not show up.
  fx.write(fx.user("named.json"), R"({"id":"other","title":"first","nodes":[],"title":"N"})");

  // Comparing the whole array also proves that none of the skipped files came through. The entries
  // stand in byte order of their ids.
  Json expected = Json::array({summary("named", "N"), summary("numbers"), summary("with space", "T")});
  EXPECT_EQ(listed_without_places(fx.without_bundled()), expected);
}

TEST(FlowListing, SkipsLinksThatLeaveTheFolder) {
  FlowFolderFixture fx;
  const std::string plain = R"({"title":"T"})";
  fx.write(fx.root() / "outside.json", plain);
  fx.write(fx.user("inside.json"), plain);
  std::filesystem::create_symlink(fx.root() / "outside.json", fx.user("absolute-out.json"));
  // A relative target is resolved from the folder that holds the link, not from the working
  // directory of the test.
  std::filesystem::create_symlink("../outside.json", fx.user("relative-out.json"));
  // This device never reaches an end, so a listing that followed the link and read it whole would
  // not return.
  std::filesystem::create_symlink("/dev/zero", fx.user("zero.json"));
  std::filesystem::create_symlink("inside.json", fx.user("inner-link.json"));

  auto listed = listed_without_places(fx.without_bundled());
  std::vector<std::string> ids;
  for (const auto& item : listed) ids.push_back(item["id"]);
  // A link that stays inside the folder still lists; where links cannot be confined, no link is followed.
  std::erase(ids, "inner-link");
  EXPECT_EQ(ids, std::vector<std::string>{"inside"});
}

TEST(FlowListing, UserCopyShadowsBuiltInAndIdsSortByBytes) {
  FlowFolderFixture fx;
  fx.write(fx.bundled("report.json"), R"({"title":"built-in"})");
  fx.write(fx.user("report.json"), R"({"title":"mine"})");
  // Beta and beta differ only in case and sit in different folders, so they also show that
  // shadowing compares ids exactly: both must be listed.
  fx.write(fx.bundled("Beta.json"), R"({"title":"upper"})");
  fx.write(fx.user("beta.json"), R"({"title":"lower"})");
  fx.write(fx.bundled("only-bundled.json"), R"({"title":"shipped"})");

  auto listed = list_flows(fx.folders());
  // Five files give four ids, since the two report files count once. The assertion also guards the
  // indexing below.
  ASSERT_EQ(listed.size(), 4u);
  // An upper-case B is byte 0x42 and a lower-case b is 0x62, so Beta comes first.
  EXPECT_EQ(listed[0].id, "Beta");
  EXPECT_EQ(listed[1].id, "beta");
  EXPECT_EQ(listed[2].id, "only-bundled");
  EXPECT_EQ(listed[3].id, "report");
  EXPECT_EQ(listed[3].title, "mine");
  // The path must name the copy that was actually read: the user file for a shadowed id, the
  // bundled file for one that exists only there.
  EXPECT_EQ(listed[3].file_path, fx.user("report.json").string());
  EXPECT_EQ(listed[2].file_path, fx.bundled("only-bundled.json").string());
  // Only a floor is checked because the real value depends on the machine; a time left at zero
  // would fail.
  EXPECT_GT(listed[3].modified_at, 1'600'000'000);
}

TEST(FlowListing, ReadsFieldsAndInputs) {
  FlowFolderFixture fx;
  // One document covers the lenient cases: a title that is not a string reads as null, the number
  // among the tags is dropped, "type" is accepted for "typeName", and the unknown "placeholder" is
  // left out.
  fx.write(fx.user("full.json"), R"({
    "title": 5, "description": "d", "tags": ["a", 1, "b"],
    "inputs": [{"name": "q", "type": "number"},
               {"name": "s", "typeName": "select", "required": true, "default": {"z": 1, "a": 2},
                "description": null, "options": ["x", "y"], "placeholder": "ignored"}]})");
  // The first input is usable and the second has no name. One bad entry empties the whole inputs
  // list, so "ok" is lost too, while the flow and its title stay listed.
  fx.write(fx.user("bad-input.json"), R"({"title": "B", "inputs": [{"name": "ok"}, {"type": "number"}]})");
  fx.write(fx.user("both-keys.json"), R"({"inputs": [{"name": "q", "type": "a", "typeName": "b"}]})");
  fx.write(fx.user("null-options.json"), R"({"inputs": [{"name": "q", "options": null}]})");
  fx.write(fx.user("not-array.json"), R"({"inputs": {"name": "q"}})");

  auto listed = Json::parse(write_record(list_flows(fx.without_bundled())));
  ASSERT_EQ(listed.size(), 5u);
  // Index 2 follows from the sorted ids: bad-input, both-keys, full, not-array, null-options.
  const auto& full = listed[2];
  EXPECT_EQ(full["id"], "full");
  EXPECT_EQ(full["title"], nullptr);
  EXPECT_EQ(full["description"], "d");
  EXPECT_EQ(full["tags"], Json::array({"a", "b"}));
  // An ordered_json keeps the keys as written, so the dump checks the key order of each input. The
  // keys inside the default value come out sorted: {"z":1,"a":2} is expected as {"a":2,"z":1}.
  EXPECT_EQ(nlohmann::ordered_json::parse(write_record(list_flows(fx.without_bundled())))[2]["inputs"].dump(),
            R"([{"name":"q","typeName":"number","required":false,"default":null,"description":null,"options":[]},)"
            R"({"name":"s","typeName":"select","required":true,"default":{"a":2,"z":1},"description":null,)"
            R"("options":["x","y"]}])");
  for (const char* id : {"bad-input", "both-keys", "null-options", "not-array"}) {
    auto found = std::find_if(listed.begin(), listed.end(), [&](const Json& s) { return s["id"] == id; });
    ASSERT_NE(found, listed.end()) << id;
    EXPECT_EQ((*found)["inputs"], Json::array()) << id;
  }
  EXPECT_EQ(listed[0]["title"], "B");
}

TEST(FlowListing, CoverRule) {
  FlowFolderFixture fx;
  fx.write(fx.user("marker.json"), R"({"cover_image": "zodedaz:cover"})");
  fx.write(fx.user("marker-jpg.json"), R"({"cover_image": "zodedaz:cover"})");
  fx.write(fx.cover("marker-jpg.jpg"), "jpeg");
  fx.write(fx.user("marker-dir.json"), R"({"cover_image": "zodedaz:cover"})");
  // A folder with the name of the cover must not be taken for one, so the result equals that of a
  // flow with no cover file.
  std::filesystem::create_directories(fx.cover("marker-dir.jpg"));
  fx.write(fx.user("empty.json"), R"({"cover_image": ""})");
  fx.write(fx.user("number.json"), R"({"cover_image": 3})");
  fx.write(fx.user("path.json"), R"({"cover_image": "img/c.png"})");
  // The marker is matched by exact case. With a capital Z it is an ordinary image path and is
  // passed through as written.
  fx.write(fx.user("marker-case.json"), R"({"cover_image": "Zodedaz:cover"})");

  // A cover version is checked only for being above zero, since its exact value is not fixed by
  // the test. A version is expected only where the marker led to a real cover file.
  struct Expect {
    Json image;
    bool automatic;
    bool versioned;
  };
  const std::map<std::string, Expect> table = {
      {"marker", {nullptr, true, false}},
      {"marker-jpg", {fx.cover("marker-jpg.jpg").string(), true, true}},
      {"marker-dir", {nullptr, true, false}},
      {"empty", {nullptr, false, false}},
      {"number", {nullptr, false, false}},
      {"path", {"img/c.png", false, false}},
      {"marker-case", {"Zodedaz:cover", false, false}},
  };
  auto listed = list_flows(fx.without_bundled());
  // With equal sizes and unique ids, table.at below, which throws on an unknown id, ensures that
  // every row is met once.
  ASSERT_EQ(listed.size(), table.size());
  for (const auto& summary : listed) {
    const auto& want = table.at(summary.id);
    EXPECT_EQ(Json::parse(write_record(summary))["coverImage"], want.image) << summary.id;
    EXPECT_EQ(summary.cover_auto, want.automatic) << summary.id;
    EXPECT_EQ(summary.cover_version > 0, want.versioned) << summary.id;
  }
}

TEST(FlowListing, SummaryKeysComeInRecordOrder) {
  FlowFolderFixture fx;
  fx.write(fx.user("a.json"), R"({"title": "A"})");
  // Json would sort the keys and hide their written order, so this test has to parse with
  // ordered_json.
  auto json = nlohmann::ordered_json::parse(write_record(list_flows(fx.without_bundled()).at(0)));
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "description", "tags", "coverImage", "coverAuto",
                                            "coverVersion", "modifiedAt", "inputs", "filePath"}));
}

// Titles by id, as listed.
std::map<std::string, std::string> titles(const FlowFolders& folders) {
  std::map<std::string, std::string> out;
  // A missing title becomes "-". The map sorts by id and merges repeated ids, so tests that use
  // this helper cannot notice a wrong order or a duplicate.
  for (const auto& summary : list_flows(folders)) out[summary.id] = summary.title.value_or("-");
  return out;
}

TEST(FlowListing, SeesEachChangeByHandRightAfterTheLastListing) {
  FlowFolderFixture fx;
  namespace fs = std::filesystem;
  fx.write(fx.user("a.json"), R"({"title": "A1"})");
  fx.write(fx.user("b.json"), R"({"title": "B1"})");
  fx.write(fx.bundled("c.json"), R"({"title": "C1"})");
  // The steps build on each other: each change starts from the files the earlier steps left, and
  // listed is the full state afterwards. Moving or removing one shifts all the expectations after
  // it.
  struct Step {
    const char* what;
    std::function<void()> change;
    std::map<std::string, std::string> listed;
  };
  const std::vector<Step> steps = {
      {"unchanged", [] {}, {{"a", "A1"}, {"b", "B1"}, {"c", "C1"}}},
      {"a new file",
       [&] { fx.write(fx.user("d.json"), R"({"title": "D1"})"); },
       {{"a", "A1"}, {"b", "B1"}, {"c", "C1"}, {"d", "D1"}}},
      // Same size, rewritten in place within the same clock tick: only the watch tells it apart.
      {"a file rewritten in place",
       [&] { fx.write(fx.user("a.json"), R"({"title": "A2"})"); },
       {{"a", "A2"}, {"b", "B1"}, {"c", "C1"}, {"d", "D1"}}},
      {"a file replaced by a rename",
       [&] {
         // The file is written outside the user folder and then moved over b.json, so the listing
         // has to notice a rename and not a write in place.
         fx.write(fx.root() / "b.new", R"({"title": "B2"})");
         fs::rename(fx.root() / "b.new", fx.user("b.json"));
       },
       {{"a", "A2"}, {"b", "B2"}, {"c", "C1"}, {"d", "D1"}}},
      {"a file deleted", [&] { fs::remove(fx.user("d.json")); }, {{"a", "A2"}, {"b", "B2"}, {"c", "C1"}}},
      {"a built-in file shadowed",
       [&] { fx.write(fx.user("c.json"), R"({"title": "C2"})"); },
       {{"a", "A2"}, {"b", "B2"}, {"c", "C2"}}},
      {"a built-in file added",
       [&] { fx.write(fx.bundled("e.json"), R"({"title": "E1"})"); },
       {{"a", "A2"}, {"b", "B2"}, {"c", "C2"}, {"e", "E1"}}},
      {"the user folder replaced",
       [&] {
         // The folder itself is moved away and a new one takes its path, so a watch tied to the
         // old folder would miss f.json. The user copy of c is gone with it, which brings the
         // built-in title C1 back.
         fs::rename(fx.user(""), fx.root() / "old-user");
         fs::create_directories(fx.user(""));
         fx.write(fx.user("f.json"), R"({"title": "F1"})");
       },
       {{"c", "C1"}, {"e", "E1"}, {"f", "F1"}}},
      {"a file in the new folder rewritten",
       [&] { fx.write(fx.user("f.json"), R"({"title": "F2"})"); },
       {{"c", "C1"}, {"e", "E1"}, {"f", "F2"}}},
  };
  for (const auto& step : steps) {
    step.change();
    EXPECT_EQ(titles(fx.folders()), step.listed) << step.what;
    // The first listing has to pick up the change and the second has none to pick up, so a wrong
    // answer kept from the first would show here.
    EXPECT_EQ(titles(fx.folders()), step.listed) << step.what << ", listed again";
  }
}

TEST(FlowListing, SeesCoversAndFoldersThatAppearLater) {
  FlowFolderFixture fx;
  namespace fs = std::filesystem;
  const FlowFolders later{fx.root() / "later-user", fx.root() / "later-covers", std::nullopt};
  // Neither folder exists yet. Listing twice gives the code a chance to remember the empty answer,
  // which must not outlive the creation of the folder below.
  EXPECT_TRUE(list_flows(later).empty());
  EXPECT_TRUE(list_flows(later).empty());
  fs::create_directories(later.user_dir);
  fx.write(later.user_dir / "g.json", R"({"cover_image": "zodedaz:cover"})");
  auto listed = list_flows(later);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_FALSE(listed[0].cover_image);

  // The flow file is not touched from here on, so the new answer can come only from the change in
  // the covers folder.
  fs::create_directories(later.covers_dir);
  fx.write(later.covers_dir / "g.jpg", "jpeg");
  listed = list_flows(later);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].cover_image, (later.covers_dir / "g.jpg").string()) << "a cover made after the last listing";
  fs::remove(later.covers_dir / "g.jpg");
  EXPECT_FALSE(list_flows(later).at(0).cover_image);
  EXPECT_EQ(*list_flows_text(later), write_record(list_flows(later))) << "the text is the listing's record";
}

TEST(FlowListing, AnUnchangedFolderIsAnsweredFromTheLastListing) {
  FlowFolderFixture fx;
  fx.write(fx.user("a.json"), R"({"title": "A"})");
  fx.write(fx.bundled("b.json"), R"({"title": "B"})");
  // The same user and bundled folders as the fixture's, but with a covers folder that does not
  // exist. An unchanged listing must be reused in that case too.
  const FlowFolders no_covers{fx.user(""), fx.root() / "no-covers", fx.folders().bundled_dir};
  for (const auto& folders : {fx.folders(), no_covers}) {
    // Holding first keeps its text alive, so the address cannot be reused and an equal pointer
    // means the very same text was handed back.
    const auto first = list_flows_text(folders);
    EXPECT_EQ(list_flows_text(folders).get(), first.get()) << folders.covers_dir;
    // The bytes are the same as before, so only the act of writing can cause the new text.
    fx.write(fx.user("a.json"), R"({"title": "A"})");
    EXPECT_NE(list_flows_text(folders).get(), first.get()) << "a rewrite is a change";
  }
  // Both spellings of the user folder share one watch; a change reaches both.
  fx.write(fx.user("a.json"), R"({"title": "A2"})");
  // The first of these two listings must not use up the change for the second.
  EXPECT_EQ(titles(fx.folders()).at("a"), "A2");
  EXPECT_EQ(titles(no_covers).at("a"), "A2");
}

TEST(FlowListing, MissingFoldersListNothing) {
  FlowFolders nowhere{"/nonexistent/flows-user", "/nonexistent/covers", std::filesystem::path("/nonexistent/b")};
  EXPECT_TRUE(list_flows(nowhere).empty());
}

}  // namespace
}  // namespace corvane::flows
