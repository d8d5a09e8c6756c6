// The HTTP/1.1 server on Boost.Beast: an accept loop handing each connection to an I/O thread in turn, and the
// connections' reads, writes and handler calls (serving_threads.cpp, http_session.cpp).

#include "rest_api/http_server.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <exception>
#include <mutex>
#include <optional>

#include "rest_api/http_session.hpp"

namespace corvane {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr int kListenBacklog = 256;
// Waits before accepting again when accepting failed (out of descriptors).
constexpr auto kAcceptPause = std::chrono::milliseconds(50);

// Keeps the descriptor from being inherited by programs the process executes. The existing flags
// are read first so that they are preserved.
void close_on_exec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// Answers 0 when the limit is unlimited or cannot be read; serve() derives the total connection
// bound from it.
std::size_t descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace

struct HttpServer::Impl {
  explicit Impl(ServerLimits server_limits) : limits(server_limits), io(limits.io_threads) {}

  // Must stay declared before `io`, which is constructed from it.
  ServerLimits limits;
  IoThreads io;
  tcp::acceptor acceptor{io.first()};
  net::steady_timer accept_pause{io.first()};
  std::optional<ServerCore> core;
  // Guards `stop_requested` and the creation of `core`, which stop() and serve() may reach from
  // different threads.
  std::mutex mutex;
  bool stop_requested = false;

  void accept() {
    // The new socket is tied to the executor from io.next(), while this callback runs on the
    // acceptor's own. One accept is pending at a time, each started by the one before.
    acceptor.async_accept(io.next(), [this](boost::system::error_code ec, tcp::socket socket) {
      // The is_open() test catches an accept that had already succeeded when stop_now() closed the
      // listener.
      if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
      if (ec) {
        accept_pause.expires_after(kAcceptPause);
        accept_pause.async_wait([this](boost::system::error_code waited) {
          if (!waited) accept();
        });
        // The timer restarts the loop; falling through would start a second one.
        return;
      }
      admit(std::move(socket));
      accept();
    });
  }

  void admit(tcp::socket socket) {
    close_on_exec(socket.native_handle());
    boost::system::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    socket.non_blocking(true, ec);  // answers are first written at once, as far as the system takes them
    const auto remote = socket.remote_endpoint(ec);
    // Fails when the client has already left; returning destroys the socket, which closes it.
    // Errors from the two options above are overwritten and do not end the connection.
    if (ec) return;
    auto session = std::make_shared<HttpSession>(std::move(socket), *core);
    // A session that is turned away is never started, and its socket closes with the last
    // reference.
    if (!core->bounds.admit(session.get(), session, remote.address().to_string(), &session->activity())) return;
    session->start();
  }

  // The I/O threads. Ends the listener and the connections waiting for a request.
  void stop_now() {
    boost::system::error_code ec;
    acceptor.close(ec);
    accept_pause.cancel();
    if (core) core->bounds.stop();
    io.release();
  }
};

HttpServer::HttpServer(ServerLimits limits) : impl_(std::make_unique<Impl>(limits)) {}

HttpServer::~HttpServer() = default;

Status HttpServer::bind(const std::string& ip, std::uint16_t port) {
  boost::system::error_code ec;
  const auto address = net::ip::make_address(ip, ec);
  if (ec) return fail("invalid address");
  const tcp::endpoint endpoint(address, port);
  auto& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) close_on_exec(acceptor.native_handle());
  // Has to be set before bind() to take effect. Each step runs only while `ec` is clear, so the
  // first failure is the one reported.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(kListenBacklog, ec);
  if (ec) {
    // A separate variable keeps close() from overwriting the error to be returned.
    boost::system::error_code closed;
    acceptor.close(closed);
    return fail(ec.message());
  }
  return {};
}

Status HttpServer::serve(HttpService service) {
  Impl& impl = *impl_;
  {
    // Under the lock, either an earlier stop() is seen here, or a later one finds `core` set and
    // posts the shutdown.
    std::lock_guard<std::mutex> held(impl.mutex);
    impl.core.emplace(std::move(service), impl.limits, total_connection_bound(descriptor_limit()));
    if (impl.stop_requested) {
      impl.stop_now();
      return {};
    }
  }
  // Queued before run() so that the I/O threads have the listener to work on.
  impl.accept();
  try {
    impl.io.run();
  } catch (const std::exception& error) {
    return fail(error.what());
  }
  return {};
}

void HttpServer::stop() {
  Impl& impl = *impl_;
  std::lock_guard<std::mutex> held(impl.mutex);
  if (impl.stop_requested) return;
  impl.stop_requested = true;
  // Posted because the acceptor and timer belong to that I/O thread and must not be used from two
  // threads at once. Before serve() there is no core, and the flag alone carries the request.
  if (impl.core) net::post(impl.io.first(), [&impl] { impl.stop_now(); });
}

std::string socket_address_text(const std::string& ip, std::uint16_t port) {
  // A colon occurs only in IPv6 literals, which need brackets to set the port apart.
  if (ip.find(':') != std::string::npos) return fmt::format("[{}]:{}", ip, port);
  return fmt::format("{}:{}", ip, port);
}

}  // namespace corvane
