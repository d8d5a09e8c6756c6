#include "rest_api/http_session.hpp"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/write.hpp>
#include <cctype>
#include <cstdio>
#include <exception>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "rest_api/error_response.hpp"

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
// An answer whose writing makes no progress for this long closes its connection; so does one not written within
// kAnswerTime plus its length at kAnswerRate.
constexpr auto kWriteStall = std::chrono::seconds(10);
constexpr auto kAnswerTime = std::chrono::seconds(10);
constexpr std::uint64_t kAnswerRate = 16 * 1024;  // bytes a second
// Requests on one connection before it is closed.
constexpr int kRequestsPerConnection = 100;
constexpr std::uint32_t kHeadLimit = 64 * 1024;
// What a client sends ahead while its request is served is kept up to this much; past it the server stops reading
// until the answer is out.
constexpr std::size_t kReadAhead = 64 * 1024;
constexpr std::size_t kFileChunk = 64 * 1024;
// A streamed answer's handler waits while this much is on its way to the client.
constexpr std::size_t kStreamWindow = 256 * 1024;
// After an answer that leaves a body unread the server stops sending and reads what the client still sends, at
// most this long and this much, so the client reads the answer before the connection closes.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 4 * 1024 * 1024;
// An answer at least this long gives back the memory it freed once it is out.
constexpr std::uint64_t kTrimAfter = 1024 * 1024;
constexpr const char* kBusy = "Server busy: too many requests in progress, try again shortly";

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

bool has_no_body(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

bool must_wait(const beast::error_code& ec) { return ec == net::error::would_block || ec == net::error::try_again; }

void log_failure(const HttpRequest& request, const char* what) {
  std::fprintf(stderr, "[RestApi] %s %s failed: %s\n", request.method.c_str(), request.path.c_str(), what);
}

// Calls `call`; a throw is logged with its cause, sets `failed` and is answered 500.
template <class Call>
auto guarded(const HttpRequest& request, bool& failed, Call&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const std::exception& error) {
    log_failure(request, error.what());
  } catch (...) {
    log_failure(request, "unknown exception");
  }
  failed = true;
  return empty_response(500);
}

}  // namespace

ServerCore::ServerCore(HttpService handlers, ServerLimits server_limits, std::size_t total_bound)
    : service(std::move(handlers)),
      limits(server_limits),
      pool(limits.handler_threads, limits.handler_queue),
      compute(limits.compute_threads, limits.handler_queue),
      bounds(total_bound, [](const std::shared_ptr<void>& session) {
        static_cast<HttpSession*>(session.get())->close_from_outside();
      }) {}

HttpSession::HttpSession(net::ip::tcp::socket socket, ServerCore& core)
    : core_(core),
      socket_(std::move(socket)),
      read_timer_(socket_.get_executor()),
      write_timer_(socket_.get_executor()),
      queue_timer_(socket_.get_executor()) {}

HttpSession::~HttpSession() { core_.bounds.leave(this); }

void HttpSession::start() {
  net::post(socket_.get_executor(), [self = shared_from_this()] { self->wait_request(); });
}

void HttpSession::close_from_outside() {
  // Reset: a connection made to give way drops what it has not sent at once, rather than after the system's
  // retries to a client that reads nothing.
  net::post(socket_.get_executor(), [self = shared_from_this()] { self->close(true); });
}

void HttpSession::wait_request() {
  phase_ = Phase::idle;
  // A new connection has waited since it was accepted.
  if (requests_ > 0) activity_.set(ConnectionActivity::waiting);
  if (core_.bounds.stopping()) return close();
  request_start_ = Clock::now();
  if (buffer_.size() > 0) return parse_head();
  if (peer_closed_) return close();
  arm_read_deadline(request_start_ + kIdleLimit);
  read_more();
}

void HttpSession::read_more() {
  if (reading_ || peer_closed_ || phase_ == Phase::closed) return;
  if ((phase_ == Phase::handling || phase_ == Phase::answering) && buffer_.size() >= kReadAhead) return;
  reading_ = true;
  // Into a buffer of its own: the request buffer is parsed and consumed while the read is pending.
  if (!read_chunk_) read_chunk_ = std::make_unique<std::array<char, kReadChunk>>();
  socket_.async_read_some(net::buffer(*read_chunk_),
                          [self = shared_from_this()](beast::error_code ec, std::size_t n) { self->on_read(ec, n); });
}

void HttpSession::on_read(const beast::error_code& ec, std::size_t n) {
  reading_ = false;
  if (phase_ == Phase::closed) return;
  if (ec) {
    // Closed or reset: the client has gone, whatever is in progress.
    peer_closed_ = true;
    if (gone_) gone_->store(true);
    if (channel_) {
      std::lock_guard<std::mutex> held(channel_->mutex);
      channel_->broken = true;
      channel_->room.notify_all();
    }
    if (phase_ == Phase::body && ec == net::error::eof) {
      beast::error_code ended;
      body_parser_->put_eof(ended);
      return body_done(ended ? ended : beast::error_code(http::error::partial_message));
    }
    if (phase_ == Phase::idle || phase_ == Phase::head || phase_ == Phase::body || phase_ == Phase::lingering) {
      return close();
    }
    return;
  }
  if (phase_ == Phase::lingering) {
    drained_ += n;
    if (drained_ >= kLingerBytes) return close();
    return read_more();
  }
  buffer_.commit(net::buffer_copy(buffer_.prepare(n), net::buffer(read_chunk_->data(), n)));
  switch (phase_) {
    case Phase::idle:
    case Phase::head:
      return parse_head();
    case Phase::body:
      return parse_body();
    case Phase::handling:
    case Phase::answering:
      return read_more();
    case Phase::lingering:
    case Phase::closed:
      return;
  }
}

void HttpSession::arm_read_deadline(Clock::time_point at) {
  const unsigned generation = ++read_generation_;
  read_timer_.expires_at(at);
  read_timer_.async_wait([self = shared_from_this(), generation](beast::error_code ec) {
    if (ec || generation != self->read_generation_ || self->phase_ == Phase::closed) return;
    if (self->phase_ == Phase::body) return self->body_done(beast::error::timeout);
    if (self->phase_ == Phase::idle || self->phase_ == Phase::head || self->phase_ == Phase::lingering) {
      self->close();
    }
  });
}

void HttpSession::parse_head() {
  if (phase_ == Phase::idle) {
    phase_ = Phase::head;
    arm_read_deadline(request_start_ + kRequestDeadline);
    head_parser_.emplace();
    head_parser_->header_limit(kHeadLimit);
    // The body's limit is the route's, set once the head is answered.
    head_parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    body_parser_.reset();
  }
  beast::error_code ec;
  buffer_.consume(head_parser_->put(buffer_.data(), ec));
  if (ec == http::error::need_more) return read_more();
  on_head(ec);
}

void HttpSession::on_head(const beast::error_code& ec) {
  ++read_generation_;  // the head's deadline no longer holds
  read_timer_.cancel();
  if (ec) return refuse(400);
  activity_.set(ConnectionActivity::serving);
  const auto& head = head_parser_->get();
  if (!known_method(std::string_view(head.method_string().data(), head.method_string().size()))) return refuse(400);
  if (!framing_is_sound(head)) return refuse(400);

  request_ = HttpRequest{};
  gone_ = std::make_shared<std::atomic<bool>>(peer_closed_);
  request_.gone = gone_;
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
  phase_ = Phase::handling;
  const HandlerLane lane = lane_of_request();
  if (lane == HandlerLane::io) return handle_head();
  // While the handler runs, the socket is read on for the client's leaving.
  read_more();
  dispatch(
      nullptr, [self = shared_from_this()] { self->handle_head(); }, lane);
}

// Runs `pooled` on the handler pool, or `here` at once when the request needs no wait. A call the pool cannot take
// within the queue's wait is answered 503.
HandlerLane HttpSession::lane_of_request() const {
  return core_.service.lane ? core_.service.lane(request_) : HandlerLane::wait;
}

void HttpSession::dispatch(std::function<void()> here, std::function<void()> pooled, HandlerLane lane) {
  if (lane == HandlerLane::io) return here();
  HandlerPool& pool = lane == HandlerLane::compute ? core_.compute : core_.pool;
  auto ticket = std::make_shared<std::atomic<int>>(0);  // 0 waiting, 1 taken by the pool, 2 answered busy
  auto work = net::make_work_guard(socket_.get_executor());
  const auto taken = pool.submit([ticket, pooled = std::move(pooled), work = std::move(work)]() mutable {
    int waiting = 0;
    if (ticket->compare_exchange_strong(waiting, 1)) pooled();
    pooled = nullptr;
    work.reset();
  });
  if (taken == HandlerPool::Taken::full) return answer_busy();
  if (taken == HandlerPool::Taken::queued) {
    queue_timer_.expires_after(core_.limits.queue_wait);
    queue_timer_.async_wait([self = shared_from_this(), ticket](beast::error_code ec) {
      int waiting = 0;
      if (!ec && ticket->compare_exchange_strong(waiting, 2)) self->answer_busy();
    });
  }
}

void HttpSession::answer_busy() {
  if (phase_ == Phase::closed) return;
  body_unread_ = body_unread_ || phase_ == Phase::body;
  HttpResponse busy = make_error_response_str(503, kBusy);
  busy.set_header("Retry-After", "1");
  respond(std::move(busy));
}

// The pool or the connection's thread.
void HttpSession::handle_head() {
  bool failed = false;
  std::variant<HttpResponse, std::size_t> outcome = guarded(
      request_, failed, [&]() -> std::variant<HttpResponse, std::size_t> { return core_.service.on_head(request_); });
  if (auto* answer = std::get_if<HttpResponse>(&outcome)) {
    if (failed) body_unread_ = true;  // closes the connection after the answer
    return deliver(std::move(*answer));
  }
  const std::size_t limit = std::get<std::size_t>(outcome);
  if (!body_unread_) return handle_body(BodyRead::complete);
  if (!HandlerPool::running_here()) return read_body(limit);
  auto work = std::make_shared<decltype(net::make_work_guard(socket_.get_executor()))>(socket_.get_executor());
  HandlerPool::after_call([self = shared_from_this(), limit, work] {
    net::post(self->socket_.get_executor(), [self, limit, work] { self->read_body(limit); });
  });
}

void HttpSession::handle_body(BodyRead read) {
  bool failed = false;
  HttpResponse answer = guarded(request_, failed, [&] { return core_.service.with_body(request_, read); });
  if (failed) body_unread_ = true;
  deliver(std::move(answer));
}

// The pool or the connection's thread. Hands the answer to the connection; a streamed one is produced on the pool.
void HttpSession::deliver(HttpResponse response) {
  const bool pooled = HandlerPool::running_here();
  if ((!response.stream || head_only_) && !pooled) return respond(std::move(response));
  if (!response.stream || head_only_) {
    auto answer = std::make_shared<HttpResponse>(std::move(response));
    auto work = std::make_shared<decltype(net::make_work_guard(socket_.get_executor()))>(socket_.get_executor());
    HandlerPool::after_call([self = shared_from_this(), answer, work] {
      net::post(self->socket_.get_executor(), [self, answer, work] { self->respond(std::move(*answer)); });
    });
    return;
  }
  bool keep = false;
  StreamHead head = answer_head(response, keep);
  auto channel = std::make_shared<StreamChannel>();
  net::post(socket_.get_executor(), [self = shared_from_this(), head = std::move(head), keep, channel]() mutable {
    self->channel_ = channel;
    if (self->phase_ == Phase::closed || self->peer_closed_) {
      std::lock_guard<std::mutex> held(channel->mutex);
      channel->broken = true;
    }
    self->start_stream(std::move(head), keep);
  });
  auto produce = [self = shared_from_this(), stream = std::move(response.stream), channel, gone = gone_] {
    const StreamWrite write = [&](std::string_view piece) { return stream_write(*self, *channel, *gone, piece); };
    bool failed = false;
    guarded(self->request_, failed, [&] {
      stream(write);
      return HttpResponse{};
    });
    bool post = false;
    {
      std::lock_guard<std::mutex> held(channel->mutex);
      channel->ended = true;
      post = !channel->posted;
      channel->posted = true;
    }
    if (post) net::post(self->socket_.get_executor(), [self] { self->flush_stream(); });
  };
  if (pooled) return produce();
  // A stream from a route that needed no wait is produced on the pool all the same.
  auto work = net::make_work_guard(socket_.get_executor());
  if (core_.pool.submit([produce = std::move(produce), work = std::move(work)]() mutable {
        produce();
        work.reset();
      }) == HandlerPool::Taken::full) {
    std::lock_guard<std::mutex> held(channel->mutex);
    channel->broken = true;
    channel->ended = true;
  }
}

// The stream's thread: waits while a window's worth is on its way, then hands the piece to the connection.
bool HttpSession::stream_write(HttpSession& session, StreamChannel& channel, const std::atomic<bool>& gone,
                               std::string_view piece) {
  if (gone.load()) return false;
  if (piece.empty()) return true;
  bool post = false;
  std::unique_lock<std::mutex> held(channel.mutex);
  if (piece.size() >= kStreamWindow) {
    channel.room.wait(held, [&] { return (channel.pending.empty() && channel.large.empty()) || channel.broken; });
    if (channel.broken) return false;
    channel.large = piece;
    channel.large_taken = false;
  } else {
    channel.room.wait(held, [&] { return channel.pending.size() < kStreamWindow || channel.broken; });
    if (channel.broken) return false;
    channel.pending.append(piece);
  }
  post = !channel.posted;
  channel.posted = true;
  if (post) {
    net::post(session.socket_.get_executor(), [self = session.shared_from_this()] { self->flush_stream(); });
  }
  if (piece.size() >= kStreamWindow) {
    // The piece's bytes are the caller's: wait until they are written.
    channel.room.wait(held, [&] { return channel.large.empty() || channel.broken; });
    if (channel.broken) return false;
  }
  return true;
}

HttpSession::StreamHead HttpSession::answer_head(const HttpResponse& response, bool& keep) const {
  keep = wants_keep_alive_ && !body_unread_ && requests_ < kRequestsPerConnection && !core_.bounds.stopping();
  StreamHead head;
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
  return head;
}

void HttpSession::read_body(std::size_t limit) {
  if (phase_ == Phase::closed) return;
  const auto length = head_parser_->content_length();
  if (length && *length > limit) {
    return dispatch([this] { handle_body(BodyRead::too_large); },
                    [self = shared_from_this()] { self->handle_body(BodyRead::too_large); }, HandlerLane::io);
  }
  body_parser_.emplace(std::move(*head_parser_));
  body_parser_->body_limit(static_cast<std::uint64_t>(limit));
  phase_ = Phase::body;
  activity_.set(ConnectionActivity::serving);
  arm_read_deadline(Clock::now() + kRequestDeadline);
  if (expects_continue_) {
    // The client sends its body once told to go on.
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    net::async_write(socket_, net::buffer(kContinue.data(), kContinue.size()),
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) self->close();
                     });
  }
  parse_body();
}

void HttpSession::parse_body() {
  while (buffer_.size() > 0 && !body_parser_->is_done()) {
    beast::error_code ec;
    const std::size_t used = body_parser_->put(buffer_.data(), ec);
    buffer_.consume(used);
    if (ec == http::error::need_more) {
      if (used == 0) break;
      continue;
    }
    if (ec) return body_done(ec);
  }
  if (body_parser_->is_done()) return body_done({});
  read_more();
}

void HttpSession::body_done(const beast::error_code& ec) {
  ++read_generation_;
  read_timer_.cancel();
  if (ec == net::error::connection_reset) return close();
  BodyRead read = BodyRead::complete;
  if (ec == http::error::body_limit) {
    read = BodyRead::too_large;
  } else if (ec) {
    // Cut short by a close or a deadline: answered, then the connection closes.
    read = BodyRead::failed;
  }
  body_unread_ = read != BodyRead::complete;
  request_.body = std::move(body_parser_->get().body());
  phase_ = Phase::handling;
  read_more();
  dispatch([this, read] { handle_body(read); }, [self = shared_from_this(), read] { self->handle_body(read); },
           lane_of_request());
}

void HttpSession::refuse(int status) {
  body_unread_ = true;
  wants_keep_alive_ = false;
  head_only_ = false;
  phase_ = Phase::handling;
  respond(empty_response(status));
}

// Writes the answer: its head and body by Beast's serializer, a file a piece at a time.
void HttpSession::respond(HttpResponse response) {
  if (phase_ == Phase::closed || phase_ == Phase::answering || phase_ == Phase::lingering) return;
  phase_ = Phase::answering;
  ++read_generation_;
  read_timer_.cancel();
  queue_timer_.cancel();
  StreamHead head = answer_head(response, keep_);
  answer_.emplace(std::move(head));
  answer_body_ = std::string();
  file_.reset();
  file_at_ = 0;
  std::uint64_t length = 0;
  if (!head_only_ && !has_no_body(response.status)) {
    if (response.file) {
      file_ = std::move(response.file);
      length = file_->size;
    } else if (!response.stream) {
      answer_body_ = std::move(response.body);
      length = answer_body_.size();
    }
  }
  auto& body = answer_->body();
  body.data = answer_body_.empty() ? nullptr : answer_body_.data();
  body.size = answer_body_.size();
  body.more = file_ && file_->size > 0;
  writer_.emplace(*answer_);
  const auto now = Clock::now();
  answer_deadline_ = now + kAnswerTime + std::chrono::seconds(length / kAnswerRate);
  activity_.begin_answer();
  pump();
}

// The file's next piece into the body; false when the file ended before its length.
bool HttpSession::refill() {
  if (!file_ || file_at_ >= file_->size) {
    answer_->body().data = nullptr;
    answer_->body().size = 0;
    answer_->body().more = false;
    return true;
  }
  file_chunk_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kFileChunk, file_->size - file_at_)));
  const ssize_t n = ::pread(file_->fd, file_chunk_.data(), file_chunk_.size(), static_cast<off_t>(file_at_));
  if (n <= 0) return false;
  file_at_ += static_cast<std::uint64_t>(n);
  answer_->body().data = file_chunk_.data();
  answer_->body().size = static_cast<std::size_t>(n);
  answer_->body().more = file_at_ < file_->size;
  return true;
}

// Writes as much of the answer as the socket takes now, then waits for room under the answer's deadlines.
void HttpSession::pump() {
  if (phase_ == Phase::closed) return;
  while (!writer_->is_done()) {
    beast::error_code ec;
    const std::size_t n = http::write_some(socket_, *writer_, ec);
    activity_.wrote(n);
    if (ec == http::error::need_buffer) {
      if (!refill()) return close();
      continue;
    }
    if (must_wait(ec)) {
      activity_.set(ConnectionActivity::writing);
      const auto now = Clock::now();
      if (now >= answer_deadline_) return close(true);
      write_timer_.expires_at(std::min(now + kWriteStall, answer_deadline_));
      write_timer_.async_wait([self = shared_from_this()](beast::error_code waited) {
        if (!waited) self->close(true);
      });
      socket_.async_wait(net::socket_base::wait_write, [self = shared_from_this()](beast::error_code waited) {
        self->write_timer_.cancel();
        if (waited) return self->close();
        self->pump();
      });
      return;
    }
    if (ec) return close();
  }
  answer_.reset();
  writer_.reset();
  file_.reset();
  answer_body_ = std::string();
  after_answer(keep_);
}

void HttpSession::start_stream(StreamHead head, bool keep) {
  if (phase_ == Phase::closed) return;
  phase_ = Phase::answering;
  keep_ = keep;
  stream_head_.emplace(std::move(head));
  stream_head_writer_.emplace(*stream_head_);
  last_chunk_sent_ = false;
  chunk_writing_ = true;
  activity_.begin_answer();
  write_timer_.expires_after(kWriteStall);
  write_timer_.async_wait([self = shared_from_this()](beast::error_code waited) {
    if (!waited) self->close(true);
  });
  http::async_write_header(socket_, *stream_head_writer_,
                           [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                             self->write_timer_.cancel();
                             self->chunk_writing_ = false;
                             self->activity_.wrote(n);
                             if (ec) return self->close();
                             self->flush_stream();
                           });
}

void HttpSession::flush_stream() {
  if (phase_ == Phase::closed || chunk_writing_ || !channel_ || last_chunk_sent_) return;
  bool ended = false;
  std::string_view large;
  {
    std::lock_guard<std::mutex> held(channel_->mutex);
    if (!channel_->large.empty() && channel_->large_taken) {
      channel_->large = {};  // written
      channel_->large_taken = false;
    }
    batch_ = std::move(channel_->pending);
    channel_->pending = std::string();
    if (batch_.empty() && !channel_->large.empty()) {
      large = channel_->large;
      channel_->large_taken = true;
    }
    channel_->posted = false;
    ended = channel_->ended;
    if (ended && (!batch_.empty() || !large.empty())) channel_->posted = true;  // the last chunk follows
    channel_->room.notify_all();
  }
  if (!batch_.empty()) return write_chunk(false, batch_);
  if (!large.empty()) return write_chunk(false, large);
  if (ended) write_chunk(true);
}

// Writes the batch as one chunk, or the last chunk; each within the stall bound.
void HttpSession::write_chunk(bool last, std::string_view bytes) {
  chunk_writing_ = true;
  activity_.set(ConnectionActivity::writing);
  write_timer_.expires_after(kWriteStall);
  write_timer_.async_wait([self = shared_from_this()](beast::error_code waited) {
    if (!waited) self->close(true);
  });
  auto done = [self = shared_from_this(), last](beast::error_code ec, std::size_t n) {
    self->write_timer_.cancel();
    self->chunk_writing_ = false;
    self->batch_ = std::string();  // a large piece's room goes back at once
    self->activity_.wrote(n);
    self->activity_.set(ConnectionActivity::serving);
    if (ec) return self->close();
    if (!last) return self->flush_stream();
    self->last_chunk_sent_ = true;
    bool broken = false;
    {
      std::lock_guard<std::mutex> held(self->channel_->mutex);
      broken = self->channel_->broken;
    }
    self->channel_.reset();
    self->stream_head_writer_.reset();
    self->stream_head_.reset();
    if (broken) return self->close();
    self->after_answer(self->keep_);
  };
  if (last) return net::async_write(socket_, http::make_chunk_last(), std::move(done));
  net::async_write(socket_, http::make_chunk(net::buffer(bytes.data(), bytes.size())), std::move(done));
}

void HttpSession::after_answer(bool keep) {
  // A large answer's room, freed here though it was made on a handler's thread, goes back to the system.
  if (activity_.written.load(std::memory_order_relaxed) >= kTrimAfter) ::malloc_trim(0);
  if (!keep || peer_closed_) return linger();
  // With a request already read behind this one, it is taken from a fresh call, so pipelined requests do not nest.
  // A read still pending from the answer's time goes on as the wait for the next request.
  if (buffer_.size() == 0) return wait_request();
  phase_ = Phase::idle;
  net::post(socket_.get_executor(), [self = shared_from_this()] {
    if (self->phase_ == Phase::idle) self->wait_request();
  });
}

// The answer is out and the connection closes: stop sending, read what the client still sends for a short
// while, then close, so that a client still writing its request reads the answer instead of a reset.
void HttpSession::linger() {
  beast::error_code ec;
  socket_.shutdown(net::ip::tcp::socket::shutdown_send, ec);
  if (ec || peer_closed_) return close();
  phase_ = Phase::lingering;
  activity_.set(ConnectionActivity::waiting);
  drained_ = buffer_.size();
  buffer_.consume(buffer_.size());
  arm_read_deadline(Clock::now() + kLingerTime);
  read_more();
}

// `reset`: the bytes not sent are dropped with a reset instead of being offered to a client that reads nothing.
void HttpSession::close(bool reset) {
  if (phase_ == Phase::closed) return;
  phase_ = Phase::closed;
  if (gone_) gone_->store(true);
  if (channel_) {
    std::lock_guard<std::mutex> held(channel_->mutex);
    channel_->broken = true;
    channel_->room.notify_all();
  }
  read_timer_.cancel();
  write_timer_.cancel();
  queue_timer_.cancel();
  core_.bounds.leave(this);
  beast::error_code ec;
  if (reset) socket_.set_option(net::socket_base::linger(true, 0), ec);
  socket_.shutdown(net::ip::tcp::socket::shutdown_both, ec);
  socket_.close(ec);
}

}  // namespace corvane
