/*
 * Builds JSON POSTs and sends requests to the management server, checking the address ahead of the
 * client, so a refused URL returns that rule's text and never reaches client.send.
 */
#include "auth/server_http.hpp"

#include "auth/server_address.hpp"

namespace corvane {

Result<platform::HttpResponse> send_server_request(platform::HttpClient& client, const platform::HttpRequest& request) {
  if (auto allowed = check_server_address(request.url); !allowed) return fail(allowed.error());
  return client.send(request);
}

platform::HttpRequest server_json_post(std::string url, std::string body) {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.body = std::move(body);
  request.content_type = platform::kJsonContentType;
  return request;
}

}  // namespace corvane
