#pragma once
// The calls the server module (library_server.cpp, a module of its own) hands to the program that loads it.

#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "rest_api/http_server.hpp"

namespace corvane {

inline constexpr char kHttpServerModuleFile[] = "libcorvane-http-server.so";
// The module's one exported function: answers its table.
inline constexpr char kHttpServerModuleEntry[] = "corvane_http_server_module";
// Raised with any change to the table or to the types it passes: a module of another build is refused.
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
