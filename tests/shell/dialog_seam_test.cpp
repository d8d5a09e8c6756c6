// The dialog-answers file answers the window's dialogs only under CORVANE_AUTOMATION=1: without it the real file
// chooser shows, the file is left as it was, and no path is granted.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "base/atomic_file.hpp"
#include "base/granted_paths.hpp"
#include "runtime/fake_app.hpp"
#include "shell/gtk_shell_impl.hpp"
#include "shell/native_ops.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// A fake application whose only difference is that it hands out the dialogs given to it, which it
// owns. Native operations reach the dialogs under test through it.
class DialogsApp final : public testing::FakeApp {
 public:
  explicit DialogsApp(std::unique_ptr<Dialogs> dialogs) : dialogs_made_(std::move(dialogs)) {}
  Dialogs& dialogs() override { return *dialogs_made_; }

 private:
  std::unique_ptr<Dialogs> dialogs_made_;
};

// Reads the seams from a map instead of the process environment, so each test decides which
// variables are set. A name missing from the map reads as unset, not as empty.
platform::TestSeams seams_of(std::map<std::string, std::string> environment) {
  return platform::read_test_seams([&](const char* name) -> std::optional<std::string> {
    auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return it->second;
  });
}

GtkWidget* shown_file_chooser() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* w = windows; w; w = w->next) {
    auto* widget = GTK_WIDGET(w->data);
    if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_visible(widget)) found = widget;
  }
  // Frees only the list; the windows in it belong to GTK.
  g_list_free(windows);
  return found;
}

class DialogSeam : public ::testing::Test {
 protected:
  void SetUp() override {
    // The checking form of the GTK start returns false without a display, so the test fails with a
    // message instead of the process ending.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display (tests run under scripts/with-test-env)";
    root_ = fs::temp_directory_path() / fs::path("corvane-dialog-seam-" + std::to_string(::getpid()));
    fs::create_directories(root_);
    answers_ = root_ / "answers.json";
  }
  void TearDown() override { fs::remove_all(root_); }

  // Opens a file dialog through the native operation, as the page does, and answers its reply once it came.
  std::optional<std::string> open_dialog(DialogsApp& app, const std::function<void()>& while_waiting = {}) {
    std::optional<std::string> reply;
    // Success and error text land in the same reply, so an unexpected error shows up in the
    // caller's comparison. The callback writes to a local, which is sound because this function
    // does not return before the reply is there.
    run_native_operation(app, "plugin:dialog|open", nlohmann::json::object(), {},
                         CommandReply([&](CommandAnswer answer) { reply = answer ? *answer : answer.error(); }));
    // Each turn blocks until GTK has an event to handle, then lets the caller act, for example on
    // a dialog that has just appeared. A reply given at once skips the loop.
    while (!reply) {
      g_main_context_iteration(nullptr, TRUE);
      if (while_waiting) while_waiting();
    }
    return reply;
  }

  void write_answers(const fs::path& chosen) {
    std::ofstream(chosen) << "{}";
    // One scripted answer, under the key "open", in an array; using it leaves "[]".
    std::ofstream(answers_) << nlohmann::json::array({{{"open", {chosen.string()}}}}).dump();
  }

  fs::path root_;
  fs::path answers_;
};

TEST_F(DialogSeam, AnswersAndGrantsUnderAutomation) {
  const fs::path chosen = root_ / "scripted.json";
  write_answers(chosen);
  DialogsApp app(make_dialogs(
      nullptr, seams_of({{"CORVANE_AUTOMATION", "1"}, {"CORVANE_TEST_DIALOG_ANSWERS", answers_.string()}})));
  // The reply is JSON text, so the path is expected in its quoted form.
  EXPECT_EQ(open_dialog(app), nlohmann::json(chosen.string()).dump());
  EXPECT_TRUE(check_dialog_path(chosen));
  EXPECT_EQ(read_file(answers_).value_or(""), "[]");
}

TEST_F(DialogSeam, WithoutAutomationTheRealDialogShowsAndNothingIsGranted) {
  // Another file name than in the automation test, since both use the same folder within a process
  // and a grant made there must not count here.
  const fs::path chosen = root_ / "not-granted.json";
  write_answers(chosen);
  const std::string answers_before = read_file(answers_).value_or("");
  DialogsApp app(make_dialogs(nullptr, seams_of({{"CORVANE_TEST_DIALOG_ANSWERS", answers_.string()}})));
  bool chooser_seen = false;
  auto reply = open_dialog(app, [&] {
    GtkWidget* chooser = shown_file_chooser();
    // The loop keeps calling this until the reply arrives, so the flag makes sure the dialog is
    // cancelled only once.
    if (!chooser || chooser_seen) return;
    chooser_seen = true;
    // The file is untouched while the person's dialog is up; the person cancels it.
    EXPECT_EQ(read_file(answers_).value_or(""), answers_before);
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  });
  EXPECT_TRUE(chooser_seen);
  // A cancelled dialog is a successful answer of JSON null, not an error.
  EXPECT_EQ(reply, "null");
  EXPECT_FALSE(check_dialog_path(chosen));
  EXPECT_EQ(read_file(answers_).value_or(""), answers_before);
}

}  // namespace
}  // namespace corvane
