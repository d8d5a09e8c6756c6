// `--help` and `--version`: answered on standard output before anything starts; every other argument starts the
// program as before.

#include "entry/command_line.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "app/build_dir.hpp"
#include "base/app_identity.hpp"
#include "state/temp_dir.hpp"
#include "support/command_output.hpp"
#include "support/file_text.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

struct Answer {
  std::optional<int> status;
  std::string out;
};

Answer answer(std::vector<const char*> args) {
  args.insert(args.begin(), "corvane-app");
  std::FILE* out = std::tmpfile();
  if (out == nullptr) return {};
  Answer result{answer_info_option(args, out), {}};
  if (std::fseek(out, 0, SEEK_SET) != 0) result.out = "(cannot read the answer back)";
  std::array<char, 4096> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), out)) result.out.append(buffer.data(), n);
  std::fclose(out);
  return result;
}

TEST(CommandLine, HelpAndVersionAreAnsweredOtherArgumentsStartTheProgram) {
  const std::string version = std::string("corvane-app ") + kAppVersion + "\n";
  for (const char* option : {"--version", "-V"}) {
    auto got = answer({option});
    EXPECT_EQ(got.status, 0) << option;
    EXPECT_EQ(got.out, version) << option;
  }
  for (const char* option : {"--help", "-h"}) {
    auto got = answer({option, "zodedaz://auth"});
    EXPECT_EQ(got.status, 0) << option;
    EXPECT_THAT(got.out, HasSubstr("Usage: corvane-app [zodedaz://LINK]\n")) << option;
    EXPECT_THAT(got.out, HasSubstr("--version")) << option;
  }
  // A link, an unknown option, an option after a link and no argument at all: the program's usual start.
  for (const std::vector<const char*>& args : std::vector<std::vector<const char*>>{
           {"zodedaz://auth?token=x"}, {"--verbose"}, {"zodedaz://auth", "--help"}, {"--Version"}, {}}) {
    auto got = answer(args);
    EXPECT_FALSE(got.status.has_value()) << (args.empty() ? "(none)" : args[0]);
    EXPECT_EQ(got.out, "");
  }
}

struct ProgramRun {
  int code = -1;
  std::string out;
  std::string err;
};

// The built program with no display, in a home of its own.
ProgramRun run_program(const fs::path& home, const std::string& arg) {
  const std::string program = testing::build_dir() + "/src/entry/corvane-app";
  const std::string h = home.string();
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY HOME='" + h + "' XDG_DATA_HOME='" + h +
                              "/data' XDG_CONFIG_HOME='" + h + "/config' XDG_RUNTIME_DIR='" + h + "/run' timeout 60 '" +
                              program + "' '" + arg + "' 2>'" + h + "/stderr'";
  auto ran = testing::run_command(command);
  ProgramRun result{ran.code, std::move(ran.out), {}};
  result.err = testing::read_text(home / "stderr");
  fs::remove(home / "stderr");
  return result;
}

TEST(CommandLine, TheProgramAnswersWithoutADisplayAndStartsNothing) {
  testing::TempDir home;
  fs::create_directories(home.path() / "run");
  auto version = run_program(home.path(), "--version");
  EXPECT_EQ(version.code, 0) << version.err;
  EXPECT_EQ(version.out, std::string("corvane-app ") + kAppVersion + "\n");
  EXPECT_EQ(version.err, "");
  auto help = run_program(home.path(), "--help");
  EXPECT_EQ(help.code, 0) << help.err;
  EXPECT_THAT(help.out, HasSubstr("Usage: corvane-app"));
  EXPECT_EQ(help.err, "");
  // No app-data folder, lock, socket or desktop entry was made.
  EXPECT_TRUE(fs::is_empty(home.path() / "run"));
  EXPECT_FALSE(fs::exists(home.path() / "data"));
  EXPECT_FALSE(fs::exists(home.path() / "config"));

  // Any other argument takes the usual road, which needs the display.
  auto link = run_program(home.path(), "zodedaz://auth");
  EXPECT_NE(link.code, 0);
  EXPECT_EQ(link.out, "");
  EXPECT_THAT(link.err, HasSubstr("cannot open the display"));
}

}  // namespace
}  // namespace corvane
