#pragma once
// What the flow operations need of the worker: the guard, the address and three kinds of call. The real
// implementation goes through the worker client with the token header; tests may supply their own.

#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace corvane::flows {

// A whole reply: status and body, whatever the status.
struct WorkerReply {
  long status = 0;
  std::string body;
};

// Receives a streamed reply: the status once, then the body chunk by chunk as it arrives.
struct StreamSink {
  std::function<void(long status)> on_status;
  std::function<void(std::string_view chunk)> on_chunk;
};

struct FlowWorker {
  // Makes sure a healthy worker runs (may launch one); answers the guard's text when it cannot.
  std::function<Status()> ensure_healthy;
  // "http://host:port" as the state holds it at the moment of the call.
  std::function<std::string()> base_url;
  // POST with a JSON body; no time limit. Fails with the client's description when no reply arrives.
  std::function<Result<WorkerReply>(const std::string& url, const std::string& json_body)> post_json;
  // GET without a body; no time limit. Fails with the client's description when no reply arrives.
  std::function<Result<WorkerReply>(const std::string& url)> get;
  // POST with a JSON body and a streamed reply; no time limit. Fails with the client's description when the
  // request cannot be sent (before on_status) or the body cannot be read to its end (after on_status).
  std::function<Status(const std::string& url, const std::string& json_body, StreamSink& sink)> post_stream;
};

}  // namespace corvane::flows
