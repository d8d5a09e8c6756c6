/*
 * Replaces a file by writing a temporary one and renaming it over the target, and reads whole
 * files back. The order matters: data and mode are flushed before the rename, so the target's name
 * leads to either the old content or the complete new one. A failure before the rename succeeds
 * removes the temporary file.
 */
#include "base/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace corvane {
namespace {

std::string errno_text() { return std::strerror(errno); }

std::filesystem::path default_temp(const std::filesystem::path& path) {
  // Staying in the target's folder keeps the rename within one file system; for "a.json" and
  // process 42 the name is ".a.json.tmp-42".
  auto name = "." + path.filename().string() + ".tmp-" + std::to_string(::getpid());
  return path.parent_path() / name;
}

}  // namespace

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                         const std::filesystem::path& temp) {
  const auto temp_path = temp.empty() ? default_temp(path) : temp;
  int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail(errno_text());
  // The text is passed in already formed, because close and unlink may overwrite errno.
  auto abandon = [&](std::string text) {
    ::close(fd);
    ::unlink(temp_path.c_str());
    return fail(std::move(text));
  };
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t wrote = ::write(fd, data, left);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return abandon(errno_text());
    }
    // A write may take only part of the data, so the loop goes on from where it stopped.
    data += wrote;
    left -= static_cast<std::size_t>(wrote);
  }
  // The mode given to open is cut by the umask and ignored for an existing file, so it is set
  // again here.
  if (::fchmod(fd, mode) != 0) return abandon(errno_text());
  if (::fsync(fd) != 0) return abandon(errno_text());
  if (::close(fd) != 0) {
    ::unlink(temp_path.c_str());
    return fail(errno_text());
  }
  if (::rename(temp_path.c_str(), path.c_str()) != 0) {
    auto text = errno_text();
    ::unlink(temp_path.c_str());
    return fail(text);
  }
  const auto dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  // The new content is already in place, so a failed folder flush is not reported.
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

Result<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(std::strerror(errno));
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return fail(std::strerror(EISDIR));  // a folder opens but reads empty
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return fail("read error");
  return out.str();
}

}  // namespace corvane
