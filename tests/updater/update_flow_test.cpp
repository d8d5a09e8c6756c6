// The update operations against the stand-in feed over https with its test authority: check, download with
// progress, signature check and install; and what a bad feed, a tampered or cut package or the seam's rule do.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/app_identity.hpp"
#include "platform/http_client.hpp"
#include "platform/process.hpp"
#include "state/temp_dir.hpp"
#include "support/file_text.hpp"
#include "updater/updater.hpp"

#ifndef UPDATE_FEED_STANDIN
#error "UPDATE_FEED_STANDIN names the stand-in feed script"
#endif

namespace fs = std::filesystem;
using corvane::testing::read_text;
using namespace corvane;
using namespace corvane::updater;
using nlohmann::json;

namespace {

// The temporary stream closes at the end of its statement, so the text is on disk before the mode
// is set. An executable file ends up as 0744, because fs::permissions replaces the whole mode by
// default.
void write(const fs::path& p, const std::string& text, bool executable = false) {
  std::ofstream(p, std::ios::binary) << text;
  if (executable) fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// A folder that does not exist gives an empty list, so the checks on the downloads folder pass
// both when it was emptied and when it was never created. Sorting is needed because
// directory_iterator promises no order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// One feed process serves the whole suite, while SetUp rebuilds the program and release trees for
// each test. What the feed offers is not reset between tests, so a test must publish a release or
// set the raw feed before it checks for an update.
class UpdateFlow : public ::testing::Test {
 protected:
  static inline fs::path root;
  static inline platform::ChildProcess feed_process;
  static inline json info;

  static void SetUpTestSuite() {
    // The process id keeps test binaries running at the same time in separate folders. Ids get
    // reused, hence the removal of what an earlier run may have left.
    root = fs::temp_directory_path() / ("update-flow-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    platform::SpawnOptions options;
    options.program = "python3";
    options.args = {UPDATE_FEED_STANDIN, "--dir", (root / "feed").string(), "--info-file",
                    (root / "info.json").string()};
    options.null_stdin = true;
    auto started = platform::spawn_process(options);
    ASSERT_TRUE(started) << started.error();
    feed_process = std::move(*started);
    // Making the authority and the key pair takes a moment on a loaded machine.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The info file appearing is the signal that the feed is ready. A feed that dies early ends
    // the wait at once instead of using up the whole minute.
    while (!fs::exists(root / "info.json") && std::chrono::steady_clock::now() < deadline) {
      ASSERT_FALSE(feed_process.has_exited()) << "the stand-in feed ended early";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(fs::exists(root / "info.json"));
    info = json::parse(read_text(root / "info.json"));
  }
  static void TearDownTestSuite() {
    // The feed works inside root, so it has to be gone before the folder is deleted.
    feed_process.kill_group_and_wait();
    fs::remove_all(root);
  }

  void SetUp() override {
    app = root / "app";
    fs::remove_all(app);
    fs::create_directories(app);
    write(app / "corvane-app", "#!/bin/sh\necho old\n", true);
    // The old tree alone holds old-only and the release alone holds new-only. An install that
    // merged the trees instead of replacing one with the other would therefore show three names,
    // not two.
    write(app / "old-only", "old");
    release_tree = root / "release";
    fs::remove_all(release_tree);
    fs::create_directories(release_tree);
    write(release_tree / "corvane-app", "#!/bin/sh\necho new\n", true);
    write(release_tree / "new-only", "new");
    fs::remove_all(root / "downloads");
    // The package mode lives in the shared feed process and outlasts the test that set it, so a
    // "cut" or "nolength" left behind would change the next download.
    control("/__control/package-mode", {{"mode", "normal"}});
  }

  // Steers the feed over the same https port it serves, trusting its authority through ca_file.
  // The checks are EXPECT because gtest's ASSERT macros only work in functions returning void.
  // Without a reply the result is a null JSON value.
  static json control(const std::string& path, const json& body) {
    platform::HttpClientOptions options;
    options.ca_file = info["ca_file"].get<std::string>();
    platform::HttpClient client(options);
    auto reply = client.post_json("https://127.0.0.1:" + std::to_string(info["port"].get<int>()) + path, body.dump());
    EXPECT_TRUE(reply) << reply.error();
    if (!reply) return nullptr;
    EXPECT_EQ(reply->status, 200) << reply->body;
    return json::parse(reply->body);
  }

  // Each call builds a new value, so a test can clear a key or change the endpoint in its copy
  // without touching later calls.
  UpdaterSettings settings() const {
    UpdaterSettings s;
    s.endpoint = info["feed_url"].get<std::string>();
    s.pubkey = info["pubkey"].get<std::string>();
    s.ca_file = info["ca_file"].get<std::string>();
    s.program_dir = app;
    s.executable = "corvane-app";
    s.download_dir = root / "downloads";
    return s;
  }

  // The feed receives the path of the release tree, not its files, which works because both
  // processes share one file system.
  void publish(const std::string& version, bool tamper = false) {
    control("/__control/release",
            {{"version", version}, {"tree", release_tree.string()}, {"notes", "Fixes"}, {"tamper", tamper}});
  }

  fs::path app, release_tree;
};

TEST_F(UpdateFlow, ChecksDownloadsVerifiesAndInstallsTheOfferedRelease) {
  publish("0.4.0");
  auto found = check_for_update(settings());
  ASSERT_TRUE(found) << found.error();
  // The answer has two layers: the outer one holds an error text or a result, and the inner
  // optional is empty when there is nothing newer to offer.
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "0.4.0");
  EXPECT_EQ((*found)->notes, "Fixes");

  std::optional<std::uint64_t> total;
  std::uint64_t received = 0;
  int finished = 0;
  auto package = download_update(settings(), **found, [&](const DownloadEvent& e) {
    if (e.kind == DownloadEvent::Kind::started) total = e.content_length;
    // chunk_length counts only the bytes of one event, so the sum over all progress events has to
    // reach the length announced by the started event.
    if (e.kind == DownloadEvent::Kind::progress) received += e.chunk_length;
    if (e.kind == DownloadEvent::Kind::finished) ++finished;
  });
  ASSERT_TRUE(package) << package.error();
  ASSERT_TRUE(total.has_value());
  EXPECT_EQ(received, *total);
  EXPECT_EQ(finished, 1);

  auto installed = install_update(settings(), *package);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(names_in(app), (std::vector<std::string>{"corvane-app", "new-only"}));
  EXPECT_EQ(read_text(app / "corvane-app"), "#!/bin/sh\necho new\n");
  // Installing also uses up the package: the download folder must hold nothing afterwards.
  EXPECT_TRUE(names_in(root / "downloads").empty());
  // Nothing of the swap is left beside the tree.
  for (const auto& name : names_in(root)) EXPECT_EQ(name.find(".app.update-"), std::string::npos) << name;
}

TEST_F(UpdateFlow, ATamperedOrCutPackageIsRefusedReplacesNothingAndLeavesNoFile) {
  struct Case {
    const char* name;
    bool tamper;
    const char* mode;
    const char* error_part;
  };
  // The flipped byte arrives in full and fails at the signature, while the cut package already
  // fails in the transfer, hence the different error texts. SetUp does not run between the two
  // cases, so the second also relies on the first having left the program tree alone.
  for (const Case& c :
       {Case{"flipped byte", true, "normal", "does not verify"}, Case{"cut halfway", false, "cut", "download"}}) {
    SCOPED_TRACE(c.name);
    publish("0.4.1", c.tamper);
    control("/__control/package-mode", {{"mode", c.mode}});
    auto found = check_for_update(settings());
    ASSERT_TRUE(found && found->has_value());
    // The progress callback is optional; a null one is accepted.
    auto package = download_update(settings(), **found, nullptr);
    ASSERT_FALSE(package);
    EXPECT_NE(package.error().find(c.error_part), std::string::npos) << package.error();
    EXPECT_TRUE(names_in(root / "downloads").empty());
    EXPECT_EQ(names_in(app), (std::vector<std::string>{"corvane-app", "old-only"}));
  }
}

TEST_F(UpdateFlow, APackageWithoutALengthStillDownloadsAndVerifies) {
  publish("0.4.2");
  control("/__control/package-mode", {{"mode", "nolength"}});
  auto found = check_for_update(settings());
  ASSERT_TRUE(found && found->has_value());
  // Starts as false so that the test also fails when no started event arrives at all.
  bool started_without_length = false;
  auto package = download_update(settings(), **found, [&](const DownloadEvent& e) {
    if (e.kind == DownloadEvent::Kind::started) started_without_length = !e.content_length.has_value();
  });
  ASSERT_TRUE(package) << package.error();
  EXPECT_TRUE(started_without_length);
}

TEST_F(UpdateFlow, CheckFailuresAnswerTheFeedTexts) {
  control("/__control/feed", {{"raw", "<html>not json</html>"}});
  auto s = settings();
  auto bad = check_for_update(s);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), kInvalidFeedText);

  // Without the test authority the server's certificate is not trusted: the feed cannot be fetched.
  publish("0.4.0");
  auto untrusted = s;
  // A valid release was published just before, so this refusal can only come from the certificate
  // and not from the feed's content. The caller sees the same text as for a body that is not JSON.
  untrusted.ca_file.clear();
  auto refused = check_for_update(untrusted);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kInvalidFeedText);

  auto plain = s;
  // Same host and port, only the scheme differs. The distinct error text shows that plain http is
  // turned down as such and not reported as an unreadable feed.
  plain.endpoint = "http://127.0.0.1:" + std::to_string(info["port"].get<int>()) + "/api/config/app-update";
  auto insecure = check_for_update(plain);
  ASSERT_FALSE(insecure);
  EXPECT_EQ(insecure.error(), kInsecureEndpointText);

  control("/__control/feed", {{"raw", json{{"version", "0.3.5"}, {"url", "https://x/p"}, {"signature", "s"}}.dump()}});
  auto same = check_for_update(s);
  ASSERT_TRUE(same) << same.error();
  // Having nothing newer is a success with an empty optional, not an error. Version 0.3.5 gets no
  // offer, whereas the 0.4.x releases in the other tests do.
  EXPECT_FALSE(same->has_value());
}

TEST_F(UpdateFlow, ABuildWithoutAKeySaysUpdatesAreNotSetUpAndFetchesNothing) {
  publish("0.4.0");
  // The offer is fetched with complete settings first, since download_update needs one and a
  // keyless check never returns one.
  auto found = check_for_update(settings());
  ASSERT_TRUE(found && found->has_value());
  // Counts the entries in the feed's request log. Reading the log must not add an entry itself, or
  // the second count would be higher than the first even with no other request.
  auto requested = [] {
    platform::HttpClientOptions options;
    options.ca_file = info["ca_file"].get<std::string>();
    auto reply = platform::HttpClient(options).get("https://127.0.0.1:" + std::to_string(info["port"].get<int>()) +
                                                   "/__control/log");
    EXPECT_TRUE(reply) << reply.error();
    return reply ? json::parse(reply->body).size() : 0u;
  };
  const auto before = requested();

  auto keyless = settings();
  keyless.pubkey.clear();
  auto feedless = settings();
  feedless.endpoint.clear();
  for (const auto& unset : {keyless, feedless}) {
    auto checked = check_for_update(unset);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), kUpdatesNotSetUp);
  }
  // Any event at all fails the test, so the refusal has to come before the download reports its
  // start.
  auto package = download_update(keyless, **found, [](const DownloadEvent&) { ADD_FAILURE() << "a download began"; });
  ASSERT_FALSE(package);
  EXPECT_EQ(package.error(), kUpdatesNotSetUp);
  EXPECT_EQ(requested(), before) << "no request reached the feed";
  EXPECT_TRUE(names_in(root / "downloads").empty());
}

TEST(UpdateInstall, AnInstalledCopySaysItUpdatesWithThePackageAndIsNeverReplaced) {
  corvane::testing::TempDir dir;
  const fs::path bin = dir.path() / "usr/bin";
  fs::create_directories(bin);
  // This share folder, named after the app identifier and next to bin, is what marks the program
  // folder as a system copy.
  fs::create_directories(dir.path() / "usr/share" / kAppIdentifier);
  write(bin / "corvane-app", "#!/bin/sh\necho installed\n", true);
  write(bin / "other-program", "other");
  write(dir.path() / "package.tar.gz", "verified package");
  UpdaterSettings settings;
  settings.program_dir = bin;
  settings.executable = "corvane-app";
  // A feed and a key that a request would fail on: the check answers before any request.
  settings.endpoint = "https://127.0.0.1:9/feed.json";
  settings.pubkey = "a key";
  auto checked = check_for_update(settings);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), kInstalledBySystem);
  // A program tree of its own (its resources beside it) is no system copy, even with a share folder above.
  fs::create_directories(bin / "resources");
  EXPECT_FALSE(installed_by_system(bin));
  // Taking the resources folder away turns the tree back into a system copy, which the install
  // below depends on.
  fs::remove(bin / "resources");
  EXPECT_TRUE(installed_by_system(bin));

  auto installed = install_update(settings, dir.path() / "package.tar.gz");
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), kInstalledBySystem);
  EXPECT_EQ(names_in(bin), (std::vector<std::string>{"corvane-app", "other-program"}));
  // The package is deleted even though the install was refused, so a caller cannot try again with
  // the same path.
  EXPECT_FALSE(fs::exists(dir.path() / "package.tar.gz"));
}

TEST(UpdaterSettings, TheFeedSeamsReplaceTheBuiltFeed) {
  platform::TestSeams seams;  // a start without automation: every seam empty
  auto built = updater_settings("https://feed.example/api/config/app-update", "BUILT", seams);
  EXPECT_EQ(built.endpoint, "https://feed.example/api/config/app-update");
  EXPECT_EQ(built.pubkey, "BUILT");
  EXPECT_EQ(built.ca_file, "");
  // The program folder is filled in without any seam supplying it.
  EXPECT_FALSE(built.program_dir.empty());

  // The automation flag is set together with the three values, and each of them then wins over the
  // built-in one.
  seams.automation = true;
  seams.update_endpoint = "https://127.0.0.1:1/feed";
  seams.update_pubkey = "KEY";
  seams.update_ca_file = "/ca.pem";
  auto replaced = updater_settings("https://feed.example/api/config/app-update", "BUILT", seams);
  EXPECT_EQ(replaced.endpoint, "https://127.0.0.1:1/feed");
  EXPECT_EQ(replaced.pubkey, "KEY");
  EXPECT_EQ(replaced.ca_file, "/ca.pem");
}

}  // namespace
