/*
 * Pulls listing data out of flow documents, builds URLs for library files and sets the JSON keys
 * of the flow and library records. The readers accept any JSON value and answer with an empty
 * result when a member is absent or of the wrong type, so a caller cannot tell these cases apart.
 * The cover goes through document_text first, and the disk is touched only when the value is the
 * marker. The documents use snake_case keys such as "cover_image", whereas the records below are
 * written with camelCase ones.
 */
#include "types/flow_records.hpp"

#include <chrono>
#include <system_error>

#include "types/json/json.hpp"

namespace corvane {

namespace {

// 0 stands for a time that could not be read, for instance when the file disappears after the
// caller's check.
std::int64_t mtime_seconds(const std::filesystem::path& path) {
  std::error_code ec;
  auto time = std::filesystem::last_write_time(path, ec);
  if (ec) return 0;
  // The epoch of file_clock is left to the implementation, so the time is moved to the system
  // clock before seconds since 1970 are counted. Fractions are cut off: 1.9 s becomes 1.
  auto system = std::chrono::file_clock::to_sys(time);
  return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

}  // namespace

std::optional<std::string> document_text(const nlohmann::json& document, std::string_view key) {
  if (!document.is_object()) return std::nullopt;
  auto it = document.find(key);
  // The type is tested before get, which would throw on a number or null.
  if (it == document.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

FlowCoverFields flow_cover_fields(const nlohmann::json& document, std::string_view flow_id,
                                  const std::filesystem::path& covers_dir) {
  FlowCoverFields out;
  auto cover = document_text(document, "cover_image");
  // An absent, non-text or empty value gives the defaults: no image, not automatic, version 0.
  if (!cover || cover->empty()) return out;
  // Any other text is passed on as it stands, without a look at whether it leads to a picture;
  // cover_auto stays false.
  if (*cover != kAutoCoverMarker) {
    out.cover_image = std::move(*cover);
    return out;
  }
  // Set before the file is looked for, so a flow whose picture does not exist yet is still marked
  // automatic, with no image and version 0.
  out.cover_auto = true;
  std::filesystem::path file = covers_dir / (std::string(flow_id) + ".jpg");
  std::error_code ec;
  // With an error_code a failed check counts as no file instead of throwing. The path stays the
  // same when the picture is replaced, so the modification time serves as the version that shows
  // the change.
  if (std::filesystem::is_regular_file(file, ec)) {
    out.cover_image = file.string();
    out.cover_version = mtime_seconds(file);
  }
  return out;
}

std::vector<FlowInputDef> read_flow_inputs(const nlohmann::json& document) {
  if (!document.is_object()) return {};
  auto it = document.find("inputs");
  if (it == document.end()) return {};
  // The list is read as a whole, so one bad entry loses the good ones too. read_flow_tags goes
  // item by item instead: ["a", 1, "b"] gives a and b.
  auto inputs = json::read_value<std::vector<FlowInputDef>>(*it);
  if (!inputs) return {};
  return std::move(*inputs);
}

std::vector<std::string> read_flow_tags(const nlohmann::json& document) {
  std::vector<std::string> tags;
  if (!document.is_object()) return tags;
  auto it = document.find("tags");
  if (it == document.end() || !it->is_array()) return tags;
  for (const auto& item : *it) {
    if (item.is_string()) tags.push_back(item.get<std::string>());
  }
  return tags;
}

// For example, "2024-05-01/a b.jpg" becomes "/library/2024-05-01/a%20b.jpg". The separators are
// added between the segments, so they are not encoded themselves.
std::string library_item_url(const std::filesystem::path& relative_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "/library/";
  bool first = true;
  for (const auto& segment : relative_path) {
    std::string text = segment.string();
    // Iterating a path yields "/" for a root and an empty part after a trailing slash; skipping
    // both avoids doubled slashes in the URL.
    if (text.empty() || text == "/") continue;
    // The prefix already ends in a slash, so one is added only from the second written segment on.
    if (!first) url.push_back('/');
    first = false;
    // The bytes are read as unsigned because a negative char would index outside kHex. UTF-8 text
    // is encoded byte by byte: 0xC3 0xA9 becomes "%C3%A9".
    for (unsigned char c : text) {
      bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                  c == '_' || c == '~';
      if (keep) {
        url.push_back(static_cast<char>(c));
      } else {
        url.push_back('%');
        url.push_back(kHex[c >> 4]);
        url.push_back(kHex[c & 0xF]);
      }
    }
  }
  return url;
}

}  // namespace corvane

namespace corvane::json {

using corvane::FlowDeleteResult;
using corvane::FlowFileSummary;
using corvane::FlowImportResult;
using corvane::FlowInputDef;
using corvane::LibraryItem;

// Only the name has no default, so an entry such as {"name": "x"} reads as an optional "string"
// input with no default value, description or options.
const RecordSpec<FlowInputDef>& RecordTraits<FlowInputDef>::spec() {
  using R = FlowInputDef;
  static const RecordSpec<R> s("FlowInputDef", {
                                                   field("name", &R::name),
                                                   field("typeName", &R::type_name).alias("type").or_default("string"),
                                                   field("required", &R::required).or_default(false),
                                                   field("default", &R::default_value).or_default(std::nullopt),
                                                   field("description", &R::description).or_default(std::nullopt),
                                                   field("options", &R::options).or_default({}),
                                               });
  return s;
}

// The three cover keys correspond one to one to the members of FlowCoverFields.
const RecordSpec<FlowFileSummary>& RecordTraits<FlowFileSummary>::spec() {
  using R = FlowFileSummary;
  static const RecordSpec<R> s("FlowFileSummary", {
                                                      field("id", &R::id),
                                                      field("title", &R::title),
                                                      field("description", &R::description),
                                                      field("tags", &R::tags),
                                                      field("coverImage", &R::cover_image),
                                                      field("coverAuto", &R::cover_auto),
                                                      field("coverVersion", &R::cover_version),
                                                      field("modifiedAt", &R::modified_at),
                                                      field("inputs", &R::inputs),
                                                      field("filePath", &R::file_path),
                                                  });
  return s;
}

// Keys and members are paired by hand, so renaming a member does not rename its key.
const RecordSpec<LibraryItem>& RecordTraits<LibraryItem>::spec() {
  using R = LibraryItem;
  static const RecordSpec<R> s("LibraryItem", {
                                                  field("path", &R::path),
                                                  field("fileName", &R::file_name),
                                                  field("mediaType", &R::media_type),
                                                  field("url", &R::url),
                                                  field("modifiedUnix", &R::modified_unix),
                                                  field("dateFolder", &R::date_folder),
                                              });
  return s;
}

const RecordSpec<FlowDeleteResult>& RecordTraits<FlowDeleteResult>::spec() {
  using R = FlowDeleteResult;
  static const RecordSpec<R> s("FlowDeleteResult", {
                                                       field("deleted", &R::deleted),
                                                       field("revertedToBundled", &R::reverted_to_bundled),
                                                   });
  return s;
}

// The warnings member is a number, so the texts of the warnings do not travel with this answer.
const RecordSpec<FlowImportResult>& RecordTraits<FlowImportResult>::spec() {
  using R = FlowImportResult;
  static const RecordSpec<R> s("FlowImportResult", {
                                                       field("flowId", &R::flow_id),
                                                       field("renamed", &R::renamed),
                                                       field("warnings", &R::warnings),
                                                   });
  return s;
}

}  // namespace corvane::json
