// The command-probe tool: the real table and dispatcher on a temporary app-data folder, with the stand-in worker.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/build_dir.hpp"
#include "state/temp_dir.hpp"
#include "support/command_output.hpp"

namespace corvane {
namespace {

// The exit code and standard output of one probe run; the code is -1 until a run fills it in.
struct ProbeRun {
  int code = -1;
  std::string out;
};

using testing::build_dir;

// Runs the built command-probe program as a separate process for each call. The runs of one test
// share a temporary home, so what passes from one run to the next has to go through files in it.
class CommandProbe : public ::testing::Test {
 protected:
  testing::TempDir home;

  // Builds one shell line with each value in single quotes, so names, arguments and paths given
  // here must not contain a single quote.
  ProbeRun run(const std::string& name, const std::string& args = "", const std::vector<std::string>& grants = {}) {
    std::string probe = build_dir() + "/src/entry/command-probe";
    std::string h = home.path().string();
    // The home and both XDG folders point into the temporary folder, and two variables are unset,
    // so the developer's own setup does not leak in. The timeout ends a probe that hangs after 120
    // seconds.
    std::string command = "env -u CORVANE_WORKER_ENTRY -u CORVANE_API_KEY HOME='" + h + "' XDG_DATA_HOME='" + h +
                          "/data' XDG_CONFIG_HOME='" + h + "/config' timeout 120 '" + probe + "'";
    for (const auto& path : grants) command += " --grant '" + path + "'";
    command += " '" + name + "'";
    if (!args.empty()) command += " '" + args + "'";
    // Log output is dropped, so the tests can compare standard output exactly.
    command += " 2>/dev/null";
    auto ran = testing::run_command(command);
    return ProbeRun{ran.code, std::move(ran.out)};
  }
};

// An answer is printed as JSON with exit code 0, and an error as plain text with exit code 1. The
// wrong-case name also shows that lookup is exact through the whole program.
TEST_F(CommandProbe, PrintsAnswersAndErrorTexts) {
  auto platform = run("get_platform");
  EXPECT_EQ(platform.code, 0);
  EXPECT_EQ(platform.out, "\"linux\"\n");

  auto unknown = run("GET_PLATFORM");
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.out, "Command GET_PLATFORM not found\n");

  auto refused = run("set_public_url", R"({"url":5})");
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.out,
            "invalid args `url` for command `set_public_url`: invalid type: integer `5`, expected a string\n");
}

// The value is set in one process and read in another, so it must have been stored on disk. The
// blanks and the final slash are gone when it is read back.
TEST_F(CommandProbe, SettingsPersistInTheAppDataFolderBetweenRuns) {
  EXPECT_EQ(run("set_public_url", R"({"url":" https://probe.example/ "})").out, "null\n");
  EXPECT_EQ(run("get_public_url").out, "\"https://probe.example\"\n");
  EXPECT_TRUE(std::filesystem::exists(home.path() / "data" / "com.corvane.app" / "corvane-settings.json"));
}

TEST_F(CommandProbe, TaskCommandsReachTheStandInWorker) {
  auto types = run("list_node_types");
  EXPECT_EQ(types.code, 0) << types.out;
  EXPECT_THAT(types.out, ::testing::StartsWith("["));
  EXPECT_THAT(types.out, ::testing::HasSubstr("\"type\":\"goto\""));
}

// A grant lasts for one run: the import is refused even though the export before it was granted
// the same file.
TEST_F(CommandProbe, GrantedPathsAreTheOnlyOnesDialogPathCommandsTake) {
  namespace fs = std::filesystem;
  const std::string file = (home.path() / "exported.json").string();
  const std::string other = (home.path() / "other.json").string();
  const std::string export_args = nlohmann::json{{"flowId", "test-browser-search"}, {"path", file}}.dump();
  const std::string import_args = nlohmann::json{{"path", file}}.dump();
  const std::string refused = "The path was not chosen in a dialog: ";

  auto not_granted = run("export_flow_file", export_args);
  EXPECT_EQ(not_granted.code, 1);
  EXPECT_EQ(not_granted.out, refused + file + "\n");
  EXPECT_FALSE(fs::exists(file));

  // A new file: the grant is a save dialog's answer.
  auto exported = run("export_flow_file", export_args, {file});
  EXPECT_EQ(exported.code, 0) << exported.out;
  ASSERT_TRUE(fs::exists(file));

  EXPECT_EQ(run("import_flow_file", import_args).out, refused + file + "\n");
  // A grant for a different file does not help; the path itself must be among those granted.
  EXPECT_EQ(run("import_flow_file", import_args, {other}).out, refused + file + "\n");
  auto imported = run("import_flow_file", import_args, {other, file});
  EXPECT_EQ(imported.code, 0) << imported.out;
  // With exceptions turned off, output that is not JSON gives a discarded value, so the check
  // below fails and prints it.
  auto answer = nlohmann::json::parse(imported.out, nullptr, false);
  ASSERT_TRUE(answer.is_object()) << imported.out;
  EXPECT_NE(answer.value("flowId", ""), "") << imported.out;
}

}  // namespace
}  // namespace corvane
