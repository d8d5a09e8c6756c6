/*
 * Checks which plugin operations a window may call, which addresses the opener accepts and which
 * page addresses count as local. The first test parses the embedded capability set once and puts
 * each row through admit_operation, which weighs label, origin and operation together and answers
 * with the operation's scope or an error text. The other two tests call the matchers directly on
 * fixed input, so they do not depend on that set.
 */
#include "shell/capabilities.hpp"

#include <gtest/gtest.h>

#include "shell/embedded_text.hpp"

namespace corvane {
namespace {

TEST(Capabilities, AdmissionOfTheShippedSet) {
  auto set = parse_capability_set(capability_set_json());
  ASSERT_TRUE(set) << set.error();
  struct Case {
    const char* label;
    OriginKind origin;
    const char* operation;
    bool admitted;
  };
  // Label and operation must match to the letter: the trailing space in "plugin:window|inner_size
  // " and the capital in "Main" are each enough for a refusal. The remote rows repeat operations
  // the local page is admitted to, so the origin alone turns them down.
  const Case cases[] = {
      {"main", OriginKind::local, "plugin:window|inner_size", true},
      {"main", OriginKind::local, "plugin:event|listen", true},
      {"main", OriginKind::local, "plugin:dialog|open", true},
      {"main", OriginKind::local, "plugin:updater|check", true},
      {"main", OriginKind::local, "plugin:process|restart", true},
      {"main", OriginKind::local, "plugin:app|version", true},
      {"main", OriginKind::local, "plugin:opener|open_url", true},
      {"main", OriginKind::local, "plugin:window|set_focus", false},
      {"main", OriginKind::local, "plugin:window|show", false},
      {"main", OriginKind::local, "plugin:webview|create_webview", false},
      {"main", OriginKind::local, "plugin:autostart|enable", false},
      {"main", OriginKind::local, "plugin:autostart|is_enabled", false},
      {"main", OriginKind::local, "plugin:deep-link|register", false},
      {"main", OriginKind::local, "plugin:app|app_show", false},
      {"main", OriginKind::local, "plugin:window|inner_size ", false},
      {"settings", OriginKind::local, "plugin:app|version", false},
      {"Main", OriginKind::local, "plugin:app|version", false},
      {"main", OriginKind::remote, "plugin:app|version", false},
      {"main", OriginKind::remote, "plugin:event|listen", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.operation);
    auto admitted = admit_operation(*set, c.label, c.origin, c.operation);
    EXPECT_EQ(bool(admitted), c.admitted);
    // The error is read only when there is one; a wrongly admitted row has already failed on the
    // line above.
    if (!c.admitted && !admitted) {
      EXPECT_EQ(admitted.error(), std::string("Command ") + c.operation + " not allowed by ACL");
    }
  }
  auto opener = admit_operation(*set, "main", OriginKind::local, "plugin:opener|open_url");
  ASSERT_TRUE(opener);
  EXPECT_EQ(*opener, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

TEST(Capabilities, OpenerScope) {
  const std::vector<std::string> scope{"mailto:*", "tel:*", "http://*", "https://*"};
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.com/a?b", true},
      {"http://127.0.0.1:3890/api/docs", true},
      {"mailto:team@example.com", true},
      {"tel:+84123", true},
      {"https://", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"HTTPS://example.com", false},
      {"httpx://example.com", false},
      {"ftp://example.com", false},
      {" https://example.com", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(url_in_scope(scope, c.url), c.allowed);
  }
  // The last "c" must still be found after "b": "axxbyyc" has one, "axxbyy" runs out first.
  EXPECT_TRUE(glob_match("a*b*c", "axxbyyc"));
  EXPECT_FALSE(glob_match("a*b*c", "axxbyy"));
  EXPECT_TRUE(glob_match("*", ""));
}

TEST(Capabilities, OriginKinds) {
  struct Case {
    const char* uri;
    OriginKind kind;
  };
  // After "localhost" the address must end or go on with a slash, so longer host names that only
  // begin that way are remote. A local address further inside the string does not count either.
  const Case cases[] = {
      {"corvane://localhost/index.html", OriginKind::local},
      {"corvane://localhost", OriginKind::local},
      {"http://corvane.localhost/", OriginKind::local},
      {"https://corvane.localhost/x", OriginKind::local},
      {"corvane://localhost.evil.com/", OriginKind::remote},
      {"corvane://localhostx/", OriginKind::remote},
      {"https://example.com/corvane://localhost/", OriginKind::remote},
      {"about:blank", OriginKind::remote},
      {"", OriginKind::remote},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(origin_kind_of(c.uri), c.kind);
  }
}

}  // namespace
}  // namespace corvane
