/*
 * Recognises an image by comparing its leading bytes with fixed signatures.
 */
#include "base/image_sniff.hpp"

namespace corvane {

std::optional<std::string_view> sniff_image_extension(std::string_view bytes) {
  if (bytes.size() < 12) return std::nullopt;
  if (bytes.starts_with("\xFF\xD8\xFF")) return "jpg";
  if (bytes.starts_with("\x89PNG\r\n\x1A\n")) return "png";
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "gif";
  // RIFF also holds other formats; bytes 4 to 7 are its size, so the type at byte 8 decides.
  if (bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "webp";
  return std::nullopt;
}

}  // namespace corvane
