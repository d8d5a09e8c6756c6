/*
 * Carries a flow run from its stored file to the worker and reads back the event stream. A caller
 * loads the flow, builds the request body and posts it; the stream is cut into lines, and
 * post_worker_run decodes them into events that FlowRunFold can reduce to an outcome. While
 * reading, a RunOutputShare counts the run's bytes against a budget that runs share by default.
 * Passing a limit or being abandoned first signals the worker to stop, then allows a short grace
 * in which the stream is read and dropped.
 */
#include "rest_api/flow_run_core.hpp"

#include <malloc.h>

#include <algorithm>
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

// symlink_status does not follow links, so a link with a missing target still counts as present.
// `none` is the type given when the query itself fails, and that counts as absent.
bool exists_any(const fs::path& path) {
  std::error_code ignored;
  return fs::symlink_status(path, ignored).type() != fs::file_type::not_found &&
         fs::symlink_status(path, ignored).type() != fs::file_type::none;
}

}  // namespace

// Dots and slashes are refused, so a valid id is a single file name once ".json" is added. The
// explicit ranges do not depend on the locale, and each byte of a non-ASCII character fails them.
bool is_valid_flow_id(std::string_view id) {
  if (id.empty()) return false;
  for (unsigned char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The id is joined to the folder unchanged, so callers check it with is_valid_flow_id first, as
// the queue route does.
std::expected<nlohmann::json, RunRefusal> load_flow_file(WorkerState& state, const std::string& id) {
  const std::string name = id + ".json";
  fs::path path = state.user_flows_dir / name;
  // An empty user folder must be caught here, because the joined path would otherwise be relative
  // to the working directory.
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

// An unset option leaves its key out instead of writing null, so the worker can tell "not given"
// from a given value.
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
  // A failed lookup is not reported: the run goes ahead with `launch` empty, and "profile_id" is
  // still sent when it was given.
  if (auto resolved = resolve_profile_launch_options(state, inputs.profile_id)) launch = std::move(*resolved);
  return worker_run_body(std::move(flow), std::move(run_id), inputs, launch);
}

void FlowRunFold::apply(const nlohmann::json& event) {
  nlohmann::json copy = event;
  // The std::move picks the rvalue overload. Without it this function would call itself without
  // end.
  apply(std::move(copy));
}

void FlowRunFold::apply(nlohmann::json&& event) {
  if (!event.is_object()) return;
  auto type = event.find("type");
  if (type == event.end() || !type->is_string()) return;
  const auto& name = type->get_ref<const std::string&>();
  if (name == "flow_output") {
    auto found = event.find("output");
    // A later "flow_output" replaces the earlier one, even when it has no "output" key, which
    // clears it.
    output = found == event.end() ? std::nullopt : std::optional<nlohmann::json>(std::move(*found));
  } else if (name == "flow_done") {
    auto found = event.find("success");
    // A missing or non-boolean "success" counts as false, also after an earlier "flow_done" that
    // said true.
    success = found != event.end() && found->is_boolean() && found->get<bool>();
  } else if (name == "error" || name == "node_error") {
    // The first text wins. An error event without a string text leaves `error` empty, so a later
    // one can still fill it.
    if (error) return;
    auto found = event.find("error");
    if (found != event.end() && found->is_string()) error = found->get<std::string>();
  }
}

std::optional<nlohmann::json> decode_event_line(std::string_view line) {
  // Only a line with invalid UTF-8 is copied to be mended.
  std::string mended;
  // `line` now points into `mended`, which is why that string is declared outside the branch: it
  // has to live until the parse is done.
  if (!is_valid_utf8(line)) line = mended = utf8_lossy(line);
  std::string_view trimmed = trim_text(line);
  if (trimmed.empty()) return std::nullopt;
  auto value = json::parse(trimmed);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// `abandoned` and `share` stay unset, so this run is never given up for a missing client and is
// counted in a share of its own.
std::expected<WorkerRunEnd, std::string> post_worker_run(WorkerState& state, const nlohmann::json& body,
                                                         const std::function<void()>& on_accepted,
                                                         const std::function<bool(const nlohmann::json&)>& on_event) {
  WorkerRunHooks hooks;
  hooks.on_accepted = on_accepted;
  hooks.on_line = [&](std::string_view line) {
    auto event = decode_event_line(line);
    // A blank or unparsable line gives no event and is skipped; the reading goes on.
    return !event || on_event(*event);
  };
  return post_worker_run_lines(state, body, hooks);
}

std::expected<WorkerRunEnd, std::string> post_worker_run_lines(WorkerState& state, const nlohmann::json& body,
                                                               const WorkerRunHooks& hooks) {
  RunOutputShare own_share;
  RunOutputShare& share = hooks.share ? *hooks.share : own_share;
  std::string run_id;
  // Kept for the stop signal. A body without a string "run_id" can't be signalled, so such a run
  // only has its connection dropped after the grace.
  if (auto found = body.find("run_id"); found != body.end() && found->is_string()) run_id = found->get<std::string>();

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
    if (accepted && hooks.on_accepted) hooks.on_accepted();
  };
  bool gave_up = false;
  // Set once the worker was told to stop: past a limit nothing more is kept, and what it sends meanwhile is
  // dropped until the grace ends.
  std::optional<std::chrono::steady_clock::time_point> stopped_at;
  std::optional<std::string> over_text;
  auto stop_worker = [&] {
    if (!run_id.empty()) stop_worker_run(state, run_id);
    // Set after the signal call, which can itself block up to kStopSignalTimeout. The 5 seconds of
    // grace start only then, so stopping can take about 10 seconds in all.
    stopped_at = std::chrono::steady_clock::now();
  };
  auto stop_for = [&](const char* text) {
    over_text = text;
    stop_worker();
  };
  // Once nobody waits for the run, the worker is told to stop first, as the window's Stop does; a stream it has
  // begun is then read (and dropped) while it ends the run, one without a head is left at once.
  auto give_up_if_abandoned = [&] {
    if (gave_up || !hooks.abandoned || !hooks.abandoned()) return gave_up;
    gave_up = true;
    // A run already stopped for passing a limit is not signalled again.
    if (!stopped_at) stop_worker();
    return true;
  };
  // Covers the time when no piece arrives and the reader below is not called. Before a 2xx head an
  // abandoned run ends at once; after one it ends when the grace is over.
  request.abort_if = [&] {
    if (give_up_if_abandoned() && !accepted) return true;
    return stopped_at && !within_stop_grace(*stopped_at);
  };

  std::string refused_body;
  JsonLineEvents events(kRunKeptLimit);
  // With no share of its own, the caller's kept output is counted as the longest line it came in.
  const bool caller_counts = hooks.share != nullptr;
  std::size_t longest = 0;
  // With 3 MiB as the longest line so far and a 1 MiB buffer, a share of the call's own counts 3
  // MiB, while a caller's share counts 1 MiB.
  auto reading = [&](std::size_t buffer) { return caller_counts ? buffer : std::max(longest, buffer); };
  bool stopped = false;
  auto on_line = [&](std::string_view line) {
    longest = std::max(longest, line.size());
    return hooks.on_line(line);
  };
  auto streamed = client.stream(request, [&](long status, std::string_view piece) {
    if (status < 200 || status > 299) {
      // The reading ends as soon as the limit is reached, so the size is below it here and the
      // subtraction can't wrap.
      refused_body.append(piece.substr(0, kRunKeptLimit - refused_body.size()));
      return refused_body.size() < kRunKeptLimit;
    }
    // give_up_if_abandoned answers true only once `stopped_at` is set, so the dereference has a
    // value on both sides of the "or".
    if (stopped_at || give_up_if_abandoned()) return within_stop_grace(*stopped_at);
    // The room is claimed before the piece is fed, so the budget is checked before the buffer
    // grows.
    if (!share.set_reading(reading(events.capacity_for(piece.size())))) {
      // Replacing the reader lets go of its unfinished line; nothing more is parsed, since
      // `stopped_at` is set from here on.
      events = JsonLineEvents(kRunKeptLimit);
      (void)share.set_reading(reading(0));
      stop_for(kRunOutputBudgetExceeded);
      // True keeps the connection open, so that the worker can end the run by itself within the
      // grace.
      return true;
    }
    switch (events.feed_lines(piece, on_line)) {
      case LineFeed::stopped:
        stopped = true;
        return false;
      case LineFeed::over_limit:
        (void)share.set_reading(reading(0));
        stop_for(kRunOutputTooLarge);
        return true;
      case LineFeed::more:
        break;
    }
    if (hooks.on_piece_end && !hooks.on_piece_end()) {
      stopped = true;
      return false;
    }
    (void)share.set_reading(reading(events.pending_capacity()));
    return true;
  });
  // The order of these checks matters. Dropping the connection after a stop can also make
  // `streamed` an error, which would hide the real reason if it were looked at first.
  if (gave_up) {
    WorkerRunEnd end;
    end.abandoned = true;
    return end;
  }
  if (over_text) {
    if (!accepted && hooks.on_accepted) hooks.on_accepted();
    return WorkerRunEnd{std::move(over_text), true};
  }
  if (!streamed) {
    // A break after a 2xx head is an answer and not a refusal, so the caller keeps what it
    // gathered from the earlier lines.
    if (accepted) return WorkerRunEnd{std::string(kStreamError) + streamed.error()};
    // The body was cut by bytes and may end inside a character, which utf8_lossy mends.
    if (head_status != 0) return std::unexpected(std::string(kWorkerError) + utf8_lossy(refused_body));
    return std::unexpected(std::string(kWorkerConnectionFailed) + streamed.error());
  }
  if (*streamed < 200 || *streamed > 299) return std::unexpected(std::string(kWorkerError) + utf8_lossy(refused_body));
  if (!accepted && hooks.on_accepted) hooks.on_accepted();
  // When a hook has ended the reading, it is not called again for what is left in the buffer.
  if (!stopped) {
    (void)events.finish_lines(on_line);
    if (hooks.on_piece_end) (void)hooks.on_piece_end();
  }
  return WorkerRunEnd{};
}

// Takes all or nothing, without a lock. A failed exchange reloads `held`, so the limit is tested
// again against the newest value.
bool RunOutputBudget::take(std::size_t bytes) {
  std::size_t held = held_.load();
  do {
    // Written as a subtraction so that `held + bytes` can't overflow. With a limit of 256 and 200
    // held, 56 more fit (200 is not above 200), but 60 do not (200 is above 196).
    if (bytes > limit_ || held > limit_ - bytes) return false;
  } while (!held_.compare_exchange_weak(held, held + bytes));
  std::size_t peak = peak_.load();
  // Raises the peak only. If another thread has stored a higher one meanwhile, the reloaded value
  // ends the loop.
  while (held + bytes > peak && !peak_.compare_exchange_weak(peak, held + bytes)) {
  }
  return true;
}

// The count is unsigned, so giving back more than was taken would wrap it round to a huge number.
void RunOutputBudget::give_back(std::size_t bytes) { held_.fetch_sub(bytes); }

RunOutputBudget& run_output_budget() {
  static RunOutputBudget* budget = new RunOutputBudget(kRunOutputBudget);  // never destroyed: runs may outlive exit
  return *budget;
}

// `bytes` is the new size of the part, not an addition: going from 100 to 160 takes 60, and then
// to 40 gives back 120. Shrinking can't fail.
bool RunOutputShare::set(std::size_t& part, std::size_t bytes) {
  if (bytes <= part) {
    budget_.give_back(part - bytes);
  } else if (!budget_.take(bytes - part)) {
    return false;
  }
  part = bytes;
  // Comes after the part is stored, because held() sums the stored parts.
  most_ = std::max(most_, held());
  return true;
}

RunOutputShare::~RunOutputShare() {
  budget_.give_back(held());
  if (most_ < kTrimAfterRunBytes) return;
  // A large run leaves large free blocks in the allocator's heaps: hand them back. One thread trims at a time, and
  // trims again while others ended a large run meanwhile, so the last one's blocks go back too.
  static std::atomic<bool> wanted{false};
  static std::atomic<bool> trimming{false};
  wanted.store(true);
  // The outer check covers a thread that sets `wanted` after the inner loop ended but before
  // `trimming` is cleared. That thread finds the trimmer busy and leaves, so this one has to look
  // again.
  while (wanted.load() && !trimming.exchange(true)) {
    while (wanted.exchange(false)) ::malloc_trim(0);
    trimming.store(false);
  }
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
  // At exactly 5 seconds the grace is over. A steady clock keeps changes of the system time from
  // stretching or cutting it.
  return std::chrono::steady_clock::now() - stopped_at < kStopSignalTimeout;
}

std::uint64_t whole_milliseconds(std::chrono::steady_clock::duration elapsed) {
  // A negative span would turn into a huge unsigned number, so it becomes 0. Otherwise the rest is
  // cut off: 1,999,999 ns give 1 ms.
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace corvane
