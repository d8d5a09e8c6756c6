// The strict reader against nlohmann::json::parse on the same settings-sized and flow-sized documents.
// Prints each pair's time ratio (ours / nlohmann; at most 1.0 means no slower).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "types/image_run_records.hpp"
#include "types/json/json.hpp"
#include "types/profile_records.hpp"
#include "types/queue_records.hpp"
#include "types/workflow_records.hpp"

namespace corvane {

// The list part of the settings file, read as records.
struct SettingsLists {
  std::vector<ProfileEntry> profiles;
  std::vector<ProxyEntry> proxies;
  std::vector<WorkflowDefinition> workflows;
  std::vector<QueueTaskRecord> queue_tasks;
};

}  // namespace corvane

CORVANE_RECORD(SettingsLists)

const corvane::json::RecordSpec<corvane::SettingsLists>& corvane::json::RecordTraits<corvane::SettingsLists>::spec() {
  using R = corvane::SettingsLists;
  // Built once, on the first call, and returned by reference. It pairs each JSON member name with
  // the field it fills.
  static const RecordSpec<R> s("SettingsLists", {
                                                    field("profiles", &R::profiles).or_default({}),
                                                    field("proxies", &R::proxies).or_default({}),
                                                    field("workflows", &R::workflows).or_default({}),
                                                    field("queue_tasks", &R::queue_tasks).or_default({}),
                                                });
  return s;
}

namespace {

using namespace corvane;

// Builds the settings document in memory from fixed values, so each run measures the same text: 60
// profiles, 20 proxies, 12 workflows of 12 steps (144 steps) and 200 queue tasks of 4 log entries
// (800 entries). Changing a count changes the document's size, and with it what the timings can be
// compared to.
std::string settings_document() {
  SettingsLists s;
  for (int i = 0; i < 60; ++i) {
    ProfileEntry p;
    p.id = "profile-" + std::to_string(i);
    // The Vietnamese names put multi-byte UTF-8 into the text, so the readers don't get plain
    // ASCII only.
    p.name = "Hồ sơ số " + std::to_string(i);
    p.profile_dir = "/home/user/.local/share/com.corvane.app/profiles/" + p.id;
    p.created_at = 1700000000000 + i;
    p.updated_at = 1700000500000 + i;
    // Adding i gives each profile its own fractional latitude, up to 69.762622 for i = 59, which
    // is still a valid one.
    p.fingerprint = ProfileFingerprint{"windows", "Asia/Ho_Chi_Minh", 1920, 1080, 10.762622 + i, 106.660172, "vi-VN"};
    // The 60 profiles share the 20 proxies, three to each: profiles 5, 25 and 45 all name proxy-5.
    p.proxy_id = "proxy-" + std::to_string(i % 20);
    s.profiles.push_back(p);
  }
  for (int i = 0; i < 20; ++i) {
    s.proxies.push_back(ProxyEntry{"proxy-" + std::to_string(i), "Proxy " + std::to_string(i),
                                   "10.0.0.1:" + std::to_string(8000 + i), "user", "secret", "http", std::nullopt,
                                   1700000000000});
  }
  for (int i = 0; i < 12; ++i) {
    WorkflowDefinition w;
    w.id = "wf-" + std::to_string(i);
    w.name = "Workflow " + std::to_string(i);
    w.workflow_id = "browser_automation";
    w.provider = "Browser";
    w.media_type = "automation";
    w.status = "ready";
    for (int k = 0; k < 12; ++k) {
      // The quotes inside the label and the selector have to be escaped in JSON, so each step
      // makes the readers decode escape sequences.
      w.steps.push_back(WorkflowStep{"s" + std::to_string(k), "click", "Bấm nút \"Tạo\"", true,
                                     "button[data-id=\"" + std::to_string(k) + "\"]", std::nullopt});
    }
    s.workflows.push_back(w);
  }
  for (int i = 0; i < 200; ++i) {
    QueueTaskRecord t;
    t.id = "qt-" + std::to_string(i);
    t.workflow_id = "wf-1";
    t.workflow_name = "Workflow 1";
    // The two line breaks are written as escapes in the JSON string; the number at the end makes
    // each task's input different.
    t.input_text = "một con mèo\na dog on the moon\n" + std::to_string(i);
    t.status = "completed";
    t.created_at = 1700000000000 + i;
    t.updated_at = t.created_at + 5000;
    t.profile_ids = {"profile-1", "profile-2"};
    t.profile_names = {"Hồ sơ số 1", "Hồ sơ số 2"};
    // nlohmann turns a braced list into an object only when each element is a pair that starts
    // with a string. The outer list therefore becomes an object, and the two image paths become an
    // array.
    t.result = nlohmann::json{{"images", {"/out/a.png", "/out/b.png"}}, {"durationMs", 5123}, {"ok", true}};
    for (int k = 0; k < 4; ++k)
      t.logs.push_back(QueueTaskLogEntry{t.created_at + k, "info", "run", "Bước " + std::to_string(k)});
    s.queue_tasks.push_back(t);
  }
  return json::write_pretty(s);
}

// Builds a flow of 400 nodes joined in one chain by 399 edges. Unlike the settings document it is
// made as free JSON, without record types, and then written with the pretty layout.
std::string flow_document() {
  nlohmann::json nodes = nlohmann::json::array();
  nlohmann::json edges = nlohmann::json::array();
  for (int i = 0; i < 400; ++i) {
    // Types rotate by i % 3, and the params mix strings with escapes, an integer, a boolean and a
    // null. Node 5, for example, is a "wait" at x 62.5 and y -201.25, with optional false.
    nodes.push_back({{"id", "n" + std::to_string(i)},
                     {"type", i % 3 == 0 ? "click" : (i % 3 == 1 ? "type_text" : "wait")},
                     {"position", {{"x", i * 12.5}, {"y", (i % 7) * -40.25}}},
                     {"params",
                      {{"selector", "#form > input[name=\"q" + std::to_string(i) + "\"]"},
                       {"text", "xin chào thế giới \\ \"quoted\" " + std::to_string(i)},
                       {"timeout_ms", 15000},
                       {"optional", i % 2 == 0},
                       {"retries", nullptr}}}});
    // Node 0 has no predecessor, so edges start with n0 to n1.
    if (i > 0) edges.push_back({{"source", "n" + std::to_string(i - 1)}, {"target", "n" + std::to_string(i)}});
  }
  // The extra braces around inputs make it an array holding one object, while tags becomes an
  // array of two strings.
  nlohmann::json doc = {{"id", "big-flow"}, {"title", "Luồng lớn"}, {"tags", {"a", "b"}},
                        {"nodes", nodes},   {"edges", edges},       {"inputs", {{{"name", "q"}, {"type", "string"}}}}};
  return json::write_value(doc, json::Layout::Pretty);
}

// One batch-stream line carrying a 5 MB preview image.
std::string big_stream_line() {
  // 5,242,880 letters 'A': valid base64 characters that need no escaping, so nearly the whole line
  // is one long plain string.
  std::string data(5 * 1024 * 1024, 'A');
  return R"({"type":"item","item":{"index":0,"task_id":"t","status":"ok","prompt":"p","image_path":"/o.png",)"
         R"("preview_data_url":"data:image/png;base64,)" +
         data + R"(","logs":[]}})";
}

const std::string& line_text() {
  static const std::string text = big_stream_line();
  return text;
}

// Built on the first call and kept. main asks for the size of this text and of the flow text
// before the benchmarks run, so neither is generated inside a timed loop.
const std::string& settings_text() {
  static const std::string text = settings_document();
  return text;
}

const std::string& flow_text() {
  static const std::string text = flow_document();
  return text;
}

// Reads the text straight into SettingsLists, typed fields included, whereas ours_settings_value
// parses the same text into a free JSON value. Both are set against nlohmann_settings.
void ours_settings_record(benchmark::State& state) {
  for (auto _ : state) {
    auto r = json::read<SettingsLists>(settings_text());
    benchmark::DoNotOptimize(r);
  }
  // Iterations times document size lets the library report bytes per second, which can be compared
  // between documents of different sizes.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(settings_text().size()));
}

void ours_settings_value(benchmark::State& state) {
  for (auto _ : state) {
    auto r = json::parse(settings_text());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(settings_text().size()));
}

void nlohmann_settings(benchmark::State& state) {
  for (auto _ : state) {
    auto r = nlohmann::json::parse(settings_text());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(settings_text().size()));
}

void ours_flow_value(benchmark::State& state) {
  for (auto _ : state) {
    auto r = json::parse(flow_text());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(flow_text().size()));
}

void nlohmann_flow(benchmark::State& state) {
  for (auto _ : state) {
    auto r = nlohmann::json::parse(flow_text());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(flow_text().size()));
}

// Reads the line as a typed record, while nlohmann_big_line builds a whole JSON value from the
// same text; the long image string makes up most of the work for both.
void ours_big_line(benchmark::State& state) {
  for (auto _ : state) {
    auto r = json::read<WorkerBatchStreamEvent>(line_text());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line_text().size()));
}

void nlohmann_big_line(benchmark::State& state) {
  for (auto _ : state) {
    auto r = nlohmann::json::parse(line_text());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line_text().size()));
}

// Registered without options, so the reported names are the bare function names, and main passes
// exactly these to print_ratio. An option that adds to the name, such as a fixed iteration count,
// would break that lookup.
BENCHMARK(ours_settings_record);
BENCHMARK(ours_settings_value);
BENCHMARK(nlohmann_settings);
BENCHMARK(ours_flow_value);
BENCHMARK(nlohmann_flow);
BENCHMARK(ours_big_line);
BENCHMARK(nlohmann_big_line);

// Keeps each run's time per iteration so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      // Runs without iterations have no time to keep. A later run with the same name replaces the
      // earlier one.
      if (run.iterations > 0) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Divides our time by theirs: 90 ns against 120 ns prints 0.750 and "no slower", and equal times
  // also count as "no slower".
  void print_ratio(const char* label, const char* ours, const char* theirs) const {
    auto a = times_.find(ours);
    auto b = times_.find(theirs);
    // Either name may be absent, for instance when a command-line filter left that benchmark out;
    // the ratio is then not printed. The last test avoids a division by zero.
    if (a == times_.end() || b == times_.end() || b->second <= 0) return;
    std::printf("ratio %-38s %.3f (%s)\n", label, a->second / b->second,
                a->second <= b->second ? "no slower" : "SLOWER");
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("settings document %zu bytes, flow document %zu bytes\n", settings_text().size(), flow_text().size());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The ratios must come after RunSpecifiedBenchmarks, since the times are stored by ReportRuns
  // while the benchmarks run.
  reporter.print_ratio("settings record / nlohmann parse", "ours_settings_record", "nlohmann_settings");
  reporter.print_ratio("settings free JSON / nlohmann parse", "ours_settings_value", "nlohmann_settings");
  reporter.print_ratio("flow free JSON / nlohmann parse", "ours_flow_value", "nlohmann_flow");
  reporter.print_ratio("5 MB stream line record / nlohmann parse", "ours_big_line", "nlohmann_big_line");
  benchmark::Shutdown();
  return 0;
}
