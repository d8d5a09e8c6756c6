#include "base/granted_paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

namespace corvane {
namespace {

std::mutex grants_mutex;
std::set<std::string>& grants() {
  static std::set<std::string> paths;
  return paths;
}

std::string key_of(const std::filesystem::path& path) { return path.lexically_normal().string(); }

}  // namespace

void grant_dialog_path(const std::filesystem::path& path) {
  if (path.empty()) return;
  std::lock_guard<std::mutex> held(grants_mutex);
  grants().insert(key_of(path));
}

Status check_dialog_path(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> held(grants_mutex);
  if (!path.empty() && grants().contains(key_of(path))) return {};
  return fail("The path was not chosen in a dialog: " + path.string());
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return fail("Not a regular file: " + path.string());
  auto too_large = [&] { return fail("The file is larger than " + std::to_string(limit >> 20) + " MiB"); };
  if (static_cast<std::uintmax_t>(info.st_size) > limit) return too_large();
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  for (;;) {
    if (done == bytes.size()) {
      if (bytes.size() > limit) return too_large();
      bytes.resize(bytes.size() + 4096);  // the file may have grown since fstat
    }
    ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(std::strerror(errno));
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  if (done > limit) return too_large();
  bytes.resize(done);
  return bytes;
}

}  // namespace corvane
