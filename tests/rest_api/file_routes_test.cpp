/*
 * Starts a real HTTP server over a directory tree on disk and checks which files its media,
 * library and local-file routes hand out, down to exact status, body and headers. Two fixtures
 * write the tree, point HOME into it and then start the server, so tests only send raw request
 * targets and compare replies. Most checks are tables walked by one loop, where a new rule is a
 * new row. Some tests change the worker's output folder or the key between requests, so a test
 * must set these before it sends. The last test calls the path splitter directly, without a
 * server.
 */
#include "rest_api/file_routes.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "files_fixture.hpp"

namespace corvane {
namespace {

using testing::percent_encode;
using testing::RestFixture;
using testing::write_bytes;

// The signature is built with an explicit length of 8 and ten digits follow, so a whole reply is
// 18 bytes; the length checks use size() rather than that number.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "0123456789";

// A tree with files inside the roots, links out of and into them, a prefix sibling of each root, a folder and a
// FIFO; HOME points into it, so its Downloads folder is allowed.
class Confinement : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    // Links in the temporary path itself are resolved here, so the only links the tests meet are
    // the ones made below.
    root = fs::canonical(fixture.root());
    output = root / "output";
    write_bytes(output / "media" / "a.png", kPng);
    // "media2" begins with the text "media", so a containment check that compares strings instead
    // of path components would take this file to be inside the media folder. "output2" below does
    // the same for the output folder.
    write_bytes(output / "media2" / "y.png", "media2");
    write_bytes(output / "sub" / "x.png", "x");
    write_bytes(output / "Upper.PNG", "upper");
    write_bytes(output / "page.html", "<script>1</script>");
    write_bytes(output / "clip.MP4", "mp4");
    write_bytes(output / "noext", "raw");
    write_bytes(output / "notes.md", "# notes");
    write_bytes(root / "output2" / "z.txt", "sibling");
    write_bytes(root / "secret" / "s.txt", "secret");
    write_bytes(root / "home" / "h.txt", "home");
    write_bytes(root / "home" / "Downloads" / "d.txt", "download");
    fs::create_directories(output / "media" / "dir");
    fs::create_symlink(root / "secret" / "s.txt", output / "media" / "link-out.png");
    fs::create_symlink(output / "media2" / "y.png", output / "media" / "to-media2.png");
    fs::create_symlink(root / "secret" / "s.txt", output / "link-out");
    fs::create_symlink(root / "output2" / "z.txt", output / "to-output2");
    // The only link that lies outside the output folder and leads in. It is served with 200,
    // because the resolved target decides and not the place of the link.
    fs::create_symlink(output / "sub" / "x.png", root / "in-link");
    fs::create_symlink(output / "sub" / "x.png", output / "sub" / "link.txt");
    // A plain read-only open of a FIFO blocks until a writer appears, and nothing here writes to
    // it, so a route has to refuse it without waiting.
    ASSERT_EQ(::mkfifo((output / "media" / "fifo").c_str(), 0600), 0);
    // Copied into a string first, since the setenv below may invalidate the pointer that getenv
    // returned.
    saved_home = std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::unsetenv("USERPROFILE");
    fixture.start();
  }
  // The environment belongs to the whole process, so a HOME left pointing into this tree would
  // reach later tests.
  void TearDown() override {
    if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
  }
  // The path is encoded so that characters such as "&" or "%" in it stay part of the one query
  // value.
  std::string files(const std::filesystem::path& path) { return "/api/v1/files?path=" + percent_encode(path.string()); }

  RestFixture fixture;
  // output is a child of root, so whatever lies directly under root stands for the outside.
  std::filesystem::path root, output;
  std::optional<std::string> saved_home;
};

// The rows also pin the order of the checks. A malformed name is refused with 400 whether or not a
// file exists: "..%2Fsecret%2Fs.txt" decodes to "../secret/s.txt", which is no plain name. A
// well-formed name whose link leads out gets 403, and a missing file, folder or FIFO gets 404. The
// local-file route looks for the file before it looks at the roots, so root/missing is 404
// although it lies outside them, while the existing output2/z.txt is 403.
TEST_F(Confinement, EveryPathRouteServesInsideAndRefusesTheRest) {
  struct Case {
    std::string target;
    int status;
    std::string body;  // the file's bytes, or the error answer
    // Left empty, the content type of that row is not checked.
    std::string type = "";
  };
  const std::string not_found = R"({"error":"File not found"})";
  const std::string denied = R"({"error":"Access denied"})";
  // The local-file route words its refusal differently from the other two, which answer with
  // `denied`.
  const std::string not_allowed = R"({"error":"Access denied: path not in allowed directories"})";
  const std::string bad_name = R"({"error":"Invalid filename"})";
  const std::string bad_path = R"({"error":"Invalid path"})";
  // The routes differ on purpose in the rows: "%5C" is refused in a media name but separates
  // folders in a library path. A "." is dropped inside a library path and refused at its start.
  // The content type follows the resolved file, so sub/link.txt, which leads to x.png, is
  // image/png, and the extension matches in any letter case. The "%00x" row shows that a path is
  // not cut at the NUL, since output/noext alone would be served.
  const std::vector<Case> cases{
      // Media: one plain name inside the media folder.
      {"/media/a.png", 200, kPng, "image/png"},
      {"/media/a..b.png", 404, not_found},
      {"/media/..%2Fsecret%2Fs.txt", 400, bad_name},
      {"/media/%2E%2E%2Fsub%2Fx.png", 400, bad_name},
      {"/media/a%5Cb.png", 400, bad_name},
      {"/media/%2Fetc%2Fpasswd", 400, bad_name},
      {"/media/.hidden", 400, bad_name},
      {"/media/a.png%00.txt", 400, bad_name},
      {"/media/link-out.png", 403, denied},
      {"/media/to-media2.png", 403, denied},
      {"/media/dir", 404, not_found},
      {"/media/fifo", 404, not_found},
      {"/media/missing.png", 404, not_found},
      // Library: a relative path below the output folder.
      {"/library/sub/x.png", 200, "x", "image/png"},
      {"/library/sub//x.png", 200, "x", "image/png"},
      {"/library/sub/./x.png", 200, "x", "image/png"},
      {"/library/sub%5Cx.png", 200, "x", "image/png"},
      {"/library/media/a.png", 200, kPng, "image/png"},
      {"/library/media2/y.png", 200, "media2", "image/png"},
      {"/library/sub/link.txt", 200, "x", "image/png"},
      {"/library/Upper.PNG", 200, "upper", "image/png"},
      {"/library/noext", 200, "raw", "application/octet-stream"},
      {"/library/notes.md", 200, "# notes", "text/markdown; charset=utf-8"},
      {"/library/sub/%2E%2E/x.png", 400, bad_path},
      {"/library/sub/../x.png", 400, bad_path},
      {"/library/..%2Fsecret%2Fs.txt", 400, bad_path},
      {"/library/./sub/x.png", 400, bad_path},
      {"/library/%2Fetc%2Fpasswd", 400, bad_path},
      {"/library/%5Csub%5Cx.png", 400, bad_path},
      {"/library/C:x.png", 400, bad_path},
      {"/library/sub%00/x.png", 400, bad_path},
      {"/library/link-out", 403, denied},
      {"/library/to-output2", 403, denied},
      {"/library/sub", 404, not_found},
      {"/library/media/fifo", 404, not_found},
      {"/library/nothing.png", 404, not_found},
      // Local files: the output folder and HOME/Downloads only.
      {files(output / "sub" / "x.png"), 200, "x", "image/png"},
      {files(output / "clip.MP4"), 200, "mp4", "video/mp4"},
      {files(root / "home" / "Downloads" / "d.txt"), 200, "download", "text/plain; charset=utf-8"},
      {files(root / "in-link"), 200, "x", "image/png"},
      {files(root / "home" / "h.txt"), 403, not_allowed},
      {files(root / "output2" / "z.txt"), 403, not_allowed},
      {files(output / ".." / "secret" / "s.txt"), 403, not_allowed},
      {files(output / "link-out"), 403, not_allowed},
      {files(root / "missing"), 404, not_found},
      {files(output), 404, not_found},
      {files(output / "media" / "fifo"), 404, not_found},
      {"/api/v1/files?path=" + percent_encode((output / "noext").string()) + "%00x", 404, not_found},
      {"/api/v1/files?path=", 404, not_found},
      {"/api/v1/files?other=1", 400, "Failed to deserialize query string: missing field `path`",
       "text/plain; charset=utf-8"},
      {files(output / "noext") + "&path=x", 400, "Failed to deserialize query string: duplicate field `path`",
       "text/plain; charset=utf-8"},
  };
  for (const Case& c : cases) {
    auto started = std::chrono::steady_clock::now();
    auto reply = fixture.send("GET", c.target);
    // A route that waits on the FIFO would answer late or not at all; a late answer fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.target;
    EXPECT_EQ(reply.status, c.status) << c.target << " -> " << reply.body;
    EXPECT_EQ(reply.body, c.body) << c.target;
    if (!c.type.empty()) {
      EXPECT_EQ(reply.header("content-type"), c.type) << c.target;
    }
    if (c.status == 200) {
      EXPECT_EQ(reply.header("x-content-type-options"), "nosniff") << c.target;
      EXPECT_EQ(reply.header("content-length"), std::to_string(c.body.size())) << c.target;
      // Media and library replies may be cached for an hour; local-file replies must carry no
      // cache-control value.
      bool cached = !c.target.starts_with("/api/v1/files");
      EXPECT_EQ(reply.header("cache-control"), cached ? "public, max-age=3600" : "") << c.target;
    }
  }
}

// The Range header asks for 4 bytes, yet the reply is a plain 200 with all 18. The "sandbox"
// policy makes a browser treat the page as a foreign origin with scripts off, so HTML from the
// output folder cannot act as the server's own page. An image gets no such header.
TEST_F(Confinement, ActiveContentIsSandboxedAndRangesAreNotServed) {
  auto page = fixture.send("GET", "/library/page.html", "Range: bytes=0-3\r\n");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<script>1</script>");
  EXPECT_EQ(page.header("content-security-policy"), "sandbox");
  EXPECT_FALSE(page.has("content-range"));
  EXPECT_FALSE(fixture.send("GET", "/library/sub/x.png").has("content-security-policy"));

  // HEAD reports the length GET would send, 18, with no body.
  auto head = fixture.send("HEAD", "/media/a.png");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), std::to_string(kPng.size()));
  EXPECT_TRUE(head.body.empty());
}

TEST_F(Confinement, FollowsTheOutputFolderOfEachRequest) {
  // The folder is swapped while the server runs. Each swap is a single statement, so temporaries
  // returned by lock() are gone before the next request is sent.
  auto moved = root / "elsewhere";
  write_bytes(moved / "media" / "b.png", "moved");
  *fixture.worker().output_dir.lock("").value() = moved;
  EXPECT_EQ(fixture.send("GET", "/media/b.png").body, "moved");
  EXPECT_EQ(fixture.send("GET", "/library/media/b.png").body, "moved");
  // a.png still exists in the earlier folder, so 404 shows that the earlier folder is no longer
  // consulted.
  EXPECT_EQ(fixture.send("GET", "/media/a.png").status, 404);

  *fixture.worker().output_dir.lock("").value() = root / "gone";
  EXPECT_EQ(fixture.send("GET", "/media/b.png").body, R"({"error":"File not found"})");
  // With the whole output folder missing, the library names the root as the cause, while the media
  // route gives its usual answer for a missing file.
  EXPECT_EQ(fixture.send("GET", "/library/media/b.png").body, R"({"error":"Library root not found"})");
}

// "/media/" takes no key: whatever links lie between, it serves only a file inside the output folder's media folder.
TEST_F(Confinement, AMediaFolderThatIsALinkServesOnlyFromInsideTheOutputFolder) {
  namespace fs = std::filesystem;
  struct Case {
    std::string what;
    // Builds the "media" entry inside a fresh output folder, which becomes the worker's folder
    // only afterwards.
    std::function<void(const fs::path& output)> make;
    int status;
    std::string body;
  };
  // A relative link resolves from the folder that holds it. In the second case that is
  // root/linked-1/out, so "../../secret" climbs to root and ends at root/secret, outside the
  // output folder.
  const std::string denied = R"({"error":"Access denied"})";
  const std::vector<Case> cases{
      {"media links out of the output folder, as to ~/.ssh",
       [&](const fs::path& out) { fs::create_symlink(root / "secret", out / "media"); }, 403, denied},
      {"media is a relative link that climbs out",
       [&](const fs::path& out) { fs::create_symlink("../../secret", out / "media"); }, 403, denied},
      {"media links to a folder inside the output folder",
       [&](const fs::path& out) {
         // The media folder may itself be a link as long as it ends inside the output folder;
         // files are then confined to where it ends. This differs from media/to-media2.png above,
         // where a single file leaves the media folder and is refused although it stays in the
         // output folder.
         write_bytes(out / "uploads" / "s.txt", "uploaded");
         fs::create_symlink(out / "uploads", out / "media");
       },
       200, "uploaded"},
      {"media holds a link that leads out",
       [&](const fs::path& out) {
         fs::create_directories(out / "media");
         fs::create_symlink(root / "secret" / "s.txt", out / "media" / "s.txt");
       },
       403, denied},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own folder, linked-0 to linked-3, because creating "media" twice in one
    // place would fail.
    const auto out = root / ("linked-" + std::to_string(n++)) / "out";
    fs::create_directories(out);
    c.make(out);
    *fixture.worker().output_dir.lock("").value() = out;
    auto reply = fixture.send("GET", "/media/s.txt");
    EXPECT_EQ(reply.status, c.status) << c.what;
    EXPECT_EQ(reply.body, c.body) << c.what;
  }
}

// The same request without the Origin header gets 200 in the first test, so the refusal comes from
// the header alone.
TEST_F(Confinement, ForeignOriginIsRefusedEvenForAnExistingFile) {
  auto reply = fixture.send("GET", "/media/a.png", "Origin: https://evil.example\r\n");
  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(reply.body, R"({"error":"Cross-origin access denied"})");
}

TEST_F(Confinement, LibraryAsksForTheKeyOrTheWindowsMediaToken) {
  fixture.set_key("k-1");
  const std::string token = fixture.api().library_media_token;
  // A fatal check, because with an empty token the rows that append it would only repeat the bare
  // "?t=" row.
  ASSERT_EQ(token.size(), 43u);
  const std::string unauthorized = R"({"error":"Invalid or missing X-API-Key header"})";
  const std::string bad_path = R"({"error":"Invalid path"})";
  struct Case {
    std::string method;
    std::string target;
    // Raw header lines, each ended by CRLF; empty sends none.
    std::string headers;
    int status;
    std::string body;
  };
  // The parameter name is case-sensitive, may follow other parameters and does not accept the API
  // key as its value. 401 comes before the path is judged, so "/library/" turns into 400 only with
  // valid credentials.
  const std::vector<Case> cases{
      {"GET", "/library/sub/x.png", "", 401, unauthorized},
      {"GET", "/library/sub/x.png", "X-API-Key: k-1\r\n", 200, "x"},
      {"GET", "/library/sub/x.png?t=" + token, "", 200, "x"},
      {"GET", "/library/sub/x.png?a=1&t=" + token, "", 200, "x"},
      {"HEAD", "/library/sub/x.png?t=" + token, "", 200, ""},
      {"GET", "/library/sub/x.png?t=" + token.substr(1), "", 401, unauthorized},
      {"GET", "/library/sub/x.png?t=", "", 401, unauthorized},
      {"GET", "/library/sub/x.png?T=" + token, "", 401, unauthorized},
      {"GET", "/library/sub/x.png?t=k-1", "", 401, unauthorized},
      {"GET", "/library/nothing.png", "", 401, unauthorized},  // no name is confirmed without the key
      // The empty path is known and refused once the key or the token has passed.
      {"GET", "/library/", "", 401, unauthorized},
      {"GET", "/library/", "X-API-Key: k-1\r\n", 400, bad_path},
      {"GET", "/library/?t=" + token, "", 400, bad_path},
      // The token opens the library's GETs only.
      {"POST", "/library/sub/x.png?t=" + token, "", 401, unauthorized},
      {"DELETE", "/library/sub/x.png?t=" + token, "", 401, unauthorized},
      {"GET", "/api/v1/flows?t=" + token, "", 401, unauthorized},
      {"GET", "/api/v1/files?path=x&t=" + token, "", 401, unauthorized},
      // Media names are content hashes: that route stays open.
      {"GET", "/media/a.png", "", 200, kPng},
  };
  for (const Case& c : cases) {
    auto reply = fixture.send(c.method, c.target, c.headers);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(reply.body, c.body) << c.method << " " << c.target;
  }
  // With the key the request gets past authentication and fails on its method; the same POST with
  // only the token stops at 401.
  EXPECT_EQ(fixture.send("POST", "/library/sub/x.png", "X-API-Key: k-1\r\n").status, 405);
}

// Another local user of the machine knows a file's name and asks for it over loopback: without the key it gets 401.
TEST_F(Confinement, AnotherLocalUserCannotReadTheLibrary) {
  // Creating a user and switching to it both need root, so the test fails at once without it.
  ASSERT_EQ(::geteuid(), 0u) << "this test makes a second local user and runs as it";
  const std::string user = "corvane-other";
  // useradd runs only when id finds no such user, so repeated runs on one machine work.
  ASSERT_EQ(std::system(("id -u " + user +
                         " >/dev/null 2>&1 || useradd --system --no-create-home --shell "
                         "/usr/sbin/nologin " +
                         user)
                            .c_str()),
            0);
  fixture.set_key("k-2");
  // urlopen raises HTTPError for a 4xx answer, so the code is printed in both branches. Other
  // errors, such as a refused connection, leave a traceback that matches no expected status.
  const std::string probe =
      "import sys, urllib.request, urllib.error\n"
      "try:\n"
      "    urllib.request.urlopen(sys.argv[1], timeout=10)\n"
      "    print(200)\n"
      "except urllib.error.HTTPError as e:\n"
      "    print(e.code)\n";
  // The other user has to enter root and read this script, hence the two modes set below.
  const auto script = root / "probe.py";
  write_bytes(script, probe);
  ::chmod(root.c_str(), 0755);
  ::chmod(script.c_str(), 0644);
  // Runs the probe as the other user and returns its output without the line end. setpriv needs a
  // group with the user's name, and --clear-groups drops the groups inherited from root.
  auto status_as_other = [&](const std::string& target) {
    // The shell sees the target unquoted, so targets passed here must hold no shell characters.
    const std::string command = "setpriv --reuid=" + user + " --regid=" + user + " --clear-groups /usr/bin/python3 " +
                                script.string() + " http://127.0.0.1:" + std::to_string(fixture.port()) + target +
                                " 2>&1";
    std::string out;
    // If popen fails, the result stays empty and the comparison fails.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[256];
      while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
      ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  };
  EXPECT_EQ(status_as_other("/library/sub/x.png"), "401");
  EXPECT_EQ(status_as_other("/library/media/a.png"), "401");
  EXPECT_EQ(status_as_other("/library/"), "401");
  EXPECT_EQ(status_as_other("/media/a.png"), "200");  // the probe itself reaches the server
}

// The user chose the home folder as the output folder: app-data, the cache folder and ~/.zodedaz lie inside it.
class PrivateData : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    // canonical needs an existing path, so it is applied to the fixture's root and "home" is
    // appended.
    home = fs::canonical(fixture.root()) / "home";
    app_data = home / ".local/share/com.corvane.app";
    // Only variables that are set are saved, as copies. XDG_CACHE_HOME is then unset so that the
    // cache folder falls under HOME/.cache, where one of the private files lies.
    for (const char* name : {"HOME", "XDG_CACHE_HOME", "USERPROFILE"}) {
      if (const char* value = std::getenv(name)) saved.emplace_back(name, value);
    }
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CACHE_HOME");
    ::unsetenv("USERPROFILE");
    // Images are mixed in with settings and logs because the media token opens images: for those,
    // only their location can be the reason for a refusal.
    private_files = {
        app_data / "corvane-settings.json", app_data / ".dev-secrets.json",
        app_data / "logs/worker.log",       app_data / "webview/localstorage/shot.png",
        app_data / "flow-covers/cover.jpg", home / ".cache/com.corvane.app/webview/frame.png",
        home / ".zodedaz/runtime.json",     home / ".zodedaz/preview.png",
    };
    for (const auto& file : private_files) write_bytes(file, "private");
    write_bytes(home / ".ssh/id_ed25519", "key");
    write_bytes(home / ".ssh/id_ed25519.pub", "pub");
    write_bytes(home / "Pictures/p.png", kPng);
    // Both the folder and the .png name of this link look harmless; only its target is private.
    fs::create_symlink(app_data / "corvane-settings.json", home / "Pictures/settings.png");
    fixture.worker().app_data_dir = app_data;
    fixture.worker().settings_path = app_data / "corvane-settings.json";
    *fixture.worker().output_dir.lock("").value() = home;
    fixture.set_key("k-3");
    fixture.start();
  }
  void TearDown() override {
    for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
  }
  // Turns a file below home into a library target. Parts are encoded one by one so the slashes
  // between them stay separators: home/Pictures/p.png gives "/library/Pictures/p.png". A file
  // outside home would yield ".." parts.
  std::string library(const std::filesystem::path& file) {
    std::string target = "/library";
    for (const auto& part : file.lexically_relative(home)) target += "/" + percent_encode(part.string());
    return target;
  }

  RestFixture fixture;
  std::filesystem::path home, app_data;
  std::vector<std::filesystem::path> private_files;
  std::vector<std::pair<std::string, std::string>> saved;
};

// Each of the 8 private files is asked for in three ways, 24 requests in all. The answer is the
// one a missing file gets, not 403, so it does not reveal that the file exists.
TEST_F(PrivateData, NoFileRouteServesTheAppsPrivateDataWhateverTheOutputFolder) {
  const std::string key = "X-API-Key: k-3\r\n";
  const std::string token = "?t=" + fixture.api().library_media_token;
  const std::string not_found = R"({"error":"File not found"})";
  for (const auto& file : private_files) {
    for (const auto& [target, headers] : std::vector<std::pair<std::string, std::string>>{
             {library(file), key},
             {library(file) + token, ""},
             {"/api/v1/files?path=" + percent_encode(file.string()), key},
         }) {
      auto reply = fixture.send("GET", target, headers);
      EXPECT_EQ(reply.status, 404) << target;
      EXPECT_EQ(reply.body, not_found) << target;
    }
  }
  // A media folder that is a link into the logs serves none of them on the route that takes no key.
  std::filesystem::create_symlink(app_data / "logs", home / "media");
  // The link ends inside the output folder, which is otherwise allowed for a media folder, so the
  // refusal rests on the logs being private.
  EXPECT_EQ(fixture.send("GET", "/media/worker.log").body, not_found);
  // A link elsewhere in the library to a private file is refused the same way.
  EXPECT_EQ(fixture.send("GET", library(home / "Pictures/settings.png"), key).status, 404);
  // The window's media token opens images and videos only; the key opens the rest of the chosen folder.
  EXPECT_EQ(fixture.send("GET", library(home / "Pictures/p.png") + token).body, kPng);
  EXPECT_EQ(fixture.send("GET", library(home / ".ssh/id_ed25519") + token).status, 404);
  EXPECT_EQ(fixture.send("GET", library(home / ".ssh/id_ed25519.pub") + token).status, 404);
  EXPECT_EQ(fixture.send("GET", library(home / ".ssh/id_ed25519"), key).body, "key");
}

TEST(LibraryPath, Components) {
  using V = std::vector<std::string>;
  EXPECT_EQ(library_path_components("a/b\\c"), (V{"a", "b", "c"}));
  // Splitting gives "a", "", ".", "b" and ""; empty parts and later dots are dropped, leaving "a"
  // and "b".
  EXPECT_EQ(library_path_components("a//./b/"), (V{"a", "b"}));
  // A drive prefix is refused only in the first component, as "C:" and "c:/x" below show.
  EXPECT_EQ(library_path_components("sub/C:x"), (V{"sub", "C:x"}));
  // ".." is refused at any position, a "." only in front, and a path with no components left, such
  // as "" or "//", is refused too.
  for (const char* refused : {"", "/", "\\a", ".", "./a", "a/..", "..", "C:", "c:/x", "//"}) {
    EXPECT_FALSE(library_path_components(refused)) << refused;
  }
  // The length of 4 keeps the NUL in the view. Built from the literal alone, the view would end at
  // "a/", which is a valid path.
  EXPECT_FALSE(library_path_components(std::string_view("a/\0b", 4)));
}

}  // namespace
}  // namespace corvane
