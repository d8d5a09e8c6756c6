#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/spawn.hpp"
#include "platform/xdg_paths.hpp"

namespace corvane {
namespace {

constexpr auto kConnectPatience = std::chrono::seconds(10);
constexpr std::size_t kMaxMessage = 1 << 20;

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string text = path.string();
  if (text.size() >= sizeof(address.sun_path)) return fail("socket path too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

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

// The socket path the lock holder wrote into its lock file; empty until it has.
std::filesystem::path announced_socket(int lock_fd) {
  char buffer[4096];
  const ssize_t got = ::pread(lock_fd, buffer, sizeof buffer, 0);
  if (got <= 0) return {};
  std::string_view text(buffer, static_cast<std::size_t>(got));
  const auto end = text.find('\n');
  if (end == std::string_view::npos) return {};  // still being written
  return std::filesystem::path(std::string(text.substr(0, end)));
}

Status hand_over(int lock_fd, const SecondLaunch& launch) {
  std::string message = nlohmann::json{{"args", launch.args}, {"cwd", launch.cwd}}.dump(
                            -1, ' ', false, nlohmann::json::error_handler_t::replace) +
                        "\n";
  auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
  std::string last_error;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto socket_path = announced_socket(lock_fd);
    if (socket_path.empty()) {
      last_error = "the running instance has not named its socket";
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    auto address = socket_address(socket_path);
    if (!address) return fail(address.error());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0) {
      bool sent = write_all(fd, message);
      std::string ack = sent ? read_line(fd) : std::string();
      ::close(fd);
      if (ack == "ok") return {};
      last_error = "the running instance did not take the command line";
    } else {
      last_error = std::strerror(errno);
      ::close(fd);
    }
    // The running instance may still be starting its listener.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return fail("cannot reach the running instance: " + last_error);
}

}  // namespace

std::filesystem::path single_instance_dir(const std::filesystem::path& fallback) {
  return platform::xdg_runtime_dir().value_or(fallback);
}

SingleInstance::SingleInstance(int lock_fd, std::filesystem::path socket_path)
    : lock_fd_(lock_fd), socket_path_(std::move(socket_path)) {}

SingleInstance::~SingleInstance() { release(); }

Result<std::pair<SingleInstance::Role, std::unique_ptr<SingleInstance>>> SingleInstance::acquire(
    const std::filesystem::path& lock_dir, const std::filesystem::path& socket_dir, const std::string& identifier,
    const SecondLaunch& launch) {
  std::error_code ec;
  if (!std::filesystem::exists(lock_dir, ec)) {
    std::filesystem::create_directories(lock_dir, ec);
    ::chmod(lock_dir.c_str(), 0700);
  }
  std::filesystem::create_directories(socket_dir, ec);
  auto lock_path = lock_dir / (identifier + ".lock");
  auto socket_path = socket_dir / (identifier + ".sock");
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("cannot open " + lock_path.string() + ": " + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    const std::string announced = socket_path.string() + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, announced.data(), announced.size(), 0) != static_cast<ssize_t>(announced.size())) {
      const std::string error = std::strerror(errno);
      ::close(fd);
      return fail("cannot write " + lock_path.string() + ": " + error);
    }
    return std::make_pair(Role::primary, std::unique_ptr<SingleInstance>(new SingleInstance(fd, socket_path)));
  }
  int lock_errno = errno;
  if (lock_errno != EWOULDBLOCK) {
    ::close(fd);
    return fail("cannot lock " + lock_path.string() + ": " + std::strerror(lock_errno));
  }
  auto sent = hand_over(fd, launch);
  ::close(fd);
  if (!sent) return fail(sent.error());
  return std::make_pair(Role::forwarded, std::unique_ptr<SingleInstance>());
}

Status SingleInstance::listen(std::function<void(SecondLaunch)> on_launch) {
  auto address = socket_address(socket_path_);
  if (!address) return fail(address.error());
  ::unlink(socket_path_.c_str());  // a stale socket of a process that died; we hold the lock
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 || ::listen(fd, 16) != 0) {
    std::string error = std::strerror(errno);
    ::close(fd);
    return fail("cannot listen on " + socket_path_.string() + ": " + error);
  }
  ::chmod(socket_path_.c_str(), 0600);
  listen_fd_ = fd;
  spawn("single-instance", [fd, on_launch = std::move(on_launch)] {
    for (;;) {
      int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      timeval timeout{5, 0};
      ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
      std::string line = read_line(client);
      auto doc = nlohmann::json::parse(line, nullptr, false);
      bool ok = doc.is_object() && doc.contains("args") && doc["args"].is_array();
      SecondLaunch launch;
      if (ok) {
        for (const auto& arg : doc["args"]) {
          if (arg.is_string()) launch.args.push_back(arg.get<std::string>());
        }
        if (doc.contains("cwd") && doc["cwd"].is_string()) launch.cwd = doc["cwd"].get<std::string>();
      }
      write_all(client, ok ? "ok\n" : "bad\n");
      ::close(client);
      if (ok) on_launch(std::move(launch));
    }
  });
  return {};
}

void SingleInstance::release() {
  if (listen_fd_ >= 0) {
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
    listen_fd_ = -1;
  }
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

}  // namespace corvane
