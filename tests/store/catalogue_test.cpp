// The store client and the catalogue commands against the stand-in management server.

#include "store/catalogue.hpp"

#include <gtest/gtest.h>

#include "auth/memory_secrets.hpp"
#include "auth/server_standin.hpp"
#include "store/install_manifest.hpp"
#include "store/store_client.hpp"
#include "types/json/json.hpp"

namespace corvane {
namespace {

// Each test gets a fresh server, secret store and directory, because gtest builds a new fixture
// object per test. The catalogue commands take no server or secrets argument, so a test steers
// them only through these members: it sets a session or a canned fault, calls the command, then
// reads back what the server received.
class CatalogueTest : public ::testing::Test {
 protected:
  testing::ServerStandin server;
  testing::MemorySecrets secrets;
  testing::TempDir dir;
};

TEST_F(CatalogueTest, ListsTheCatalogueWithAbsoluteCoversAndAnEmptyCookieWhenSignedOut) {
  auto flows = store_list_flows();
  ASSERT_TRUE(flows) << flows.error();
  ASSERT_EQ(flows->size(), 3u);
  EXPECT_EQ((*flows)[0].slug, "gmail-cleaner");
  EXPECT_EQ((*flows)[0].cover_image_url, server.base() + "/covers/gmail-cleaner.png");
  EXPECT_EQ((*flows)[1].cover_image_url, server.base() + "/covers/tiktok-poster.png");
  EXPECT_EQ((*flows)[1].description, std::nullopt);
  EXPECT_EQ((*flows)[2].cover_image_url, std::nullopt);

  // Signed out, the header is sent with an empty value. That differs from sending no header, which
  // the next test expects for a session that cannot be a header value, so presence is checked
  // before the value.
  auto sent = server.requests_to("/api/store/flows");
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(sent[0]["headers"].contains("cookie"));
  EXPECT_EQ(sent[0]["headers"]["cookie"], "");
}

TEST_F(CatalogueTest, TheCookieIsTheStoredSessionOrAbsentWhenItCannotBeAHeader) {
  secrets.set_session("zsid=abc");
  ASSERT_TRUE(store_get_flow("gmail-cleaner"));
  // A header value cannot hold a line feed. The request must still go out and succeed, with only
  // the cookie left off.
  secrets.set_session("zsid=a\nb");
  ASSERT_TRUE(store_get_flow("gmail-cleaner"));
  auto sent = server.requests_to("/api/store/flows/gmail-cleaner");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["headers"]["cookie"], "zsid=abc");
  EXPECT_FALSE(sent[1]["headers"].contains("cookie"));
}

TEST_F(CatalogueTest, FlowDetailKeepsTheServersVersionOrderAndWritesInTableOrder) {
  auto detail = store_get_flow("chatgpt-ask");
  ASSERT_TRUE(detail) << detail.error();
  ASSERT_EQ(detail->versions.size(), 2u);
  EXPECT_EQ(detail->versions[0].version, "0.2.0");
  EXPECT_EQ(detail->versions[1].changelog, std::nullopt);
  // The text is compared rather than parsed JSON, because nlohmann::json sorts object keys and
  // would hide the written order. Here slug, name and description come first and cover_image_url
  // last, as null rather than left out.
  const std::string text = json::write(*detail);
  EXPECT_TRUE(text.starts_with(R"({"slug":"chatgpt-ask","name":"Hỏi ChatGPT","description":"Gửi câu hỏi)")) << text;
  EXPECT_TRUE(text.ends_with(R"("published_at":"2025-01-15T08:00:00Z"}],"cover_image_url":null})")) << text;
}

TEST_F(CatalogueTest, RepliesMapToTheStoreErrorTexts) {
  struct Case {
    nlohmann::json fault;
    std::string expected;
  };
  // 401 and 404 give fixed texts whatever the body says. Other failures give the status plus
  // `statusMessage`, but only when that is a JSON string: the number 42 and an HTML page both
  // leave nothing after the colon. A 200 must still parse and contain `flows`.
  const std::vector<Case> cases = {
      {{{"status", 401}, {"json", {{"statusMessage", "whatever"}}}}, "Chưa đăng nhập."},
      {{{"status", 404}, {"body", "<html>gone</html>"}}, "Không tìm thấy flow trên kho."},
      {{{"status", 503}, {"body", "<html><body>down</body></html>"}}, "HTTP 503: "},
      {{{"status", 400}, {"json", {{"statusMessage", 42}}}}, "HTTP 400: "},
      {{{"status", 500}, {"json", {{"statusMessage", "Kho đang bảo trì"}}}}, "HTTP 500: Kho đang bảo trì"},
      {{{"status", 200}, {"body", "not json"}, {"content_type", "application/json"}},
       "Không đọc được phản hồi từ kho: "},
      {{{"status", 200}, {"json", {{"items", nlohmann::json::array()}}}},
       "Không đọc được phản hồi từ kho: missing field `flows`"},
  };
  for (const auto& c : cases) {
    auto fault = c.fault;
    fault["route"] = "GET /api/store/flows";
    server.control(fault);
    auto flows = store_list_flows();
    ASSERT_FALSE(flows) << fault.dump();
    EXPECT_TRUE(flows.error().starts_with(c.expected)) << fault.dump() << " -> " << flows.error();
    // A prefix match would accept any tail after "HTTP 503: ", so these texts are compared whole
    // to prove that no HTML leaks into the message. The parse errors keep the prefix match, since
    // the parser's own wording follows.
    if (c.expected.starts_with("HTTP")) {
      EXPECT_EQ(flows.error(), c.expected);
    }
  }
}

// The reply carries status 404, yet the result is not the "not found" text. The body therefore has
// to be read completely before the status is judged.
TEST_F(CatalogueTest, ABodyCutAfterTheStatusIsANetworkErrorEvenOnA404) {
  server.control(
      {{"route", "GET /api/store/flows/gmail-cleaner"}, {"status", 404}, {"body", "{}"}, {"cut_body", true}});
  auto detail = store_get_flow("gmail-cleaner");
  ASSERT_FALSE(detail);
  EXPECT_TRUE(detail.error().starts_with("Lỗi mạng: ")) << detail.error();
}

TEST_F(CatalogueTest, AnInvalidSlugIsRefusedWithoutARequest) {
  // Several of these would change the request address if pasted into it: "a/b" and "../x" alter
  // the path, "a?b" starts a query and "a#b" a fragment. The last one is a single character over
  // the 64 limit.
  for (const std::string& slug : std::vector<std::string>{"", "-x", "_x", "a.b", "a b", "tê", "a/b", "a?b", "a#b",
                                                          "../x", std::string(65, 'a')}) {
    auto detail = store_get_flow(slug);
    ASSERT_FALSE(detail) << slug;
    EXPECT_EQ(detail.error(), "slug không hợp lệ.") << slug;
  }
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(CatalogueTest, CheckUpdatesNeedsASessionAndSendsTheInstalledSlugsInByteOrder) {
  const auto manifest = dir.path() / "store-installed.json";
  auto none = store_check_updates(manifest);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Chưa đăng nhập.");

  // With a session but nothing installed there is nothing to ask about, so the answer is an empty
  // list and the server is not contacted.
  secrets.set_session("zsid=unknown");
  auto empty = store_check_updates(manifest);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(server.requests().size(), 0u);

  // Recorded with tiktok-poster first, so the gmail-cleaner entry leading the request body below
  // shows sorting by slug and not by insertion.
  ASSERT_TRUE(upsert_install_manifest(manifest, "tiktok-poster", {"tiktok-poster", "1.4.2", 5, "h"}));
  ASSERT_TRUE(upsert_install_manifest(manifest, "gmail-cleaner", {"gmail-cleaner", "1.1.0", 6, "h"}));
  auto expired = store_check_updates(manifest);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error(), "Chưa đăng nhập.");  // the server's 401 for an unknown session

  secrets.set_session(server.sign_in());
  // gmail-cleaner is already at its latest 1.1.0, while tiktok-poster 1.4.2 is behind 2.0.0, so
  // one update comes back.
  auto updates = store_check_updates(manifest);
  ASSERT_TRUE(updates) << updates.error();
  ASSERT_EQ(updates->size(), 1u);
  EXPECT_EQ((*updates)[0].slug, "tiktok-poster");
  EXPECT_EQ((*updates)[0].latest_version, "2.0.0");
  auto sent = server.requests_to("/api/store/flows/check-updates");
  // The refused call with the unknown session also reached the server, so it is sent[0] and the
  // signed-in one is sent[1].
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["body"],
            R"({"flows":[{"slug":"gmail-cleaner","version":"1.1.0"},{"slug":"tiktok-poster","version":"1.4.2"}]})");
  EXPECT_EQ(sent[1]["headers"]["content-type"], "application/json");
}

// A slug has 1 to 64 characters and starts with an ASCII letter or digit; hyphen and underscore
// are allowed only after that. Both length limits are tried from each side, with 64 accepted and
// 65 refused.
TEST(StoreClient, SlugRule) {
  for (const std::string& slug : std::vector<std::string>{"a", "9", std::string(64, 'z'), "a_-1", "Flow-2"}) {
    EXPECT_TRUE(is_valid_store_slug(slug)) << slug;
  }
  for (const std::string& slug :
       std::vector<std::string>{"", std::string(65, 'z'), "-a", "_a", "a.b", "a b", "\xC3\xA9"}) {
    EXPECT_FALSE(is_valid_store_slug(slug)) << slug;
  }
}

TEST(StoreClient, CoverAddressesJoinTheBaseWithOneSlash) {
  struct Case {
    const char* base;
    std::optional<std::string> url;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"http://b", "/c/x.png", "http://b/c/x.png"},
      {"http://b", "c/x.png", "http://b/c/x.png"},
      {"http://b", "  https://cdn/x.png \t", "https://cdn/x.png"},
      {"http://b", "HTTPS://cdn/x.png", "http://b/HTTPS://cdn/x.png"},
      {"http://b", "   ", std::nullopt},
      {"http://b", std::nullopt, std::nullopt},
      {"http://b", "///", "http://b/"},
      {"http://b//", "/c.png", "http://b/c.png"},
      {"http://b", "\xE3\x80\x80/c.png\xC2\xA0", "http://b/c.png"},
  };
  // The variable belongs to the whole process, so each case overwrites the base of the one before
  // and the last value is removed after the loop.
  for (const auto& c : cases) {
    ::setenv("ZODEDAZ_SERVER_URL", c.base, 1);
    EXPECT_EQ(absolutize_store_url(c.url), c.expected) << c.base << " " << c.url.value_or("(none)");
  }
  ::unsetenv("ZODEDAZ_SERVER_URL");
}

}  // namespace
}  // namespace corvane
