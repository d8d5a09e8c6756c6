#pragma once
// nginx started as a benchmark's floor: N workers on a free loopback port, serving a folder and/or answering one
// fixed body at one path, from a generated configuration in a temporary folder; stopped on destruction. Install it
// with bench/support/install-nginx.sh (scripts/run-bench does).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace corvane::bench {

struct NginxFloorOptions {
  int workers = 4;
  // Served at / when set; otherwise / answers 404.
  std::filesystem::path root;
  // An exact path answering `fixed_body` with 200 and `fixed_type`, when set. The body may not hold a '$'.
  std::string fixed_path;
  std::string fixed_body;
  std::string fixed_type = "application/json";
  // More directives for the http block (for instance "open_file_cache max=1000;").
  std::string extra_http;
};

class NginxFloor {
 public:
  explicit NginxFloor(NginxFloorOptions options) : options_(std::move(options)) { start(); }
  ~NginxFloor() { stop(); }
  NginxFloor(const NginxFloor&) = delete;
  NginxFloor& operator=(const NginxFloor&) = delete;

  bool running() const { return pid_ > 0; }
  std::uint16_t port() const { return port_; }
  // Why it is not running, when it is not.
  const std::string& error() const { return error_; }

  // The nginx program, or empty when it is not installed.
  static std::string binary() {
    for (const char* candidate : {"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"}) {
      if (::access(candidate, X_OK) == 0) return candidate;
    }
    return {};
  }

 private:
  static std::uint16_t free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
  }

  static bool accepts(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
  }

  static std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
      if (c == '\'' || c == '\\') out += '\\';
      out += c;
    }
    return out + "'";
  }

  std::string config(std::uint16_t port) const {
    const std::string dir = folder_.string();
    std::ostringstream out;
    out << "worker_processes " << options_.workers << ";\n"
        << "pid " << dir << "/nginx.pid;\n"
        << "error_log " << dir << "/error.log warn;\n";
    // As root the workers would otherwise run as nobody, who may not read the served folder.
    if (::geteuid() == 0) {
      if (const passwd* user = ::getpwuid(::geteuid())) out << "user " << user->pw_name << ";\n";
    }
    out << "events { worker_connections 16384; }\n"
        << "http {\n"
        << "  access_log off;\n"
        << "  client_body_temp_path " << dir << "/body;\n"
        << "  proxy_temp_path " << dir << "/proxy;\n"
        << "  fastcgi_temp_path " << dir << "/fastcgi;\n"
        << "  sendfile on;\n  tcp_nopush on;\n  tcp_nodelay on;\n"
        << "  keepalive_requests 1000000;\n  keepalive_timeout 75s;\n";
    if (std::filesystem::exists("/etc/nginx/mime.types")) out << "  include /etc/nginx/mime.types;\n";
    out << "  default_type application/octet-stream;\n"
        << options_.extra_http << "\n"
        << "  server {\n"
        << "    listen 127.0.0.1:" << port << " backlog=4096;\n"
        << "    server_name _;\n";
    if (!options_.fixed_path.empty()) {
      out << "    location = " << options_.fixed_path << " { default_type " << options_.fixed_type << "; return 200 "
          << quoted(options_.fixed_body) << "; }\n";
    }
    if (!options_.root.empty()) {
      out << "    location / { root " << options_.root.string() << "; }\n";
    } else {
      out << "    location / { return 404; }\n";
    }
    out << "  }\n}\n";
    return out.str();
  }

  void start() {
    const std::string program = binary();
    if (program.empty()) {
      error_ = "nginx is not installed (bench/support/install-nginx.sh installs it)";
      return;
    }
    if (options_.fixed_body.find('$') != std::string::npos) {
      error_ = "a fixed body with '$' cannot be written in nginx's configuration";
      return;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "nginx-floor-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      error_ = "no temporary folder";
      return;
    }
    folder_ = pattern;
    // A port found free may be taken before nginx binds it: a start that does not come up is tried again.
    for (int attempt = 0; attempt < 3 && pid_ <= 0; ++attempt) {
      const std::uint16_t port = free_loopback_port();
      if (port == 0) continue;
      std::ofstream(folder_ / "nginx.conf") << config(port);
      std::filesystem::remove(folder_ / "nginx.pid");
      const std::string conf = (folder_ / "nginx.conf").string();
      const std::string prefix = folder_.string() + "/";
      const std::string early_log = (folder_ / "error.log").string();
      std::vector<std::string> args = {program, "-p", prefix, "-c", conf, "-e", early_log, "-g", "daemon off;"};
      std::vector<char*> argv;
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      posix_spawnattr_t attributes;
      ::posix_spawnattr_init(&attributes);
      // Its own process group, so that the master and its workers are stopped together.
      ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
      ::posix_spawnattr_setpgroup(&attributes, 0);
      pid_t pid = 0;
      const int spawned = ::posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
      ::posix_spawnattr_destroy(&attributes);
      if (spawned != 0) {
        error_ = "nginx did not start";
        return;
      }
      // Up once it has written its pid file (after binding) and accepts connections; gone when it exited.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      bool exited = false;
      while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
          exited = true;
          break;
        }
        if (std::filesystem::exists(folder_ / "nginx.pid") && accepts(port)) {
          pid_ = pid;
          port_ = port;
          error_.clear();
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (!exited) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
      std::ifstream log(folder_ / "error.log");
      std::ostringstream text;
      text << log.rdbuf();
      error_ = "nginx did not come up: " + text.str();
    }
  }

  void stop() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGTERM);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      bool ended = false;
      while (!ended && std::chrono::steady_clock::now() < deadline) {
        ended = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (!ended) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
      pid_ = 0;
    }
    if (!folder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
  }

  NginxFloorOptions options_;
  std::filesystem::path folder_;
  pid_t pid_ = 0;
  std::uint16_t port_ = 0;
  std::string error_;
};

}  // namespace corvane::bench
