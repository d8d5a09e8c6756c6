/*
 * Binds the worker operations to one WorkerState as four callables. Nothing is contacted while
 * binding; the address and the client are worked out anew at each call.
 */
#include "profiles/browser_worker.hpp"

#include "state/state_parts.hpp"
#include "state/worker_runtime.hpp"
#include "worker/worker_client.hpp"
#include "worker/worker_guard.hpp"

namespace corvane {
namespace {

// Only a transport failure becomes an error; a 500 reply passes through as a success with its
// status, so callers test ok_status themselves.
Result<BrowserWorkerReply> reply_of(Result<platform::HttpResponse> response) {
  if (!response) return fail(response.error());
  return BrowserWorkerReply{.status = response->status, .body = std::move(response->body)};
}

}  // namespace

BrowserWorker state_browser_worker(WorkerState& state) {
  // The callables copy this pointer, so `state` must outlive the returned BrowserWorker and its
  // copies.
  WorkerState* held = &state;
  return BrowserWorker{
      .ensure_healthy = [held] { return ensure_worker_healthy(*held); },
      .base_url = [held] { return worker_base_url(runtime_part(*held)); },
      // Opening a browser starts one; the other posts (closing, checks) take no longer.
      .post_json =
          [held](const std::string& url, const std::string& body) {
            auto client = build_worker_client(runtime_part(*held), worker_call_limit(kWorkerBrowserTimeout));
            return reply_of(client.post_json(url, body));
          },
      // The open-browser list, polled by the window.
      .get =
          [held](const std::string& url) {
            auto client = build_worker_client(runtime_part(*held), worker_call_limit(kWorkerQueryTimeout));
            return reply_of(client.get(url));
          },
  };
}

}  // namespace corvane
