// The window's media library listing and file and folder opening commands (main thread).

#include "media_library/commands.hpp"

#include "media_library/library_listing.hpp"
#include "media_library/open_paths.hpp"
#include "runtime/command_answers.hpp"
#include "runtime/command_args.hpp"
#include "runtime/command_state.hpp"
#include "state/state_parts.hpp"

namespace corvane {
namespace {

// settings_part narrows the worker state to the part list_library_items takes. The result is
// already JSON text, so it is returned without further quoting.
CommandAnswer library_items(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(state, worker_state(app, call));
  auto items = list_library_items(settings_part(**state));
  if (!items) return fail(items.error());
  return library_items_json(*items);
}

// The path is passed on as received; trimming and checks happen in open_output_file, whose message
// becomes the answer on failure.
CommandAnswer open_file(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(path, arg_text(call, "path"));
  return true_answer(open_output_file(app.opener(), *path));
}

// A path to a file is accepted too: its parent folder is opened.
CommandAnswer open_folder(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(path, arg_text(call, "path"));
  return true_answer(open_folder_path(app.opener(), *path));
}

}  // namespace

std::vector<CommandRow> media_library_command_rows() {
  return {
      {"list_library_items", CommandMode::main, library_items},
      {"open_output_file", CommandMode::main, open_file},
      {"open_folder_path", CommandMode::main, open_folder},
  };
}

}  // namespace corvane
