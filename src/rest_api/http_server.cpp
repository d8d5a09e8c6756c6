#include "rest_api/http_server.hpp"

#include <fmt/format.h>

#include "platform/loaded_library.hpp"
#include "platform/program_files.hpp"
#include "rest_api/http_server_module.hpp"

namespace corvane {
namespace {

// Loads the server module on the first call (any thread; the others wait for it) and answers the same table, or
// the same failure, from then on. Beside the program, then under the prefix; a program of this build's tree (a test
// or a benchmark) also looks for this build's copy.
Result<const HttpServerModule*> server_module() {
  static const Result<const HttpServerModule*> loaded = []() -> Result<const HttpServerModule*> {
#if defined(CORVANE_BUILD_TREE) && defined(CORVANE_BUILT_HTTP_SERVER)
    const auto candidates = platform::shipped_file_candidates(kHttpServerModuleFile, CORVANE_BUILD_TREE,
                                                              CORVANE_BUILT_HTTP_SERVER);
#else
    const auto candidates = platform::shipped_file_candidates(kHttpServerModuleFile);
#endif
    std::string why = std::string(kHttpServerModuleFile) + " was not found beside the program";
    for (const auto& candidate : candidates) {
      std::error_code error;
      if (!std::filesystem::is_regular_file(candidate, error)) continue;
      auto library = platform::LoadedLibrary::open(candidate.string());
      if (!library) {
        why = library.error();
        continue;
      }
      const HttpServerModule* (*entry)() = nullptr;
      library->bind(kHttpServerModuleEntry, entry);
      if (auto bound = library->complete(); !bound) return fail(bound.error());
      const HttpServerModule* module = entry();
      if (!module || module->version != kHttpServerModuleVersion) {
        return fail(candidate.string() + " belongs to another build of the program");
      }
      return module;
    }
    return fail(why);
  }();
  return loaded;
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
