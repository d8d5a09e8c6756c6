/*
 * Copies the stream buffer unformatted from a binary stream, so white space and line endings
 * arrive unchanged.
 */
#include "support/file_text.hpp"

#include <fstream>
#include <iterator>

namespace corvane::testing {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace corvane::testing
