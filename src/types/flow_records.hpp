#pragma once
// Flow listings, flow inputs, media library items and the delete/import answers; camelCase keys, compact.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/json/record.hpp"

namespace corvane {

// One declared input of a flow; read from flow documents ("type" is read as "typeName").
struct FlowInputDef {
  std::string name;
  std::string type_name = "string";
  bool required = false;
  std::optional<nlohmann::json> default_value;  // key "default"
  std::optional<std::string> description;
  std::vector<std::string> options;
};

// One flow file as listed. Times are whole seconds since 1970.
struct FlowFileSummary {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::vector<std::string> tags;
  std::optional<std::string> cover_image;
  bool cover_auto = false;
  std::int64_t cover_version = 0;
  std::int64_t modified_at = 0;
  std::vector<FlowInputDef> inputs;
  std::string file_path;
};

// One file of the media library.
struct LibraryItem {
  std::string path;
  std::string file_name;
  std::string media_type;
  std::string url;
  std::int64_t modified_unix = 0;
  std::string date_folder;
};

// Answer of delete_flow_file.
struct FlowDeleteResult {
  bool deleted = false;
  bool reverted_to_bundled = false;
};

// Answer of import_flow_file.
struct FlowImportResult {
  std::string flow_id;
  bool renamed = false;
  std::uint32_t warnings = 0;
};

// The "cover_image" value that asks the program to keep the flow's cover picture.
inline constexpr std::string_view kAutoCoverMarker = "zodedaz:cover";

// The cover fields of a listing, from the document's "cover_image": the kept cover file
// (covers_dir / (flow_id + ".jpg")) when the value is the marker, else the text itself.
struct FlowCoverFields {
  std::optional<std::string> cover_image;
  bool cover_auto = false;
  std::int64_t cover_version = 0;
};
FlowCoverFields flow_cover_fields(const nlohmann::json& document, std::string_view flow_id,
                                  const std::filesystem::path& covers_dir);

// The document's "inputs" read as a list; empty when the key is absent or any element fails to read.
std::vector<FlowInputDef> read_flow_inputs(const nlohmann::json& document);

// The string items of the document's "tags" array, in order; other items are passed over.
std::vector<std::string> read_flow_tags(const nlohmann::json& document);

// The document's member `key` when it is a JSON string, else no value.
std::optional<std::string> document_text(const nlohmann::json& document, std::string_view key);

// "/library/" + the path below the library folder, each segment percent-encoded (unreserved bytes kept,
// others "%XX" upper-case), segments joined by "/".
std::string library_item_url(const std::filesystem::path& relative_path);

}  // namespace corvane

CORVANE_RECORD(FlowInputDef)
CORVANE_RECORD(FlowFileSummary)
CORVANE_RECORD(LibraryItem)
CORVANE_RECORD(FlowDeleteResult)
CORVANE_RECORD(FlowImportResult)
