#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "base/atomic_file.hpp"
#include "shell/desktop_entries.hpp"
#include "shell/single_instance.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

fs::path fresh(const std::string& name) {
  auto dir = fs::temp_directory_path() / ("corvane-desktop-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

TEST(DesktopEntries, SchemeRegistrationWritesTheHandlerAndKeepsOtherDefaults) {
  auto root = fresh("scheme");
  DesktopDirs dirs{root / "data", root / "config"};
  fs::create_directories(dirs.config_home);
  std::ofstream(dirs.config_home / "mimeapps.list")
      << "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/zodedaz=old.desktop\n"
         "[Added Associations]\nimage/png=eog.desktop\n";
  ASSERT_TRUE(register_url_schemes(dirs, "com.corvane.app", "Zodedaz", "/opt/Zodedaz App/corvane-app", {"zodedaz"}));

  auto entry = read_file(dirs.data_home / "applications/com.corvane.app.desktop");
  ASSERT_TRUE(entry);
  EXPECT_NE(entry->find("Exec=\"/opt/Zodedaz App/corvane-app\" %u\n"), std::string::npos) << *entry;
  EXPECT_NE(entry->find("MimeType=x-scheme-handler/zodedaz;\n"), std::string::npos);

  auto list = read_file(dirs.config_home / "mimeapps.list");
  ASSERT_TRUE(list);
  EXPECT_EQ(*list,
            "[Default Applications]\nx-scheme-handler/zodedaz=com.corvane.app.desktop\ntext/html=firefox.desktop\n"
            "[Added Associations]\nimage/png=eog.desktop\n");
  // Registering again changes nothing.
  ASSERT_TRUE(register_url_schemes(dirs, "com.corvane.app", "Zodedaz", "/opt/Zodedaz App/corvane-app", {"zodedaz"}));
  EXPECT_EQ(read_file(dirs.config_home / "mimeapps.list").value(), *list);
}

TEST(DesktopEntries, StartAtLogin) {
  auto root = fresh("autostart");
  DesktopDirs dirs{root / "data", root / "config"};
  EXPECT_EQ(autostart_enabled(dirs, "com.corvane.app").value(), false);
  ASSERT_TRUE(enable_autostart(dirs, "com.corvane.app", "Zodedaz", "/usr/bin/corvane-app"));
  EXPECT_EQ(autostart_enabled(dirs, "com.corvane.app").value(), true);
  auto entry = read_file(dirs.config_home / "autostart/com.corvane.app.desktop").value();
  EXPECT_NE(entry.find("Exec=/usr/bin/corvane-app\n"), std::string::npos) << entry;  // no extra arguments
  ASSERT_TRUE(disable_autostart(dirs, "com.corvane.app"));
  EXPECT_EQ(autostart_enabled(dirs, "com.corvane.app").value(), false);
  EXPECT_TRUE(disable_autostart(dirs, "com.corvane.app"));  // already gone

  fs::create_directories(dirs.config_home / "autostart");
  std::ofstream(dirs.config_home / "autostart/com.corvane.app.desktop") << "[Desktop Entry]\nHidden=true\n";
  EXPECT_EQ(autostart_enabled(dirs, "com.corvane.app").value(), false);
}

TEST(SingleInstance, ALaterStartHandsItsCommandLineToTheFirst) {
  auto dir = fresh("instance");
  auto first = SingleInstance::acquire(dir, "com.corvane.test", {{"app"}, "/"});
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->first, SingleInstance::Role::primary);
  std::promise<SecondLaunch> received;
  ASSERT_TRUE(first->second->listen([&](SecondLaunch launch) { received.set_value(std::move(launch)); }));

  auto second = SingleInstance::acquire(dir, "com.corvane.test", {{"app", "zodedaz://login"}, "/home/u"});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->first, SingleInstance::Role::forwarded);
  auto launch = received.get_future().get();
  EXPECT_EQ(launch.args, (std::vector<std::string>{"app", "zodedaz://login"}));
  EXPECT_EQ(launch.cwd, "/home/u");

  // Once the first gives the lock up, the next start is the primary again.
  first->second->release();
  auto third = SingleInstance::acquire(dir, "com.corvane.test", {{"app"}, "/"});
  ASSERT_TRUE(third);
  EXPECT_EQ(third->first, SingleInstance::Role::primary);
}

}  // namespace
}  // namespace corvane
