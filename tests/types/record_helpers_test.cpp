// The record helpers that compute values (flow listing fields, library URLs, request bodies, events) and the
// catalog that the probe and the case files rely on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "types/flow_records.hpp"
#include "types/image_command_records.hpp"
#include "types/json/json.hpp"
#include "types/record_catalog.hpp"
#include "types/rest_api_records.hpp"
#include "types/runner_records.hpp"
#include "types/worker_status_records.hpp"

namespace corvane {
namespace {

// Owns a scratch directory for one test and deletes it with everything inside when the object
// leaves scope, which also happens when a failed ASSERT returns early.
class TempDir {
 public:
  TempDir() {
    // The name depends on the process id alone, so two objects alive at once in one process would
    // share the directory, and the first to be destroyed would delete the other's files.
    path_ = std::filesystem::temp_directory_path() / ("types-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Walks through the kinds of cover_image value: wrong type, empty text, a plain path, and the
// "zodedaz:cover" marker without and then with a file on disk. The order matters, since f.jpg must
// not exist until the missing-file case has run.
TEST(FlowListing, CoverFieldsFollowTheDocumentsCoverImage) {
  TempDir covers;
  auto doc = [](nlohmann::json cover) { return nlohmann::json{{"cover_image", cover}}; };

  // A number is not text, so it counts as no cover at all and raises no error. An empty string on
  // the line below ends the same way.
  auto none = flow_cover_fields(doc(5), "f", covers.path());
  EXPECT_EQ(none.cover_image, std::nullopt);
  EXPECT_FALSE(none.cover_auto);
  EXPECT_EQ(flow_cover_fields(doc(""), "f", covers.path()).cover_image, std::nullopt);

  // A path is handed back as written. The file covers/a.png does not exist here, so the result
  // shows that the path is not looked up, and its version stays 0.
  auto relative = flow_cover_fields(doc("covers/a.png"), "f", covers.path());
  EXPECT_EQ(relative.cover_image, "covers/a.png");
  EXPECT_FALSE(relative.cover_auto);
  EXPECT_EQ(relative.cover_version, 0);

  // The marker sets cover_auto even while there is no file to show, so a caller can tell
  // "automatic but not there yet" from "no cover" by the flag, not by cover_image.
  auto missing_file = flow_cover_fields(doc("zodedaz:cover"), "f", covers.path());
  EXPECT_TRUE(missing_file.cover_auto);
  EXPECT_EQ(missing_file.cover_image, std::nullopt);
  EXPECT_EQ(missing_file.cover_version, 0);

  // The id "f" passed as the second argument selects the file: f.jpg in the covers directory. The
  // temporary stream closes at the end of this statement, so the file is complete before the next
  // call looks for it.
  std::ofstream(covers.path() / "f.jpg") << "jpeg";
  auto kept = flow_cover_fields(doc("zodedaz:cover"), "f", covers.path());
  EXPECT_TRUE(kept.cover_auto);
  EXPECT_EQ(kept.cover_image, (covers.path() / "f.jpg").string());
  // With a file present the version becomes a large positive number, against 0 for a missing file
  // or a plain path.
  EXPECT_GT(kept.cover_version, 1600000000);
}

TEST(FlowListing, InputsTagsAndTexts) {
  // Each list mixes well-formed and odd entries, because tags and inputs treat the odd ones
  // differently: a tag that is not text is dropped alone, while one bad input empties the whole
  // list.
  auto doc = nlohmann::json::parse(R"({"title":7,"description":"d","tags":["a",1,"b"],
      "inputs":[{"name":"q","type":"number"},["r"]]})");
  // The title is the number 7, and it is reported as absent instead of being turned into "7".
  EXPECT_EQ(document_text(doc, "title"), std::nullopt);
  EXPECT_EQ(document_text(doc, "description"), "d");
  // The 1 between the two strings is skipped and the order of the others is kept.
  EXPECT_EQ(read_flow_tags(doc), (std::vector<std::string>{"a", "b"}));
  auto inputs = read_flow_inputs(doc);
  // ASSERT is needed here because the next lines index the vector.
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[0].type_name, "number");
  // The second input is the array ["r"] and gives no type, so the type falls back to "string".
  EXPECT_EQ(inputs[1].type_name, "string");

  // An input without a name makes the result empty: the two good entries read above are lost too,
  // not just the third.
  doc["inputs"].push_back({{"type", "number"}});
  EXPECT_TRUE(read_flow_inputs(doc).empty());
  EXPECT_TRUE(read_flow_inputs(nlohmann::json::object()).empty());
  // A bare string in place of the tags array gives no tags; it is not taken as a single tag.
  EXPECT_TRUE(read_flow_tags(nlohmann::json{{"tags", "a"}}).empty());
}

// Slashes separate segments and stay as they are, while the text between them is encoded byte by
// byte.
TEST(LibraryUrl, PercentEncodesEachSegment) {
  EXPECT_EQ(library_item_url("2024-05-01/a b.png"), "/library/2024-05-01/a%20b.png");
  // The letter ả takes three bytes in UTF-8 and becomes %E1%BA%A3. The marks ~ _ . - pass
  // unchanged, but # and ? must be encoded, or a URL parser would read them as the start of a
  // fragment or a query.
  EXPECT_EQ(library_item_url("x/ảnh~_.-#?.jpg"), "/library/x/%E1%BA%A3nh~_.-%23%3F.jpg");
  EXPECT_EQ(library_item_url("top.png"), "/library/top.png");
}

// Compares whole strings, so a changed key order, an added null or extra white space fails the
// test.
TEST(RunnerRequest, SetKeysOnlyInByteOrder) {
  RunnerRunRequest r;
  // nodes is given before id on purpose: the expected text has id first, so nested objects are
  // sorted as well.
  r.flow = nlohmann::json{{"nodes", nlohmann::json::array()}, {"id", "f"}};
  r.run_id = "run_1_abc";
  r.source = "canvas";
  // A field set to false still counts as set and must appear in the body, unlike a field that was
  // never assigned.
  r.keep_tab = false;
  r.profile_dir = "/p";
  r.browser_type = "cloak";
  // The fields were assigned starting with flow, yet the text starts with browser_type, so the
  // order comes from the key names and not from the assignments.
  EXPECT_EQ(json::write_value(runner_run_request_body(r)),
            R"({"browser_type":"cloak","flow":{"id":"f","nodes":[]},"keep_tab":false,"profile_dir":"/p",)"
            R"("run_id":"run_1_abc","source":"canvas"})");
  EXPECT_EQ(json::write_value(runner_error_event("Parse error: x")), R"({"error":"Parse error: x","type":"error"})");
  EXPECT_EQ(json::write_value(runner_stream_end_event()), R"({"type":"flow_stream_end"})");
}

// Unlike the runner body above, these records write every key in a fixed order and use null for
// what is not set, so a reader can count on each key being there.
TEST(WindowRecords, StatusAndProgressEventsFillOnlyTheirKeys) {
  EXPECT_EQ(json::write(make_worker_status_info(false)), R"({"ok":false,"message":"Worker is not running"})");
  EXPECT_EQ(json::write(make_worker_status_info(true)), R"({"ok":true,"message":"Worker is running"})");
  EXPECT_EQ(json::write(complete_progress_event("b", "w")),
            R"({"event":"complete","item":null,"progress":null,"batchId":"b","workflowId":"w","detail":null})");
  EXPECT_EQ(json::write(error_progress_event("boom")),
            R"({"event":"error","item":null,"progress":null,"batchId":null,"workflowId":null,"detail":"boom"})");
  // The values are positional. The two nullopt entries are index and prompt and come out as null,
  // and "w" fills the workflowId inside progress while the event's own workflowId stays null.
  ImageBatchProgress p{"s", "d", "running", std::nullopt, std::nullopt, "w", "/p"};
  EXPECT_EQ(json::write(progress_progress_event(p)),
            R"({"event":"progress","item":null,"progress":{"stage":"s","detail":"d","status":"running",)"
            R"("index":null,"prompt":null,"workflowId":"w","profileDir":"/p"},"batchId":null,"workflowId":null,)"
            R"("detail":null})");
}

TEST(RecordCatalog, AnswersEveryRecordOfTheContractTable) {
  // The list is kept by hand: a record added to the catalog is covered by this test only once its
  // name is added here.
  const char* names[] = {"FlowFileSummary",
                         "FlowInputDef",
                         "LibraryItem",
                         "FlowDeleteResult",
                         "FlowImportResult",
                         "ProfileEntry",
                         "ProfileFingerprint",
                         "ProxyEntry",
                         "RestUpdateProfileFingerprintRequest",
                         "OpenBrowserInfo",
                         "OpenProfileBrowserResult",
                         "CheckRemoteBrowserResult",
                         "CloseBrowserWorkerResponse",
                         "OpenRemoteBrowserWorkerRequest",
                         "CloseRemoteBrowserWorkerRequest",
                         "CheckRemoteBrowserWorkerRequest",
                         "BrowserLaunchOptions",
                         "WorkflowStep",
                         "WorkflowDefinition",
                         "WorkflowTransferFile",
                         "SaveWorkflowRequest",
                         "SaveWorkflowStepRequest",
                         "QueueTaskRecord",
                         "QueueTaskLogEntry",
                         "QueueSnapshot",
                         "QueueDesktopNotification",
                         "SaveQueueTaskRequest",
                         "QueueTaskMoveRequest",
                         "ImageRunWorkerRequest",
                         "ImageBatchWorkerRequest",
                         "MultiProfileBatchWorkerRequest",
                         "WorkerWhiskRunResponse",
                         "WorkerWhiskBatchItemResponse",
                         "WorkerWhiskBatchRunResponse",
                         "WorkerWorkflowProgressResponse",
                         "WorkerBatchStreamEvent",
                         "StoreFlowSummary",
                         "StoreFlowDetail",
                         "StoreFlowVersion",
                         "FlowUpdateInfo",
                         "CheckUpdatesRequest",
                         "InstalledVersion",
                         "InstalledStoreFlow",
                         "FlowWarning",
                         "WorkerSaveResponse",
                         "ValidateResponse",
                         "FlowBackup",
                         "ManifestEntry",
                         "InstallManifest",
                         "ListResponse",
                         "CheckUpdatesResponse",
                         "DownloadResponse",
                         "DownloadPreviewResponse",
                         "AccountProfile",
                         "AuthResponseBody",
                         "ConfigResponse",
                         "SubmitFeedbackResult",
                         "RestApiInfo",
                         "RestApiEndpoint",
                         "FlowRunResponse",
                         "FlowJobRecord",
                         "RestWorkflowRun",
                         "RestWorkflowRunRequest",
                         "WorkerStatusInfo",
                         "WorkerStatusVersion",
                         "WorkerSummaryResponse",
                         "WorkerSummaryDay",
                         "WorkerSummaryFlow",
                         "WorkerSummaryError",
                         "WhiskRunRequest",
                         "WhiskBatchRunRequest",
                         "MultiProfileBatchRunRequest",
                         "ImageRunResult",
                         "ImageBatchItem",
                         "ImageBatchResult",
                         "ImageBatchProgress",
                         "ImageBatchProgressEvent"};
  // A failed ASSERT in the loop ends the test, so the names after the first missing or wrongly
  // accepted record are not tried in that run.
  for (const char* name : names) {
    const CatalogEntry* entry = find_catalog_entry(name);
    // The entry is dereferenced below, so a missing name has to stop the test here.
    ASSERT_NE(entry, nullptr) << name;
    // A reader of every record names it in the type message.
    auto r = entry->from_text("true", json::Layout::Compact);
    // The text "true" is valid JSON, so the refusal must come from the record's own type check and
    // not from the parser. Only a failed result has an error to read on the next line.
    ASSERT_FALSE(r) << name;
    EXPECT_NE(r.error().find("invalid type: boolean `true`"), std::string::npos) << name << ": " << r.error();
  }
}

}  // namespace
}  // namespace corvane
