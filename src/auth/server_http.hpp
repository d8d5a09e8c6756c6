#pragma once
// Sending one request to the management server.

#include "base/result.hpp"
#include "platform/http_client.hpp"

namespace corvane {

// Any thread; blocks for the request. The reply whatever its status, or the transport failure's text; plain http
// to a host that is not loopback fails with "Insecure server address" before anything is sent.
Result<platform::HttpResponse> send_server_request(platform::HttpClient& client, const platform::HttpRequest& request);

// A POST of a compact JSON body.
platform::HttpRequest server_json_post(std::string url, std::string body);

}  // namespace corvane
