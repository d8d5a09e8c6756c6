/*
 * Opens one named entry of a folder and reads it into memory under a size limit. The folder is
 * opened first and the entry is then looked up relative to that descriptor, confined by
 * open_beneath. Type and size are checked on the open descriptor, so they describe the very file
 * that is read.
 */
#include "base/folder_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/confined_path.hpp"

namespace corvane {

Result<OwnedFd> open_in_folder(const std::filesystem::path& folder, std::string_view name) {
  OwnedFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return fail(std::strerror(errno));
  return open_in_folder(dir.get(), name, folder / std::filesystem::path(std::string(name)));
}

Result<OwnedFd> open_in_folder(int dir_fd, std::string_view name, const std::filesystem::path& shown) {
  // open_beneath accepts paths of several components, so the rule of one plain name is kept here.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return fail("Not a file inside its folder: " + shown.string());
  }
  auto fd = open_beneath(dir_fd, name, kConfinedReadFlags);
  if (fd) return std::move(*fd);
  // ELOOP, as from links that point at each other, gets the same text as a link that leaves.
  if (fd.error().outside || fd.error().error == ELOOP) return fail("Link leads out of its folder: " + shown.string());
  return fail(std::strerror(fd.error().error));
}

Result<std::string> read_regular_fd(int fd, const std::filesystem::path& shown, std::size_t limit) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return fail("Not a regular file: " + shown.string());
  // The shift rounds down to whole MiB: a limit of 8388608 bytes is shown as 8.
  auto too_large = [&] { return fail("The file is larger than " + std::to_string(limit >> 20) + " MiB"); };
  if (static_cast<std::uintmax_t>(info.st_size) > limit) return too_large();
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  for (;;) {
    // Only a read of 0 marks the end, so a full buffer must grow first. A 100-byte file fills 100,
    // grows to 4196, reads 0 and is cut back to 100.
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
  // The added 4096 bytes can carry the read past the limit, so the final count is checked again.
  if (done > limit) return too_large();
  bytes.resize(done);
  return bytes;
}

Result<std::string> read_file_in_folder(const std::filesystem::path& folder, std::string_view name, std::size_t limit) {
  auto fd = open_in_folder(folder, name);
  if (!fd) return fail(fd.error());
  return read_regular_fd(fd->get(), folder / std::filesystem::path(std::string(name)), limit);
}

}  // namespace corvane
