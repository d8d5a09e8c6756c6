/*
 * Runs the desktop integration against throwaway folders: registering a URL scheme's handler,
 * switching start at login on and off, and keeping one running instance per home. The entry tests
 * pass a DesktopDirs that points into a fresh folder and read the written files back, so the real
 * desktop settings are not involved. The instance tests play both the running program and the
 * later start within one process: the first takes the lock and listens, the later one hands over
 * its command line and waits for a confirmation. Listening has to begin before the later start.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <mutex>
#include <vector>

#include "base/atomic_file.hpp"
#include "shell/desktop_entries.hpp"
#include "shell/single_instance.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Returns an empty folder, wiping what an earlier call with the same name left, so table tests can
// ask for the same name in every round. The process id keeps test processes running side by side
// out of each other's folders.
fs::path fresh(const std::string& name) {
  auto dir = fs::temp_directory_path() / ("corvane-desktop-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Removed when the test process ends.
  static struct Made {
    std::vector<fs::path> dirs;
    // Runs at process exit because the object is a function-local static. A folder listed twice
    // does no harm, as remove_all accepts a path that is already gone.
    ~Made() {
      for (const auto& d : dirs) fs::remove_all(d);
    }
  } made;
  made.dirs.push_back(dir);
  return dir;
}

TEST(DesktopEntries, SchemeRegistrationWritesTheHandlerAndKeepsOtherDefaults) {
  auto root = fresh("scheme");
  DesktopDirs dirs{root / "data", root / "config", {root / "usr/share"}, {root / "usr/bin"}};
  fs::create_directories(dirs.config_home);
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the registration reads it.
  std::ofstream(dirs.config_home / "mimeapps.list")
      << "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/zodedaz=old.desktop\n"
         "[Added Associations]\nimage/png=eog.desktop\n";
  // The space in the program's path is deliberate: the Exec line must then carry the path in
  // quotes, with %u outside them. The applications folder does not exist yet, so the call has to
  // create it.
  ASSERT_TRUE(register_url_schemes(dirs, "com.corvane.app", "Zodedaz", "/opt/Zodedaz App/corvane-app", {"zodedaz"}));

  // A name of its own, never the identifier's, which an installed entry has.
  EXPECT_EQ(url_handler_entry_name("com.corvane.app"), "com.corvane.app.url-handler.desktop");
  EXPECT_FALSE(fs::exists(dirs.data_home / "applications/com.corvane.app.desktop"));
  auto entry = read_file(dirs.data_home / "applications/com.corvane.app.url-handler.desktop");
  ASSERT_TRUE(entry);
  EXPECT_NE(entry->find("Exec=\"/opt/Zodedaz App/corvane-app\" %u\n"), std::string::npos) << *entry;
  EXPECT_NE(entry->find("MimeType=x-scheme-handler/zodedaz;\n"), std::string::npos);
  EXPECT_NE(entry->find("NoDisplay=true\n"), std::string::npos);

  auto list = read_file(dirs.config_home / "mimeapps.list");
  ASSERT_TRUE(list);
  // The scheme's old line is replaced, not joined by a second one, and the new line goes directly
  // under the group heading. The other default and the other group come through unchanged.
  EXPECT_EQ(*list,
            "[Default Applications]\nx-scheme-handler/zodedaz=com.corvane.app.url-handler.desktop\n"
            "text/html=firefox.desktop\n[Added Associations]\nimage/png=eog.desktop\n");
  // Registering again changes nothing.
  ASSERT_TRUE(register_url_schemes(dirs, "com.corvane.app", "Zodedaz", "/opt/Zodedaz App/corvane-app", {"zodedaz"}));
  EXPECT_EQ(read_file(dirs.config_home / "mimeapps.list").value(), *list);
}

// An installed program (/usr/bin/corvane-app a link to /usr/lib/...) and a copy run from its build folder, with or
// without an installed entry for the scheme.
TEST(DesktopEntries, AnInstalledEntryForTheSchemeIsOnlyAssociatedNeverHidden) {
  const std::string installed_entry =
      "[Desktop Entry]\nType=Application\nName=Zodedaz\nExec=corvane-app %u\nIcon=com.corvane.app\n"
      "MimeType=text/plain;x-scheme-handler/zodedaz;\n[Desktop Action New]\nExec=other\n";
  struct Case {
    const char* name;
    std::string entry;   // the installed <identifier>.desktop; empty: none
    bool run_installed;  // the installed program runs, else the build copy
    const char* handler;
  };
  // The entry becomes the handler only if it both names the running program and lists the scheme.
  // "x-scheme-handler/zodedaz-old" begins like the wanted type but is another one, so types are
  // compared whole. The second row also leaves out the closing semicolon of MimeType.
  const std::vector<Case> cases = {
      {"installed program, installed entry", installed_entry, true, "com.corvane.app.desktop"},
      {"entry naming the program by its path",
       "[Desktop Entry]\nExec=\"@ROOT@/usr/lib/corvane-app/corvane-app\" %u\nMimeType=x-scheme-handler/zodedaz\n", true,
       "com.corvane.app.desktop"},
      {"build copy beside an installed entry", installed_entry, false, "com.corvane.app.url-handler.desktop"},
      {"installed entry without the scheme",
       "[Desktop Entry]\nExec=corvane-app %u\nMimeType=x-scheme-handler/zodedaz-old;\n", true,
       "com.corvane.app.url-handler.desktop"},
      {"no installed entry", "", true, "com.corvane.app.url-handler.desktop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto root = fresh("installed");
    // The first share folder, local/share, is never created, so the search has to go on past a
    // missing folder to usr/share.
    DesktopDirs dirs{root / "data", root / "config", {root / "local/share", root / "usr/share"}, {root / "usr/bin"}};
    fs::create_directories(root / "usr/lib/corvane-app");
    fs::create_directories(root / "usr/bin");
    fs::create_directories(root / "build");
    std::ofstream(root / "usr/lib/corvane-app/corvane-app") << "program";
    std::ofstream(root / "build/corvane-app") << "program";
    // The installed entry says only "corvane-app", while the running program is the file under
    // usr/lib. The two meet only if the bare name is looked up in usr/bin and this link is
    // followed.
    fs::create_symlink(root / "usr/lib/corvane-app/corvane-app", root / "usr/bin/corvane-app");
    if (!c.entry.empty()) {
      fs::create_directories(root / "usr/share/applications");
      std::string text = c.entry;
      // Only the row with a full path has the placeholder, whose length is the 6; the temporary
      // root is not known when the table is built.
      if (auto at = text.find("@ROOT@"); at != std::string::npos) text.replace(at, 6, root.string());
      std::ofstream(root / "usr/share/applications/com.corvane.app.desktop") << text;
    }
    // The entry an earlier version wrote under the identifier's name goes: it would hide the installed one.
    fs::create_directories(dirs.data_home / "applications");
    std::ofstream(dirs.data_home / "applications/com.corvane.app.desktop")
        << "[Desktop Entry]\nType=Application\nName=Zodedaz\nExec=/old/build/corvane-app %u\nTerminal=false\n"
           "NoDisplay=true\nMimeType=x-scheme-handler/zodedaz;\n";

    const fs::path exe = c.run_installed ? root / "usr/lib/corvane-app/corvane-app" : root / "build/corvane-app";
    ASSERT_TRUE(register_url_schemes(dirs, "com.corvane.app", "Zodedaz", exe, {"zodedaz"}));

    // Comparing the whole file shows that exactly one association was written. The config folder
    // was not created beforehand in this test, so the registration makes it too.
    EXPECT_EQ(read_file(dirs.config_home / "mimeapps.list").value(),
              std::string("[Default Applications]\nx-scheme-handler/zodedaz=") + c.handler + "\n");
    // Removed in every row, even where no installed entry exists that it could hide.
    EXPECT_FALSE(fs::exists(dirs.data_home / "applications/com.corvane.app.desktop"));
    const bool own_entry = std::string(c.handler) == "com.corvane.app.url-handler.desktop";
    auto written = read_file(dirs.data_home / "applications/com.corvane.app.url-handler.desktop");
    // An entry of its own is written exactly when it is the handler; beside a usable installed
    // entry it must be absent.
    EXPECT_EQ(written.has_value(), own_entry);
    if (written) {
      // No quotes here, unlike the path with a space above. This relies on the temporary folder's
      // path having no character that needs quoting.
      EXPECT_NE(written->find("Exec=" + exe.string() + " %u\n"), std::string::npos) << *written;
    }
  }
}

TEST(DesktopEntries, AUsersOwnEntryOfTheIdentifiersNameIsKept) {
  auto root = fresh("own-entry");
  DesktopDirs dirs{root / "data", root / "config", {root / "usr/share"}, {}};
  fs::create_directories(dirs.data_home / "applications");
  // Differs from the leftover entry that gets removed in the test above by an extra argument in
  // Exec and an Icon line. Such an entry counts as the user's and has to survive byte for byte.
  const std::string own =
      "[Desktop Entry]\nType=Application\nName=Zodedaz\nExec=/opt/corvane-app --x %u\nTerminal=false\n"
      "NoDisplay=true\nMimeType=x-scheme-handler/zodedaz;\nIcon=mine\n";
  std::ofstream(dirs.data_home / "applications/com.corvane.app.desktop") << own;
  ASSERT_TRUE(register_url_schemes(dirs, "com.corvane.app", "Zodedaz", "/opt/corvane-app", {"zodedaz"}));
  EXPECT_EQ(read_file(dirs.data_home / "applications/com.corvane.app.desktop").value(), own);
}

TEST(DesktopEntries, StartAtLogin) {
  auto root = fresh("autostart");
  DesktopDirs dirs{root / "data", root / "config", {}, {}};
  // With neither the file nor its folder there, the answer is a plain "off" and not an error.
  EXPECT_EQ(autostart_enabled(dirs, "com.corvane.app").value(), false);
  ASSERT_TRUE(enable_autostart(dirs, "com.corvane.app", "Zodedaz", "/usr/bin/corvane-app"));
  EXPECT_EQ(autostart_enabled(dirs, "com.corvane.app").value(), true);
  auto entry = read_file(dirs.config_home / "autostart/com.corvane.app.desktop").value();
  // The leading line break in the search text matters: without it the TryExec line would satisfy
  // the check for Exec as well.
  EXPECT_NE(entry.find("\nExec=/usr/bin/corvane-app\n"), std::string::npos) << entry;  // no extra arguments
  // Once the program is gone (the package purged), the session skips the entry.
  EXPECT_NE(entry.find("\nTryExec=/usr/bin/corvane-app\n"), std::string::npos) << entry;
  // Enabling again overwrites the entry. This path holds a space, one backslash and a real line
  // break; in TryExec the backslash is doubled, the break becomes a backslash and an "n", and the
  // space stays bare without quotes.
  ASSERT_TRUE(enable_autostart(dirs, "com.corvane.app", "Zodedaz", "/home/a b/odd\\dir\nx/corvane-app"));
  entry = read_file(dirs.config_home / "autostart/com.corvane.app.desktop").value();
  EXPECT_NE(entry.find("\nTryExec=/home/a b/odd\\\\dir\\nx/corvane-app\n"), std::string::npos) << entry;
  ASSERT_TRUE(disable_autostart(dirs, "com.corvane.app"));
  EXPECT_EQ(autostart_enabled(dirs, "com.corvane.app").value(), false);
  EXPECT_TRUE(disable_autostart(dirs, "com.corvane.app"));  // already gone

  fs::create_directories(dirs.config_home / "autostart");
  // A file that is present but marked Hidden counts as off, so the file's existence alone does not
  // decide.
  std::ofstream(dirs.config_home / "autostart/com.corvane.app.desktop") << "[Desktop Entry]\nHidden=true\n";
  EXPECT_EQ(autostart_enabled(dirs, "com.corvane.app").value(), false);
}

TEST(SingleInstance, ALaterStartHandsItsCommandLineToTheFirst) {
  // The lock folder is app-data; the socket folder is the runtime folder when one is set, so two starts of one
  // home may name different socket folders and must still meet.
  struct Case {
    const char* name;
    const char* first_socket;
    const char* second_socket;
  };
  const std::vector<Case> cases = {
      {"neither has a runtime folder", "app", "app"},
      {"only the first has one", "run", "app"},
      {"only the second has one", "app", "run"},
      // A socket path longer than a Unix socket address holds (a deep home without a runtime folder).
      {"a socket folder deeper than a socket address",
       "a-folder-deep-enough-that-the-path-of-its-socket/"
       "is-longer-than-a-unix-socket-address-holds/app",
       "a-folder-deep-enough-that-the-path-of-its-socket/is-longer-than-a-unix-socket-address-holds/app"},
  };
  for (const auto& c : cases) {
    // The instances of the previous round are destroyed at the end of the loop body, so no lock is
    // held in the folder when it is wiped here.
    auto dir = fresh("instance");
    const auto app_data = dir / "share" / "com.corvane.test";
    auto first = SingleInstance::acquire(app_data, dir / c.first_socket, "com.corvane.test", {{"app"}, "/"});
    ASSERT_TRUE(first) << c.name << ": " << first.error();
    ASSERT_EQ(first->role, SingleInstance::Role::primary) << c.name;
    // The app-data folder did not exist before, so acquire created it, open to its owner alone
    // (0700).
    EXPECT_EQ(fs::status(app_data).permissions() & fs::perms::all, fs::perms::owner_all) << c.name;
    std::promise<SecondLaunch> received;
    // Must come before the second start, which needs someone to answer it. The promise can be set
    // once only, so a command line delivered twice would not go unnoticed.
    ASSERT_TRUE(first->instance->listen([&](SecondLaunch launch, HandOver hand_over) {
      received.set_value(std::move(launch));
      hand_over.confirm();
    }));

    // Both starts live in one process, so the lock has to conflict between two acquisitions of the
    // same process, not only between processes.
    auto second = SingleInstance::acquire(app_data, dir / c.second_socket, "com.corvane.test",
                                          {{"app", "zodedaz://login"}, "/home/u"});
    ASSERT_TRUE(second) << c.name << ": " << second.error();
    EXPECT_EQ(second->role, SingleInstance::Role::forwarded) << c.name;
    EXPECT_EQ(second->holder, ::getpid()) << c.name;
    // Does not wait in practice: the role "forwarded" follows the confirmation, and the callback
    // sets the value before it confirms.
    auto launch = received.get_future().get();
    EXPECT_EQ(launch.args, (std::vector<std::string>{"app", "zodedaz://login"})) << c.name;
    EXPECT_EQ(launch.cwd, "/home/u") << c.name;

    // Once the first gives the lock up, the next start is the primary again.
    first->instance->release();
    auto third = SingleInstance::acquire(app_data, dir / c.second_socket, "com.corvane.test", {{"app"}, "/"});
    ASSERT_TRUE(third) << c.name;
    EXPECT_EQ(third->role, SingleInstance::Role::primary) << c.name;
  }
}

TEST(SingleInstance, AHandOverNobodyConfirmsIsUnresponsiveNamingTheHolder) {
  // The listener's thread takes the command line, but what should confirm it (the main loop) never does.
  auto dir = fresh("unconfirmed");
  const auto app_data = dir / "share" / "com.corvane.test";
  auto first = SingleInstance::acquire(app_data, dir, "com.corvane.test", {{"app"}, "/"});
  ASSERT_TRUE(first) << first.error();
  std::mutex held;
  // Keeps the hand-over alive and unconfirmed while the second start waits, so that neither a
  // confirmation nor its destruction can end the wait early.
  std::vector<HandOver> unconfirmed;
  std::promise<void> taken;
  ASSERT_TRUE(first->instance->listen([&](SecondLaunch, HandOver hand_over) {
    std::lock_guard<std::mutex> lock(held);
    unconfirmed.push_back(std::move(hand_over));
    taken.set_value();
  }));
  const auto started = std::chrono::steady_clock::now();
  auto second =
      SingleInstance::acquire(app_data, dir, "com.corvane.test", {{"app"}, "/"}, std::chrono::milliseconds(300));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->role, SingleInstance::Role::unresponsive);
  EXPECT_EQ(second->holder, ::getpid());
  EXPECT_EQ(second->detail, "the running instance did not confirm the hand-over");
  // The later start must use up its whole 300 ms before it gives up. The steady clock keeps
  // changes of the system time out of the measurement.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  taken.get_future().get();  // the listener did take it: the wait was for the confirmation alone
}

}  // namespace
}  // namespace corvane
