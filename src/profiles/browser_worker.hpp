#pragma once
// What the browser operations need of the worker: the guard, the address and two kinds of call. The real one goes
// through the worker client with the token header; tests may script their own.

#include <functional>
#include <string>

#include "base/result.hpp"

namespace corvane {

struct WorkerState;

// A whole reply, whatever its status.
struct BrowserWorkerReply {
  long status = 0;
  std::string body;
  bool ok_status() const { return status >= 200 && status < 300; }
};

struct BrowserWorker {
  // Makes sure a healthy worker runs (may launch one); the guard's text when it cannot.
  std::function<Status()> ensure_healthy;
  // "http://host:port" at the moment of the call.
  std::function<std::string()> base_url;
  // POST with a JSON body, no time limit; the transport failure's text when no reply arrives.
  std::function<Result<BrowserWorkerReply>(const std::string& url, const std::string& json_body)> post_json;
  // GET, no time limit; the transport failure's text when no reply arrives.
  std::function<Result<BrowserWorkerReply>(const std::string& url)> get;
};

// Any thread. The worker of `state`: the real guard and one new worker client per call.
BrowserWorker state_browser_worker(WorkerState& state);

}  // namespace corvane
