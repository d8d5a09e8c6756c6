/*
 * Turns flow documents into text and back, and replaces flow files on disk.
 */
#include "flows/flow_document.hpp"

#include <unistd.h>

#include <atomic>

#include "base/atomic_file.hpp"
#include "types/json/json.hpp"

namespace corvane::flows {

Result<Json> parse_flow_json(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return fail("unexpected byte-order mark at line 1 column 1");
  return json::parse(text);
}

Result<std::string> stored_flow_text(const Json& document) {
  try {
    // Strict handling throws on invalid UTF-8, so damaged text is reported and not stored with
    // replacement characters.
    return document.dump(2, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception& error) {
    return fail(error.what());
  }
}

Status write_flow_text(const std::filesystem::path& path, std::string_view text) {
  static std::atomic<unsigned long> counter{0};
  // A name near the file-name limit keeps only its start in the temporary sibling's name.
  constexpr std::size_t kKeptName = 180;
  // 180 bytes leave room for the prefix, process id and counter under the usual 255-byte name
  // limit. The id and counter keep simultaneous writers from sharing a temporary file.
  const auto name = path.filename().string().substr(0, kKeptName);
  const auto temp = path.parent_path() /
                    ("." + name + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)));
  return write_file_atomic(path, text, 0600, temp);
}

}  // namespace corvane::flows
