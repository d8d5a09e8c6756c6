// The one HTTP/1.1 server over cpp-httplib, handed to http_server.cpp as a table of calls (http_server_module.hpp).

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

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

// Set on this thread when the answer being written closes its connection (its body was not read whole).
thread_local bool answer_closes = false;

void write_response(HttpResponse response, httplib::Response& res, bool close_connection) {
  res.status = response.status;
  for (auto& [name, value] : response.headers) res.set_header(name, value);
  if (close_connection) {
    res.set_header("Connection", "close");
    answer_closes = true;
  }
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

using Clock = std::chrono::steady_clock;

// A request's head and body must have arrived this long after the connection began to wait for it.
constexpr auto kRequestDeadline = std::chrono::seconds(10);
// A connection that has sent nothing of its next request is closed after this long.
constexpr auto kIdleLimit = std::chrono::seconds(5);
// A single wait for the socket while a request is read or an answer written.
constexpr auto kSocketWait = std::chrono::seconds(5);
// After an answer a thread waits this long for the connection's next request before handing it back to the gate.
constexpr int kLingerMs = 2;
// Requests on one connection before it is closed.
constexpr int kRequestsPerConnection = 100;
// The gate holds the request's bytes in the socket until this many have arrived (a larger request is read by its
// thread, under the same deadline).
constexpr std::size_t kPeekLimit = 64 * 1024;
// Open connections from one remote address. Every local user shares 127.0.0.1, so this is the bound for all of
// them together: high enough for the window, its media elements and API clients side by side, and below the
// descriptors a default limit of 1,024 leaves the program. At the bound the address's connection that has waited
// longest for its request makes room; with none waiting the new one is closed.
constexpr std::size_t kConnectionsPerPeer = 512;
// Descriptors kept for the rest of the program when the total bound is taken from the process's limit.
constexpr rlim_t kReservedDescriptors = 256;
constexpr std::size_t kMaxConnections = 4096;

std::size_t total_connection_bound() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxConnections;
  if (limit.rlim_cur <= kReservedDescriptors + 64) return 64;
  return std::min<std::size_t>(kMaxConnections, static_cast<std::size_t>(limit.rlim_cur - kReservedDescriptors));
}

int wait_ms(Clock::duration span) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, std::numeric_limits<int>::max()));
}

bool lower_equals(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

enum class Arrival { complete, partial, nothing, closed };

// Whether the bytes waiting in `fd` hold a whole request head, and its body when the body is small. Reads nothing.
Arrival peek_request(int fd) {
  thread_local std::vector<char> buffer(kPeekLimit);
  ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return Arrival::closed;
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Arrival::nothing : Arrival::closed;
  const std::string_view bytes(buffer.data(), static_cast<std::size_t>(n));
  const auto head_end = bytes.find("\r\n\r\n");
  if (head_end == std::string_view::npos) {
    return bytes.size() >= kPeekLimit ? Arrival::complete : Arrival::partial;  // too long: the reader refuses it
  }
  std::size_t body = 0;
  std::string_view head = bytes.substr(0, head_end + 2);
  head.remove_prefix(std::min(head.size(), head.find("\r\n") + 2));  // the request line
  while (!head.empty()) {
    const auto eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    head.remove_prefix(eol == std::string_view::npos ? head.size() : eol + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    // A chunked body or one the client sends only after "100 Continue" is read by the request's thread.
    if (lower_equals(name, "transfer-encoding") || lower_equals(name, "expect")) return Arrival::complete;
    if (lower_equals(name, "content-length")) {
      std::size_t length = 0;
      for (char c : value) {
        if (c < '0' || c > '9' || length > kPeekLimit) break;
        length = length * 10 + static_cast<std::size_t>(c - '0');
      }
      body = length;
    }
  }
  const std::size_t whole = head_end + 4 + body;
  if (whole > kPeekLimit) return Arrival::complete;
  return bytes.size() >= whole ? Arrival::complete : Arrival::partial;
}

std::string address_text(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
  }
  return text;
}

int address_port(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return 0;
}

// The library's stream over one connection: reads are buffered and fail once the request's deadline has passed,
// so a client that sends its body a byte at a time cannot keep the thread longer than the deadline.
class DeadlineStream : public httplib::Stream {
 public:
  explicit DeadlineStream(int fd) : fd_(fd) {}

  void set_deadline(Clock::time_point deadline) { deadline_ = deadline; }
  bool has_buffered() const { return at_ < filled_; }

  bool is_readable() const override { return has_buffered() || wait_for(POLLIN, read_wait()); }
  bool is_writable() const override { return wait_for(POLLOUT, wait_ms(kSocketWait)); }

  ssize_t read(char* ptr, size_t size) override {
    if (!has_buffered()) {
      if (Clock::now() >= deadline_ || !wait_for(POLLIN, read_wait())) return -1;
      ssize_t n;
      do {
        n = ::recv(fd_, buffer_, sizeof buffer_, MSG_DONTWAIT);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      at_ = 0;
      filled_ = static_cast<std::size_t>(n);
    }
    const std::size_t count = std::min(size, filled_ - at_);
    std::memcpy(ptr, buffer_ + at_, count);
    at_ += count;
    return static_cast<ssize_t>(count);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do {
      n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
    ip = address_text(address);
    port = address_port(address);
  }

  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
    ip = address_text(address);
    port = address_port(address);
  }

  socket_t socket() const override { return fd_; }

 private:
  int read_wait() const { return std::min(wait_ms(deadline_ - Clock::now()), wait_ms(kSocketWait)); }

  bool wait_for(short events, int timeout_ms) const {
    pollfd one{fd_, events, 0};
    int n;
    do {
      n = ::poll(&one, 1, timeout_ms);
    } while (n < 0 && errno == EINTR);
    return n > 0 && (one.revents & (events | POLLHUP | POLLERR)) != 0;
  }

  int fd_;
  Clock::time_point deadline_ = Clock::now() + kRequestDeadline;
  char buffer_[4096];
  std::size_t at_ = 0;
  std::size_t filled_ = 0;
};

// Holds the accepted connections while they wait for a request, without a thread each: one thread watches them
// all, closes those past their deadline, and hands a connection to a serving thread once its request has arrived.
class ConnectionGate {
 public:
  // Answers one request read from the stream; false when the connection must close.
  using Serve = std::function<bool(DeadlineStream&, bool close_after)>;

  explicit ConnectionGate(Serve serve) : serve_(std::move(serve)), total_bound_(total_connection_bound()) {}
  ~ConnectionGate() { shutdown(); }

  // Serving threads start as requests need them, up to `threads`, and stay until shutdown.
  bool start(std::size_t threads) {
    max_servers_ = threads;
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ < 0 || wake_ < 0) return false;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeKey;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
    watcher_ = std::thread([this] { watch(); });
    return true;
  }

  // The accepting thread, for each new connection; never blocks on the client.
  void admit(int fd) {
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const bool named = ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    std::string peer = named ? address_text(address) : std::string();
    std::lock_guard<std::mutex> held(mutex_);
    if (stopping_) {
      close_fd(fd);
      return;
    }
    const auto counted = per_peer_.find(peer);
    bool room = counted == per_peer_.end() || counted->second < kConnectionsPerPeer || evict_waiting(&peer);
    if (room && connections_.size() >= total_bound_) room = evict_waiting(nullptr);
    if (!room) {
      close_fd(fd);
      return;
    }
    ++per_peer_[peer];
    Connection& connection = connections_[fd];
    connection = Connection{};
    connection.peer = std::move(peer);
    connection.generation = ++generation_;
    wait_again(fd, connection);
  }

  // Closes the waiting connections, lets the serving threads finish the requests they hold and joins them.
  void shutdown() {
    {
      std::lock_guard<std::mutex> held(mutex_);
      if (stopped_) return;
      stopped_ = stopping_ = true;
    }
    stopping_flag_.store(true);
    ready_changed_.notify_all();
    if (wake_ >= 0) {
      std::uint64_t one = 1;
      [[maybe_unused]] auto wrote = ::write(wake_, &one, sizeof one);
    }
    if (watcher_.joinable()) watcher_.join();
    for (auto& thread : servers_) thread.join();
    servers_.clear();
    std::lock_guard<std::mutex> held(mutex_);
    for (auto& [fd, connection] : connections_) ::close(fd);
    connections_.clear();
    per_peer_.clear();
    if (epoll_ >= 0) ::close(epoll_);
    if (wake_ >= 0) ::close(wake_);
    epoll_ = wake_ = -1;
  }

 private:
  static constexpr std::uint64_t kWakeKey = std::numeric_limits<std::uint64_t>::max();

  struct Connection {
    std::string peer;
    std::uint32_t generation = 0;
    bool waiting = false;
    bool sent_bytes = false;  // of the request it waits for
    int requests = 0;
    Clock::time_point since;  // began waiting for its current request
  };

  static std::uint64_t key_of(int fd, std::uint32_t generation) {
    return (static_cast<std::uint64_t>(generation) << 32) | static_cast<std::uint32_t>(fd);
  }

  static void close_fd(int fd) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }

  // With mutex_ held. Puts the connection back under watch for its next request.
  void wait_again(int fd, Connection& connection) {
    connection.waiting = true;
    connection.sent_bytes = false;
    connection.since = Clock::now();
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    event.data.u64 = key_of(fd, connection.generation);
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) drop(fd);
  }

  // With mutex_ held. Forgets and closes the connection.
  void drop(int fd) {
    auto it = connections_.find(fd);
    if (it == connections_.end()) return;
    if (it->second.waiting) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    if (auto peer = per_peer_.find(it->second.peer); peer != per_peer_.end() && --peer->second == 0) {
      per_peer_.erase(peer);
    }
    connections_.erase(it);
    close_fd(fd);
  }

  // With mutex_ held. Closes the connection of `peer` (any peer when null) that has waited longest; false when none
  // waits.
  bool evict_waiting(const std::string* peer) {
    int oldest = -1;
    Clock::time_point since = Clock::time_point::max();
    for (const auto& [fd, connection] : connections_) {
      if (!connection.waiting || (peer && connection.peer != *peer)) continue;
      if (connection.since < since) {
        since = connection.since;
        oldest = fd;
      }
    }
    if (oldest < 0) return false;
    drop(oldest);
    return true;
  }

  // With mutex_ held. The connection's request has arrived: a serving thread takes it.
  void hand_over(int fd, Connection& connection) {
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    connection.waiting = false;
    ready_.push_back(fd);
    ready_changed_.notify_one();
    if (ready_.size() > idle_servers_ && servers_.size() < max_servers_) {
      try {
        servers_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {  // no thread now: a running one takes it
      }
    }
  }

  void watch() {
    constexpr int kBatch = 256;
    epoll_event events[kBatch];
    auto next_sweep = Clock::now();
    for (;;) {
      const int n = ::epoll_wait(epoll_, events, kBatch, 100);
      std::lock_guard<std::mutex> held(mutex_);
      if (stopping_) {
        for (auto it = connections_.begin(); it != connections_.end();) {
          int fd = it->first;
          ++it;
          if (connections_.at(fd).waiting) drop(fd);
        }
        return;
      }
      for (int i = 0; i < n; ++i) {
        if (events[i].data.u64 == kWakeKey) continue;
        const int fd = static_cast<int>(events[i].data.u64 & 0xffffffffu);
        const auto generation = static_cast<std::uint32_t>(events[i].data.u64 >> 32);
        auto it = connections_.find(fd);
        if (it == connections_.end() || it->second.generation != generation || !it->second.waiting) continue;
        switch (peek_request(fd)) {
          case Arrival::complete:
            hand_over(fd, it->second);
            break;
          case Arrival::partial:
            it->second.sent_bytes = true;
            break;
          case Arrival::nothing:
            break;
          case Arrival::closed:
            drop(fd);
            break;
        }
      }
      const auto now = Clock::now();
      if (now < next_sweep) continue;
      next_sweep = now + std::chrono::milliseconds(100);
      for (auto it = connections_.begin(); it != connections_.end();) {
        const int fd = it->first;
        const Connection& connection = it->second;
        ++it;
        if (!connection.waiting) continue;
        const auto waited = now - connection.since;
        if (waited >= kRequestDeadline || (!connection.sent_bytes && waited >= kIdleLimit)) drop(fd);
      }
    }
  }

  void work() {
    for (;;) {
      int fd = -1;
      {
        std::unique_lock<std::mutex> held(mutex_);
        ++idle_servers_;
        ready_changed_.wait(held, [this] { return !ready_.empty() || stopping_; });
        --idle_servers_;
        if (ready_.empty()) return;
        fd = ready_.front();
        ready_.pop_front();
      }
      serve_connection(fd);
    }
  }

  // A serving thread: answers the connection's requests while they arrive at once, then hands it back.
  void serve_connection(int fd) {
    DeadlineStream stream(fd);
    int requests = 0;
    {
      std::lock_guard<std::mutex> held(mutex_);
      requests = connections_.at(fd).requests;
    }
    for (;;) {
      stream.set_deadline(Clock::now() + kRequestDeadline);
      ++requests;
      const bool last = requests >= kRequestsPerConnection || stopping_flag_.load();
      bool keep = serve_(stream, last) && !last;
      if (keep && !stream.has_buffered()) {
        pollfd one{fd, POLLIN, 0};
        if (::poll(&one, 1, kLingerMs) > 0) {
          const auto arrival = peek_request(fd);
          if (arrival == Arrival::closed) keep = false;
          if (arrival == Arrival::complete) continue;
        }
        if (keep) {
          std::lock_guard<std::mutex> held(mutex_);
          if (stopping_) {
            drop(fd);
          } else {
            Connection& connection = connections_.at(fd);
            connection.requests = requests;
            wait_again(fd, connection);
          }
          return;
        }
      }
      if (keep) continue;  // a pipelined request already read into the stream
      std::lock_guard<std::mutex> held(mutex_);
      drop(fd);
      return;
    }
  }

 public:
  // Set when the server stops: connections answer their current request and close.
  std::atomic<bool> stopping_flag_{false};

 private:
  Serve serve_;
  const std::size_t total_bound_;
  int epoll_ = -1;
  int wake_ = -1;
  std::thread watcher_;
  std::vector<std::thread> servers_;  // added by the watcher only, joined once it has ended
  std::size_t max_servers_ = 0;
  std::size_t idle_servers_ = 0;  // serving threads waiting for a connection
  std::mutex mutex_;
  std::condition_variable ready_changed_;
  std::deque<int> ready_;
  std::unordered_map<int, Connection> connections_;
  std::unordered_map<std::string, std::size_t> per_peer_;
  std::uint32_t generation_ = 0;
  bool stopping_ = false;
  bool stopped_ = false;
};

// The request whose body the content handler reads next on this thread.
thread_local std::optional<std::pair<HttpRequest, std::size_t>> pending_body;

// The library's server with its connections held by a gate: the library accepts, the gate waits for each request
// and a serving thread answers it with the library's request handling.
class GatedServer : public httplib::Server {
 public:
  ConnectionGate gate{[this](DeadlineStream& stream, bool close_after) {
    bool closed = false;
    answer_closes = false;
    const bool answered = process_request(stream, close_after, closed, nullptr);
    return answered && !closed && !answer_closes;
  }};

 private:
  bool process_and_close_socket(socket_t sock) override {
    gate.admit(sock);
    return true;
  }
};

class LibraryServer {
 public:
  LibraryServer();
  Status bind(const std::string& ip, std::uint16_t port);
  Status serve(HttpService service);
  void stop();

 private:
  GatedServer server_;
  socket_t last_socket_ = INVALID_SOCKET;  // the socket the library made last, the listener once bound
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> stop_sent_{false};

  // Only a running accept loop can be stopped; before that the stop stays requested for on_idle.
  void stop_now() {
    if (server_.is_running() && !stop_sent_.exchange(true)) server_.stop();
  }

  // The accept loop's queue: a new connection goes to the gate at once. Its idle call stops the listener when a
  // stop came before the loop ran; its shutdown lets the open exchanges finish.
  class GateQueue : public httplib::TaskQueue {
   public:
    explicit GateQueue(LibraryServer& owner) : owner_(owner) {}
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override { owner_.server_.gate.shutdown(); }
    void on_idle() override {
      if (owner_.stop_requested_.load()) owner_.stop_now();
    }

   private:
    LibraryServer& owner_;
  };
};

LibraryServer::LibraryServer() {
  server_.new_task_queue = [this] { return new GateQueue(*this); };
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
      answer_closes = true;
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

  if (!server_.gate.start(kServerThreads)) return fail(std::strerror(errno));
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

extern "C" const corvane::HttpServerModule* corvane_http_server_module() { return &corvane::kModule; }
