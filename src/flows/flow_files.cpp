/*
 * Loads, saves, re-describes, duplicates, deletes and exports flows kept as one JSON file per id.
 * An id is checked before a path is built from it. Operations that read a flow look for it in the
 * user folder first and then in the bundled one, while flow writes go to the user folder; only
 * export writes to a path of the caller's choice. Changes to a user file happen under that file's
 * lock, and duplicating takes the folder's lock before it. Failures come back as texts, and a
 * failing read, parse or write adds its cause.
 */
#include "flows/flow_files.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "flows/flow_file_lock.hpp"
#include "flows/flow_text.hpp"

namespace corvane::flows {
namespace {

std::string with_cause(std::string_view prefix, const std::string& cause) { return std::string(prefix) + cause; }

// Reads and parses the stored flow at `path` with the texts of load and duplicate.
Result<Json> read_flow_document(const std::filesystem::path& path) {
  auto text = read_stored_flow(path);
  if (!text) return fail(with_cause("Failed to read flow file: ", text.error()));
  auto document = parse_flow_json(*text);
  if (!document) return fail(with_cause("Failed to parse flow JSON: ", document.error()));
  return document;
}

// Serialises and writes a document with the texts of save and duplicate.
Status write_flow_document(const std::filesystem::path& path, const Json& document) {
  // Serialising comes before the write, so a document that cannot become text leaves the file at
  // `path` as it was.
  auto text = stored_flow_text(document);
  if (!text) return fail(with_cause("Failed to serialize flow JSON: ", text.error()));
  if (auto written = write_flow_text(path, *text); !written) {
    return fail(with_cause("Failed to write flow file: ", written.error()));
  }
  return {};
}

}  // namespace

// The id becomes part of a file name, so it is checked before the disk is touched: "../x" is
// refused for its dots and slash.
Result<Json> load_flow(const FlowFolders& folders, const std::string& id) {
  if (!is_valid_flow_id(id)) return fail(std::string(kInvalidIdText));
  auto path = find_flow_file(folders, id);
  if (!path) return fail("Flow file not found: " + id + ".json");
  return read_flow_document(*path);
}

// The file name comes from the document's own "id": {"id": "intro"} goes to intro.json in the user
// folder, where it takes precedence over a bundled intro.json at the next lookup.
Result<std::string> save_flow(const FlowFolders& folders, const Json& document) {
  if (!document.is_object()) return fail("Flow JSON must have an 'id' field");
  auto id = document.find("id");
  // The type is tested before get<std::string>(), which throws on a number or null; {"id": 7} gets
  // the same refusal as a missing id.
  if (id == document.end() || !id->is_string()) return fail("Flow JSON must have an 'id' field");
  const auto flow_id = id->get<std::string>();
  if (!is_valid_flow_id(flow_id)) return fail(std::string(kInvalidIdText));
  const auto path = folders.user_dir / flow_file_name(flow_id);
  // An id that is too long is refused for a new file; one already on disk is saved as it is.
  if (auto refused = flow_id_length_refusal(flow_id); refused && !path_exists(path)) return fail(*refused);
  const auto held = lock_flow_file(path);
  if (auto written = write_flow_document(path, document); !written) return fail(written.error());
  return path_text(path);
}

// Only the user copy can go. With both copies present the answer also says reverted_to_bundled,
// since the next lookup finds the bundled file. With the bundled copy alone the delete is refused,
// and with neither the flow is reported as not found.
Result<FlowDeleteResult> delete_flow(const FlowFolders& folders, const std::string& id) {
  if (!is_valid_flow_id(id)) return fail(std::string(kInvalidIdDeleteText));
  const auto name = flow_file_name(id);
  const bool bundled = folders.bundled_dir && path_exists(*folders.bundled_dir / name);
  const auto user = folders.user_dir / name;
  // The existence test and the unlink share one lock, so another holder of this file's lock cannot
  // change it between the two.
  const auto held = lock_flow_file(user);
  if (path_exists(user)) {
    if (::unlink(user.c_str()) != 0) return fail(with_cause("Không xoá được file flow: ", std::strerror(errno)));
    return FlowDeleteResult{.deleted = true, .reverted_to_bundled = bundled};
  }
  if (bundled) return fail("'" + id + "' là flow đi kèm app, không xoá được.");
  return fail("Không tìm thấy flow '" + id + "'.");
}

// Changes only "id" and "title" in the parsed document, so the other members carry over. The
// source may be a bundled flow; the copy still lands in the user folder.
Result<std::string> duplicate_flow(const FlowFolders& folders, const std::string& id) {
  if (!is_valid_flow_id(id)) return fail(std::string(kInvalidIdText));
  auto source = find_flow_file(folders, id);
  if (!source) return fail("Flow file not found: " + id + ".json");
  auto document = read_flow_document(*source);
  if (!document) return fail(document.error());
  // The assignments by key below need an object; on an array or a number they would throw.
  if (!document->is_object()) return fail("Flow JSON root must be an object");
  // The id is chosen and its file written under the folder's lock, so two copies never take the same free id.
  const auto choosing = lock_flow_file(folders.user_dir);
  auto new_id = next_free_flow_id(folders, id, "-copy");
  // The suffix counts towards the limit: a 195-character id plus "-copy" is 200 and passes, but
  // "-copy-2" makes it 202 and is refused.
  if (auto refused = flow_id_length_refusal(new_id)) return fail(*refused);
  auto title = document->find("title");
  // A missing or non-text title falls back to the source id, so an untitled "intro" becomes "intro
  // (Copy)".
  const std::string base = title != document->end() && title->is_string() ? title->get<std::string>() : id;
  (*document)["id"] = new_id;
  (*document)["title"] = base + " (Copy)";
  const auto target = folders.user_dir / flow_file_name(new_id);
  // Folder lock first, then file lock. import_flow uses the same order; reversing it in one place
  // could leave two operations waiting for each other.
  const auto writing = lock_flow_file(target);
  if (auto written = write_flow_document(target, *document); !written) {
    return fail(written.error());
  }
  return new_id;
}

// Edits the stored document instead of building a new one, so members other than the four
// descriptive keys survive.
Status save_flow_meta(const FlowFolders& folders, const std::string& id, const FlowMeta& meta) {
  if (!is_valid_flow_id(id)) return fail(std::string(kInvalidIdMetaText));
  // Read and write under the lock of the file written, so no save in between is overwritten from an older copy.
  const auto held = lock_flow_file(folders.user_dir / flow_file_name(id));
  // This may answer the bundled copy, while the lock and the write both concern the user path.
  // After the write, lookups answer the new user copy.
  auto source = find_flow_file(folders, id);
  if (!source) return fail("Flow not found: " + id);
  auto text = read_stored_flow(*source);
  if (!text) return fail(with_cause("Read error: ", text.error()));
  auto document = parse_flow_json(*text);
  if (!document) return fail(with_cause("Parse error: ", document.error()));
  if (!document->is_object()) return fail("Flow JSON is not an object");
  // An absent value drops the key, and dropping a key that is not there does nothing; an empty
  // string is stored as "". Tags skip this helper, so an empty list is written as [].
  auto set_or_remove = [&](const char* key, const std::optional<std::string>& value) {
    if (value) {
      (*document)[key] = *value;
    } else {
      document->erase(key);
    }
  };
  set_or_remove("title", meta.title);
  set_or_remove("description", meta.description);
  (*document)["tags"] = meta.tags;
  set_or_remove("cover_image", meta.cover_image);
  auto stored = stored_flow_text(*document);
  if (!stored) return fail(with_cause("Serialize error: ", stored.error()));
  std::error_code ignored;
  // Covers a user folder that does not exist yet. The error is dropped here because the result of
  // the write below decides the outcome.
  std::filesystem::create_directories(folders.user_dir, ignored);
  if (auto written = write_flow_text(folders.user_dir / flow_file_name(id), *stored); !written) {
    return fail(with_cause("Write error: ", written.error()));
  }
  return {};
}

// Passes the text on without parsing it, so formatting and key order stay as stored. `target` is
// used as given, not as a name inside the flow folders.
Result<std::string> export_flow(const FlowFolders& folders, const std::string& id, const std::string& target) {
  if (!is_valid_flow_id(id)) return fail(std::string(kInvalidIdDeleteText));
  auto source = find_flow_file(folders, id);
  if (!source) return fail("Không tìm thấy flow: " + id);
  auto text = read_stored_flow(*source);
  if (!text) return fail(with_cause("Không đọc được file flow: ", text.error()));
  if (auto written = write_flow_text(target, *text); !written) {
    return fail(with_cause("Không ghi được file: ", written.error()));
  }
  return target;
}

}  // namespace corvane::flows
