// The native operations the window's pages may ask for (after the admission check).

#include <fmt/format.h>

#include "shell/gtk_shell_impl.hpp"

namespace corvane {
namespace {

// Carries out the named operations a page asks for and answers each through its CommandReply.
// Control runs down a chain of name comparisons in which each match returns, and a name that
// matches nothing gets an error. Most operations answer before the call returns; dialogs answer
// later, from the callback given to Dialogs. Arguments come from the page as JSON of any shape, so
// text is read through a helper that gives an empty string for a missing or non-string value.
std::string text_arg(const nlohmann::json& args, const char* key) {
  if (args.is_object() && args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
  return {};
}

// Turns the page's JSON into dialog options, for both open and save.
FileDialogOptions file_dialog_options(const nlohmann::json& args) {
  // The fields may be nested or flat: {"options": {"title": "Pick"}} and {"title": "Pick"} give
  // the same title.
  const nlohmann::json& options = args.is_object() && args.contains("options") ? args["options"] : args;
  FileDialogOptions out;
  out.title = text_arg(options, "title");
  out.default_path = text_arg(options, "defaultPath");
  if (options.is_object()) {
    out.multiple = options.value("multiple", false);
    out.directory = options.value("directory", false);
    if (options.contains("filters") && options["filters"].is_array()) {
      for (const auto& filter : options["filters"]) {
        // Filters that are not objects are skipped, as are extensions that are not strings; the
        // rest of the list still counts.
        if (!filter.is_object()) continue;
        FileFilter f{filter.value("name", std::string()), {}};
        for (const auto& ext : filter.value("extensions", nlohmann::json::array())) {
          if (ext.is_string()) f.extensions.push_back(ext.get<std::string>());
        }
        out.filters.push_back(std::move(f));
      }
    }
  }
  return out;
}

}  // namespace

// Expects the admission check to be done already; scope is used only for the URLs of open_url. The
// dialog branches copy reply into their callbacks, because those run after this call has returned.
void GtkShell::run_native_operation(const std::string& operation, const nlohmann::json& args,
                                    const std::vector<std::string>& scope, CommandReply reply) {
  const std::string& label = context_.window.label;
  if (operation == "plugin:app|version") return reply.answer(json_text(nlohmann::json(context_.version)));
  if (operation == "plugin:app|name") return reply.answer(json_text(nlohmann::json(context_.product_name)));
  if (operation == "plugin:app|identifier") return reply.answer(json_text(nlohmann::json(context_.identifier)));
  if (operation == "plugin:app|shell_version") {
    return reply.answer(json_text(nlohmann::json(fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                                                   webkit_get_micro_version()))));
  }
  if (operation == "plugin:event|listen" || operation == "plugin:event|unlisten") {
    return reply.answer(json_text(nlohmann::json(nullptr)));  // subscriptions live in the page's bridge
  }
  if (operation == "plugin:event|emit" || operation == "plugin:event|emit_to") {
    std::string event = text_arg(args, "event");
    // A missing payload is sent as null, so listeners still get the event.
    nlohmann::json payload = args.is_object() && args.contains("payload") ? args["payload"] : nlohmann::json();
    // With the replace handler, invalid UTF-8 in the payload becomes the replacement character;
    // the default handler would throw from dump.
    if (auto sent = emit(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)); !sent) {
      return reply.answer(fail(sent.error()));
    }
    return reply.answer(json_text(nlohmann::json(nullptr)));
  }
  if (operation == "plugin:window|inner_size" || operation == "plugin:window|outer_size") {
    int width = 0, height = 0;
    gtk_window_get_size(window(), &width, &height);
    return reply.answer(json_text(nlohmann::json{{"width", width}, {"height", height}}));
  }
  if (operation == "plugin:window|scale_factor") {
    return reply.answer(json_text(nlohmann::json(gtk_widget_get_scale_factor(GTK_WIDGET(window())))));
  }
  if (operation == "plugin:window|is_visible") return reply.answer(json_text(nlohmann::json(bool(gtk_widget_get_visible(GTK_WIDGET(window()))))));
  if (operation == "plugin:window|is_focused") return reply.answer(json_text(nlohmann::json(bool(gtk_window_is_active(window())))));
  if (operation == "plugin:window|is_maximized") return reply.answer(json_text(nlohmann::json(bool(gtk_window_is_maximized(window())))));
  if (operation == "plugin:window|is_minimized") return reply.answer(json_text(nlohmann::json(minimized())));
  if (operation == "plugin:window|title") return reply.answer(json_text(nlohmann::json(gtk_window_get_title(window()))));
  // The shell has one window, so the list holds just its label.
  if (operation == "plugin:window|get_all_windows") return reply.answer(json_text(nlohmann::json::array({label})));

  if (operation == "plugin:dialog|open") {
    auto options = file_dialog_options(args);
    // Copied out for the callback, which needs it to choose the shape of the answer. With multiple
    // set, one chosen file gives ["/a"]; without it, "/a". No choice gives null in both cases.
    bool multiple = options.multiple;
    return dialogs().open(options, [reply, multiple](std::vector<std::string> paths) {
      if (paths.empty()) return reply.answer(json_text(nlohmann::json(nullptr)));
      if (multiple) return reply.answer(json_text(nlohmann::json(paths)));
      reply.answer(json_text(nlohmann::json(paths.front())));
    });
  }
  if (operation == "plugin:dialog|save") {
    // A cancelled dialog reaches the page as null, not as an error.
    return dialogs().save(file_dialog_options(args), [reply](std::optional<std::string> path) {
      reply.answer(json_text(path ? nlohmann::json(*path) : nlohmann::json(nullptr)));
    });
  }
  if (operation == "plugin:dialog|message") {
    MessageDialogOptions options{text_arg(args, "title"), text_arg(args, "message"), text_arg(args, "kind"), {}};
    if (args.is_object() && args.contains("buttons") && args["buttons"].is_array()) {
      for (const auto& button : args["buttons"]) {
        if (button.is_string()) options.buttons.push_back(button.get<std::string>());
      }
    }
    // The dialog adds a single button of its own when the list is empty, so this list needs one
    // entry too for index 0 to have a label. Both lists must keep the same order and length.
    auto buttons = options.buttons.empty() ? std::vector<std::string>{"Ok"} : options.buttons;
    return dialogs().message(options, [reply, buttons](int index) {
      // The page gets the button's label, not its index: with {"Yes", "No"}, 1 gives "No". A
      // closed dialog reports -1 and gives null. The upper bound matters for scripted answers,
      // which can hold any integer, such as 5 for two buttons.
      if (index < 0 || static_cast<std::size_t>(index) >= buttons.size()) return reply.answer(json_text(nlohmann::json(nullptr)));
      reply.answer(json_text(nlohmann::json(buttons[static_cast<std::size_t>(index)])));
    });
  }
  if (operation == "plugin:opener|open_url") {
    std::string url = text_arg(args, "url");
    // The check comes before the opener is called, so a URL outside the scope is refused with an
    // error and nothing is launched.
    if (!url_in_scope(scope, url)) return reply.answer(fail("Not allowed to open url " + url));
    if (auto opened = opener().open_url(url); !opened) return reply.answer(fail(opened.error()));
    return reply.answer(json_text(nlohmann::json(nullptr)));
  }
  if (operation == "plugin:opener|reveal_item_in_dir") {
    std::string path = text_arg(args, "path");
    if (auto shown = opener().reveal(path); !shown) return reply.answer(fail(shown.error()));
    return reply.answer(json_text(nlohmann::json(nullptr)));
  }
  // Refused for every path. The opener's own open_path is still used inside the shell, as the
  // fallback of reveal.
  if (operation == "plugin:opener|open_path") {
    return reply.answer(fail("Not allowed to open path " + text_arg(args, "path")));
  }
  // The permission questions are answered at once, without asking the user or the desktop; a
  // failure shows only when a notification is sent.
  if (operation == "plugin:notification|is_permission_granted") return reply.answer(json_text(nlohmann::json(true)));
  if (operation == "plugin:notification|request_permission" || operation == "plugin:notification|permission_state") {
    return reply.answer(json_text(nlohmann::json("granted")));
  }
  if (operation == "plugin:notification|notify" || operation == "plugin:notification|show") {
    // Accepts title and body nested under "options" or directly in the arguments, as the file
    // dialogs do.
    const nlohmann::json& options = args.is_object() && args.contains("options") ? args["options"] : args;
    if (auto shown = notifier().notify(text_arg(options, "title"), text_arg(options, "body")); !shown) {
      return reply.answer(fail(shown.error()));
    }
    return reply.answer(json_text(nlohmann::json(nullptr)));
  }
  if (operation == "plugin:process|exit") {
    // A missing or non-integer code exits with 0.
    int code = args.is_object() && args.contains("code") && args["code"].is_number_integer() ? args["code"].get<int>() : 0;
    // Answered first because request_exit, when called on the main thread, can run the exit hook
    // and stop the loop before it returns.
    reply.answer(json_text(nlohmann::json(nullptr)));
    return request_exit(code);
  }
  if (operation == "plugin:process|restart") {
    // The same order as for exit: request_restart marks the restart and then goes through
    // request_exit with code 0.
    reply.answer(json_text(nlohmann::json(nullptr)));
    return request_restart();
  }
  if (operation == "plugin:deep-link|get_current") {
    // Gives null when no link has been recorded, otherwise an array. Each new link replaces the
    // list, so the array holds the latest one.
    return reply.answer(json_text(current_links().empty() ? nlohmann::json(nullptr) : nlohmann::json(current_links())));
  }
  // Reached only when no name above matched; the page gets an error that names the operation, so
  // its call does not wait forever.
  reply.answer(fail(operation + " is not supported on this platform"));
}

}  // namespace corvane
