#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "shell/embedded_assets.hpp"
#include "shell/local_files.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

class LocalFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("corvane-files-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "app" / "flow-covers");
    fs::create_directories(root_ / "app" / "media" / "2026-01-01");
    fs::create_directories(root_ / "elsewhere");
    std::ofstream(root_ / "app" / "flow-covers" / "demo flow.jpg") << "0123456789";
    std::ofstream(root_ / "app" / "media" / "2026-01-01" / "a.png") << "png";
    std::ofstream(root_ / "app" / "corvane-settings.json") << "{\"api_key\":\"secret\"}";
    std::ofstream(root_ / "elsewhere" / "b.png") << "outside";
    fs::create_symlink(root_ / "app" / "corvane-settings.json", root_ / "app" / "media" / "link.json");
    roots_ = {root_ / "app" / "flow-covers", root_ / "app" / "media"};
  }
  void TearDown() override { fs::remove_all(root_); }

  // The path as the window's address carries it: one encoded component after the leading "/".
  std::string address_path(const fs::path& file) {
    std::string out = "/";
    for (unsigned char c : file.string()) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
        out.push_back(static_cast<char>(c));
      } else {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02X", c);
        out += buf;
      }
    }
    return out;
  }

  fs::path root_;
  std::vector<fs::path> roots_;
};

TEST_F(LocalFiles, ServesRegularFilesInsideTheScopeOnly) {
  auto cover = serve_local_file(roots_, address_path(root_ / "app/flow-covers/demo flow.jpg"), "");
  ASSERT_TRUE(cover) << cover.error();
  EXPECT_EQ(cover->status, 200);
  EXPECT_EQ(cover->bytes, "0123456789");
  EXPECT_EQ(cover->content_type, "image/jpeg");

  auto media = serve_local_file(roots_, (root_ / "app/media/2026-01-01/a.png").string(), "");
  ASSERT_TRUE(media) << media.error();
  EXPECT_EQ(media->content_type, "image/png");

  struct Refusal {
    const char* what;
    std::string path;
    std::string_view prefix;
  };
  const Refusal refusals[] = {
      {"outside the scope", address_path(root_ / "elsewhere/b.png"), kOutsideScope},
      {"the settings file", address_path(root_ / "app/corvane-settings.json"), kOutsideScope},
      {"a link out of the scope", address_path(root_ / "app/media/link.json"), kOutsideScope},
      {"a folder", address_path(root_ / "app/media/2026-01-01"), kOutsideScope},
      {"missing", address_path(root_ / "app/media/none.png"), kOutsideScope},
      {"parent step", address_path(root_ / "app/media/../corvane-settings.json"), kTraversalRefused},
      {"encoded parent step", "/" + (root_ / "app/media").string() + "/%2E%2E/corvane-settings.json", kTraversalRefused},
      {"relative", "/relative%2Fa.png", kOutsideScope},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    auto refused = serve_local_file(roots_, r.path, "");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with(r.prefix)) << refused.error();
  }
}

TEST_F(LocalFiles, RangeRequestsAnswerTheirPart) {
  auto path = address_path(root_ / "app/flow-covers/demo flow.jpg");
  struct Case {
    const char* range;
    int status;
    const char* bytes;
    const char* content_range;
  };
  const Case cases[] = {
      {"bytes=2-4", 206, "234", "bytes 2-4/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=8-100", 206, "89", "bytes 8-9/10"},
      {"bytes=20-30", 200, "0123456789", ""},
      {"items=1-2", 200, "0123456789", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto answer = serve_local_file(roots_, path, c.range);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->bytes, c.bytes);
    EXPECT_EQ(answer->content_range, c.content_range);
  }
}

}  // namespace
}  // namespace corvane
