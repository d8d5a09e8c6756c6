/*
 * Converts bytes to UTF-8, choosing the route by the charset label. UTF-8, a missing label and a
 * label iconv refuses go to utf8_lossy; others run through iconv in chunks, with damaged input
 * replaced byte by byte.
 */
#include "platform/text_decode.hpp"

#include <iconv.h>

#include <cerrno>
#include <vector>

#include "base/text.hpp"

namespace corvane::platform {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The charset parameter of a content type, lower-cased and unquoted; empty when none.
std::string charset_of(std::string_view content_type) {
  std::string type = ascii_lower(content_type);
  auto at = type.find("charset=");
  if (at == std::string::npos) return {};
  // Skips the 8 characters of "charset=". From `text/html; charset="ISO-8859-1"; x=1` the steps
  // below leave iso-8859-1.
  std::string value = type.substr(at + 8);
  value = value.substr(0, value.find(';'));
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return value;
}

}  // namespace

std::string decode_body_text(std::string_view bytes, std::string_view content_type) {
  const std::string charset = charset_of(content_type);
  if (charset.empty() || charset == "utf-8" || charset == "utf8") return utf8_lossy(bytes);
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv_open's failure value
  if (cd == reinterpret_cast<iconv_t>(-1)) return utf8_lossy(bytes);
  std::string out;
  std::vector<char> buffer(4096);
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* dst = buffer.data();
    std::size_t dst_left = buffer.size();
    std::size_t done = iconv(cd, &in, &in_left, &dst, &dst_left);
    // Appended before the error check, because iconv may have converted part of the input before
    // stopping.
    out.append(buffer.data(), buffer.size() - dst_left);
    if (done == static_cast<std::size_t>(-1)) {
      // The output buffer is full; iconv has advanced `in`, so the next round continues there with
      // an empty buffer.
      if (errno == E2BIG) continue;
      // An invalid or cut sequence: one replacement character, then go on after the byte.
      out.append(kReplacement);
      ++in;
      --in_left;
      // Returns the converter to its initial state, so a shift state from before the bad byte does
      // not affect what follows.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace corvane::platform
