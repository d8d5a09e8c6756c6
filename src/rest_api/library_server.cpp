// The one HTTP/1.1 server over cpp-httplib, handed to http_server.cpp as a table of calls (http_server_module.hpp).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>

#include <httplib.h>

#include "rest_api/http_server_module.hpp"

namespace corvane {
namespace {

constexpr auto kIdleCheck = std::chrono::milliseconds(50);
constexpr std::size_t kFileChunk = 64 * 1024;
// The library listens with a backlog of 5: a burst of new connections (it closes a keep-alive connection after 5
// requests) overflows it, and each dropped handshake waits a second for the retransmit.
constexpr int kListenBacklog = 256;

void set_reuse_address(socket_t sock) {
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// The system's text for why `ip`:`port` cannot be bound, found by trying it with a socket of our own.
std::string bind_error_text(const std::string& ip, std::uint16_t port) {
  sockaddr_storage address{};
  socklen_t length = 0;
  int family = AF_INET;
  if (ip.find(':') != std::string::npos) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    if (inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) != 1) return "invalid address";
    family = AF_INET6;
    length = sizeof(sockaddr_in6);
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    if (inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) != 1) return "invalid address";
    length = sizeof(sockaddr_in);
  }
  int sock = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return std::strerror(errno);
  set_reuse_address(sock);
  std::string text = "the listener could not be opened";
  if (::bind(sock, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(sock, 1) != 0) {
    text = std::strerror(errno);
  }
  close(sock);
  return text;
}

bool has_unread_body(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding")) return true;
  return req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0";
}

HttpRequest to_request(const httplib::Request& req) {
  HttpRequest request;
  request.method = req.method;
  request.target = req.target;
  auto question = req.target.find('?');
  request.path = req.target.substr(0, question);
  if (question != std::string::npos) request.query = req.target.substr(question + 1);
  for (const auto& [name, value] : req.headers) request.headers.emplace(name, value);
  return request;
}

void write_response(HttpResponse response, httplib::Response& res, bool close_connection) {
  res.status = response.status;
  for (auto& [name, value] : response.headers) res.set_header(name, value);
  if (close_connection) res.set_header("Connection", "close");
  if (response.file) {
    auto file = std::move(response.file);
    const auto type = response.content_type.empty() ? std::string("application/octet-stream") : response.content_type;
    res.set_content_provider(static_cast<std::size_t>(file->size), type,
                             [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               char buffer[kFileChunk];
                               ssize_t n = ::pread(file->fd, buffer, std::min(length, sizeof buffer),
                                                   static_cast<off_t>(offset));
                               if (n <= 0) return false;
                               return sink.write(buffer, static_cast<std::size_t>(n));
                             });
    return;
  }
  if (response.stream) {
    auto stream = std::move(response.stream);
    res.set_chunked_content_provider(response.content_type, [stream](std::size_t, httplib::DataSink& sink) {
      stream([&sink](std::string_view piece) { return sink.write(piece.data(), piece.size()); });
      sink.done();
      return true;
    });
    return;
  }
  if (!response.content_type.empty()) res.set_header("Content-Type", response.content_type);
  res.body = std::move(response.body);
}

// The request whose body the content handler reads next on this thread.
thread_local std::optional<std::pair<HttpRequest, std::size_t>> pending_body;

class LibraryServer {
 public:
  LibraryServer();
  Status bind(const std::string& ip, std::uint16_t port);
  Status serve(HttpService service);
  void stop();

 private:
  httplib::Server server_;
  socket_t last_socket_ = INVALID_SOCKET;  // the socket the library made last, the listener once bound
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> stop_sent_{false};

  // Only a running accept loop can be stopped; before that the stop stays requested for on_idle.
  void stop_now() {
    if (server_.is_running() && !stop_sent_.exchange(true)) server_.stop();
  }

  // Stops the listener from the accept loop when a stop came before the loop ran.
  class Pool : public httplib::ThreadPool {
   public:
    explicit Pool(LibraryServer& owner) : httplib::ThreadPool(kServerThreads), owner_(owner) {}
    void on_idle() override {
      if (owner_.stop_requested_.load()) owner_.stop_now();
    }

   private:
    LibraryServer& owner_;
  };
};

LibraryServer::LibraryServer() {
  server_.new_task_queue = [this] { return new Pool(*this); };
  server_.set_socket_options([this](socket_t sock) {
    set_reuse_address(sock);
    last_socket_ = sock;
  });
  server_.set_payload_max_length(std::numeric_limits<std::size_t>::max());
  server_.set_idle_interval(kIdleCheck);
  // Small answers go out at once instead of waiting for the client's delayed ACK.
  server_.set_tcp_nodelay(true);
}

Status LibraryServer::bind(const std::string& ip, std::uint16_t port) {
  if (!server_.bind_to_port(ip, port)) return fail(bind_error_text(ip, port));
  // Listening again on a listening socket only changes its backlog.
  if (last_socket_ != INVALID_SOCKET) ::listen(last_socket_, kListenBacklog);
  return {};
}

Status LibraryServer::serve(HttpService service) {
  auto head = service.on_head;
  auto body = service.with_body;

  server_.set_pre_routing_handler([head](const httplib::Request& req, httplib::Response& res) {
    pending_body.reset();
    // Byte ranges are not served: every answer is whole.
    const_cast<httplib::Request&>(req).ranges.clear();
    // Answers go out uncompressed: on loopback compressing costs far more than it saves (the library would take
    // seconds to brotli-compress a large queue answer).
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    HttpRequest request = to_request(req);
    try {
      auto outcome = head(request);
      if (auto* answer = std::get_if<HttpResponse>(&outcome)) {
        write_response(std::move(*answer), res, has_unread_body(req));
        return httplib::Server::HandlerResponse::Handled;
      }
      // The raw bytes of a form are read like any body: the server's own form reader is kept out of the way.
      auto& raw = const_cast<httplib::Request&>(req);
      if (raw.is_multipart_form_data()) raw.headers.erase("Content-Type");
      // The server reads no body for a GET; a GET route that takes one reads it through the body reader.
      if (raw.method == "GET" && has_unread_body(raw)) raw.method = "POST";
      pending_body.emplace(std::move(request), std::get<std::size_t>(outcome));
      return httplib::Server::HandlerResponse::Unhandled;
    } catch (const std::exception&) {
      res.status = 500;
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
  });

  auto with_body = [body](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
    if (!pending_body) {
      res.status = 500;
      return;
    }
    auto [request, limit] = std::move(*pending_body);
    pending_body.reset();
    BodyRead read = BodyRead::complete;
    bool over_length = req.has_header("Content-Length") &&
                       req.get_header_value<std::uint64_t>("Content-Length") > static_cast<std::uint64_t>(limit);
    if (over_length) {
      read = BodyRead::too_large;
    } else if (reader && has_unread_body(req)) {
      bool too_large = false;
      bool ok = (*reader)([&](const char* data, std::size_t length) {
        if (request.body.size() + length > limit) {
          too_large = true;
          return false;
        }
        request.body.append(data, length);
        return true;
      });
      if (too_large) {
        read = BodyRead::too_large;
      } else if (!ok) {
        read = BodyRead::failed;
      }
    }
    try {
      write_response(body(request, read), res, read != BodyRead::complete);
    } catch (const std::exception&) {
      res.status = 500;
    }
  };

  const std::string any_path = R"([\s\S]*)";
  server_.Get(any_path,
              [with_body](const httplib::Request& req, httplib::Response& res) { with_body(req, res, nullptr); });
  auto with_reader = [with_body](const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& reader) { with_body(req, res, &reader); };
  server_.Post(any_path, with_reader);
  server_.Put(any_path, with_reader);
  server_.Patch(any_path, with_reader);
  server_.Delete(any_path, with_reader);

  bool clean = server_.listen_after_bind();
  if (!clean) return fail(std::strerror(errno));
  return {};
}

void LibraryServer::stop() {
  stop_requested_.store(true);
  if (server_.is_running()) stop_now();
}

const HttpServerModule kModule{
    kHttpServerModuleVersion,
    [] { return static_cast<void*>(new LibraryServer()); },
    [](void* server) { delete static_cast<LibraryServer*>(server); },
    [](void* server, const std::string& ip, std::uint16_t port) {
      return static_cast<LibraryServer*>(server)->bind(ip, port);
    },
    [](void* server, HttpService service) { return static_cast<LibraryServer*>(server)->serve(std::move(service)); },
    [](void* server) { static_cast<LibraryServer*>(server)->stop(); },
};

}  // namespace
}  // namespace corvane

extern "C" const corvane::HttpServerModule* corvane_http_server_module() {
  return &corvane::kModule;
}
