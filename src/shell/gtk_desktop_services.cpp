// Dialogs, notifications and the opener on GTK, libnotify and GIO, with their test seams (platform/test_seams.hpp,
// honoured only under CORVANE_AUTOMATION=1): with a dialog-answers file, dialogs take their answers from it instead
// of showing; with an opener or notifier log, the opener and the notifier write one line per call there instead of
// acting.

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <cstdlib>
#include <fstream>

#include "base/atomic_file.hpp"
#include "platform/test_seams.hpp"
#include "shell/gtk_shell_impl.hpp"
#include "types/json/json.hpp"

namespace corvane {
namespace {

// Puts native dialogs, desktop notifications and link or file opening behind the Dialogs, Notifier
// and Opener interfaces; the make functions at the end build them. Dialog calls return at once and
// hand their result to a callback later from the main loop, while notifier and opener calls block
// and return a Status. The test seams swap the whole dialog class, but for the notifier and opener
// they only set a log path, which each call checks first. Log lines are appended with
// tab-separated fields.
Status append_line(const std::string& path, const std::string& line) {
  std::ofstream out(path, std::ios::app);
  out << line << "\n";
  if (!out) return fail("cannot write " + path);
  return {};
}

// Answers from a JSON array in a file, consumed from the front: {"open": [paths]}, {"save": path|null},
// {"message": button index}.
class ScriptedDialogs final : public Dialogs {
 public:
  ScriptedDialogs(std::string path, std::optional<std::string> log) : path_(std::move(path)), log_(std::move(log)) {}

  // Strings in the answer array become the chosen paths and other elements are dropped. An answer
  // that is not an array gives an empty list, which is also what a cancelled real dialog gives.
  void open(const FileDialogOptions&, std::function<void(std::vector<std::string>)> done) override {
    auto answer = next("open");
    std::vector<std::string> paths;
    if (answer.is_array()) {
      for (const auto& p : answer) {
        if (p.is_string()) paths.push_back(p.get<std::string>());
      }
    }
    later([done, paths] { done(paths); });
  }
  void save(const FileDialogOptions&, std::function<void(std::optional<std::string>)> done) override {
    auto answer = next("save");
    std::optional<std::string> path;
    if (answer.is_string()) path = answer.get<std::string>();
    later([done, path] { done(path); });
  }
  void message(const MessageDialogOptions& options, std::function<void(int)> done) override {
    // Only message dialogs are logged, and before the answer is taken, so the text is recorded
    // even when no answer is left.
    if (log_) (void)append_line(*log_, options.title + "\t" + options.message);
    auto answer = next("message");
    // Without an integer answer the index is -1, the same value GtkDialogs reports when the user
    // closes the dialog without a button.
    int index = answer.is_number_integer() ? answer.get<int>() : -1;
    later([done, index] { done(index); });
  }

 private:
  // Takes one entry off the front of the file per call, so the file itself holds the position in
  // the script. The entry is used up even when its kind differs: with [{"save": "/a"}, {"message":
  // 1}], a first message call removes the save entry and gets null, and a second one gets 1.
  nlohmann::json next(const char* kind) {
    auto text = read_file(path_);
    auto parsed = text ? json::parse(*text) : Result<nlohmann::json>(nlohmann::json());
    nlohmann::json queue = parsed ? std::move(*parsed) : nlohmann::json();
    // A missing file, text that does not parse, a non-array and an empty array all end here as
    // null, which the callers turn into their cancelled result.
    if (!queue.is_array() || queue.empty()) return nullptr;
    nlohmann::json first = queue.front();
    queue.erase(queue.begin());
    (void)write_file_atomic(path_, queue.dump());
    return first.is_object() && first.contains(kind) ? first[kind] : nlohmann::json();
  }
  // Runs the callback from an idle turn of the main loop, so it comes after open, save or message
  // has returned, as with a real dialog. GLib carries only a plain pointer, hence the heap copy.
  static void later(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    g_idle_add(
        [](gpointer data) -> gboolean {
          // Takes the heap copy back, so it is freed after its single run; G_SOURCE_REMOVE keeps
          // the idle source from firing again with a freed pointer.
          std::unique_ptr<std::function<void()>> call(static_cast<std::function<void()>*>(data));
          (*call)();
          return G_SOURCE_REMOVE;
        },
        heap);
  }
  std::string path_;
  std::optional<std::string> log_;
};

class GtkDialogs final : public Dialogs {
 public:
  explicit GtkDialogs(GtkWindow* parent) : parent_(parent) {}

  void open(const FileDialogOptions& options, std::function<void(std::vector<std::string>)> done) override {
    auto action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser = make(options, action);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), options.multiple);
    run(chooser, [done](GtkFileChooserNative* c, bool accepted) {
      std::vector<std::string> paths;
      if (accepted) {
        // The caller owns both the list and each string in it, so every name is copied, then
        // freed, and the list cells are freed last.
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(c));
        for (GSList* f = files; f; f = f->next) {
          paths.emplace_back(static_cast<char*>(f->data));
          g_free(f->data);
        }
        g_slist_free(files);
      }
      done(paths);
    });
  }

  // Splits default_path into folder and file name, because GTK takes them through separate calls:
  // "/data/out.json" opens in /data with out.json typed in, while a bare "out.json" sets only the
  // name.
  void save(const FileDialogOptions& options, std::function<void(std::optional<std::string>)> done) override {
    GtkFileChooserNative* chooser = make(options, GTK_FILE_CHOOSER_ACTION_SAVE);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    if (!options.default_path.empty()) {
      std::filesystem::path suggested(options.default_path);
      if (suggested.has_parent_path()) {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), suggested.parent_path().c_str());
      }
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), suggested.filename().c_str());
    }
    run(chooser, [done](GtkFileChooserNative* c, bool accepted) {
      std::optional<std::string> path;
      if (accepted) {
        // The file name can be null even after an accept, when the choice has no local path; the
        // result then stays empty, as on cancel.
        GCharPtr name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(c)));
        if (name) path = name.get();
      }
      done(path);
    });
  }

  void message(const MessageDialogOptions& options, std::function<void(int)> done) override {
    // Any kind other than "error" or "warning", including an empty one, shows as information.
    GtkMessageType type = options.kind == "error"     ? GTK_MESSAGE_ERROR
                          : options.kind == "warning" ? GTK_MESSAGE_WARNING
                                                      : GTK_MESSAGE_INFO;
    // The message goes in as an argument to "%s", so percent signs in it are shown as they are and
    // not read as a format.
    GtkWidget* dialog =
        gtk_message_dialog_new(parent_, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", options.message.c_str());
    if (!options.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
    auto buttons = options.buttons.empty() ? std::vector<std::string>{"OK"} : options.buttons;
    // Each button's response id is its position in the list, so with {"Yes", "No"} a click on No
    // reports 1. GTK's own responses, such as closing the window, are negative, so the two cannot
    // collide; the handler folds the negative ones into -1.
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<int>(i));
    }
    auto* callback = new std::function<void(int)>(std::move(done));
    g_signal_connect_data(
        dialog, "response", reinterpret_cast<GCallback>(+[](GtkDialog* d, int response, gpointer data) {
          std::unique_ptr<std::function<void(int)>> call(static_cast<std::function<void(int)>*>(data));
          // The dialog goes away before the callback runs, so the callback may end the loop or
          // show another dialog without this one still on screen.
          gtk_widget_destroy(GTK_WIDGET(d));
          (*call)(response >= 0 ? response : -1);
        }),
        callback, nullptr, static_cast<GConnectFlags>(0));
    gtk_widget_show(dialog);
  }

 private:
  // Builds the chooser shared by open and save. The caller gets the only reference, which run
  // gives up after the response.
  GtkFileChooserNative* make(const FileDialogOptions& options, GtkFileChooserAction action) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(),
                                                                parent_, action, nullptr, nullptr);
    for (const auto& filter : options.filters) {
      GtkFileFilter* f = gtk_file_filter_new();
      gtk_file_filter_set_name(f, filter.name.c_str());
      for (const auto& ext : filter.extensions) gtk_file_filter_add_pattern(f, ("*." + ext).c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), f);
    }
    // Here default_path is taken as a folder; save is left out because its default path also holds
    // a file name and is split there.
    if (action != GTK_FILE_CHOOSER_ACTION_SAVE && !options.default_path.empty()) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), options.default_path.c_str());
    }
    return chooser;
  }

  using Finish = std::function<void(GtkFileChooserNative*, bool)>;
  // Shows the chooser without blocking. The finish callback and the chooser must both outlive this
  // call, so the response handler is what frees them.
  void run(GtkFileChooserNative* chooser, Finish finish) {
    auto* callback = new Finish(std::move(finish));
    g_signal_connect_data(chooser, "response",
                          reinterpret_cast<GCallback>(+[](GtkNativeDialog* d, int response, gpointer data) {
                            std::unique_ptr<Finish> call(static_cast<Finish*>(data));
                            (*call)(GTK_FILE_CHOOSER_NATIVE(d), response == GTK_RESPONSE_ACCEPT);
                            // Dropped only after the callback, which still reads the chosen files
                            // from the chooser.
                            g_object_unref(d);
                          }),
                          callback, nullptr, static_cast<GConnectFlags>(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  GtkWindow* parent_;
};

class DesktopNotifier final : public Notifier {
 public:
  DesktopNotifier(const std::string& app_name, std::optional<std::string> log)
      : app_name_(app_name), log_(std::move(log)) {}
  Status notify(const std::string& title, const std::string& body) override {
    if (log_) return append_line(*log_, title + "\t" + body);
    // libnotify is started on the first notification that is really shown; its state is
    // process-wide, so later calls skip the start.
    if (!notify_is_initted() && !notify_init(app_name_.c_str())) return fail("no notification service");
    NotifyNotification* note = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    GError* error = nullptr;
    bool shown = notify_notification_show(note, &error);
    g_object_unref(note);
    if (!shown) {
      // The text is copied out before the error that owns it is freed.
      std::string cause = error ? error->message : "no notification service";
      if (error) g_error_free(error);
      return fail(cause);
    }
    return {};
  }

 private:
  std::string app_name_;
  std::optional<std::string> log_;
};

class SystemOpener final : public Opener {
 public:
  explicit SystemOpener(std::optional<std::string> log) : log_(std::move(log)) {}
  Status open_url(const std::string& url) override {
    if (log_) return append_line(*log_, "open_url\t" + url);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return failure(error);
    return {};
  }
  // Asks the file manager over the session bus to show the item selected. When there is no bus or
  // the call fails, it opens the containing folder instead, so "/data/out.json" leads to opening
  // /data.
  Status reveal(const std::string& path) override {
    if (log_) return append_line(*log_, "reveal\t" + path);
    GError* error = nullptr;
    GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, &error));
    if (!uri) return failure(error);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus) {
      const char* uris[] = {uri.get(), nullptr};
      // Blocks the calling thread until the file manager answers, for at most 5000 ms. Errors are
      // not collected, since a null result already selects the fallback below.
      GVariant* result = g_dbus_connection_call_sync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
          "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      g_object_unref(bus);
      if (result) {
        g_variant_unref(result);
        return {};
      }
    }
    return open_path(std::filesystem::path(path).parent_path().string());
  }
  Status open_path(const std::string& path) override {
    if (log_) return append_line(*log_, "open_path\t" + path);
    GError* error = nullptr;
    GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, &error));
    if (!uri) return failure(error);
    if (!g_app_info_launch_default_for_uri(uri.get(), nullptr, &error)) return failure(error);
    return {};
  }

 private:
  std::optional<std::string> log_;
  // Takes ownership of the error: the message is copied, then the error is freed, so callers must
  // not touch it afterwards. A null error gives a general text.
  static Status failure(GError* error) {
    std::string cause = error ? error->message : "cannot open";
    if (error) g_error_free(error);
    return fail(cause);
  }
};

}  // namespace

// The scripted dialogs need no parent window. With a null parent the GTK dialogs stand alone, as
// the message shown before a window exists does.
std::unique_ptr<Dialogs> make_dialogs(GtkWindow* parent, const platform::TestSeams& seams) {
  if (seams.dialog_answers) return std::make_unique<ScriptedDialogs>(*seams.dialog_answers, seams.dialog_log);
  return std::make_unique<GtkDialogs>(parent);
}

std::unique_ptr<Notifier> make_notifier(const std::string& app_name, const platform::TestSeams& seams) {
  return std::make_unique<DesktopNotifier>(app_name, seams.notify_log);
}

std::unique_ptr<Opener> make_opener(const platform::TestSeams& seams) {
  return std::make_unique<SystemOpener>(seams.opener_log);
}

}  // namespace corvane
