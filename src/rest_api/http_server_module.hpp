#pragma once
// The calls of the server on cpp-httplib (library_server.cpp), kept apart so only that file includes the library.

#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "rest_api/http_server.hpp"

namespace corvane {

// Raised with any change to the table or to the types it passes.
inline constexpr std::uint32_t kHttpServerModuleVersion = 1;

struct HttpServerModule {
  std::uint32_t version;
  void* (*create)();
  void (*destroy)(void* server);
  Status (*bind)(void* server, const std::string& ip, std::uint16_t port);
  Status (*serve)(void* server, HttpService service);
  void (*stop)(void* server);
};

}  // namespace corvane

// Answers the server's table (library_server.cpp).
extern "C" const corvane::HttpServerModule* corvane_http_server_module();
