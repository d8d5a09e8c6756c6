#pragma once
// The front end built into the program: Brotli-compressed files looked up by exact path.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace corvane {

// One embedded file: its key (path within the built front end, beginning with "/") and its Brotli stream.
struct EmbeddedAsset {
  std::string_view key;
  std::string_view compressed;
  std::size_t unpacked_size = 0;
};

// The content policy of the window's pages: scripts only from the embedded front end (no inline script, no eval),
// no plugins, frames of the window's own origin only, connections to the window's origins and loopback only; images
// also from https sources (store covers come from the store's hosts).
inline constexpr std::string_view kPageContentPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' asset: data: blob: https: http://127.0.0.1:* http://localhost:*; font-src 'self' data:; "
    "media-src 'self' asset: blob: http://127.0.0.1:* http://localhost:*; "
    "connect-src 'self' asset: http://127.0.0.1:* http://localhost:* ws://127.0.0.1:* ws://localhost:*; "
    "object-src 'none'; frame-src 'self'; worker-src 'self' blob:; base-uri 'self'";

// The generated table, sorted by key (built by scripts/embed-assets, linked into the program only).
std::span<const EmbeddedAsset> embedded_asset_table();

// An answer to a page request: unpacked bytes and the content type.
struct ServedAsset {
  std::string key;
  std::string bytes;
  std::string content_type;
};

// Any thread. The table key for a request path: one trailing "/" dropped, percent-decoded, "" -> "/index.html",
// components joined with "/" ("." and empty components dropped).
std::string asset_key_for_path(std::string_view request_path);

// Any thread. The content type served for a key, by its extension.
std::string_view content_type_for_key(std::string_view key);

// Any thread. The entry with exactly `key` in a table sorted by key, or nullptr.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view key);

// Any thread. Unpacks one Brotli stream into a new buffer whose first capacity is `size_hint`.
Result<std::string> brotli_unpack(std::string_view compressed, std::size_t size_hint);

// Any thread. The asset answering `request_path` (exact key only), or nothing when no key matches (a 404).
// An entry whose stream does not unpack answers the decoder's text.
Result<std::optional<ServedAsset>> serve_asset(std::span<const EmbeddedAsset> table, std::string_view request_path);

// Any thread. The HTML page answering `request_path`, as the window's first load hands it to the page process with
// the load itself: the content policy, which the URL scheme sends as a response header, is the first element of its
// head. Nothing when no HTML page with a head answers the path.
Result<std::optional<std::string>> page_document(std::span<const EmbeddedAsset> table, std::string_view request_path);

}  // namespace corvane
