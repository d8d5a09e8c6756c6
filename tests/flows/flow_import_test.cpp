/*
 * Checks how a picked flow file becomes a stored one, with a canned worker in place of the HTTP
 * one. An import reads the file, applies the local checks, asks the worker's health guard, posts
 * the flow for validation and then writes it under a free id. CannedWorker supplies the verdict
 * and logs the calls and bodies in order, so the tests can tell at which step an import stopped.
 * The last test sends the two plain worker queries through the same seam.
 */
#include "flows/flow_import.hpp"

#include <gtest/gtest.h>

#include "flow_fixture.hpp"
#include "flows/flow_files.hpp"

namespace corvane::flows {
namespace {

using testing::FlowFolderFixture;
using testing::read_text;

// A worker that answers every call with one canned reply and counts what it was asked.
struct CannedWorker {
  WorkerReply reply{200, R"({"ok": true})"};
  std::optional<std::string> transport_error;
  std::optional<std::string> guard_error;
  std::vector<std::string> calls;
  std::vector<std::string> bodies;

  // The callbacks hold this, so the struct must outlive the returned worker and stay where it is.
  // In return, a change to reply or the error fields takes effect on the next call without a new
  // seam.
  FlowWorker seam() {
    return FlowWorker{
        .ensure_healthy = [this]() -> Status {
          calls.push_back("guard");
          if (guard_error) return fail(*guard_error);
          return {};
        },
        .base_url = [] { return std::string("http://worker"); },
        .post_json = [this](const std::string& url, const std::string& body) -> Result<WorkerReply> {
          calls.push_back("POST " + url);
          bodies.push_back(body);
          if (transport_error) return fail(*transport_error);
          return reply;
        },
        .get = [this](const std::string& url) -> Result<WorkerReply> {
          calls.push_back("GET " + url);
          if (transport_error) return fail(*transport_error);
          return reply;
        },
        .post_stream = {},
    };
  }
};

TEST(FlowImport, KeepsTheOwnIdThenChoosesImportIds) {
  FlowFolderFixture fx;
  CannedWorker canned;
  auto worker = canned.seam();
  const auto picked = fx.root() / "picked.json";
  fx.write(picked, R"({"title": "Report", "id": "report", "nodes": [{"type": "x", "id": "n1"}]})");

  std::vector<std::string> answers;
  // The same file is imported four times: the first keeps its id, the second adds "-import", and
  // from the third on a number starting at 2 follows.
  for (int i = 0; i < 4; ++i) {
    auto imported = import_flow(fx.folders(), worker, picked.string());
    ASSERT_TRUE(imported) << imported.error();
    answers.push_back(write_record(*imported));
  }
  EXPECT_EQ(answers, (std::vector<std::string>{
                         R"({"flowId":"report","renamed":false,"warnings":0})",
                         R"({"flowId":"report-import","renamed":true,"warnings":0})",
                         R"({"flowId":"report-import-2","renamed":true,"warnings":0})",
                         R"({"flowId":"report-import-3","renamed":true,"warnings":0})",
                     }));
  // Renaming changes the flow's own id alone; the node id "n1" stays.
  EXPECT_EQ(read_text(fx.user("report-import-2.json")),
            "{\n  \"id\": \"report-import-2\",\n  \"nodes\": [\n    {\n      \"id\": \"n1\",\n      \"type\": \"x\"\n"
            "    }\n  ],\n  \"title\": \"Report\"\n}");
  // The file's text is not forwarded as it stands: the parsed flow is wrapped under "flow" and
  // written compactly, with sorted keys.
  EXPECT_EQ(canned.bodies.front(), R"({"flow":{"id":"report","nodes":[{"id":"n1","type":"x"}],"title":"Report"}})");
  // Entry 0 is the health guard, so the POST is at index 1.
  EXPECT_EQ(canned.calls.at(1), "POST http://worker/runner/validate");

  // A built-in flow of the same id makes the first import a renamed one.
  FlowFolderFixture other;
  other.write(other.bundled("report.json"), "{}");
  EXPECT_EQ(import_flow(other.folders(), worker, picked.string()).value().flow_id, "report-import");
}

TEST(FlowImport, LocalRefusalsNeverReachTheWorker) {
  FlowFolderFixture fx;
  CannedWorker canned;
  auto worker = canned.seam();
  const auto picked = fx.root() / "picked.json";
  const std::vector<std::pair<std::string, std::string>> table = {
      {"[1, 2]", "File JSON phải là một object"},
      {R"({"id": 5})", "File flow thiếu trường 'id'"},
      {R"({"title": "x"})", "File flow thiếu trường 'id'"},
      {R"({"id": "a b"})", "ID flow không hợp lệ: chỉ cho chữ, số, gạch dưới và gạch ngang"},
      {R"({"id": ""})", "ID flow không hợp lệ: chỉ cho chữ, số, gạch dưới và gạch ngang"},
  };
  for (const auto& [content, text] : table) {
    fx.write(picked, content);
    EXPECT_EQ(import_flow(fx.folders(), worker, picked.string()).error(), text) << content;
  }
  fx.write(picked, "\xEF\xBB\xBF{\"id\": \"x\"}");
  EXPECT_TRUE(import_flow(fx.folders(), worker, picked.string()).error().starts_with("File không phải JSON hợp lệ: "));
  EXPECT_TRUE(import_flow(fx.folders(), worker, (fx.root() / "none.json").string())
                  .error()
                  .starts_with("Không đọc được file: "));
  // Not even the health guard was asked, so a bad file is refused without waiting for the worker.
  EXPECT_TRUE(canned.calls.empty());
  EXPECT_TRUE(std::filesystem::is_empty(fx.folders().user_dir));
}

TEST(FlowImport, WorkerVerdicts) {
  struct Case {
    long status;
    std::string body;
    std::string answer;  // the error text, or the warnings count of a stored import
  };
  // Only a boolean ok of true accepts, so the string "true" and a non-object reply reject.
  // Warnings are counted by array length, whatever the elements are, giving 2 in the first row,
  // and a non-array counts as 0. Errors that are strings are joined, so ["a", 3, "b"] becomes "a;
  // b", and without one the bare sentence is used.
  const std::vector<Case> table = {
      {200, R"({"ok": true, "warnings": [{"code": "X"}, 5]})", "2"},
      {200, R"({"ok": true, "warnings": {}})", "0"},
      {500, R"({"ok": true})", "0"},
      {200, R"({"ok": false, "errors": ["a", 3, "b"]})", "File flow không hợp lệ: a; b"},
      {200, R"({"ok": false})", "File flow không hợp lệ."},
      {200, R"({"ok": false, "errors": []})", "File flow không hợp lệ."},
      {200, R"({"ok": "true"})", "File flow không hợp lệ."},
      {200, "[true]", "File flow không hợp lệ."},
      {422, R"({"ok": false, "errors": ["no nodes"]})", "File flow không hợp lệ: no nodes"},
      // Any status is read as a verdict: a refusal of the call without "ok": true rejects the file.
      {401, R"({"error": "invalid worker token"})", "File flow không hợp lệ."},
      {403, R"({"error": "bad token"})", "File flow không hợp lệ."},
      {404, R"({"ok": false})", "File flow không hợp lệ."},
  };
  for (const auto& c : table) {
    // New folders for each row keep the id "report" free, so a stored import lands in report.json
    // and a rejected one leaves the folder empty.
    FlowFolderFixture fx;
    CannedWorker canned;
    canned.reply = {c.status, c.body};
    auto worker = canned.seam();
    const auto picked = fx.root() / "picked.json";
    fx.write(picked, R"({"id": "report"})");
    auto imported = import_flow(fx.folders(), worker, picked.string());
    if (imported) {
      EXPECT_EQ(std::to_string(imported->warnings), c.answer) << c.body;
      EXPECT_TRUE(std::filesystem::exists(fx.user("report.json")));
    } else {
      EXPECT_EQ(imported.error(), c.answer) << c.body;
      EXPECT_TRUE(std::filesystem::is_empty(fx.folders().user_dir)) << c.body;
    }
  }

  FlowFolderFixture fx;
  CannedWorker canned;
  auto worker = canned.seam();
  const auto picked = fx.root() / "picked.json";
  fx.write(picked, R"({"id": "report"})");
  // The faults are added one by one without clearing the earlier ones. The guard runs before the
  // POST and the POST before the parsing, so the newest fault is the one that stops the import.
  canned.reply = {500, "Internal Server Error"};
  EXPECT_TRUE(
      import_flow(fx.folders(), worker, picked.string()).error().starts_with("Không đọc được kết quả kiểm tra: "));
  canned.transport_error = "Connection refused";
  EXPECT_EQ(import_flow(fx.folders(), worker, picked.string()).error(),
            "Không gọi được worker để kiểm tra flow: Connection refused");
  canned.guard_error = "Worker did not become healthy in time (30s timeout).";
  EXPECT_EQ(import_flow(fx.folders(), worker, picked.string()).error(), *canned.guard_error);
}

TEST(FlowWorkerQueries, ValidateAndNodeTypesPassTheReplyOn) {
  CannedWorker canned;
  auto worker = canned.seam();
  // The status does not decide the outcome here: a 500 with a JSON body is passed on as the
  // answer.
  canned.reply = {500, R"([{"type": "navigate"}])"};
  EXPECT_EQ(list_node_types(worker).value(), Json::parse(R"([{"type": "navigate"}])"));
  EXPECT_EQ(canned.calls.back(), "GET http://worker/runner/node-types");
  // For this query a rejecting verdict is still a successful answer, unlike in an import, where it
  // is an error.
  canned.reply = {200, R"({"ok": false, "errors": ["x"]})"};
  EXPECT_EQ(validate_flow(worker, Json("hello")).value(), Json::parse(canned.reply.body));
  EXPECT_EQ(canned.bodies.back(), R"({"flow":"hello"})");

  canned.reply = {200, "<html>"};
  EXPECT_TRUE(validate_flow(worker, Json::object()).error().starts_with("Failed to parse validation response: "));
  EXPECT_TRUE(list_node_types(worker).error().starts_with("Failed to parse node types: "));
  canned.transport_error = "Connection refused";
  EXPECT_EQ(validate_flow(worker, Json::object()).error(), "Failed to validate workflow: Connection refused");
  EXPECT_EQ(list_node_types(worker).error(), "Failed to list node types: Connection refused");
  // The guard's text is passed on without the "Failed to" prefix that transport errors get.
  canned.guard_error = "guard failed";
  EXPECT_EQ(list_node_types(worker).error(), "guard failed");
}

}  // namespace
}  // namespace corvane::flows
