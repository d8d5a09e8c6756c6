#pragma once
// Flow documents: parsing, the stored text form and the rewrite of a flow file.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace corvane::flows {

// Flow documents and other free JSON: objects keep their keys in ascending byte order.
using Json = nlohmann::json;

// One JSON document from `text`, or the reader's message (it names the line and column of the fault).
// A byte-order mark at the start is a fault.
Result<Json> parse_flow_json(std::string_view text);

// The stored text of a flow file: two-space indentation, keys in byte order, UTF-8 unescaped, no final line
// feed. Answers the cause when the value cannot be written (text that is not UTF-8).
Result<std::string> stored_flow_text(const Json& document);

// Any thread; blocks on disk I/O. Replaces `path` whole by `text` through a sibling temporary file, so an
// interrupted write leaves the old content. Answers the cause on failure.
Status write_flow_text(const std::filesystem::path& path, std::string_view text);

}  // namespace corvane::flows
