/*
 * Fills the buffer by repeated getrandom(2) calls, since one call may return fewer bytes than
 * asked or be interrupted before any arrive.
 */
#include "platform/secure_random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace corvane::platform {

Status fill_random(std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    done += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace corvane::platform
