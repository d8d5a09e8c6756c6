/*
 * Answers the operations a page asks for by looking the name up in one constant table and running
 * the matching row's body. A body reads its JSON arguments through lenient helpers, calls into the
 * AppHandle, and answers through the CommandReply with JSON text or an error. The dialog bodies
 * answer from a callback handed to the dialog, so those callbacks hold the reply and whatever else
 * they need by value; the other bodies answer before they return.
 */
#include "shell/native_ops.hpp"

#include <array>

#include "base/granted_paths.hpp"
#include "shell/capabilities.hpp"

namespace corvane {
namespace {

using nlohmann::json;
using Scope = std::vector<std::string>;

// A missing key, a value that is not a string and arguments that are not an object all give an
// empty text, so callers cannot tell them from an empty string. The key is tested first because
// operator[] on a const json must not be used with an absent key.
std::string text_arg(const json& args, const char* key) {
  if (args.is_object() && args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
  return {};
}

// Both argument shapes work: {"options": {"title": "x"}} and {"title": "x"} lead to the same
// title. The answer refers into `args` and may be of any JSON type, so users still check that it
// is an object.
const json& options_of(const json& args) {
  // NOLINTNEXTLINE(bugprone-return-const-ref-from-parameter): callers pass a call's arguments, which outlive the answer
  return args.is_object() && args.contains("options") ? args["options"] : args;
}

// Never refuses a request: a field of the wrong type keeps the default that FileDialogOptions
// gives it, and the rest are still read.
FileDialogOptions file_dialog_options(const json& args) {
  const json& options = options_of(args);
  FileDialogOptions out;
  out.title = text_arg(options, "title");
  out.default_path = text_arg(options, "defaultPath");
  // "options" can be null or a list; both texts above are then empty and nothing further can be
  // looked up.
  if (!options.is_object()) return out;
  if (auto it = options.find("multiple"); it != options.end() && it->is_boolean()) out.multiple = it->get<bool>();
  if (auto it = options.find("directory"); it != options.end() && it->is_boolean()) out.directory = it->get<bool>();
  auto filters = options.find("filters");
  if (filters == options.end() || !filters->is_array()) return out;
  for (const auto& filter : *filters) {
    if (!filter.is_object()) continue;
    // A filter is kept even when no usable extension is found, with an empty list. {"name":
    // "Images", "extensions": ["png", 7]} becomes "Images" with just "png".
    FileFilter f{text_arg(filter, "name"), {}};
    if (auto exts = filter.find("extensions"); exts != filter.end() && exts->is_array()) {
      for (const auto& ext : *exts) {
        if (ext.is_string()) f.extensions.push_back(ext.get<std::string>());
      }
    }
    out.filters.push_back(std::move(f));
  }
  return out;
}

// The reply carries JSON text, so a string reaches the page quoted, as "1.0" with its quotes.
void answer_json(const CommandReply& reply, const json& value) { reply.answer(json_text(value)); }
void answer_null(const CommandReply& reply) { reply.answer(std::string("null")); }
// A success has no value of its own, so it answers null; a failure passes its error text on.
void answer_status(const CommandReply& reply, const Status& status) {
  if (!status) return reply.answer(fail(status.error()));
  answer_null(reply);
}

// A window query over the main window's facts.
template <class Pick>
void window_query(AppHandle& app, const CommandReply& reply, Pick pick) {
  // Facts are read anew for each query, and `pick` runs only when there are some; otherwise the
  // page gets the error.
  auto facts = app.window_facts(app.app_info().window_label);
  if (!facts) return reply.answer(fail(facts.error()));
  answer_json(reply, pick(*facts));
}

// A lambda without captures converts to the plain function pointer in NativeOperationRow::run, so
// a body reaches the app through its parameters alone. Each body casts the parameters it leaves
// unused to void.
#define NATIVE_OP [](AppHandle & app, const json& args, const Scope& scope, CommandReply reply)

// Names must be unique, as the lookup stops at the first match. Only open_url consults `scope`.
// The exit and restart rows answer before they request the stop, and an exit code that is missing,
// not an integer or outside 32 bits becomes 0.
const auto kRows = std::to_array<NativeOperationRow>({
    {"plugin:app|version", NATIVE_OP { (void)args, (void)scope; answer_json(reply, app.app_info().version);
}  // namespace
}  // namespace corvane
, {"plugin:app|name", NATIVE_OP{(void)args, (void)scope;
answer_json(reply, app.app_info().name);
}
}
, {"plugin:app|identifier", NATIVE_OP{(void)args, (void)scope;
answer_json(reply, app.app_info().identifier);
}
}
, {"plugin:app|shell_version", NATIVE_OP{(void)args, (void)scope;
answer_json(reply, app.app_info().shell_version);
}
}
,
    // Subscriptions live in the page's bridge.
    {"plugin:event|listen", NATIVE_OP{(void)app, (void)args, (void)scope;
answer_null(reply);
}
}
, {"plugin:event|unlisten", NATIVE_OP{(void)app, (void)args, (void)scope;
answer_null(reply);
}
}
, {"plugin:event|emit", NATIVE_OP{(void)scope;
json payload = args.is_object() && args.contains("payload") ? args["payload"] : json();
answer_status(reply, app.emit(text_arg(args, "event"), json_text(payload)));
}
}
, {"plugin:event|emit_to", NATIVE_OP{(void)scope;
json payload = args.is_object() && args.contains("payload") ? args["payload"] : json();
answer_status(reply, app.emit(text_arg(args, "event"), json_text(payload)));
}
}
, {"plugin:window|inner_size", NATIVE_OP{(void)args, (void)scope;
window_query(app, reply, [](const WindowFacts& f) { return json{{"width", f.width}, {"height", f.height}}; });
}
}
, {"plugin:window|outer_size", NATIVE_OP{(void)args, (void)scope;
window_query(app, reply, [](const WindowFacts& f) { return json{{"width", f.width}, {"height", f.height}}; });
}
}
, {"plugin:window|scale_factor", NATIVE_OP{(void)args, (void)scope;
window_query(app, reply, [](const WindowFacts& f) { return json(f.scale_factor); });
}
}
, {"plugin:window|is_visible", NATIVE_OP{(void)args, (void)scope;
window_query(app, reply, [](const WindowFacts& f) { return json(f.visible); });
}
}
, {"plugin:window|is_focused", NATIVE_OP{(void)args, (void)scope;
window_query(app, reply, [](const WindowFacts& f) { return json(f.focused); });
}
}
, {"plugin:window|is_maximized", NATIVE_OP{(void)args, (void)scope;
window_query(app, reply, [](const WindowFacts& f) { return json(f.maximized); });
}
}
, {"plugin:window|is_minimized", NATIVE_OP{(void)args, (void)scope;
window_query(app, reply, [](const WindowFacts& f) { return json(f.minimized); });
}
}
, {"plugin:window|title", NATIVE_OP{(void)args, (void)scope;
window_query(app, reply, [](const WindowFacts& f) { return json(f.title); });
}
}
, {"plugin:window|get_all_windows", NATIVE_OP{(void)args, (void)scope;
answer_json(reply, json::array({app.app_info().window_label}));
}
}
, {"plugin:dialog|open", NATIVE_OP{(void)scope;
auto options = file_dialog_options(args);
bool multiple = options.multiple;
app.dialogs().open(options, [reply, multiple](std::vector<std::string> paths) {
  // Granting comes before the answer, so the page never learns a path that has not been granted
  // yet.
  for (const auto& path : paths) grant_dialog_path(path);
  if (paths.empty()) return answer_null(reply);
  // The shape follows the request, not the number chosen: one file "/a" answers ["/a"] when
  // `multiple` was asked for and "/a" otherwise. The empty case has left already, so front() has
  // an element.
  if (multiple) return answer_json(reply, paths);
  answer_json(reply, paths.front());
});
}
}
, {"plugin:dialog|save", NATIVE_OP{(void)scope;
app.dialogs().save(file_dialog_options(args), [reply](std::optional<std::string> path) {
  // No path means nothing was chosen: the page gets null and nothing is granted.
  if (!path) return answer_null(reply);
  grant_dialog_path(*path);
  answer_json(reply, *path);
});
}
}
, {"plugin:dialog|message", NATIVE_OP{(void)scope;
MessageDialogOptions options{text_arg(args, "title"), text_arg(args, "message"), text_arg(args, "kind"), {}};
if (args.is_object() && args.contains("buttons") && args["buttons"].is_array()) {
  for (const auto& button : args["buttons"]) {
    // Skipped entries do not count in the index: ["Yes", 3, "No"] leaves "No" at 1.
    if (button.is_string()) options.buttons.push_back(button.get<std::string>());
  }
}
auto buttons = options.buttons.empty() ? std::vector<std::string>{"Ok"} : options.buttons;
app.dialogs().message(options, [reply, buttons](int index) {
  // The negative test must precede the cast, which would turn -1 into a huge index. An index
  // without a button answers null; index 0 with no buttons given answers "Ok", from the fallback
  // list.
  if (index < 0 || static_cast<std::size_t>(index) >= buttons.size()) return answer_null(reply);
  answer_json(reply, buttons[static_cast<std::size_t>(index)]);
});
}
}
, {"plugin:opener|open_url", NATIVE_OP{std::string url = text_arg(args, "url");
if (!url_in_scope(scope, url)) return reply.answer(fail("Not allowed to open url " + url));
answer_status(reply, app.opener().open_url(url));
}
}
, {"plugin:opener|reveal_item_in_dir", NATIVE_OP{(void)scope;
answer_status(reply, app.opener().reveal(text_arg(args, "path")));
}
}
, {"plugin:opener|open_path", NATIVE_OP{(void)app, (void)scope;
reply.answer(fail("Not allowed to open path " + text_arg(args, "path")));
}
}
, {"plugin:notification|is_permission_granted", NATIVE_OP{(void)app, (void)args, (void)scope;
answer_json(reply, true);
}
}
, {"plugin:notification|request_permission", NATIVE_OP{(void)app, (void)args, (void)scope;
answer_json(reply, "granted");
}
}
, {"plugin:notification|permission_state", NATIVE_OP{(void)app, (void)args, (void)scope;
answer_json(reply, "granted");
}
}
, {"plugin:notification|notify", NATIVE_OP{(void)scope;
const json& options = options_of(args);
answer_status(reply, app.notifier().notify(text_arg(options, "title"), text_arg(options, "body")));
}
}
, {"plugin:notification|show", NATIVE_OP{(void)scope;
const json& options = options_of(args);
answer_status(reply, app.notifier().notify(text_arg(options, "title"), text_arg(options, "body")));
}
}
, {"plugin:process|exit", NATIVE_OP{(void)scope;
int code = args.is_object() && args.contains("code") && args["code"].is_number_integer() &&
                   args["code"].get<long long>() >= INT32_MIN && args["code"].get<long long>() <= INT32_MAX
               ? args["code"].get<int>()
               : 0;
answer_null(reply);
app.request_exit(code);
}
}
, {"plugin:process|restart", NATIVE_OP{(void)args, (void)scope;
answer_null(reply);
app.request_restart();
}
}
, {"plugin:deep-link|get_current", NATIVE_OP{(void)args, (void)scope;
auto links = app.current_deep_links();
answer_json(reply, links.empty() ? json(nullptr) : json(links));
}
}
,
});

#undef NATIVE_OP

}  // namespace

// The table lives as long as the program, so the span stays valid.
std::span<const NativeOperationRow> native_operation_rows() { return kRows; }

bool has_native_operation(std::string_view operation) {
  for (const auto& row : kRows) {
    if (row.name == operation) return true;
  }
  return false;
}

void run_native_operation(AppHandle& app, std::string_view operation, const nlohmann::json& args,
                          const std::vector<std::string>& scope, CommandReply reply) {
  // The reply is moved into the one row that matches and the scan ends there, so the refusal below
  // still owns it when no row did. `args` is only lent: a body that answers later must copy what
  // it needs.
  for (const auto& row : kRows) {
    if (row.name == operation) return row.run(app, args, scope, std::move(reply));
  }
  reply.answer(fail(std::string(operation) + " is not supported on this platform"));
}

}  // namespace corvane
