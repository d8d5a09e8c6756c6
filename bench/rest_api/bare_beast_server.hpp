/*
 * The constructor opens a loopback acceptor on the first context, queues one accept and then
 * starts one thread per context. Each accepted socket belongs to the next context in turn and goes
 * to a Session, which alternates between reading a request and writing the fixed body until an
 * error, a timeout or the request cap ends it. Sessions stay alive through the handlers they queue
 * and refer to the server's body string, so the server has to outlive them.
 */
#pragma once
// A bare Boost.Beast server answering GET /api/v1/health with the app's bytes, set as the app's server is: as many
// I/O threads, each running a context of its own that connections are handed to in turn, 100 requests per
// connection, no delayed small answers, a listen backlog of 256. The floor the app's server is measured against.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "rest_api/http_server.hpp"

namespace corvane::bench {

class BareBeastServer {
 public:
  // At least one thread is required: the acceptor lives on the first context, and accept() takes a
  // remainder by their count.
  explicit BareBeastServer(std::string body, std::size_t threads = kIoThreads) : body_(std::move(body)) {
    namespace net = boost::asio;
    for (std::size_t i = 0; i < threads; ++i) {
      contexts_.push_back(std::make_unique<net::io_context>(1));
      // Without a guard, run() would return at once on a context that has no connection yet.
      guards_.emplace_back(net::make_work_guard(*contexts_.back()));
    }
    acceptor_.emplace(*contexts_.front());
    // Port 0 lets the system pick a free port, which is read back after the bind.
    const net::ip::tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
    acceptor_->open(endpoint.protocol());
    acceptor_->set_option(net::ip::tcp::acceptor::reuse_address(true));
    acceptor_->bind(endpoint);
    acceptor_->listen(256);
    port_ = acceptor_->local_endpoint().port();
    accept();
    for (auto& context : contexts_) threads_.emplace_back([&context] { context->run(); });
  }
  ~BareBeastServer() {
    // The guards keep run() from returning by itself, so a join before the stop would block.
    for (auto& context : contexts_) context->stop();
    for (auto& thread : threads_) thread.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  class Session : public std::enable_shared_from_this<Session> {
   public:
    Session(boost::asio::ip::tcp::socket socket, const std::string& body) : stream_(std::move(socket)), body_(body) {}
    void read() {
      request_ = {};
      stream_.expires_after(std::chrono::seconds(10));
      // The captured self keeps the buffers alive until completion. Bytes received past this
      // request stay in buffer_ for the next read.
      boost::beast::http::async_read(stream_, buffer_, request_,
                                     [self = shared_from_this()](boost::beast::error_code ec, std::size_t) {
                                       if (ec) return self->close();
                                       self->answer();
                                     });
    }

   private:
    void answer() {
      namespace http = boost::beast::http;
      ++requests_;
      // The count already includes this request: the 99th answer keeps the connection, the 100th
      // (100 < 100 is false) ends it.
      const bool keep = request_.keep_alive() && requests_ < 100;
      response_ = {};
      response_.version(11);
      response_.result(http::status::ok);
      response_.set(http::field::content_type, "application/json");
      response_.body() = body_;
      response_.keep_alive(keep);
      // Derives Content-Length from the body, so it must follow the body's assignment.
      response_.prepare_payload();
      stream_.expires_after(std::chrono::seconds(10));
      http::async_write(stream_, response_,
                        [self = shared_from_this(), keep](boost::beast::error_code ec, std::size_t) {
                          if (ec || !keep) return self->close();
                          self->read();
                        });
    }
    void close() {
      boost::beast::error_code ec;
      (void)stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
    }

    boost::beast::tcp_stream stream_;
    boost::beast::flat_buffer buffer_;
    boost::beast::http::request<boost::beast::http::string_body> request_;
    boost::beast::http::response<boost::beast::http::string_body> response_;
    const std::string& body_;
    int requests_ = 0;
  };

  void accept() {
    // With 4 contexts the turns run 1, 2, 3, 0. No lock is needed: the first call precedes the
    // threads, later ones run on the acceptor's single-threaded context.
    turn_ = (turn_ + 1) % contexts_.size();
    acceptor_->async_accept(*contexts_[turn_],
                            [this](boost::beast::error_code ec, boost::asio::ip::tcp::socket socket) {
                              if (ec) return;
                              (void)socket.set_option(boost::asio::ip::tcp::no_delay(true), ec);
                              std::make_shared<Session>(std::move(socket), body_)->read();
                              accept();
                            });
  }

  // Declared before contexts_ and so destroyed after it, since handlers still queued there hold
  // sessions that refer to this string.
  const std::string body_;
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guards_;
  std::size_t turn_ = 0;
  std::optional<boost::asio::ip::tcp::acceptor> acceptor_;
  std::uint16_t port_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace corvane::bench
