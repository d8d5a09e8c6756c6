/*
 * Turns flow ids into file names and looks those names up in the user and bundled folders. The
 * lookups join an id to a folder as it stands, so it must have passed is_valid_flow_id first.
 * Nothing is reserved: an answer describes the disk at the moment of the call, so a caller that
 * goes on to write a free id holds a lock meanwhile.
 */
#include "flows/flow_ids.hpp"

#include "flows/flow_text.hpp"

namespace corvane::flows {

bool is_valid_flow_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    // Bytes above ASCII fall outside these ranges whether char is signed or not. "/" and "." do
    // too, which keeps "{id}.json" a plain name inside its folder.
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> flow_id_length_refusal(std::string_view id) {
  // The limit is inclusive: 200 passes, 201 is refused.
  if (id.size() <= kMaxFlowIdLength) return std::nullopt;
  return "Flow ID is too long: " + std::to_string(id.size()) + " characters, at most " +
         std::to_string(kMaxFlowIdLength) + " are allowed";
}

std::string flow_file_name(std::string_view id) { return std::string(id) + ".json"; }

bool flow_id_taken(const FlowFolders& folders, std::string_view id) {
  const auto name = flow_file_name(id);
  if (path_exists(folders.user_dir / name)) return true;
  return folders.bundled_dir && path_exists(*folders.bundled_dir / name);
}

std::optional<std::filesystem::path> find_flow_file(const FlowFolders& folders, std::string_view id) {
  const auto name = flow_file_name(id);
  if (auto user = folders.user_dir / name; path_exists(user)) return user;
  if (folders.bundled_dir) {
    if (auto bundled = *folders.bundled_dir / name; path_exists(bundled)) return bundled;
  }
  return std::nullopt;
}

std::string next_free_flow_id(const FlowFolders& folders, std::string_view id, std::string_view suffix) {
  std::string candidate = std::string(id) + std::string(suffix);
  // Counting starts at 2 because the bare suffix is the first copy: with "a-copy" and "a-copy-2"
  // taken, the answer is "a-copy-3".
  for (unsigned long long counter = 2; flow_id_taken(folders, candidate); ++counter) {
    candidate = std::string(id) + std::string(suffix) + "-" + std::to_string(counter);
  }
  return candidate;
}

}  // namespace corvane::flows
