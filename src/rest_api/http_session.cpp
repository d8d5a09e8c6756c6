#include "rest_api/http_session.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>
#include <cctype>
#include <cerrno>
#include <exception>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// A connection that has sent nothing of its next request is closed after this long.
constexpr auto kIdleLimit = std::chrono::seconds(5);
// A request's head must have arrived this long after the connection began to wait for it, and its body this long
// after the head.
constexpr auto kRequestDeadline = std::chrono::seconds(10);
// An answer whose writing makes no progress for this long closes its connection.
constexpr auto kWriteStall = std::chrono::seconds(10);
// Requests on one connection before it is closed.
constexpr int kRequestsPerConnection = 100;
constexpr std::uint32_t kHeadLimit = 64 * 1024;
constexpr std::size_t kFileChunk = 64 * 1024;
// After an answer that leaves a body unread the server stops sending and reads what the client still sends, at
// most this long and this much, so the client reads the answer before the connection closes.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 4 * 1024 * 1024;

std::string text_of(beast::string_view view) { return std::string(view.data(), view.size()); }

std::string lower_trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool known_method(std::string_view method) {
  for (std::string_view known : {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"}) {
    if (method == known) return true;
  }
  return false;
}

// Whether the head frames its body as HTTP/1.1 asks: one Content-Length of digits (repeats must agree), or
// Transfer-Encoding naming chunked alone, never both.
bool framing_is_sound(const http::request_header<>& head) {
  std::optional<std::string> length;
  for (auto field = head.find(http::field::content_length);
       field != head.end() && field->name() == http::field::content_length; ++field) {
    const std::string value = lower_trimmed(std::string_view(field->value().data(), field->value().size()));
    if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    if (length && *length != value) return false;
    length = value;
  }
  std::vector<std::string> codings;
  for (auto field = head.find(http::field::transfer_encoding);
       field != head.end() && field->name() == http::field::transfer_encoding; ++field) {
    std::string_view value(field->value().data(), field->value().size());
    while (true) {
      const auto comma = value.find(',');
      codings.push_back(lower_trimmed(value.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  if (codings.empty()) return true;
  return !length && codings.size() == 1 && codings.front() == "chunked";
}

// The head of an answer as bytes.
std::string head_bytes(http::response<http::empty_body>& head) {
  http::response_serializer<http::empty_body> serializer{head};
  serializer.split(true);
  std::string out;
  beast::error_code ec;
  while (!ec && !serializer.is_header_done()) {
    serializer.next(ec, [&](beast::error_code&, const auto& buffers) {
      const std::string piece = beast::buffers_to_string(buffers);
      out += piece;
      serializer.consume(piece.size());
    });
  }
  return out;
}

bool has_no_body(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

}  // namespace

ServerCore::ServerCore(HttpService handlers, std::size_t total_bound, boost::asio::io_context& context)
    : io(context),
      service(std::move(handlers)),
      threads(kServerThreads, context),
      bounds(total_bound, [](const std::shared_ptr<void>& session) {
        static_cast<HttpSession*>(session.get())->close_from_outside();
      }) {}

HttpSession::HttpSession(net::ip::tcp::socket socket, ServerCore& core) : core_(core), stream_(std::move(socket)) {}

HttpSession::~HttpSession() { core_.bounds.leave(this); }

void HttpSession::start() { wait_request(); }

void HttpSession::close_from_outside() {
  net::post(stream_.get_executor(), [self = shared_from_this()] { self->close(); });
}

void HttpSession::wait_request() {
  core_.bounds.set_waiting(this, true);
  if (core_.bounds.stopping()) return close();
  request_start_ = Clock::now();
  if (buffer_.size() > 0) return read_head();
  // Waits for the first bytes under the idle limit, then for the rest of the head under the request deadline.
  stream_.expires_after(kIdleLimit);
  stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
    if (ec) return self->close();
    self->buffer_.commit(n);
    self->read_head();
  });
}

void HttpSession::read_head() {
  head_parser_.emplace();
  head_parser_->header_limit(kHeadLimit);
  // The body's limit is the route's, set once the head is answered.
  head_parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  body_parser_.reset();
  // A head that has arrived whole is parsed at once; the rest is read under the request deadline.
  beast::error_code ec;
  buffer_.consume(head_parser_->put(buffer_.data(), ec));
  if (ec != http::error::need_more) return on_head_read(ec);
  stream_.expires_at(request_start_ + kRequestDeadline);
  http::async_read_header(stream_, buffer_, *head_parser_,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_head_read(ec); });
}

void HttpSession::on_head_read(beast::error_code ec) {
  if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == net::error::operation_aborted ||
      ec == net::error::eof || ec == net::error::connection_reset) {
    return close();
  }
  if (ec) return refuse(400);
  stream_.expires_never();
  core_.bounds.set_waiting(this, false);
  const auto& head = head_parser_->get();
  if (!known_method(std::string_view(head.method_string().data(), head.method_string().size()))) return refuse(400);
  if (!framing_is_sound(head)) return refuse(400);

  request_ = HttpRequest{};
  request_.method = text_of(head.method_string());
  request_.target = text_of(head.target());
  const auto question = request_.target.find('?');
  request_.path = request_.target.substr(0, question);
  if (question != std::string::npos) request_.query = request_.target.substr(question + 1);
  for (const auto& field : head) request_.headers.emplace(text_of(field.name_string()), text_of(field.value()));
  ++requests_;
  version_ = head.version();
  head_only_ = request_.method == "HEAD";
  wants_keep_alive_ = head.keep_alive();
  body_unread_ = !head_parser_->is_done();
  auto expect = head.find(http::field::expect);
  expects_continue_ = expect != head.end() &&
                      lower_trimmed(std::string_view(expect->value().data(), expect->value().size())) == "100-continue";
  core_.threads.call([self = shared_from_this()] { self->call_on_head(); });
}

void HttpSession::call_on_head() {
  std::variant<HttpResponse, std::size_t> outcome;
  try {
    outcome = core_.service.on_head(request_);
  } catch (const std::exception&) {
    body_unread_ = true;  // closes the connection after the answer
    return respond(empty_response(500));
  }
  if (auto* answer = std::get_if<HttpResponse>(&outcome)) return respond(std::move(*answer));
  const std::size_t limit = std::get<std::size_t>(outcome);
  if (!body_unread_) return call_with_body(BodyRead::complete);
  net::post(stream_.get_executor(), [self = shared_from_this(), limit] { self->read_body(limit); });
}

void HttpSession::read_body(std::size_t limit) {
  const auto length = head_parser_->content_length();
  if (length && *length > limit) {
    core_.threads.call([self = shared_from_this()] { self->call_with_body(BodyRead::too_large); });
    return;
  }
  auto read = [self = shared_from_this(), limit] {
    self->body_parser_.emplace(std::move(*self->head_parser_));
    self->body_parser_->body_limit(static_cast<std::uint64_t>(limit));
    self->stream_.expires_after(kRequestDeadline);
    http::async_read(self->stream_, self->buffer_, *self->body_parser_,
                     [self](beast::error_code ec, std::size_t) { self->on_body_read(ec); });
  };
  if (!expects_continue_) return read();
  // The client sends its body once told to go on.
  out_ = {"HTTP/1.1 100 Continue\r\n\r\n", std::string()};
  send_out([self = shared_from_this(), read](bool sent) {
    if (!sent) return self->close();
    read();
  });
}

void HttpSession::on_body_read(beast::error_code ec) {
  stream_.expires_never();
  BodyRead read = BodyRead::complete;
  if (ec == http::error::body_limit) {
    read = BodyRead::too_large;
  } else if (ec == beast::error::timeout || ec == net::error::operation_aborted || ec == net::error::eof ||
             ec == http::error::partial_message || ec == net::error::connection_reset) {
    return close();
  } else if (ec) {
    read = BodyRead::failed;
  }
  body_unread_ = read != BodyRead::complete;
  request_.body = std::move(body_parser_->get().body());
  core_.threads.call([self = shared_from_this(), read] { self->call_with_body(read); });
}

void HttpSession::call_with_body(BodyRead read) {
  try {
    respond(core_.service.with_body(request_, read));
  } catch (const std::exception&) {
    body_unread_ = true;  // closes the connection after the answer
    respond(empty_response(500));
  }
}

void HttpSession::refuse(int status) {
  core_.bounds.set_waiting(this, false);
  stream_.expires_never();
  http::response<http::empty_body> head;
  head.version(11);
  head.result(static_cast<unsigned>(status));
  head.set(http::field::content_length, "0");
  head.set(http::field::connection, "close");
  out_ = {head_bytes(head), std::string()};
  send_out([self = shared_from_this()](bool sent) {
    if (!sent) return self->close();
    self->linger();
  });
}

void HttpSession::respond(HttpResponse response) {
  const bool keep =
      wants_keep_alive_ && !body_unread_ && requests_ < kRequestsPerConnection && !core_.bounds.stopping();
  http::response<http::empty_body> head;
  head.version(11);
  head.result(static_cast<unsigned>(response.status));
  for (const auto& [name, value] : response.headers) head.insert(name, value);
  const bool streamed = static_cast<bool>(response.stream);
  std::string type = response.content_type;
  if (type.empty() && response.file) type = "application/octet-stream";
  if (type.empty() && !streamed && !response.file && !response.body.empty()) type = "text/plain";
  if (!type.empty()) head.set(http::field::content_type, type);
  if (streamed) {
    head.set(http::field::transfer_encoding, "chunked");
  } else if (!has_no_body(response.status)) {
    const std::uint64_t length = response.file ? response.file->size : response.body.size();
    head.set(http::field::content_length, std::to_string(length));
  }
  if (!keep) {
    head.set(http::field::connection, "close");
  } else if (version_ == 10) {
    head.set(http::field::connection, "keep-alive");
  }
  std::string head_text = head_bytes(head);

  if (streamed && !head_only_) return stream_answer(std::move(head_text), response.stream, keep);
  std::string body = head_only_ || response.file ? std::string() : std::move(response.body);
  std::shared_ptr<FileBody> file = head_only_ ? nullptr : std::move(response.file);
  net::dispatch(stream_.get_executor(), [self = shared_from_this(), head_text = std::move(head_text),
                                         body = std::move(body), file = std::move(file), keep]() mutable {
    self->write_answer(std::move(head_text), std::move(body), std::move(file), keep);
  });
}

void HttpSession::stream_answer(std::string head, const std::function<void(const StreamWrite&)>& stream, bool keep) {
  bool gone = !write_now(head);
  const StreamWrite write = [this, &gone](std::string_view piece) {
    if (gone) return false;
    if (piece.empty()) return true;
    gone = !write_now(fmt::format("{:x}\r\n{}\r\n", piece.size(), piece));
    return !gone;
  };
  try {
    stream(write);
  } catch (const std::exception&) {
    gone = true;
  }
  if (!gone) gone = !write_now("0\r\n\r\n");
  net::post(stream_.get_executor(), [self = shared_from_this(), keep, gone] {
    if (gone) return self->close();
    self->after_answer(keep);
  });
}

// The handler's thread, nothing else using the socket: writes `bytes` whole, waiting for room while the client
// reads; false when it has gone or took nothing for kWriteStall (the connection is then reset when it closes).
bool HttpSession::write_now(std::string_view bytes) {
  const int fd = stream_.socket().native_handle();
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd one{fd, POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&one, 1, static_cast<int>(std::chrono::milliseconds(kWriteStall).count()));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
      beast::error_code ignored;
      stream_.socket().set_option(net::socket_base::linger(true, 0), ignored);
      return false;
    }
  }
  return true;
}

void HttpSession::write_answer(std::string head, std::string body, std::shared_ptr<FileBody> file, bool keep) {
  out_ = {std::move(head), std::move(body)};
  send_out([self = shared_from_this(), file = std::move(file), keep](bool sent) mutable {
    if (!sent) return self->close();
    if (file) return self->send_file_part(std::move(file), 0, keep);
    self->after_answer(keep);
  });
}

// Sends the open file from `offset` on, a piece at a time; a file that ends before its length closes the connection.
void HttpSession::send_file_part(std::shared_ptr<FileBody> file, std::uint64_t offset, bool keep) {
  while (offset < file->size) {
    std::string piece(static_cast<std::size_t>(std::min<std::uint64_t>(kFileChunk, file->size - offset)), '\0');
    const ssize_t n = ::pread(file->fd, piece.data(), piece.size(), static_cast<off_t>(offset));
    if (n <= 0) return close();
    piece.resize(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
    out_ = {std::string(), std::move(piece)};
    out_at_ = 0;
    beast::error_code ec;
    if (send_now(ec)) continue;
    if (!must_wait(ec)) return close();
    sent_ = [self = shared_from_this(), file = std::move(file), offset, keep](bool sent) mutable {
      if (!sent) return self->close();
      self->send_file_part(std::move(file), offset, keep);
    };
    return send_later();
  }
  after_answer(keep);
}

void HttpSession::after_answer(bool keep) {
  if (!keep) return linger();
  // A request already read behind this one is taken from a fresh call, so pipelined requests do not nest.
  if (buffer_.size() > 0) {
    net::post(stream_.get_executor(), [self = shared_from_this()] { self->wait_request(); });
    return;
  }
  wait_request();
}

void HttpSession::send_out(std::function<void(bool)> done) {
  out_at_ = 0;
  sent_ = std::move(done);
  send_more();
}

bool HttpSession::must_wait(const beast::error_code& ec) {
  return ec == net::error::would_block || ec == net::error::try_again;
}

// Writes what the system takes of `out_` now; true once all of it is out.
bool HttpSession::send_now(beast::error_code& ec) {
  while (out_at_ < out_[0].size() + out_[1].size()) {
    const std::size_t n = stream_.socket().write_some(left_to_send(), ec);
    if (ec) return false;
    out_at_ += n;
  }
  return true;
}

std::array<net::const_buffer, 2> HttpSession::left_to_send() const {
  const std::size_t first = out_[0].size();
  const std::size_t total = first + out_[1].size();
  if (out_at_ < first) return {net::buffer(out_[0].data() + out_at_, first - out_at_), net::buffer(out_[1])};
  if (out_at_ < total) return {net::buffer(out_[1].data() + (out_at_ - first), total - out_at_), net::const_buffer()};
  return {};
}

// Writes `out_` at once as far as the system takes it, the rest as the client reads.
void HttpSession::send_more() {
  beast::error_code ec;
  if (send_now(ec) || !must_wait(ec)) {
    auto done = std::move(sent_);
    return done(!ec);
  }
  send_later();
}

// Waits for room for the rest of `out_`; a write that moves no byte within kWriteStall ends the answer.
void HttpSession::send_later() {
  // Should the deadline close the stream, the bytes it could not send are dropped with a reset instead of being
  // offered to a client that reads nothing for as long as the system keeps trying.
  beast::error_code ignored;
  stream_.socket().set_option(net::socket_base::linger(true, 0), ignored);
  stream_.expires_after(kWriteStall);
  stream_.async_write_some(left_to_send(), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
    self->stream_.expires_never();
    beast::error_code unset;
    self->stream_.socket().set_option(net::socket_base::linger(false, 0), unset);
    if (ec) {
      auto done = std::move(self->sent_);
      return done(false);
    }
    self->out_at_ += n;
    self->send_more();
  });
}

// The answer is out and the connection closes: stop sending, read what the client still sends for a short
// while, then close, so that a client still writing its request reads the answer instead of a reset.
void HttpSession::linger() {
  beast::error_code ec;
  stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ec);
  if (ec) return close();
  linger_end_ = Clock::now() + kLingerTime;
  drained_ = buffer_.size();
  buffer_.consume(buffer_.size());
  drain_buffer_ = std::make_unique<std::array<char, 16384>>();
  drain();
}

void HttpSession::drain() {
  if (drained_ >= kLingerBytes) return close();
  stream_.expires_at(linger_end_);
  stream_.async_read_some(net::buffer(*drain_buffer_),
                          [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                            if (ec) return self->close();
                            self->drained_ += n;
                            self->drain();
                          });
}

void HttpSession::close() {
  core_.bounds.leave(this);
  beast::error_code ec;
  stream_.socket().shutdown(net::ip::tcp::socket::shutdown_both, ec);
  stream_.close();
}

}  // namespace corvane
