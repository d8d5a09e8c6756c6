#pragma once
// Downloading a package to a file: streamed to a temporary sibling, renamed into place only when complete.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "platform/http_client.hpp"

namespace corvane::updater {

// What the window hears of a download, in order: one started, a progress per piece, one finished.
struct DownloadEvent {
  enum class Kind { started, progress, finished };
  Kind kind = Kind::started;
  std::optional<std::uint64_t> content_length;  // started: the reply's length, when it gave one
  std::uint64_t chunk_length = 0;               // progress: the bytes of this piece
};
using DownloadListener = std::function<void(const DownloadEvent&)>;

// Any thread; blocks. Streams `url` into a temporary file beside `target` and renames it to `target` once the
// whole body is written and flushed. On any failure (transport, status, short body, write error) nothing is left
// at `target` nor beside it, and the cause is answered.
Status download_to_file(platform::HttpClient& client, const std::string& url, const std::filesystem::path& target,
                        const DownloadListener& listener);

}  // namespace corvane::updater
