#pragma once
// Operations on stored flow files: load, save, delete, duplicate, metadata, export.
// None takes a lock; each resolves nothing itself and works on the folders it is given.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "flows/flow_document.hpp"
#include "flows/flow_ids.hpp"
#include "flows/flow_records.hpp"

namespace corvane::flows {

// Any thread; blocks on disk I/O. The parsed document of the user copy, else the built-in copy.
Result<Json> load_flow(const FlowFolders& folders, const std::string& id);

// Any thread; blocks on disk I/O. Writes `document` under its "id" into the user folder; answers the file's path.
Result<std::string> save_flow(const FlowFolders& folders, const Json& document);

// Any thread; blocks on disk I/O. Removes the user copy; a built-in copy stays and is listed again.
Result<FlowDeleteResult> delete_flow(const FlowFolders& folders, const std::string& id);

// Any thread; blocks on disk I/O. Copies a flow under the next free "{id}-copy" id; answers the new id.
Result<std::string> duplicate_flow(const FlowFolders& folders, const std::string& id);

// The descriptive fields that save_flow_meta sets; an absent value removes its key.
struct FlowMeta {
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::vector<std::string> tags;
  std::optional<std::string> cover_image;
};

// Any thread; blocks on disk I/O. Sets title, description, tags and cover of a flow; the result always goes to
// the user folder, so editing a built-in flow makes a user copy.
Status save_flow_meta(const FlowFolders& folders, const std::string& id, const FlowMeta& meta);

// Any thread; blocks on disk I/O. Writes the stored text of a flow, byte for byte, to `target`; answers `target`.
Result<std::string> export_flow(const FlowFolders& folders, const std::string& id, const std::string& target);

}  // namespace corvane::flows
