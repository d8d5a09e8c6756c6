/*
 * Turns a request path into the bytes and content type of a file held compressed in a sorted
 * table. serve_asset runs the chain: normalise the path to a key, find the key by binary search,
 * unpack the stream, pick the type from the key's ending. page_document builds on that result and
 * adds the content policy to an HTML page. Nothing is cached between calls, so each served request
 * unpacks its stream again.
 */
#include "shell/embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

#include "base/percent_text.hpp"

namespace corvane {
namespace {

// Every suffix starts with its only dot, so a key matches at most one row ("/a.mjs" does not end
// in ".js") and the order of rows is free.
constexpr std::pair<std::string_view, std::string_view> kContentTypes[] = {
    {".html", "text/html"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".woff2", "application/font-woff"},
    {".woff", "application/font-woff"},
    {".txt", "text/plain"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".ico", "image/x-icon"},
    {".json", "application/json"},
    {".wasm", "application/wasm"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".mp4", "video/mp4"},
    {".webm", "video/webm"},
};

}  // namespace

std::string asset_key_for_path(std::string_view request_path) {
  std::string_view path = request_path;
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // Decoding comes before the split, so an encoded slash separates components like a plain one:
  // "/a%2F.//b/" becomes "/a/.//b" and then "/a/b". A ".." component is kept as ordinary text.
  std::string decoded = percent_decode(path);
  if (decoded.empty()) return "/index.html";
  std::string key;
  std::size_t start = 0;
  while (start <= decoded.size()) {
    std::size_t end = decoded.find('/', start);
    if (end == std::string::npos) end = decoded.size();
    std::string_view part(decoded.data() + start, end - start);
    if (!part.empty() && part != ".") {
      key.push_back('/');
      key.append(part);
    }
    start = end + 1;
  }
  // Reached with an empty key when only slashes and dots were left, as for "//".
  return key.empty() ? "/index.html" : key;
}

std::string_view content_type_for_key(std::string_view key) {
  // The comparison is case-sensitive: "/A.PNG" falls through to the generic type.
  for (const auto& [ext, type] : kContentTypes) {
    if (key.size() >= ext.size() && key.substr(key.size() - ext.size()) == ext) return type;
  }
  return "application/octet-stream";
}

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view key) {
  // The search needs the table in the same byte order as string_view's operator<. It yields the
  // first entry not below the key, which may be a different one, hence the equality test.
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const EmbeddedAsset& entry, std::string_view k) { return entry.key < k; });
  if (it == table.end() || it->key != key) return nullptr;
  return &*it;
}

Result<std::string> brotli_unpack(std::string_view compressed, std::size_t size_hint) {
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!decoder) return fail("cannot create the brotli decoder");
  std::string out;
  out.reserve(size_hint);
  std::array<uint8_t, 64 * 1024> chunk{};
  size_t available_in = compressed.size();
  const auto* next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // The whole input is offered at once, so a request for more input means a truncated stream and
  // ends the loop as a failure. Each pass appends only what was written: with 46608 of 65536 bytes
  // left free, 18928 are added.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t available_out = chunk.size();
    uint8_t* next_out = chunk.data();
    result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
  }
  // Bytes left over after a complete stream also count as corrupt. The text is built before the
  // decoder is destroyed because the error code is read from it.
  std::string error =
      result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0
          ? std::string()
          : std::string("corrupt brotli stream: ") + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder));
  BrotliDecoderDestroyInstance(decoder);
  if (!error.empty()) return fail(error);
  return out;
}

Result<std::optional<ServedAsset>> serve_asset(std::span<const EmbeddedAsset> table, std::string_view request_path) {
  std::string key = asset_key_for_path(request_path);
  const EmbeddedAsset* entry = find_asset(table, key);
  // A missing key is a success holding nothing, which callers can tell apart from a failed unpack.
  if (!entry) return std::optional<ServedAsset>();
  auto bytes = brotli_unpack(entry->compressed, entry->unpacked_size);
  if (!bytes) return fail(bytes.error());
  // The key is copied, not moved, because the content type is still worked out from it.
  ServedAsset served{key, std::move(*bytes), std::string(content_type_for_key(key))};
  return std::optional<ServedAsset>(std::move(served));
}

Result<std::optional<std::string>> page_document(std::span<const EmbeddedAsset> table, std::string_view request_path) {
  auto served = serve_asset(table, request_path);
  if (!served) return fail(served.error());
  if (!served->has_value() || !(*served)->content_type.starts_with("text/html")) return std::optional<std::string>();
  std::string& html = (*served)->bytes;
  constexpr std::string_view kHead = "<head>";
  const auto head = html.find(kHead);
  // Only the exact tag "<head>" counts; a page without it is withheld rather than returned without
  // the policy. A policy in a meta element governs only what follows it, hence the insertion right
  // after the tag.
  if (head == std::string::npos) return std::optional<std::string>();
  // The policy's text holds no double quote, so it stands in the attribute as it is.
  html.insert(head + kHead.size(), std::string(R"(<meta http-equiv="Content-Security-Policy" content=")") +
                                       std::string(kPageContentPolicy) + R"(">)");
  return std::optional<std::string>(std::move(html));
}

}  // namespace corvane
