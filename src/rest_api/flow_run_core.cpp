#include "rest_api/flow_run_core.hpp"

#include <filesystem>

#include "base/text.hpp"
#include "flows/flow_text.hpp"
#include "profiles/launch_options.hpp"
#include "state/build_state.hpp"
#include "state/worker_state.hpp"
#include "types/json/json.hpp"
#include "types/json/utf8.hpp"
#include "worker/worker_client.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

bool exists_any(const fs::path& path) {
  std::error_code ignored;
  return fs::symlink_status(path, ignored).type() != fs::file_type::not_found &&
         fs::symlink_status(path, ignored).type() != fs::file_type::none;
}

}  // namespace

bool is_valid_flow_id(std::string_view id) {
  if (id.empty()) return false;
  for (unsigned char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::expected<nlohmann::json, RunRefusal> load_flow_file(WorkerState& state, const std::string& id) {
  const std::string name = id + ".json";
  fs::path path = state.user_flows_dir / name;
  if (state.user_flows_dir.empty() || !exists_any(path)) {
    auto bundled = resolve_bundled_flows_dir(state);
    if (!bundled || !exists_any(*bundled / name)) return std::unexpected(RunRefusal{404, "Flow not found: " + id});
    path = *bundled / name;
  }
  auto text = flows::read_stored_flow(path);
  if (!text) return std::unexpected(RunRefusal{500, text.error()});
  auto flow = json::parse(*text);
  if (!flow) return std::unexpected(RunRefusal{500, flow.error()});
  return std::move(*flow);
}

nlohmann::json worker_run_body(nlohmann::json flow, std::string run_id, const WorkerRunInputs& inputs,
                               const std::optional<BrowserLaunchOptions>& launch) {
  nlohmann::json body = nlohmann::json::object();
  body["flow"] = std::move(flow);
  body["run_id"] = std::move(run_id);
  body["source"] = "rest";
  if (inputs.profile_id) body["profile_id"] = *inputs.profile_id;
  if (inputs.vars) body["vars"] = *inputs.vars;
  if (inputs.keep_tab) body["keep_tab"] = *inputs.keep_tab;
  if (inputs.headless) body["headless"] = *inputs.headless;
  if (launch) {
    body["profile_dir"] = launch->profile_dir;
    body["browser_type"] = launch->browser_type;
    if (launch->remote_api_url) body["remote_api_url"] = *launch->remote_api_url;
    if (launch->remote_profile_id) body["remote_profile_id"] = *launch->remote_profile_id;
    if (launch->locale) body["locale"] = *launch->locale;
  }
  return body;
}

nlohmann::json build_worker_run_body(WorkerState& state, nlohmann::json flow, std::string run_id,
                                     const WorkerRunInputs& inputs) {
  std::optional<BrowserLaunchOptions> launch;
  if (auto resolved = resolve_profile_launch_options(state, inputs.profile_id)) launch = std::move(*resolved);
  return worker_run_body(std::move(flow), std::move(run_id), inputs, launch);
}

void FlowRunFold::apply(const nlohmann::json& event) {
  if (!event.is_object()) return;
  auto type = event.find("type");
  if (type == event.end() || !type->is_string()) return;
  const auto& name = type->get_ref<const std::string&>();
  if (name == "flow_output") {
    auto found = event.find("output");
    output = found == event.end() ? std::nullopt : std::optional<nlohmann::json>(*found);
  } else if (name == "flow_done") {
    auto found = event.find("success");
    success = found != event.end() && found->is_boolean() && found->get<bool>();
  } else if (name == "error" || name == "node_error") {
    if (error) return;
    auto found = event.find("error");
    if (found != event.end() && found->is_string()) error = found->get<std::string>();
  }
}

std::optional<nlohmann::json> decode_event_line(std::string_view line) {
  const std::string text = utf8_lossy(line);
  std::string_view trimmed = trim_text(text);
  if (trimmed.empty()) return std::nullopt;
  auto value = json::parse(trimmed);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::expected<WorkerRunEnd, std::string> post_worker_run(WorkerState& state, const nlohmann::json& body,
                                                         const std::function<void()>& on_accepted,
                                                         const std::function<bool(const nlohmann::json&)>& on_event) {
  platform::HttpClient client = build_worker_client(state);
  platform::HttpRequest request;
  request.method = "POST";
  request.url = worker_base_url(state) + "/runner/run";
  request.body = json::write_value(body);
  request.content_type = platform::kJsonContentType;
  long head_status = 0;
  bool accepted = false;
  request.on_head = [&](long status) {
    head_status = status;
    accepted = status >= 200 && status <= 299;
    if (accepted && on_accepted) on_accepted();
  };
  std::string refused_body;
  JsonLineEvents events;
  bool stopped = false;
  std::optional<std::chrono::steady_clock::time_point> over_limit_at;
  auto streamed = client.stream(request, [&](long status, std::string_view piece) {
    if (status < 200 || status > 299) {
      refused_body.append(piece.substr(0, kRunKeptLimit - refused_body.size()));
      return refused_body.size() < kRunKeptLimit;
    }
    // Past the limit nothing more is kept: the worker is told to stop, and what it sends meanwhile is dropped.
    if (over_limit_at) return within_stop_grace(*over_limit_at);
    if (!events.feed(piece, on_event)) {
      stopped = true;
      return false;
    }
    if (events.pending_bytes() > kRunKeptLimit) {
      events = JsonLineEvents();
      auto run_id = body.find("run_id");
      if (run_id != body.end() && run_id->is_string()) stop_worker_run(state, run_id->get<std::string>());
      over_limit_at = std::chrono::steady_clock::now();
    }
    return true;
  });
  if (over_limit_at) {
    if (!accepted && on_accepted) on_accepted();
    return WorkerRunEnd{kRunOutputTooLarge, true};
  }
  if (!streamed) {
    if (accepted) return WorkerRunEnd{std::string(kStreamError) + streamed.error()};
    if (head_status != 0) return std::unexpected(std::string(kWorkerError) + utf8_lossy(refused_body));
    return std::unexpected(std::string(kWorkerConnectionFailed) + streamed.error());
  }
  if (*streamed < 200 || *streamed > 299) return std::unexpected(std::string(kWorkerError) + utf8_lossy(refused_body));
  if (!accepted && on_accepted) on_accepted();
  if (!stopped) events.finish(on_event);
  return WorkerRunEnd{};
}

void stop_worker_run(WorkerState& state, const std::string& run_id) {
  platform::HttpClient client = build_worker_client(state);
  platform::HttpRequest request;
  request.method = "POST";
  request.url = worker_base_url(state) + "/runner/signal/" + run_id;
  request.body = R"({"signal":"stop"})";
  request.content_type = platform::kJsonContentType;
  request.connect_timeout = kStopSignalTimeout;
  request.total_timeout = kStopSignalTimeout;
  (void)client.send(request);
}

bool within_stop_grace(std::chrono::steady_clock::time_point stopped_at) {
  return std::chrono::steady_clock::now() - stopped_at < kStopSignalTimeout;
}

std::uint64_t whole_milliseconds(std::chrono::steady_clock::duration elapsed) {
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace corvane
