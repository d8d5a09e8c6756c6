/*
 * Checks which files the window may load by address, and what part of them it gets. The fixture
 * builds a small home with media, settings, browser profiles, links and a FIFO, and describes it
 * in an AssetScope of served roots and private folders. Each test turns a path into an address,
 * passes it with a Range header to open_local_file, and compares the status, type and bytes or the
 * start of the error text. Some tests change the scope first; the fixture rebuilds it for each
 * test.
 */
#include "shell/local_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "shell/embedded_assets.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// The answer's span read back through its descriptor.
std::string span_bytes(const LocalFileAnswer& answer) {
  std::string bytes(answer.length, '\0');
  auto got = ::pread(answer.file.get(), bytes.data(), bytes.size(), static_cast<off_t>(answer.offset));
  // A failed or short read shrinks the buffer, so missing bytes show up as a difference instead of
  // as NUL padding.
  bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return bytes;
}

// The path as the window's address carries it: one encoded component after the leading "/".
std::string address_path(const fs::path& file) {
  // Slashes are encoded as well, so "/tmp/a b" becomes "/%2Ftmp%2Fa%20b". Dots stay as they are,
  // which lets a ".." in a path reach the code under test.
  std::string out = "/";
  for (unsigned char c : file.string()) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out.push_back(static_cast<char>(c));
    } else {
      // Three characters such as "%2F" and the closing NUL.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// home/ is the output folder; it holds app-data (app/, with its profiles) and a profiles folder of its own.
class LocalFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("corvane-files-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    for (const char* dir : {"home/app/flow-covers", "home/app/media/2026-01-01", "home/app/profiles/p1",
                            "home/browsers/p2", "home/pictures", "elsewhere"}) {
      fs::create_directories(root_ / dir);
    }
    write("home/app/flow-covers/demo flow.jpg", "0123456789");
    write("home/app/media/2026-01-01/a.png", "png");
    write("home/app/corvane-settings.json", "{\"api_key\":\"secret\"}");
    write("home/app/profiles/p1/Cookies", "cookie");
    write("home/browsers/p2/Login Data", "login");
    write("home/pictures/b.png", "picture");
    write("elsewhere/c.png", "outside");
    // The first two links sit in served folders but lead to private files, the third leads to
    // another served file. Judging a link by its own place instead of its target would let the
    // first two through.
    fs::create_symlink(root_ / "home/app/corvane-settings.json", root_ / "home/app/media/link.json");
    fs::create_symlink(root_ / "home/app/profiles/p1/Cookies", root_ / "home/pictures/cookies.png");
    fs::create_symlink(root_ / "home/pictures/b.png", root_ / "home/pictures/same.png");
    ::mkfifo((root_ / "home/app/media/pipe.mp4").c_str(), 0600);
    scope_.roots = {root_ / "home/app/flow-covers", root_ / "home/app/media", root_ / "home"};
    // Roots and private folders are nested in turn: home is served, home/app inside it is private,
    // and home/app/media inside that is served again. A file under media must therefore be served
    // although a private folder encloses it, while the settings file directly in home/app must
    // not.
    scope_.private_folders = {root_ / "home/app", root_ / "home/app/profiles", root_ / "home/browsers/p2"};
  }
  void TearDown() override { fs::remove_all(root_); }

  // The folder must already exist, as the stream does not create it.
  void write(const char* relative, const char* text) { std::ofstream(root_ / relative) << text; }

  fs::path root_;
  AssetScope scope_;
};

TEST_F(LocalFiles, ServesRegularFilesInsideTheScopeAndNoneOfTheAppsOwn) {
  struct Served {
    const char* path;
    const char* bytes;
    const char* content_type;
  };
  const Served served[] = {
      {"home/app/flow-covers/demo flow.jpg", "0123456789", "image/jpeg"},
      {"home/app/media/2026-01-01/a.png", "png", "image/png"},
      {"home/pictures/b.png", "picture", "image/png"},
      {"home/pictures/same.png", "picture", "image/png"},  // a link that stays inside the output folder
  };
  for (const auto& s : served) {
    SCOPED_TRACE(s.path);
    // An empty range asks for the whole file, answered with status 200.
    auto answer = open_local_file(scope_, address_path(root_ / s.path), "");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(span_bytes(*answer), s.bytes);
    EXPECT_EQ(answer->content_type, s.content_type);
  }
  // The unencoded form of the address is read too.
  EXPECT_TRUE(open_local_file(scope_, (root_ / "home/app/media/2026-01-01/a.png").string(), ""));

  struct Refusal {
    const char* what;
    std::string path;
    std::string_view prefix;
  };
  // A missing file gets the same error prefix as one outside the scope, so the prefix does not
  // tell them apart. Parent steps have a prefix of their own, whether written plainly or as
  // "%2E%2E". The NUL row would name the served b.png if the decoded path were cut at the NUL, as
  // C file calls do, so the whole path must be refused.
  const Refusal refusals[] = {
      {"outside every root", address_path(root_ / "elsewhere/c.png"), kOutsideScope},
      {"the settings file, inside the output folder", address_path(root_ / "home/app/corvane-settings.json"),
       kOutsideScope},
      {"a profile inside app-data", address_path(root_ / "home/app/profiles/p1/Cookies"), kOutsideScope},
      {"a profile folder of its own", address_path(root_ / "home/browsers/p2/Login Data"), kOutsideScope},
      {"a media link into app-data", address_path(root_ / "home/app/media/link.json"), kOutsideScope},
      {"an output link into a profile", address_path(root_ / "home/pictures/cookies.png"), kOutsideScope},
      {"a FIFO, answered without blocking", address_path(root_ / "home/app/media/pipe.mp4"), kOutsideScope},
      {"a folder", address_path(root_ / "home/app/media/2026-01-01"), kOutsideScope},
      {"missing", address_path(root_ / "home/app/media/none.png"), kOutsideScope},
      {"parent step", address_path(root_ / "home/app/media/../corvane-settings.json"), kTraversalRefused},
      {"encoded parent step", "/" + (root_ / "home/app/media").string() + "/%2E%2E/corvane-settings.json",
       kTraversalRefused},
      {"NUL byte", address_path(root_ / "home/pictures/b.png") + "%00.jpg", kOutsideScope},
      {"relative", "/relative%2Fa.png", kOutsideScope},
  };
  // Only the beginning of the error is compared, which leaves the rest of the text free to change.
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    auto refused = open_local_file(scope_, r.path, "");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with(r.prefix)) << refused.error();
  }
}

TEST_F(LocalFiles, AnOutputFolderThatIsAppDataServesOnlyTheScopeFoldersInsideIt) {
  // Here the same folder, home/app, is both a root and private. Private wins the tie, so the
  // settings file is refused, while media, a root deeper inside, is still served.
  scope_.roots = {root_ / "home/app/flow-covers", root_ / "home/app/media", root_ / "home/app"};
  EXPECT_FALSE(open_local_file(scope_, address_path(root_ / "home/app/corvane-settings.json"), ""));
  EXPECT_TRUE(open_local_file(scope_, address_path(root_ / "home/app/media/2026-01-01/a.png"), ""));
  // A private folder given through a link resolves like the file does.
  fs::create_symlink(root_ / "home/app", root_ / "app-link");
  scope_.roots = {root_ / "home"};
  // The private folder is now known only by the link's name. If it were compared unresolved,
  // home/app would not match it and the root home would serve the settings file.
  scope_.private_folders = {root_ / "app-link"};
  EXPECT_FALSE(open_local_file(scope_, address_path(root_ / "home/app/corvane-settings.json"), ""));
  EXPECT_TRUE(open_local_file(scope_, address_path(root_ / "home/pictures/b.png"), ""));
}

// A grant from a dialog extends the scope beyond the roots, but only for certain image types and
// not into private folders. Each refused file except the last was chosen too, so its refusal comes
// from those limits and not from a missing grant.
TEST_F(LocalFiles, AnImageChosenInADialogIsServedOutsideTheRootsAndNothingElseIs) {
  for (const char* dir : {"picked", "picked/deeper"}) fs::create_directories(root_ / dir);
  // The capital extension checks that the type is found regardless of case: it is served as
  // image/png.
  write("picked/dog.PNG", "dog");
  write("picked/deeper/cat.webp", "cat");
  write("picked/notes.txt", "notes");
  write("picked/drawing.svg", "<svg/>");
  write("home/app/profiles/p1/face.png", "face");
  fs::create_symlink(root_ / "home/app/profiles/p1/Cookies", root_ / "picked/cookies.png");
  fs::create_symlink(root_ / "picked/dog.PNG", root_ / "picked/alias.png");
  std::set<std::string> chosen;
  for (const char* name : {"picked/dog.PNG", "picked/deeper/cat.webp", "picked/notes.txt", "picked/drawing.svg",
                           "home/app/profiles/p1/face.png", "picked/cookies.png", "picked/alias.png"}) {
    chosen.insert((root_ / name).string());
  }
  // Holds the set by reference, so it may be called only while this test body runs. Matching is by
  // exact path; choosing a file grants nothing else in its folder.
  scope_.granted = [&](const fs::path& path) { return chosen.contains(path.string()); };

  struct Served {
    const char* path;
    const char* bytes;
    const char* content_type;
  };
  // The alias is served with the bytes of dog.PNG, its target, which was chosen as well.
  for (const Served& s :
       {Served{"picked/dog.PNG", "dog", "image/png"}, Served{"picked/deeper/cat.webp", "cat", "image/webp"},
        Served{"picked/alias.png", "dog", "image/png"}}) {
    SCOPED_TRACE(s.path);
    auto answer = open_local_file(scope_, address_path(root_ / s.path), "");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(span_bytes(*answer), s.bytes);
    EXPECT_EQ(answer->content_type, s.content_type);
  }
  for (const char* refused : {
           "picked/notes.txt",               // chosen, not an image
           "picked/drawing.svg",             // an image that can carry script
           "home/app/profiles/p1/face.png",  // an image inside a private folder
           "picked/cookies.png",             // a link named as an image, to a profile's file
           "elsewhere/c.png",                // an image nobody chose
       }) {
    SCOPED_TRACE(refused);
    auto answer = open_local_file(scope_, address_path(root_ / refused), "");
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with(kOutsideScope)) << answer.error();
  }
  // without the dialog's grants only the roots serve
  scope_.granted = nullptr;
  EXPECT_FALSE(open_local_file(scope_, address_path(root_ / "picked/dog.PNG"), ""));
}

TEST_F(LocalFiles, RangeRequestsAnswerTheirPart) {
  auto path = address_path(root_ / "home/app/flow-covers/demo flow.jpg");
  struct Case {
    const char* range;
    int status;
    const char* bytes;
    const char* content_range;
  };
  // The file has 10 bytes, at positions 0 to 9. "-3" means the last three, so it starts at 10 - 3
  // = 7; "8-100" is cut at 9 and gives two bytes. A range that starts past the end, or one in a
  // unit other than bytes, is ignored and the whole file comes with status 200.
  const Case cases[] = {
      {"bytes=2-4", 206, "234", "bytes 2-4/10"}, {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},  {"bytes=8-100", 206, "89", "bytes 8-9/10"},
      {"bytes=20-30", 200, "0123456789", ""},    {"items=1-2", 200, "0123456789", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto answer = open_local_file(scope_, path, c.range);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(span_bytes(*answer), c.bytes);
    // Empty for a whole-file answer; only a 206 states which part it carries.
    EXPECT_EQ(answer->content_range, c.content_range);
    // The size of the whole file, also when the answer's span is shorter.
    EXPECT_EQ(answer->total_size, 10u);
  }
}

}  // namespace
}  // namespace corvane
