/*
 * Lets the first process of an identifier hold a file lock and passes each later start's arguments
 * to it over a Unix stream socket. acquire() either takes the lock and writes the socket's path
 * and its process id into the lock file, or reads that text back in hand_over() and sends one JSON
 * line. On the holder's side the listen() thread parses the line and gives the callback the still
 * open connection, on which HandOver::confirm() answers "ok". The lock must be held before
 * listen(), which deletes whatever lies at the socket path.
 */
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "base/spawn.hpp"
#include "platform/xdg_paths.hpp"
#include "types/json/json.hpp"

namespace corvane {
namespace {

// Limits only the search for the announcement and the connecting; the wait for the answer has its
// own `patience`, counted from after the send.
constexpr auto kConnectPatience = std::chrono::seconds(10);
constexpr std::size_t kMaxMessage = 1 << 20;

// A socket's address. A path too long for sockaddr_un (a deep home without XDG_RUNTIME_DIR) is reached through a
// descriptor of its folder, "/proc/self/fd/N/<name>", open while this lives.
class SocketAddress {
 public:
  SocketAddress() = default;
  // The address text may name the descriptor by number, so a move keeps it open and leaves -1
  // behind; if the old object closed it, the new one's path would lead nowhere.
  SocketAddress(SocketAddress&& other) noexcept : address_(other.address_), folder_(std::exchange(other.folder_, -1)) {}
  SocketAddress& operator=(SocketAddress&&) = delete;
  ~SocketAddress() {
    if (folder_ >= 0) ::close(folder_);
  }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
  socklen_t size() const { return sizeof address_; }

  static Result<SocketAddress> of(const std::filesystem::path& path) {
    SocketAddress out;
    out.address_.sun_family = AF_UNIX;
    std::string text = path.string();
    // The closing NUL must fit too: with Linux's 108 bytes, a path of 107 characters goes in
    // directly and one of 108 takes the detour.
    if (text.size() >= sizeof(out.address_.sun_path)) {
      out.folder_ = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (out.folder_ < 0) return fail("cannot open " + path.parent_path().string() + ": " + std::strerror(errno));
      // Only the folder's length is saved: descriptor 7 and the name "x.sock" give
      // "/proc/self/fd/7/x.sock", 22 characters, but a long file name can still fail below.
      text = "/proc/self/fd/" + std::to_string(out.folder_) + "/" + path.filename().string();
      if (text.size() >= sizeof(out.address_.sun_path)) return fail("socket path too long: " + path.string());
    }
    std::memcpy(out.address_.sun_path, text.c_str(), text.size() + 1);
    return out;
  }

 private:
  sockaddr_un address_{};
  int folder_ = -1;
};

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // A peer that has closed gives EPIPE here; without MSG_NOSIGNAL the SIGPIPE would end the
    // process. send may take only part of the data, hence the loop.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Stops at a newline, the size cap, the peer's close, an error or the socket's receive timeout,
// and answers whatever came so far; the caller's JSON check has to judge it.
std::string read_line(int fd) {
  std::string out;
  char c;
  while (out.size() < kMaxMessage) {
    ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    out.push_back(c);
  }
  return out;
}

// What the lock holder wrote into its lock file: its socket's path and its process id, a line each.
struct Announcement {
  std::filesystem::path socket;  // empty until written
  pid_t pid = 0;
};

Announcement announcement(int lock_fd) {
  char buffer[4096];
  // Reads from offset 0 whatever the file position, so each retry in hand_over sees the file from
  // its start.
  const ssize_t got = ::pread(lock_fd, buffer, sizeof buffer, 0);
  if (got <= 0) return {};
  std::string_view text(buffer, static_cast<std::size_t>(got));
  const auto end = text.find('\n');
  if (end == std::string_view::npos) return {};  // still being written
  Announcement out{std::filesystem::path(std::string(text.substr(0, end)))};
  std::string_view rest = text.substr(end + 1);
  if (const auto pid_end = rest.find('\n'); pid_end != std::string_view::npos) {
    pid_t pid = 0;
    for (char c : rest.substr(0, pid_end)) {
      // Tested before multiplying: at most 99,999,999 goes on, so the result stays within
      // 999,999,999 and fits 32 bits. A tenth digit or a non-digit gives 0, "not named".
      if (c < '0' || c > '9' || pid > 99'999'999) {
        pid = 0;
        break;
      }
      pid = pid * 10 + (c - '0');
    }
    out.pid = pid;
  }
  return out;
}

// Waits for one line from `fd` until `deadline`, never giving up before it; empty when none came.
std::string read_line_until(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string out;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return {};
    // Rounded up: a wait cut to whole milliseconds downwards would end before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    pollfd waiting{fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;  // the loop's clock comparison decides whether the deadline has passed
    if (ready < 0) return {};
    char c;
    const ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    // The peer closed without a full line, as ~HandOver does when nobody confirmed: the wait ends
    // at once instead of at the deadline.
    if (n <= 0) return {};
    if (c == '\n') return out;
    if (out.size() >= kMaxMessage) return {};
    out.push_back(c);
  }
}

struct HandOverResult {
  bool confirmed = false;
  pid_t holder = 0;
  std::string detail;
};

HandOverResult hand_over(int lock_fd, const SecondLaunch& launch, std::chrono::milliseconds patience) {
  // Arguments can be any bytes; `replace` puts U+FFFD for invalid UTF-8, where dump would
  // otherwise throw. Newlines inside strings are escaped, so the one appended is the only raw one
  // and ends the message.
  std::string message = nlohmann::json{{"args", launch.args}, {"cwd", launch.cwd}}.dump(
                            -1, ' ', false, nlohmann::json::error_handler_t::replace) +
                        "\n";
  HandOverResult result;
  const auto connect_deadline = std::chrono::steady_clock::now() + kConnectPatience;
  while (std::chrono::steady_clock::now() < connect_deadline) {
    // Read anew each round: the holder locks first and writes afterwards, so the file may still be
    // empty or hold an earlier holder's text.
    const auto announced = announcement(lock_fd);
    if (announced.pid != 0) result.holder = announced.pid;
    if (announced.socket.empty()) {
      result.detail = "the running instance has not named its socket";
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    auto address = SocketAddress::of(announced.socket);
    if (!address) {
      result.detail = address.error();
      return result;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      result.detail = std::string("socket: ") + std::strerror(errno);
      return result;
    }
    if (::connect(fd, address->get(), address->size()) == 0) {
      // Connected: from here the running instance has `patience` to confirm from its main loop.
      const bool sent = write_all(fd, message);
      const std::string ack = sent ? read_line_until(fd, std::chrono::steady_clock::now() + patience) : std::string();
      ::close(fd);
      // Any other answer, such as the listener's "bad", counts as unconfirmed, and so does
      // silence.
      result.confirmed = ack == "ok";
      if (!result.confirmed) result.detail = "the running instance did not confirm the hand-over";
      return result;
    }
    result.detail = std::strerror(errno);
    ::close(fd);
    // The running instance may still be starting its listener.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  result.detail = "cannot reach the running instance: " + result.detail;
  return result;
}

}  // namespace

std::filesystem::path single_instance_dir(const std::filesystem::path& fallback) {
  return platform::xdg_runtime_dir().value_or(fallback);
}

SingleInstance::SingleInstance(int lock_fd, std::filesystem::path socket_path)
    : lock_fd_(lock_fd), socket_path_(std::move(socket_path)) {}

SingleInstance::~SingleInstance() { release(); }

HandOver::~HandOver() {
  if (fd_ >= 0) ::close(fd_);
}

void HandOver::confirm() {
  // Makes a second call, or one on a moved-from object, do nothing.
  if (fd_ < 0) return;
  write_all(fd_, "ok\n");
  ::close(std::exchange(fd_, -1));
}

Result<SingleInstance::Acquired> SingleInstance::acquire(const std::filesystem::path& lock_dir,
                                                         const std::filesystem::path& socket_dir,
                                                         const std::string& identifier, const SecondLaunch& launch,
                                                         std::chrono::milliseconds patience) {
  std::error_code ec;
  if (!std::filesystem::exists(lock_dir, ec)) {
    std::filesystem::create_directories(lock_dir, ec);
    ::chmod(lock_dir.c_str(), 0700);
  }
  std::filesystem::create_directories(socket_dir, ec);
  auto lock_path = lock_dir / (identifier + ".lock");
  auto socket_path = socket_dir / (identifier + ".sock");
  // Opened without O_TRUNC because the lock is not ours yet: truncating would wipe the holder's
  // announcement. O_CLOEXEC matters for the lock too, as a child program inheriting the descriptor
  // would keep it locked after this process ends. O_NOFOLLOW refuses a symbolic link at this name.
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("cannot open " + lock_path.string() + ": " + std::strerror(errno));
  // The system drops the lock when its holder dies, so a lock file left by a crash does not block
  // the next start.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    const std::string announced = socket_path.string() + "\n" + std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, announced.data(), announced.size(), 0) != static_cast<ssize_t>(announced.size())) {
      const std::string error = std::strerror(errno);
      ::close(fd);
      return fail("cannot write " + lock_path.string() + ": " + error);
    }
    return Acquired{
        Role::primary, std::unique_ptr<SingleInstance>(new SingleInstance(fd, socket_path)), ::getpid(), {}};
  }
  int lock_errno = errno;
  if (lock_errno != EWOULDBLOCK) {
    ::close(fd);
    return fail("cannot lock " + lock_path.string() + ": " + std::strerror(lock_errno));
  }
  // hand_over rereads the file through `fd`, so it is closed only afterwards; that does not touch
  // the holder's lock, which belongs to its own open of the file.
  auto sent = hand_over(fd, launch, patience);
  ::close(fd);
  if (!sent.confirmed) return Acquired{Role::unresponsive, nullptr, sent.holder, std::move(sent.detail)};
  return Acquired{Role::forwarded, nullptr, sent.holder, {}};
}

Status SingleInstance::listen(std::function<void(SecondLaunch, HandOver)> on_launch) {
  // Must live until bind is done, since a long path is reached through the descriptor it keeps
  // open.
  auto address = SocketAddress::of(socket_path_);
  if (!address) return fail(address.error());
  ::unlink(socket_path_.c_str());  // a stale socket of a process that died; we hold the lock
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
  if (::bind(fd, address->get(), address->size()) != 0 || ::listen(fd, 16) != 0) {
    std::string error = std::strerror(errno);
    ::close(fd);
    return fail("cannot listen on " + socket_path_.string() + ": " + error);
  }
  ::chmod(socket_path_.c_str(), 0600);
  listen_fd_ = fd;
  // The thread works on its own copy of the descriptor, as release() overwrites listen_fd_ from
  // another thread.
  spawn("single-instance", [fd, on_launch = std::move(on_launch)] {
    for (;;) {
      int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      // Also the way out: the shutdown in release() makes accept4 fail, and the thread ends.
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      // Clients are served one after another, so a silent one would hold up the rest; the 5 s
      // apply to each recv, not to the whole line.
      timeval timeout{5, 0};
      ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
      std::string line = read_line(client);
      auto parsed = json::parse(line);
      nlohmann::json doc = parsed ? std::move(*parsed) : nlohmann::json();
      bool ok = doc.is_object() && doc.contains("args") && doc["args"].is_array();
      SecondLaunch launch;
      if (ok) {
        for (const auto& arg : doc["args"]) {
          // Entries that are not strings are skipped rather than refusing the launch; a missing
          // "cwd" leaves it empty.
          if (arg.is_string()) launch.args.push_back(arg.get<std::string>());
        }
        if (doc.contains("cwd") && doc["cwd"].is_string()) launch.cwd = doc["cwd"].get<std::string>();
      }
      if (!ok) {
        write_all(client, "bad\n");
        ::close(client);
        continue;
      }
      // The HandOver now owns `client` and closes it, so this loop must not.
      on_launch(std::move(launch), HandOver(client));
    }
  });
  return {};
}

void SingleInstance::release() {
  // The shutdown wakes the thread blocked in accept4, which close alone would not do on Linux.
  if (listen_fd_ >= 0) {
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
    listen_fd_ = -1;
  }
  // Given up last: once the lock is free another process may bind the same path, and an unlink
  // after that would delete its socket.
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

}  // namespace corvane
