/*
 * Keeps a process-wide set of path keys under one mutex: a grant inserts a key and a check looks
 * it up, so a path passes only after a grant in the same run. Reading a file does not consult the
 * set; a caller that needs the check makes it first.
 */
#include "base/granted_paths.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "base/folder_file.hpp"

namespace corvane {
namespace {

std::mutex grants_mutex;
std::set<std::string>& grants() {
  static std::set<std::string> paths;
  return paths;
}

// Works on the text alone, without disk access: "/a/./b" and "/a/x/../b" both become "/a/b", so a
// grant and a check agree on spelling.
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
  // Opening a FIFO for reading would otherwise wait for a writer, before its type could be
  // checked.
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return fail(std::strerror(errno));
  return read_regular_fd(fd.get(), path, limit);
}

}  // namespace corvane
