// The window's library listing, file and folder opening and worker address commands (main thread).

#include "commands/library_listing.hpp"
#include "commands/open_paths.hpp"
#include "lib/command_args.hpp"
#include "lib/command_state.hpp"
#include "lib/command_rows.hpp"
#include "state/worker_state.hpp"

namespace corvane {
namespace {

// Turns a Status into the command's answer: its error text on failure, otherwise the JSON literal
// true, so success carries no further data.
CommandAnswer true_answer(const Status& status) {
  if (!status) return fail(status.error());
  return std::string("true");
}

// library_items_json already yields JSON text, so it goes out as it is; passing it through
// json_text would quote the whole list as one string.
CommandAnswer library_items(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(state, worker_state(app, call));
  auto items = list_library_items(**state);
  if (!items) return fail(items.error());
  return library_items_json(*items);
}

CommandAnswer open_file(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(path, arg_text(call, "path"));
  return true_answer(open_output_file(app.opener(), *path));
}

CommandAnswer open_folder(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(path, arg_text(call, "path"));
  return true_answer(open_folder_path(app.opener(), *path));
}

// The base URL is a bare string, so it is wrapped as a JSON value first to gain its quotes and
// escapes.
CommandAnswer worker_url(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(state, worker_state(app, call));
  return json_text(nlohmann::json(worker_base_url(**state)));
}

}  // namespace

std::vector<CommandRow> file_command_rows() {
  return {
      {"list_library_items", CommandMode::main, library_items},
      {"open_output_file", CommandMode::main, open_file},
      {"open_folder_path", CommandMode::main, open_folder},
      {"get_worker_base_url", CommandMode::main, worker_url},
  };
}

}  // namespace corvane
