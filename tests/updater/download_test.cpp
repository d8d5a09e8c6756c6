// Downloads into a file: progress events, and nothing left behind on a cut, a bad status or a failed write.
#include "updater/download.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/file_text.hpp"
#include "support/loopback_server.hpp"

namespace fs = std::filesystem;
using corvane::testing::read_text;
using namespace corvane;
using namespace corvane::updater;

namespace {

// Fills the buffer with the low byte of i * 131 + 17: 17, 148, then 279 - 256 = 23. As 131 is odd,
// each run of 256 bytes holds every byte value once, zero and line ends included, so a text-mode
// write or a stop at a zero byte would show.
std::string payload(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 131 + 17);
  return data;
}

// Lists the names directly inside dir, in no fixed order, which is enough while the tests expect
// one file at most.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  return names;
}

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("download-test-" + std::to_string(::getpid()));
    // Clears what an earlier process with the same id may have left, since the tests count every
    // entry in the directory.
    fs::remove_all(dir);
    fs::create_directories(dir);
    server.routes().Get(
        "/pkg", [this](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/gzip"); });
    server.routes().Get("/chunked", [this](const httplib::Request&, httplib::Response& res) {
      // Without a known size the response carries no Content-Length. The provider is called with a
      // growing offset: 300000 bytes make 73 pieces of 4096 and a last one of 992, and the next
      // call ends the stream with done().
      res.set_chunked_content_provider("application/gzip", [this](size_t offset, httplib::DataSink& sink) {
        if (offset >= body.size()) {
          sink.done();
          return true;
        }
        sink.write(body.data() + offset, std::min<std::size_t>(body.size() - offset, 4096));
        return true;
      });
    });
    // Promises the whole body, sends half, then drops the connection.
    server.routes().Get("/cut", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(body.size(), "application/gzip", [this](size_t offset, size_t, httplib::DataSink& sink) {
        // The first call sends bytes 0 to 149999. The second arrives with offset 150000 and
        // returns false, which makes the server give up on the response.
        if (offset >= body.size() / 2) return false;
        sink.write(body.data() + offset, body.size() / 2 - offset);
        return true;
      });
    });
    // The error answer has a body, so a download that ignored the status would leave "not here" in
    // the target.
    server.routes().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not here", "text/plain");
    });
  }
  void TearDown() override { fs::remove_all(dir); }

  corvane::testing::LoopbackServer server;
  fs::path dir;
  std::string body = payload(300000);
};

TEST_F(Download, StreamsTheBodyIntoTheTargetWithStartedProgressAndFinishedEvents) {
  for (const char* route : {"/pkg", "/chunked"}) {
    SCOPED_TRACE(route);
    // Removes the previous route's result, so that /chunked cannot pass on the file written by
    // /pkg.
    fs::remove_all(dir / "pkg.tar.gz");
    std::vector<DownloadEvent> events;
    platform::HttpClient client;
    auto done = download_to_file(client, server.url(route), dir / "pkg.tar.gz",
                                 [&](const DownloadEvent& e) { events.push_back(e); });
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read_text(dir / "pkg.tar.gz"), body);
    EXPECT_EQ(entries(dir), std::vector<std::string>{"pkg.tar.gz"});
    // The minimum is one started, one progress and one finished event.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().kind, DownloadEvent::Kind::started);
    EXPECT_EQ(events.back().kind, DownloadEvent::Kind::finished);
    if (std::string(route) == "/pkg") {
      EXPECT_EQ(events.front().content_length, body.size());
    } else {
      EXPECT_FALSE(events.front().content_length.has_value());
    }
    // Each progress event carries the length of its own piece, not a running total, so the lengths
    // must add up to the body size. The loop bounds leave out the first and last events.
    std::uint64_t sum = 0;
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i].kind, DownloadEvent::Kind::progress);
      sum += events[i].chunk_length;
    }
    EXPECT_EQ(sum, body.size());
  }
}

TEST_F(Download, LeavesNoFileOnACutBodyOrAnErrorStatus) {
  fs::path target = dir / "pkg.tar.gz";
  for (const char* route : {"/cut", "/missing"}) {
    SCOPED_TRACE(route);
    bool finished = false;
    platform::HttpClient client;
    auto done = download_to_file(client, server.url(route), target,
                                 [&](const DownloadEvent& e) { finished |= e.kind == DownloadEvent::Kind::finished; });
    EXPECT_FALSE(done);
    EXPECT_FALSE(finished);
    // The whole directory is checked, so a partial file under another name would fail the test
    // too.
    EXPECT_TRUE(entries(dir).empty());
  }
}

TEST_F(Download, AFailedWriteLeavesNoFileAndSaysSo) {
  // A file-size limit stands for a full disk: writes past it fail with EFBIG.
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ kills the process. Once it is ignored, the write returns an error that the
  // download can report.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // 65536 bytes is well below the 300000 of the body. Only the soft limit is lowered, so the
  // process may raise it again afterwards.
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  platform::HttpClient client;
  auto done = download_to_file(client, server.url("/pkg"), dir / "pkg.tar.gz", nullptr);
  // The limit and the handler apply to the whole process, so both are restored before the first
  // assertion that could return early.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().find("cannot write the update"), std::string::npos) << done.error();
  EXPECT_TRUE(entries(dir).empty());
}

}  // namespace
