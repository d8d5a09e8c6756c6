#include "base/confined_path.hpp"

#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace corvane {
namespace {

namespace fs = std::filesystem;

std::string proc_fd_link(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Compares the components of `outer` with the leading ones of `inner`; answers where `inner` goes on, or
// `inner.end()` when `outer` is not a leading run of it (with `matched` false).
fs::path::const_iterator after_prefix(const fs::path& outer, const fs::path& inner, bool& matched) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o) {
    if (o->empty()) continue;  // trailing separator
    if (i == inner.end() || *o != *i) {
      matched = false;
      return inner.end();
    }
    ++i;
  }
  matched = true;
  return i;
}

bool has_rest(fs::path::const_iterator from, fs::path::const_iterator end) {
  for (; from != end; ++from) {
    if (!from->empty()) return true;
  }
  return false;
}

// The path opened at `fd` (a bare reference) lies beneath the folder open at `dir_fd`.
bool opened_beneath(int dir_fd, int fd) {
  auto folder = descriptor_path(dir_fd);
  auto opened = descriptor_path(fd);
  return folder && opened && path_inside(*folder, *opened);
}

}  // namespace

bool path_inside(const fs::path& outer, const fs::path& inner) {
  bool matched = false;
  after_prefix(outer, inner, matched);
  return matched;
}

bool path_strictly_inside(const fs::path& outer, const fs::path& inner) {
  bool matched = false;
  auto rest = after_prefix(outer, inner, matched);
  return matched && has_rest(rest, inner.end());
}

std::optional<fs::path> descriptor_path(int fd) {
  char buffer[PATH_MAX];
  const auto link = proc_fd_link(fd);
  const ssize_t got = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (got <= 0 || static_cast<std::size_t>(got) >= sizeof buffer || buffer[0] != '/') return std::nullopt;
  std::string text(buffer, static_cast<std::size_t>(got));
  if (text.ends_with(" (deleted)")) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_nlink == 0) return std::nullopt;
  }
  return fs::path(std::move(text));
}

std::optional<fs::path> resolved_path(const fs::path& path) {
  const auto& text = path.native();
  if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
  OwnedFd fd(::open(text.c_str(), O_PATH | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  if (auto real = descriptor_path(fd.get())) return real;
  // No /proc: the C library walks the path instead.
  char* real = ::realpath(text.c_str(), nullptr);
  if (!real) return std::nullopt;
  fs::path answer(real);
  std::free(real);
  return answer;
}

fs::path settled_path(const fs::path& path) {
  std::error_code error;
  auto resolved = fs::weakly_canonical(path, error);
  if (!error) return resolved;
  auto absolute = fs::absolute(path, error);
  return (error ? path : absolute).lexically_normal();
}

std::expected<OwnedFd, ConfinedRefusal> open_beneath(int dir_fd, std::string_view relative, int flags) {
  if (relative.find('\0') != std::string_view::npos) return std::unexpected(ConfinedRefusal{false, EINVAL});
  if (relative.starts_with('/')) return std::unexpected(ConfinedRefusal{true, 0});
  const std::string entry = relative.empty() ? std::string(".") : std::string(relative);
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  int fd = static_cast<int>(::syscall(SYS_openat2, dir_fd, entry.c_str(), &how, sizeof how));
  if (fd >= 0) return OwnedFd(fd);
  // EXDEV: an absolute link or a ".." that leaves; ELOOP: a magic link (or a loop); ENOSYS, EPERM: no openat2
  // here (an old kernel, a sandbox's filter); EAGAIN: the kernel could not rule out a race on "..".
  const int first = errno;
  if (first != EXDEV && first != ELOOP && first != ENOSYS && first != EPERM && first != EAGAIN) {
    return std::unexpected(ConfinedRefusal{false, first});
  }
  const int reference_flags = O_PATH | O_CLOEXEC | (flags & O_DIRECTORY);
  OwnedFd reference(::openat(dir_fd, entry.c_str(), reference_flags));
  if (!reference.valid()) return std::unexpected(ConfinedRefusal{false, errno});
  if (!opened_beneath(dir_fd, reference.get())) return std::unexpected(ConfinedRefusal{true, 0});
  if ((flags & O_PATH) != 0) return reference;
  // Opened for real through the reference, so what was checked is what is read.
  OwnedFd opened(::open(proc_fd_link(reference.get()).c_str(), flags | O_CLOEXEC));
  if (!opened.valid()) return std::unexpected(ConfinedRefusal{false, errno});
  return opened;
}

std::expected<OwnedFd, ConfinedRefusal> open_folder(const fs::path& folder) {
  const auto& text = folder.native();
  if (text.empty() || text.find('\0') != std::string::npos) return std::unexpected(ConfinedRefusal{false, ENOENT});
  OwnedFd fd(::open(text.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(ConfinedRefusal{false, errno});
  return fd;
}

}  // namespace corvane
