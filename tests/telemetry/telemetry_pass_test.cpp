// Passes against a fake worker and the stand-in management server, with today given.

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "auth/server_standin.hpp"
#include "base/app_identity.hpp"
#include "state/settings_file.hpp"
#include "state/state_fixture.hpp"
#include "telemetry/telemetry_task.hpp"
#include "worker/fake_worker.hpp"

namespace corvane {
namespace {

using namespace std::chrono;
constexpr Day kToday{year(2025), March, day(10)};

// Each test sets the stored state and the fake worker's replies, runs a pass, then checks its
// result against the requests that the worker and the server recorded.
class TelemetryPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture->worker_port.store(static_cast<std::uint16_t>(worker.port()));
    fixture->worker_port_pinned = true;  // the in-process fake is not a launched worker
    fixture->worker_token = "worker-token";
    fixture->store_manifest_path = fixture->app_data_dir / "store-installed.json";
    **fixture->telemetry_enabled.lock("") = true;
    **fixture->device_id.lock("") = "device-1";
    // This manifest makes "shop" a store flow and supplies the version 2.0.0 expected in its row.
    std::ofstream(fixture->store_manifest_path)
        << R"({"shop":{"flow_id":"shop","version":"2.0.0","installed_at":1,"source_hash":"h"}})";
    worker.routes().Get("/runner/usage/summary", [this](const httplib::Request& req, httplib::Response& res) {
      // Handlers run on the server's threads, so the recorded calls and the canned reply are used
      // under the mutex.
      std::lock_guard<std::mutex> held(mutex);
      // The start day and the token go into one string, so a single comparison checks both.
      summary_calls.push_back(req.get_param_value("since") +
                              " token=" + req.get_header_value("x-corvane-worker-token"));
      res.status = summary_status;
      res.set_content(summary_body, "application/json");
    });
    worker.routes().Get("/worker-status", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> held(mutex);
      status_had_token = req.has_header("x-corvane-worker-token");
      // The reply is a 503 that still carries a version. The first test expects 9.9.9 in the
      // upload, so the body must be read whatever the status.
      res.status = 503;
      res.set_content(R"({"instance":"i","version":"9.9.9","pid":1})", "application/json");
    });
  }
  // Bodies of the uploads that reached the server, including those it answered with an error.
  nlohmann::json uploads() {
    nlohmann::json bodies = nlohmann::json::array();
    for (auto& entry : server.requests_to("/api/telemetry/daily"))
      bodies.push_back(nlohmann::json::parse(entry["body"].get<std::string>()));
    return bodies;
  }

  testing::StateFixture fixture;
  testing::ServerStandin server;
  testing::FakeWorker worker;
  std::mutex mutex;
  std::vector<std::string> summary_calls;
  // Starts true so that the check for false also proves that the status route was called.
  bool status_had_token = true;
  int summary_status = 200;
  // One flow with a store id, one without an id, and an entry for today that must stay out of the
  // upload.
  std::string summary_body = R"({"days":[{"day":"2025-03-08","flows":[
      {"flow_id":"shop","flow_name":"Shop","runs":2,"ok":1,"failed":1,"cancelled":0,"total_duration_ms":50,
       "errors":[{"error_kind":"timeout","node_type":"click","node_id":"n1","count":1}]},
      {"flow_id":null,"runs":1,"ok":1,"failed":0,"cancelled":0,"total_duration_ms":7}]},
      {"day":"2025-03-10","flows":[]}]})";
};

// With 2025-03-08 as the last sent day, the worker is asked for days since 03-07 and the upload
// covers 03-07 to 03-09. Success then moves the stored day to 03-09, which is yesterday, so a
// second pass on the same date has nothing to do.
TEST_F(TelemetryPassTest, AnAcceptedUploadCarriesTheWindowAndAdvancesTheDayOnce) {
  **fixture->last_telemetry_sent_day.lock("") = "2025-03-08";
  EXPECT_EQ(run_telemetry_pass(*fixture, kToday), TelemetryPass::sent);
  EXPECT_EQ(summary_calls, std::vector<std::string>{"2025-03-07 token=worker-token"});
  EXPECT_FALSE(status_had_token);
  auto sent = uploads();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], nlohmann::json::parse(R"({"schema":1,"device_id":"device-1","app_version":")" +
                                           std::string(kAppVersion) + R"(",
    "worker_version":"9.9.9","os":"linux","arch":")" +
                                           std::string(kTelemetryArch) + R"(","days":[
    {"day":"2025-03-07","flows":[]},
    {"day":"2025-03-08","flows":[
      {"flow":"shop","kind":"store","flow_version":"2.0.0","runs":2,"ok":1,"failed":1,"cancelled":0,
       "total_duration_ms":50,"errors":[{"error_kind":"timeout","node_type":"click","node_id":"n1","count":1}]},
      {"flow":"custom","kind":"custom","flow_version":null,"runs":1,"ok":1,"failed":0,"cancelled":0,
       "total_duration_ms":7,"errors":[]}]},
    {"day":"2025-03-09","flows":[]}]})"));
  auto request = server.requests_to("/api/telemetry/daily")[0];
  // Neither a session cookie nor the worker's own token may travel to the management server.
  EXPECT_FALSE(request["headers"].contains("cookie"));
  EXPECT_FALSE(request["headers"].contains("x-corvane-worker-token"));
  EXPECT_EQ(fixture->last_telemetry_sent_day.read_or(std::nullopt), "2025-03-09");
  // The day must reach the settings file too; held in memory alone, it would be lost at exit and
  // the days sent again.
  std::ifstream saved(fixture->settings_path);
  EXPECT_EQ(nlohmann::json::parse(saved)["last_telemetry_sent_day"], "2025-03-09");

  EXPECT_EQ(run_telemetry_pass(*fixture, kToday), TelemetryPass::not_due);
  EXPECT_EQ(summary_calls.size(), 1u) << "not due: no call at all";
  // One day later yesterday is 03-10, past the stored 03-09, so a pass is due again.
  EXPECT_EQ(run_telemetry_pass(*fixture, Day{year(2025), March, day(11)}), TelemetryPass::sent);
}

TEST_F(TelemetryPassTest, ARefusedUploadKeepsTheDayAndAnEmptySummaryStillUploads) {
  summary_body = "{}";
  // The error is set for one request, so the second pass gets the server's normal answer.
  server.control({{"route", "POST /api/telemetry/daily"}, {"status", 500}, {"body", "<html>"}, {"times", 1}});
  EXPECT_EQ(run_telemetry_pass(*fixture, kToday), TelemetryPass::refused);
  // The fallback "x" differs from the expected empty value, so a fallback cannot pass for an unset
  // day.
  EXPECT_EQ(fixture->last_telemetry_sent_day.read_or("x"), std::nullopt);
  EXPECT_EQ(run_telemetry_pass(*fixture, kToday), TelemetryPass::sent);
  auto sent = uploads();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], sent[1]) << "the same days are sent again";
  // Without a last sent day the full window from 03-03 is sent, and a summary with no days gives
  // each of them an empty flow list.
  EXPECT_EQ(sent[1]["days"].size(), 7u);
  EXPECT_EQ(sent[1]["days"][0], (nlohmann::json{{"day", "2025-03-03"}, {"flows", nlohmann::json::array()}}));
}

// The switch and the device id are checked before the worker is contacted; a bad summary ends the
// pass before the upload.
TEST_F(TelemetryPassTest, GatesEndThePassBeforeAnyCall) {
  **fixture->telemetry_enabled.lock("") = false;
  EXPECT_EQ(run_telemetry_pass(*fixture, kToday), TelemetryPass::switched_off);
  **fixture->telemetry_enabled.lock("") = true;
  **fixture->device_id.lock("") = "";
  EXPECT_EQ(run_telemetry_pass(*fixture, kToday), TelemetryPass::no_device_id);
  **fixture->device_id.lock("") = "device-1";
  summary_status = 500;
  EXPECT_EQ(run_telemetry_pass(*fixture, kToday), TelemetryPass::no_summary);
  summary_status = 200;
  // A negative run count makes the whole summary unusable; the entry is not skipped or taken as
  // zero.
  summary_body =
      R"({"days":[{"day":"2025-03-08","flows":[{"flow_id":"x","runs":-1,"ok":0,"failed":0,"cancelled":0,"total_duration_ms":0}]}]})";
  EXPECT_EQ(run_telemetry_pass(*fixture, kToday), TelemetryPass::no_summary);
  // Only the two passes that ended in no_summary asked the worker.
  EXPECT_EQ(summary_calls.size(), 2u);
  EXPECT_TRUE(uploads().empty());
  // A switch that cannot be read counts as off, so nothing is sent on a guess.
  fixture->telemetry_enabled.poison_for_test();
  EXPECT_EQ(run_telemetry_pass(*fixture, kToday), TelemetryPass::switched_off);
}

}  // namespace
}  // namespace corvane
