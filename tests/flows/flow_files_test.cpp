/*
 * Checks how flows are stored, changed and removed, by calling the file operations on real
 * temporary folders and reading back both the answers and the bytes on disk. A user folder lies
 * over a built-in one: reads prefer the user copy, while saves, copies and edits go to the user
 * folder and leave the built-in file alone. Tests often write raw files first, so that they can
 * plant broken or odd content that the save path would refuse. Error texts are compared in full or
 * by prefix, and after a refusal several tests also look for leftover files.
 */
#include "flows/flow_files.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <functional>

#include "flow_fixture.hpp"
#include "flows/flow_listing.hpp"

namespace corvane::flows {
namespace {

using testing::FlowFolderFixture;
using testing::read_text;

TEST(FlowIds, EveryOperationRefusesBadIdsWithItsOwnText) {
  FlowFolderFixture fx;
  const auto& folders = fx.folders();
  const std::string english = "Invalid flow ID: only alphanumeric, underscore, and hyphen are allowed";
  const std::string vietnamese = "Flow ID không hợp lệ: chỉ cho chữ, số, gạch dưới và gạch ngang";
  // The refusal text differs by operation, so each row carries its own along with the call that
  // should produce it.
  struct Operation {
    const char* name;
    std::function<std::string(const std::string&)> run;
    std::string text;
  };
  const std::vector<Operation> operations = {
      {"load", [&](const std::string& id) { return load_flow(folders, id).error(); }, english},
      {"save",
       [&](const std::string& id) {
         return save_flow(folders, Json{{"id", id}}).error();
       },
       english},
      {"duplicate", [&](const std::string& id) { return duplicate_flow(folders, id).error(); }, english},
      {"meta", [&](const std::string& id) { return save_flow_meta(folders, id, {}).error(); }, "Invalid flow ID"},
      {"delete", [&](const std::string& id) { return delete_flow(folders, id).error(); }, vietnamese},
      {"export",
       [&](const std::string& id) { return export_flow(folders, id, (fx.root() / "out.json").string()).error(); },
       vietnamese},
  };
  // The empty id is refused like any other invalid id: it would write ".json", which no listing shows.
  for (const std::string id : {"a.b", "a b", "a/b", "..", "caf\xC3\xA9", ""}) {
    // The list covers a path separator, a parent folder, and a letter outside ASCII, which is
    // refused although it is alphanumeric in a wider sense.
    for (const auto& operation : operations) {
      EXPECT_EQ(operation.run(id), operation.text) << operation.name << " of '" << id << "'";
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(folders.user_dir));
  EXPECT_TRUE(is_valid_flow_id("Az09_-"));
}

TEST(FlowLoad, PrefersTheUserCopyAndReportsItsFaults) {
  FlowFolderFixture fx;
  fx.write(fx.bundled("shipped.json"), R"({"title": "built-in"})");
  EXPECT_EQ(load_flow(fx.folders(), "shipped").value(), Json({{"title", "built-in"}}));

  // A damaged user copy is reported instead of falling back to the built-in one, which would hide
  // the fault from the user.
  fx.write(fx.user("shipped.json"), "{ broken");
  auto broken = load_flow(fx.folders(), "shipped");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("Failed to parse flow JSON: ")) << broken.error();

  // A lone 0xE9 byte is not valid UTF-8, so this counts as a read error and not as a parse error.
  fx.write(fx.user("latin1.json"), "[\"\xE9\"]");
  EXPECT_TRUE(load_flow(fx.folders(), "latin1").error().starts_with("Failed to read flow file: "));
  EXPECT_EQ(load_flow(fx.folders(), "missing").error(), "Flow file not found: missing.json");
  // Loading accepts a root that is not an object; duplicating and editing are where an object is
  // required.
  fx.write(fx.user("number.json"), "42");
  EXPECT_EQ(load_flow(fx.folders(), "number").value(), Json(42));
}

TEST(FlowLoad, RefusesFilesThatAreNotRegularFilesOfTheFolder) {
  FlowFolderFixture fx;
  fx.write(fx.root() / "outside.json", R"({"title":"secret"})");
  std::filesystem::create_symlink(fx.root() / "outside.json", fx.user("out.json"));
  // Reading this device never reaches an end, and opening the pipe below for reading blocks while
  // it has no writer, so a reader that did not check the kind of file first would hang here.
  std::filesystem::create_symlink("/dev/zero", fx.user("zero.json"));
  ASSERT_EQ(::mkfifo(fx.user("pipe.json").c_str(), 0600), 0);
  // 17 << 20 is 17,825,792 characters of padding, over the 16 MiB limit of 16,777,216 bytes.
  fx.write(fx.user("big.json"), R"({"pad":")" + std::string(17u << 20, 'a') + R"("})");
  struct Case {
    const char* id;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"out", "Failed to read flow file: Link leads out of its folder: " + fx.user("out.json").string()},
      {"zero", "Failed to read flow file: Link leads out of its folder: " + fx.user("zero.json").string()},
      {"pipe", "Failed to read flow file: Not a regular file: " + fx.user("pipe.json").string()},
      {"big", "Failed to read flow file: The file is larger than 16 MiB"},
  };
  for (const auto& c : cases) {
    auto loaded = load_flow(fx.folders(), c.id);
    ASSERT_FALSE(loaded) << c.id;
    EXPECT_EQ(loaded.error(), c.error);
    // The other readers of a stored flow refuse it the same way.
    EXPECT_FALSE(duplicate_flow(fx.folders(), c.id)) << c.id;
    EXPECT_FALSE(save_flow_meta(fx.folders(), c.id, FlowMeta{})) << c.id;
    EXPECT_FALSE(export_flow(fx.folders(), c.id, (fx.root() / "export.json").string())) << c.id;
  }
  EXPECT_FALSE(std::filesystem::exists(fx.root() / "export.json"));
  // The link's target still has its text, so none of the refused calls wrote through it.
  EXPECT_EQ(read_text(fx.root() / "outside.json"), R"({"title":"secret"})");
}

TEST(FlowSave, WritesTheStoredFormAndAnswersThePath) {
  FlowFolderFixture fx;
  // Keys are out of order at both levels so that the expected text shows them sorted, while the
  // array keeps its order.
  auto document = Json::parse(R"({"id": "report", "b": {"z": [], "a": {}}, "a": "Việt", "n": [1, 2.5]})");
  auto saved = save_flow(fx.folders(), document);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, fx.user("report.json").string());
  // The stored form indents by two spaces, keeps empty containers on one line, leaves "Việt"
  // unescaped and ends without a newline.
  EXPECT_EQ(read_text(fx.user("report.json")),
            "{\n  \"a\": \"Việt\",\n  \"b\": {\n    \"a\": {},\n    \"z\": []\n  },\n  \"id\": \"report\",\n"
            "  \"n\": [\n    1,\n    2.5\n  ]\n}");

  for (const char* refused : {R"({"id": 7})", R"({"name": "x"})", R"(["id"])", R"("report")"}) {
    EXPECT_EQ(save_flow(fx.folders(), Json::parse(refused)).error(), "Flow JSON must have an 'id' field") << refused;
  }
  FlowFolders missing{fx.root() / "gone", fx.root() / "covers", std::nullopt};
  EXPECT_TRUE(save_flow(missing, document).error().starts_with("Failed to write flow file: "));
}

// Ids too long to leave room for the file's temporary sibling and later copies are refused where a file is made; a
// file of a long id already on disk still loads and saves.
TEST(FlowSave, AnIdTooLongForItsFilesIsRefusedWhereAFileIsMade) {
  FlowFolderFixture fx;
  // The limit is 200, so these ids sit on either side of it: the first is stored, the second
  // refused.
  const std::string longest(kMaxFlowIdLength, 'a');
  const std::string too_long(kMaxFlowIdLength + 1, 'a');
  const std::string refusal = "Flow ID is too long: 201 characters, at most 200 are allowed";
  EXPECT_EQ(save_flow(fx.folders(), Json{{"id", too_long}}).error(), refusal);
  EXPECT_FALSE(std::filesystem::exists(fx.user(too_long + ".json")));
  ASSERT_TRUE(save_flow(fx.folders(), Json{{"id", longest}}));
  // Its copy would need "-copy": refused, and nothing is written.
  EXPECT_EQ(duplicate_flow(fx.folders(), longest).error(),
            "Flow ID is too long: 205 characters, at most 200 are allowed");
  // A file someone else named with a 238-character id: listed, loaded and saved again in place.
  const std::string found(238, 'b');
  // With ".json" the name is 243 bytes, leaving 12 of the 255 that common Linux file systems allow
  // for a temporary sibling's suffix.
  fx.write(fx.user(found + ".json"), R"({"id": ")" + found + R"("})");
  EXPECT_TRUE(load_flow(fx.folders(), found));
  // The id is over the limit, but its file exists already, so no new name is made and the length
  // is not refused.
  auto saved = save_flow(fx.folders(), Json{{"id", found}, {"title", "again"}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(load_flow(fx.folders(), found).value()["title"], "again");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(fx.folders().user_dir)) ++files;
  EXPECT_EQ(files, 2u) << "a temporary file was left behind";
}

TEST(FlowSave, InterruptedSaveLeavesTheOldFile) {
  FlowFolderFixture fx;
  const std::string old_text = R"({"id": "report", "title": "old"})";
  fx.write(fx.user("report.json"), old_text);
  // A file-size limit makes the write fail part-way, as a full disk would.
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit before{};
  ::getrlimit(RLIMIT_FSIZE, &before);
  rlimit tight = before;
  // Lowering just the soft limit lets an unprivileged process raise it again afterwards.
  tight.rlim_cur = 4096;
  // By default SIGXFSZ ends the process; with the signal ignored, a write past the limit fails
  // with EFBIG and the save can report it.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  auto saved = save_flow(fx.folders(), Json{{"id", "report"}, {"title", std::string(100'000, 'x')}});
  ::setrlimit(RLIMIT_FSIZE, &before);
  // The limit is restored before the first assertion on the result, since ASSERT returns early and
  // later tests would run under the small limit.
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Failed to write flow file: ")) << saved.error();
  EXPECT_EQ(read_text(fx.user("report.json")), old_text);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(fx.folders().user_dir)) {
    left.push_back(entry.path().filename().string());
  }
  // The partial file must be gone too, not just kept away from the real name.
  EXPECT_EQ(left, std::vector<std::string>{"report.json"});
}

TEST(FlowDelete, BuiltInFlowsAreShadowedAndRestored) {
  FlowFolderFixture fx;
  fx.write(fx.bundled("report.json"), R"({"title": "built-in"})");
  fx.write(fx.user("report.json"), R"({"title": "edited"})");
  fx.write(fx.user("mine.json"), R"({"title": "mine"})");
  fx.write(fx.cover("mine.jpg"), "jpeg");

  auto mine = delete_flow(fx.folders(), "mine");
  ASSERT_TRUE(mine);
  EXPECT_EQ(write_record(*mine), R"({"deleted":true,"revertedToBundled":false})");
  EXPECT_TRUE(std::filesystem::exists(fx.cover("mine.jpg")));

  EXPECT_EQ(list_flows(fx.folders()).at(0).title, "edited");
  auto report = delete_flow(fx.folders(), "report");
  ASSERT_TRUE(report);
  // Same call, other meaning: a built-in file has this id, so removing the user copy brings it
  // back.
  EXPECT_EQ(write_record(*report), R"({"deleted":true,"revertedToBundled":true})");
  auto listed = list_flows(fx.folders());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].title, "built-in");

  EXPECT_EQ(delete_flow(fx.folders(), "report").error(), "'report' là flow đi kèm app, không xoá được.");
  EXPECT_TRUE(std::filesystem::exists(fx.bundled("report.json")));
  EXPECT_EQ(delete_flow(fx.folders(), "nothing").error(), "Không tìm thấy flow 'nothing'.");
}

TEST(FlowDuplicate, ChoosesTheNextFreeCopyId) {
  FlowFolderFixture fx;
  fx.write(fx.user("report.json"), R"({"title": "Report", "id": "report", "cover_image": "zodedaz:cover"})");
  EXPECT_EQ(duplicate_flow(fx.folders(), "report").value(), "report-copy");
  EXPECT_EQ(duplicate_flow(fx.folders(), "report").value(), "report-copy-2");
  EXPECT_EQ(duplicate_flow(fx.folders(), "report").value(), "report-copy-3");
  // The suffix is added to the whole source id, so a copy of a copy gets a second "-copy" and not
  // the next number.
  EXPECT_EQ(duplicate_flow(fx.folders(), "report-copy").value(), "report-copy-copy");
  EXPECT_EQ(
      read_text(fx.user("report-copy-2.json")),
      "{\n  \"cover_image\": \"zodedaz:cover\",\n  \"id\": \"report-copy-2\",\n  \"title\": \"Report (Copy)\"\n}");
  EXPECT_EQ(load_flow(fx.folders(), "report").value()["id"], "report");

  // A built-in file holding the first candidate counts as taken; a built-in source is copied into the user folder.
  fx.write(fx.bundled("shipped.json"), R"({"title": 3})");
  fx.write(fx.bundled("shipped-copy.json"), R"({})");
  EXPECT_EQ(duplicate_flow(fx.folders(), "shipped").value(), "shipped-copy-2");
  // The source title is a number, so the copy's title is built from the source id.
  EXPECT_EQ(load_flow(fx.folders(), "shipped-copy-2").value()["title"], "shipped (Copy)");

  fx.write(fx.user("untitled.json"), R"({"title": ""})");
  EXPECT_EQ(duplicate_flow(fx.folders(), "untitled").value(), "untitled-copy");
  // An empty title is still a string, so it is used as it is and does not fall back to the id.
  EXPECT_EQ(load_flow(fx.folders(), "untitled-copy").value()["title"], " (Copy)");

  fx.write(fx.user("list.json"), "[1]");
  EXPECT_EQ(duplicate_flow(fx.folders(), "list").error(), "Flow JSON root must be an object");
  EXPECT_FALSE(std::filesystem::exists(fx.user("list-copy.json")));
  EXPECT_EQ(duplicate_flow(fx.folders(), "nothing").error(), "Flow file not found: nothing.json");
}

TEST(FlowMeta, SetsAndRemovesTheFourKeys) {
  FlowFolderFixture fx;
  fx.write(fx.user("flow.json"), R"({"id": "other", "title": "A", "description": "D", "cover_image": "x.png",
                                     "nodes": [{"b": 1, "a": 2}]})");
  // A nullopt removes a key while an empty string is stored, so title stays as "" and description
  // disappears. Tags keep their order and duplicates.
  ASSERT_TRUE(
      save_flow_meta(fx.folders(), "flow",
                     {.title = "", .description = std::nullopt, .tags = {"b", "a", "b"}, .cover_image = std::nullopt}));
  // The document's own id, "other", stays although the file is named "flow": editing the metadata
  // does not touch it.
  EXPECT_EQ(read_text(fx.user("flow.json")),
            "{\n  \"id\": \"other\",\n  \"nodes\": [\n    {\n      \"a\": 2,\n      \"b\": 1\n    }\n  ],\n"
            "  \"tags\": [\n    \"b\",\n    \"a\",\n    \"b\"\n  ],\n  \"title\": \"\"\n}");

  ASSERT_TRUE(
      save_flow_meta(fx.folders(), "flow",
                     {.title = std::nullopt, .description = std::nullopt, .tags = {}, .cover_image = "zodedaz:cover"}));
  auto listed = list_flows(fx.folders()).at(0);
  EXPECT_EQ(listed.title, std::nullopt);
  // This cover_image value is a marker: the listing turns it into cover_auto and gives no image
  // name.
  EXPECT_TRUE(listed.cover_auto);
  EXPECT_EQ(listed.cover_image, std::nullopt);
  EXPECT_TRUE(listed.tags.empty());

  fx.write(fx.user("list.json"), "[1]");
  EXPECT_EQ(save_flow_meta(fx.folders(), "list", {}).error(), "Flow JSON is not an object");
  EXPECT_EQ(read_text(fx.user("list.json")), "[1]");
  fx.write(fx.user("broken.json"), "{");
  EXPECT_TRUE(save_flow_meta(fx.folders(), "broken", {}).error().starts_with("Parse error: "));
  EXPECT_EQ(save_flow_meta(fx.folders(), "nothing", {}).error(), "Flow not found: nothing");
}

TEST(FlowMeta, EditingABuiltInFlowMakesAUserCopyThatDeleteRemoves) {
  FlowFolderFixture fx;
  const std::string shipped = R"({"title": "Shipped", "nodes": []})";
  fx.write(fx.bundled("shipped.json"), shipped);
  ASSERT_TRUE(
      save_flow_meta(fx.folders(), "shipped",
                     {.title = "Edited", .description = std::nullopt, .tags = {"t"}, .cover_image = std::nullopt}));
  EXPECT_EQ(read_text(fx.bundled("shipped.json")), shipped);
  EXPECT_EQ(list_flows(fx.folders()).at(0).title, "Edited");
  ASSERT_TRUE(delete_flow(fx.folders(), "shipped").value().reverted_to_bundled);
  EXPECT_EQ(list_flows(fx.folders()).at(0).title, "Shipped");
}

TEST(FlowExport, CopiesTheStoredTextByteForByte) {
  FlowFolderFixture fx;
  const auto target = fx.root() / "out.json";
  // The odd spacing and unsorted keys would not survive parsing and writing again, so they show
  // that the text is copied.
  fx.write(fx.bundled("report.json"), R"({"z":1,  "a":2})");
  EXPECT_EQ(export_flow(fx.folders(), "report", target.string()).value(), target.string());
  EXPECT_EQ(read_text(target), R"({"z":1,  "a":2})");

  // Export does not parse, so broken JSON passes, and the new text replaces the earlier export.
  fx.write(fx.user("report.json"), "not json, still exported");
  ASSERT_TRUE(export_flow(fx.folders(), "report", target.string()));
  EXPECT_EQ(read_text(target), "not json, still exported");

  EXPECT_EQ(export_flow(fx.folders(), "nothing", target.string()).error(), "Không tìm thấy flow: nothing");
  EXPECT_TRUE(export_flow(fx.folders(), "report", (fx.root() / "no" / "dir.json").string())
                  .error()
                  .starts_with("Không ghi được file: "));
  // Bytes that are not UTF-8 are still refused: export reads the source as text.
  fx.write(fx.user("latin1.json"), "\xE9");
  EXPECT_TRUE(export_flow(fx.folders(), "latin1", target.string()).error().starts_with("Không đọc được file flow: "));
}

}  // namespace
}  // namespace corvane::flows
