#include "rest_api/http_server.hpp"

#include <fmt/format.h>

#include "rest_api/http_server_module.hpp"

namespace corvane {
namespace {

Result<const HttpServerModule*> server_module() {
  const HttpServerModule* module = corvane_http_server_module();
  if (!module || module->version != kHttpServerModuleVersion) return fail("the HTTP server does not match this build");
  return module;
}

}  // namespace

struct HttpServer::Impl {
  Result<const HttpServerModule*> module = server_module();
  void* server = module ? (*module)->create() : nullptr;
};

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {}

HttpServer::~HttpServer() {
  if (impl_->server) (*impl_->module)->destroy(impl_->server);
}

Status HttpServer::bind(const std::string& ip, std::uint16_t port) {
  if (!impl_->module) return fail(impl_->module.error());
  return (*impl_->module)->bind(impl_->server, ip, port);
}

Status HttpServer::serve(HttpService service) {
  if (!impl_->module) return fail(impl_->module.error());
  return (*impl_->module)->serve(impl_->server, std::move(service));
}

void HttpServer::stop() {
  if (impl_->server) (*impl_->module)->stop(impl_->server);
}

std::string socket_address_text(const std::string& ip, std::uint16_t port) {
  if (ip.find(':') != std::string::npos) return fmt::format("[{}]:{}", ip, port);
  return fmt::format("{}:{}", ip, port);
}

}  // namespace corvane
