#include "platform/sha256.hpp"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace corvane::platform {
namespace {

// GLib's digest: GLib is loaded with the window anyway, where OpenSSL would be mapped and set up for this alone.
struct DigestContext {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  DigestContext() = default;
  ~DigestContext() { g_checksum_free(checksum); }
  DigestContext(const DigestContext&) = delete;
  DigestContext& operator=(const DigestContext&) = delete;
  // No object is larger than a gssize holds.
  void update(const void* data, std::size_t size) {
    g_checksum_update(checksum, static_cast<const guchar*>(data), static_cast<gssize>(size));
  }
  std::string hex() { return g_checksum_get_string(checksum); }
};

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  DigestContext digest;
  digest.update(bytes.data(), bytes.size());
  return digest.hex();
}

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  DigestContext digest;
  auto buffer = std::make_unique<char[]>(1 << 16);
  for (;;) {
    ssize_t got = ::read(fd, buffer.get(), 1 << 16);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::string cause = std::strerror(errno);
      ::close(fd);
      return fail(cause);
    }
    if (got == 0) break;
    digest.update(buffer.get(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  return digest.hex();
}

}  // namespace corvane::platform
