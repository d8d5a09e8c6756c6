/*
 * Feeds JSON texts to the update feed reader and checks the release it yields or the exact error
 * text, and also covers version ordering and the endpoint rule. parse_feed turns a body into a
 * release, while offered_update takes the body with the current version and gives a release only
 * if it is newer. Reading fails with an error, whereas a release that is not newer is a success
 * with an empty value. No network is used.
 */
#include "updater/feed.hpp"

#include <gtest/gtest.h>

using namespace corvane::updater;

namespace {

TEST(Feed, FailureTexts) {
  // Structural problems share one general text, while a bad pub_date or a missing platform entry
  // gets its own. The dates fail at different steps: "yesterday" is too short, month 13 is no
  // date, and +25:00 is no valid offset.
  struct Case {
    const char* body;
    std::string error;
  } cases[] = {
      {"<html>502</html>", std::string(kInvalidFeedText)},
      {"[1,2]", std::string(kInvalidFeedText)},
      {R"({"notes":"x","url":"u","signature":"s"})", std::string(kInvalidFeedText)},
      {R"({"version":"soon","url":"u","signature":"s"})", std::string(kInvalidFeedText)},
      {R"({"version":"0.4.0"})", std::string(kInvalidFeedText)},
      {R"({"version":"0.4.0","pub_date":"yesterday","url":"u","signature":"s"})",
       "invalid value for `pub_date`: input is too short"},
      {R"({"version":"0.4.0","pub_date":"2026-13-01T00:00:00Z","url":"u","signature":"s"})",
       "invalid value for `pub_date`: invalid date"},
      {R"({"version":"0.4.0","pub_date":"2026-12-01T10:00:00+25:00","url":"u","signature":"s"})",
       "invalid value for `pub_date`: invalid time zone offset"},
      {R"({"version":"0.4.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
       "the platform `linux-x86_64` was not found in the response `platforms` object"},
  };
  for (const auto& c : cases) {
    auto r = parse_feed(c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error(), c.error) << c.body;
  }
}

TEST(Feed, ReadsPlatformEntryOrTopLevel) {
  // The platform entry wins over the top-level url and signature, which both say "top" here. The
  // leading v is removed from the version, and a date with fractions of a second is accepted.
  auto r = parse_feed(R"({"version":"v0.4.0","notes":"Fixes","pub_date":"2026-12-01T10:00:00.5Z",
    "platforms":{"linux-x86_64":{"url":"https://h/p.tar.gz","signature":"c2ln"}},"url":"top","signature":"top"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->version, "0.4.0");
  EXPECT_EQ(r->notes, "Fixes");
  EXPECT_EQ(r->url, "https://h/p.tar.gz");
  EXPECT_EQ(r->signature, "c2ln");
  // A null pub_date counts as absent, and without a platforms object the top-level url is used.
  auto top = parse_feed(R"({"version":"0.4.0","pub_date":null,"url":"https://h/t","signature":"s"})");
  ASSERT_TRUE(top) << top.error();
  EXPECT_EQ(top->url, "https://h/t");
}

TEST(Feed, OnlyNewerReleasesAreOffered) {
  // Builds a minimal feed for the version and compares it with 0.3.5. A parse error fails the test
  // by itself, so false means "read, but not newer".
  auto offered = [](const char* version) {
    auto r = offered_update(std::string(R"({"version":")") + version + R"(","url":"u","signature":"s"})", "0.3.5");
    EXPECT_TRUE(r) << r.error();
    return r && r->has_value();
  };
  EXPECT_TRUE(offered("0.3.6"));
  // Parts compare as numbers: 10 is above 3, though "10" sorts before "3" as text.
  EXPECT_TRUE(offered("0.10.0"));
  EXPECT_TRUE(offered("1.0.0-beta.1"));
  EXPECT_FALSE(offered("0.3.5"));
  // Build metadata after + does not count, so this equals 0.3.5, while the -rc.1 below ranks
  // before its release.
  EXPECT_FALSE(offered("0.3.5+build7"));
  EXPECT_FALSE(offered("0.3.5-rc.1"));
  EXPECT_FALSE(offered("0.2.99"));

  struct Case {
    const char *a, *b;
    int order;
  } cases[] = {{"1.0.0-alpha", "1.0.0-alpha.1", -1},
               {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
               {"1.0.0-beta.2", "1.0.0-beta.11", -1},
               {"1.0.0-rc.1", "1.0.0", -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " " << c.b;
    // Swapping the arguments must flip the sign.
    EXPECT_EQ(compare_versions(c.b, c.a), -c.order) << c.b << " " << c.a;
  }
  // A leading zero makes the version unreadable, and the answer is no order instead of a guess.
  EXPECT_EQ(compare_versions("01.0.0", "1.0.0"), std::nullopt);
}

TEST(Feed, EndpointMustBeHttps) {
  EXPECT_TRUE(check_endpoint("https://example.test/api/config/app-update"));
  // Plain http is refused even for a loopback address.
  for (const char* url : {"http://127.0.0.1:9/feed", "ftp://x/feed", "HTTPS-ish", ""}) {
    auto r = check_endpoint(url);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error(), kInsecureEndpointText);
  }
}

}  // namespace
