#pragma once
// One connection of the HTTP server: its stream, its buffer and the exchange in progress. Reads and writes run on
// the connection's strand with a deadline set before each; the application's handlers are called there too, through
// the serving threads' bound, and a streamed answer writes each piece from its handler's thread.

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "rest_api/connection_bounds.hpp"
#include "rest_api/http_server.hpp"
#include "rest_api/serving_threads.hpp"

namespace corvane {

// What every connection of one server shares.
struct ServerCore {
  boost::asio::io_context& io;
  HttpService service;
  ServingThreads threads;
  ConnectionBounds bounds;

  ServerCore(HttpService handlers, std::size_t total_bound, boost::asio::io_context& context);
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(boost::asio::ip::tcp::socket socket, ServerCore& core);
  ~HttpSession();

  // The strand. Begins waiting for the first request.
  void start();
  // Any thread. Closes the connection (it waits for a request: nothing is in progress).
  void close_from_outside();

 private:
  using Clock = std::chrono::steady_clock;
  using HeadParser = boost::beast::http::request_parser<boost::beast::http::empty_body>;
  using BodyParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

  // The strand.
  void wait_request();
  void read_head();
  void on_head_read(boost::beast::error_code ec);
  void read_body(std::size_t limit);
  void on_body_read(boost::beast::error_code ec);
  void refuse(int status);  // answers a malformed request and closes
  void write_answer(std::string head, std::string body, std::shared_ptr<FileBody> file, bool keep);
  void send_file_part(std::shared_ptr<FileBody> file, std::uint64_t offset, bool keep);
  void after_answer(bool keep);
  void send_out(std::function<void(bool)> done);
  void send_more();
  bool send_now(boost::beast::error_code& ec);
  void send_later();
  std::array<boost::asio::const_buffer, 2> left_to_send() const;
  static bool must_wait(const boost::beast::error_code& ec);
  void linger();
  void drain();
  void close();

  // The strand, inside the serving threads' bound.
  void call_on_head();
  void call_with_body(BodyRead read);
  void respond(HttpResponse response);
  void stream_answer(std::string head, const std::function<void(const StreamWrite&)>& stream, bool keep);
  bool write_now(std::string_view bytes);

  ServerCore& core_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::optional<HeadParser> head_parser_;
  std::optional<BodyParser> body_parser_;
  Clock::time_point request_start_;
  Clock::time_point linger_end_;
  std::size_t drained_ = 0;
  std::unique_ptr<std::array<char, 16384>> drain_buffer_;

  // The exchange in progress.
  HttpRequest request_;
  int requests_ = 0;
  bool head_only_ = false;
  bool wants_keep_alive_ = false;
  bool body_unread_ = false;
  bool expects_continue_ = false;
  unsigned version_ = 11;

  // The bytes being written: two pieces, sent as far as `out_at_`.
  std::array<std::string, 2> out_;
  std::size_t out_at_ = 0;
  std::function<void(bool)> sent_;
};

}  // namespace corvane
