#pragma once
// One connection of the HTTP server: its socket, its buffer and the exchange in progress, all on the connection's
// I/O thread. The socket is read all along: for the request, then, while the handler runs and its answer is
// written, for what the client sends ahead (kept within a bound for the next request) and for its leaving. The
// handlers that may wait run on the handler pool and post their answer back; answers are written by Beast's
// serializer as far as the socket takes them, the rest once it has room.

#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "rest_api/connection_bounds.hpp"
#include "rest_api/http_server.hpp"
#include "rest_api/serving_threads.hpp"

namespace corvane {

// What every connection of one server shares.
struct ServerCore {
  HttpService service;
  ServerLimits limits;
  HandlerPool pool;
  HandlerPool compute;
  ConnectionBounds bounds;

  ServerCore(HttpService handlers, ServerLimits server_limits, std::size_t total_bound);
};

// A streamed answer's pieces on their way from the handler's thread to the connection's.
struct StreamChannel {
  std::mutex mutex;
  std::condition_variable room;
  std::string pending;
  // A piece of a window or more, written from the handler's own bytes while it waits: never copied.
  std::string_view large;
  bool large_taken = false;
  bool posted = false;  // a flush is on its way to the connection
  bool ended = false;   // the handler wrote its last piece
  bool broken = false;  // the connection is gone: writes fail
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(boost::asio::ip::tcp::socket socket, ServerCore& core);
  ~HttpSession();

  // Any thread, once. Begins waiting for the first request on the connection's thread.
  void start();
  // Any thread. Closes the connection.
  void close_from_outside();
  ConnectionActivity& activity() { return activity_; }

 private:
  using Clock = std::chrono::steady_clock;
  using HeadParser = boost::beast::http::request_parser<boost::beast::http::empty_body>;
  using BodyParser = boost::beast::http::request_parser<boost::beast::http::string_body>;
  using Answer = boost::beast::http::response<boost::beast::http::buffer_body>;
  using AnswerWriter = boost::beast::http::response_serializer<boost::beast::http::buffer_body>;
  using StreamHead = boost::beast::http::response<boost::beast::http::empty_body>;
  using StreamHeadWriter = boost::beast::http::response_serializer<boost::beast::http::empty_body>;
  enum class Phase { idle, head, body, handling, answering, lingering, closed };

  // The connection's thread.
  void wait_request();
  void read_more();
  void on_read(const boost::beast::error_code& ec, std::size_t n);
  void parse_head();
  void on_head(const boost::beast::error_code& ec);
  void read_body(std::size_t limit);
  void parse_body();
  void body_done(const boost::beast::error_code& ec);
  void refuse(int status);
  void arm_read_deadline(Clock::time_point at);
  void dispatch(std::function<void()> here, std::function<void()> pooled, HandlerLane lane);
  HandlerLane lane_of_request() const;
  void answer_busy();
  void respond(HttpResponse response);
  void pump();
  bool refill();
  void start_stream(StreamHead head, bool keep);
  void flush_stream();
  void write_chunk(bool last, std::string_view bytes = {});
  void after_answer(bool keep);
  void linger();
  void close(bool reset = false);

  // Any thread.
  void handle_head();
  void handle_body(BodyRead read);
  void deliver(HttpResponse response);
  StreamHead answer_head(const HttpResponse& response, bool& keep) const;
  static bool stream_write(HttpSession& session, StreamChannel& channel, const std::atomic<bool>& gone,
                           std::string_view piece);

  ServerCore& core_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer read_timer_;
  boost::asio::steady_timer write_timer_;
  boost::asio::steady_timer queue_timer_;
  static constexpr std::size_t kReadChunk = 16 * 1024;
  std::unique_ptr<std::array<char, kReadChunk>> read_chunk_;
  boost::beast::flat_buffer buffer_;
  std::optional<HeadParser> head_parser_;
  std::optional<BodyParser> body_parser_;
  ConnectionActivity activity_;
  Phase phase_ = Phase::idle;
  bool reading_ = false;
  bool peer_closed_ = false;
  unsigned read_generation_ = 0;
  Clock::time_point request_start_;
  std::size_t drained_ = 0;

  // The exchange in progress.
  HttpRequest request_;
  std::shared_ptr<std::atomic<bool>> gone_;
  int requests_ = 0;
  bool head_only_ = false;
  bool wants_keep_alive_ = false;
  bool body_unread_ = false;
  bool expects_continue_ = false;
  unsigned version_ = 11;

  // The answer being written.
  std::optional<Answer> answer_;
  std::optional<AnswerWriter> writer_;
  std::string answer_body_;
  std::shared_ptr<FileBody> file_;
  std::uint64_t file_at_ = 0;
  std::string file_chunk_;
  Clock::time_point answer_deadline_;
  bool keep_ = false;
  std::optional<StreamHead> stream_head_;
  std::optional<StreamHeadWriter> stream_head_writer_;
  std::shared_ptr<StreamChannel> channel_;
  std::string batch_;
  bool chunk_writing_ = false;
  bool last_chunk_sent_ = false;
};

}  // namespace corvane
