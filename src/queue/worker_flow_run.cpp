/*
 * Sends one queue task's flow to the worker over HTTP and turns the streamed reply into an output
 * or an error text. call_worker_run_flow builds the request and starts a reader thread that runs
 * read_reply, which cuts the chunks into lines and folds them into a FlowRunFold. The caller
 * meanwhile sleeps on the stop signal, woken by a stop or by the reader finishing. Both threads
 * use one CallShared on the caller's stack, so the reader must be joined before the call returns.
 */
#include "queue/worker_flow_run.hpp"

#include <cctype>
#include <mutex>
#include <thread>

#include "base/text.hpp"
#include "platform/environment.hpp"
#include "queue/queue_lifecycle.hpp"
#include "state/state_parts.hpp"
#include "state/worker_runtime.hpp"
#include "types/json/json.hpp"
#include "types/json/ndjson.hpp"
#include "worker/worker_client.hpp"

namespace corvane::queue {
namespace {

// Percent-encodes everything but unreserved bytes, so a stored id cannot change the worker URL's path or query.
std::string encode_path_segment(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Bytes are taken as unsigned so that the shifts below index hex with 0 to 15 even for bytes
  // above 127. For example "a/b" becomes "a%2Fb": '/' is 0x2F, giving the digits 2 and F.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// Shared between the caller and the thread that reads the reply.
struct CallShared {
  std::shared_ptr<std::atomic<bool>> stop_flag;
  std::shared_ptr<WakeSignal> stop_signal;
  platform::HttpCancel cancel;
  std::mutex mutex;
  bool done = false;
  Result<std::optional<nlohmann::json>> answer = std::optional<nlohmann::json>{};
};

Result<std::optional<nlohmann::json>> read_reply(platform::HttpClient& client, const platform::HttpRequest& request,
                                                 CallShared& shared) {
  // Stays 0 until a first chunk arrives, which is how a call that never got an answer is told from
  // a stream broken midway.
  long status = 0;
  std::string error_body;
  json::LineSplitter splitter;
  FlowRunFold fold;
  auto streamed = client.stream(request, [&](long code, std::string_view chunk) {
    if (shared.stop_flag->load()) return false;
    status = code;
    if (code < 200 || code > 299) {
      error_body.append(chunk);
      return true;
    }
    splitter.feed(chunk, [&](std::string_view line) { fold_flow_run_line(fold, line); });
    return true;
  });
  // Comes before the other outcomes because a cancelled transfer can also look like a failed one,
  // and a stop must be reported as a stop.
  if (shared.stop_flag->load()) return fail(kStoppedByUser);
  if (!streamed) {
    if (status == 0) return fail("Failed to call runner: " + streamed.error());
    if (status >= 200 && status <= 299) return fail("Stream error: " + streamed.error());
    return fail("Runner error: " + error_body);
  }
  if (*streamed < 200 || *streamed > 299) return fail("Runner error: " + error_body);
  // A last line without a line feed still counts.
  if (auto last = splitter.finish()) fold_flow_run_line(fold, *last);
  // An error left by any event outranks an output, even one that arrived after it.
  if (fold.error) return fail(*fold.error);
  return fold.output;
}

}  // namespace

// Later events overwrite earlier ones: a second error text replaces the first, and a flow_output
// without an output key clears what an earlier one left. A flow_output does not clear an error.
void fold_flow_run_line(FlowRunFold& fold, std::string_view line) {
  const std::string text = utf8_lossy(line);
  std::string_view trimmed_line = trim_text(text);
  if (trimmed_line.empty()) return;
  auto parsed = json::parse(trimmed_line);
  if (!parsed || !parsed->is_object()) return;
  const nlohmann::json event = std::move(*parsed);
  auto type = event.find("type");
  if (type == event.end() || !type->is_string()) return;
  const std::string& kind = type->get_ref<const std::string&>();
  if (kind == "error") {
    auto error = event.find("error");
    if (error != event.end() && error->is_string()) fold.error = error->get<std::string>();
  } else if (kind == "flow_done") {
    auto success = event.find("success");
    auto error = event.find("error");
    // The error text counts only beside a success of false; with success true the fold stays as it
    // was.
    if (success != event.end() && success->is_boolean() && !success->get<bool>() && error != event.end() &&
        error->is_string()) {
      fold.error = error->get<std::string>();
    }
  } else if (kind == "flow_output") {
    auto output = event.find("output");
    if (output == event.end()) {
      fold.output.reset();
    } else {
      fold.output = *output;
    }
  }
}

nlohmann::json build_flow_run_body(const QueueTaskRunInputs& inputs, const std::optional<BrowserLaunchOptions>& launch,
                                   const std::string& task_id) {
  nlohmann::json body = nlohmann::json::object();
  if (launch) {
    body["browser_type"] = launch->browser_type;
    body["headless"] = launch->headless;
    if (launch->locale) body["locale"] = *launch->locale;
    body["profile_dir"] = launch->profile_dir;
    if (launch->remote_api_url) body["remote_api_url"] = *launch->remote_api_url;
    if (launch->remote_profile_id) body["remote_profile_id"] = *launch->remote_profile_id;
  }
  if (inputs.profile_id) body["profile_id"] = *inputs.profile_id;
  body["run_id"] = "queue_" + task_id;
  body["source"] = "rest";
  body["vars"] = inputs.inputs;
  return body;
}

Result<std::optional<nlohmann::json>> call_worker_run_flow(WorkerState& state, const QueueTaskRunInputs& inputs,
                                                           const std::optional<BrowserLaunchOptions>& launch,
                                                           const std::string& task_id,
                                                           std::shared_ptr<std::atomic<bool>> stop_flag,
                                                           std::shared_ptr<WakeSignal> stop_signal) {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = worker_base_url(runtime_part(state)) + "/runner/run-flow/" + encode_path_segment(inputs.workflow_id);
  // The replace handler swaps invalid UTF-8 in the inputs for U+FFFD, where dump's default handler
  // would throw.
  request.body =
      build_flow_run_body(inputs, launch, task_id).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  request.content_type = platform::kJsonContentType;
  request.headers.emplace_back("Expect", "");

  CallShared shared;
  shared.stop_flag = std::move(stop_flag);
  shared.stop_signal = std::move(stop_signal);
  request.cancel = &shared.cancel;

  // The ticket is taken before the flag is read, here and in the loop below. A stop or a finished
  // reply that comes after the read is then newer than the ticket, so the wait does not sleep
  // through it.
  WakeSignal::Ticket ticket = shared.stop_signal->announce();
  if (shared.stop_flag->load()) return fail(kStoppedByUser);

  // The reply is read on a thread of its own so that a stop answers at once. A stop cancels the transfer, which
  // closes the connection (the only way the worker learns of it), and the call answers once that thread is done:
  // no connection of this run outlives the call.
  platform::HttpClient client = build_worker_client(runtime_part(state));
  std::thread reader([&shared, &client, &request] {
    auto answer = read_reply(client, request, shared);
    {
      // The answer and done are set together under the lock and before the notify, so the woken
      // caller finds both.
      std::lock_guard<std::mutex> held(shared.mutex);
      shared.answer = std::move(answer);
      shared.done = true;
    }
    shared.stop_signal->notify_waiters();
  });

  bool stopped = false;
  for (;;) {
    // The stop flag is checked before done, so a stop wins even when a complete answer is already
    // in.
    if (shared.stop_flag->load()) {
      stopped = true;
      break;
    }
    {
      std::lock_guard<std::mutex> held(shared.mutex);
      if (shared.done) break;
    }
    shared.stop_signal->wait(ticket);
    ticket = shared.stop_signal->announce();
  }
  if (stopped) shared.cancel.cancel();
  reader.join();
  if (stopped) return fail(kStoppedByUser);
  return std::move(shared.answer);
}

}  // namespace corvane::queue
