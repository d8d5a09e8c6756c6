/*
 * Fills the user's flows folder from the bundled one without touching what is already there. The
 * loop picks candidates by name and skips destinations that exist; copy_private then creates and
 * writes one file, or returns the cause, which is printed before the loop moves on.
 */
#include "app/seed_flows.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/owned_fd.hpp"
#include "state/path_text.hpp"

namespace corvane {
namespace {

// Copies `source` to a new file `destination` readable by the user only, as every flow file is.
Status copy_private(const std::filesystem::path& source, const std::filesystem::path& destination) {
  auto bytes = read_file(source);
  if (!bytes) return fail(bytes.error());
  // O_EXCL makes the open fail if the name appeared after the caller's check, so a file created in
  // between is kept.
  OwnedFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) return fail(std::strerror(errno));
  (void)::fchmod(out.get(), 0600);
  std::string_view rest = *bytes;
  while (!rest.empty()) {
    const ssize_t wrote = ::write(out.get(), rest.data(), rest.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      // The cause is taken before unlink, which may change errno; a write of 0 bytes reports no
      // error of its own, so EIO is used.
      const std::string cause = std::strerror(wrote < 0 ? errno : EIO);
      ::unlink(destination.c_str());
      return fail(cause);
    }
    rest.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

}  // namespace

void seed_builtin_flows(const std::optional<std::filesystem::path>& bundled, const std::filesystem::path& user_flows) {
  if (!bundled || same_path(*bundled, user_flows)) return;
  std::error_code ec;
  std::filesystem::directory_iterator it(*bundled, ec);
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& source = it->path();
    // A file named just ".json" has an empty extension and is skipped.
    if (!source.has_filename() || source.extension() != ".json") continue;
    auto destination = user_flows / source.filename();
    std::error_code exists_ec;
    // symlink_status does not follow links, so a dangling link also counts as existing.
    auto status = std::filesystem::symlink_status(destination, exists_ec);
    if (!exists_ec && status.type() != std::filesystem::file_type::not_found) continue;  // leave it untouched
    if (auto copied = copy_private(source, destination); !copied) {
      std::fprintf(stderr, "[flows] cannot seed %s into user flows dir: %s\n", source.filename().c_str(),
                   copied.error().c_str());
    }
  }
}

}  // namespace corvane
