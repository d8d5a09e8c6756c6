#pragma once
// Flow ids, the folders flows live in, and the search for a free id.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::flows {

// Refusal texts for an invalid id; the check is the same everywhere, the text depends on the operation.
inline constexpr std::string_view kInvalidIdText =
    "Invalid flow ID: only alphanumeric, underscore, and hyphen are allowed";
inline constexpr std::string_view kInvalidIdMetaText = "Invalid flow ID";
inline constexpr std::string_view kInvalidIdDeleteText =
    "Flow ID không hợp lệ: chỉ cho chữ, số, gạch dưới và gạch ngang";
inline constexpr std::string_view kInvalidIdImportText =
    "ID flow không hợp lệ: chỉ cho chữ, số, gạch dưới và gạch ngang";

// The longest id a flow may be given: its file name, its atomic write's temporary sibling (".{id}.json.tmp-{pid}-
// {n}") and the "-copy-{n}" or "-import-{n}" of a later copy all stay within a file name's 255 bytes.
inline constexpr std::size_t kMaxFlowIdLength = 200;

// The marker of a flow whose cover is "{id}.jpg" in the covers folder.
inline constexpr std::string_view kCoverMarker = "zodedaz:cover";

// The folders one flow operation works on, resolved once at its start.
struct FlowFolders {
  std::filesystem::path user_dir;                    // every write goes here
  std::filesystem::path covers_dir;                  // "{id}.jpg" covers, read only
  std::optional<std::filesystem::path> bundled_dir;  // built-in flows, read only; none is normal
};

// True for a non-empty id of ASCII letters, digits, "_" and "-" only. The empty id is refused: it would name the
// file ".json", which no listing shows.
bool is_valid_flow_id(std::string_view id);

// None for an id short enough to be given to a new file, else the refusal:
// "Flow ID is too long: {n} characters, at most 200 are allowed".
std::optional<std::string> flow_id_length_refusal(std::string_view id);

// "{id}.json".
std::string flow_file_name(std::string_view id);

// True when "{id}.json" exists (any kind) in the user folder, or in the built-in folder when there is one.
bool flow_id_taken(const FlowFolders& folders, std::string_view id);

// The user copy of "{id}.json" when it exists, else the built-in copy when it exists, else none.
std::optional<std::filesystem::path> find_flow_file(const FlowFolders& folders, std::string_view id);

// The first free id among `id` + `suffix`, then `id` + `suffix` + "-2", "-3", ... (no upper limit).
std::string next_free_flow_id(const FlowFolders& folders, std::string_view id, std::string_view suffix);

}  // namespace corvane::flows
