/*
 * Streams an update into a hidden temporary file beside the target and gives it the target's name
 * only as the last step. Callbacks of the HTTP client note the status, write each piece and tell
 * the listener; the checks after the stream decide whether the file counts as complete. Every
 * early return relies on the PartFile destructor to close and delete what was written.
 */
#include "updater/download.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane::updater {
namespace fs = std::filesystem;

namespace {

// The temporary file: removed when it goes unless kept.
struct PartFile {
  std::string path;
  int fd = -1;
  bool kept = false;
  ~PartFile() {
    if (fd >= 0) ::close(fd);
    if (!kept && !path.empty()) ::unlink(path.c_str());
  }
};

// A write may take fewer bytes than asked, so the loop moves on by what was accepted. A call
// interrupted by a signal is simply repeated.
bool write_all(int fd, const char* data, std::size_t size, std::string& error) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

Status download_to_file(platform::HttpClient& client, const std::string& url, const fs::path& target,
                        const DownloadListener& listener) {
  PartFile part;
  // The same directory keeps the later rename within one filesystem. mkostemp replaces the six X
  // in place.
  part.path = (target.parent_path() / ("." + target.filename().string() + ".part-XXXXXX")).string();
  part.fd = ::mkostemp(part.path.data(), O_CLOEXEC);
  if (part.fd < 0) {
    // No file was created, so the destructor must have no name to delete.
    part.path.clear();
    return fail("cannot write the update to " + target.parent_path().string() + ": " + std::strerror(errno));
  }

  long head_status = 0;
  bool started = false;
  std::uint64_t written = 0;
  std::optional<std::uint64_t> expected;
  std::string write_error;

  platform::HttpRequest request;
  request.url = url;
  request.on_head = [&](long status) { head_status = status; };
  request.on_progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
    // Lets "started" through once, and only for a 2xx reply whose first report comes before any
    // body bytes.
    if (received != 0 || started || head_status < 200 || head_status >= 300) return;
    started = true;
    expected = total;
    if (listener) listener({DownloadEvent::Kind::started, total, 0});
  };
  auto status = client.stream(request, [&](long code, std::string_view chunk) {
    // Keeps the body of an error reply out of the file.
    if (code < 200 || code >= 300) return false;
    if (!write_all(part.fd, chunk.data(), chunk.size(), write_error)) return false;
    written += chunk.size();
    if (listener) listener({DownloadEvent::Kind::progress, std::nullopt, chunk.size()});
    return true;
  });
  // Tested first, because a failed write also stops the stream and its cause would otherwise be
  // hidden.
  if (!write_error.empty()) return fail("cannot write the update: " + write_error);
  if (!status) return fail("the update download failed: " + status.error());
  if (*status < 200 || *status >= 300) return fail("the update download answered status " + std::to_string(*status));
  // With 1000 bytes announced and 900 written this fails. Without an announced length the test is
  // skipped.
  if (expected && written != *expected) return fail("the update download broke off");
  const bool synced = ::fsync(part.fd) == 0;
  const bool closed = ::close(part.fd) == 0;
  // Stops the destructor from closing the same descriptor number again.
  part.fd = -1;
  if (!synced || !closed) return fail(std::string("cannot write the update: ") + std::strerror(errno));
  if (::rename(part.path.c_str(), target.c_str()) != 0) {
    return fail("cannot write the update to " + target.string() + ": " + std::strerror(errno));
  }
  part.kept = true;
  if (listener) listener({DownloadEvent::Kind::finished, std::nullopt, 0});
  return {};
}

}  // namespace corvane::updater
