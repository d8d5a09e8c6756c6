// The page URL guard: what passes unchanged and which of the three texts each refusal gives.

#include "state/url_guard.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

// One value for each outcome: accepted, or one of three refusals that each have their own text.
enum class Verdict { pass, invalid, not_https, local };

struct Case {
  const char* url;
  Verdict verdict;
};

// Each text ends with the address exactly as it was passed in, not in a normalised form, so the
// caller's spelling has to be kept for the message.
std::string expected_text(Verdict verdict, const std::string& url) {
  switch (verdict) {
    case Verdict::invalid:
      return "URL không hợp lệ: " + url;
    case Verdict::not_https:
      return "Chỉ chấp nhận URL https:// hoặc about:blank, nhận: " + url;
    case Verdict::local:
      return "Không cho phép mở URL nội bộ: " + url;
    case Verdict::pass:
      // Kept as a case of its own, with no default, so that a compiler can warn when a new verdict
      // is left out of the switch.
      break;
  }
  return {};
}

TEST(UrlGuard, DecidesEveryForm) {
  // "about:blank" is matched exactly, so capitals or a fragment turn it into a refused scheme.
  // Text that does not parse, such as an IPv4 part of 256, is invalid and not local.
  const Case cases[] = {
      {"about:blank", Verdict::pass},
      {"ABOUT:BLANK", Verdict::not_https},
      {"about:blank#x", Verdict::not_https},
      {"http://example.com/", Verdict::not_https},
      {"javascript:alert(1)", Verdict::not_https},
      {"ftp://example.com/", Verdict::not_https},
      {"not a url", Verdict::invalid},
      {"", Verdict::invalid},
      {"https://", Verdict::invalid},
      {"https://[::1/", Verdict::invalid},
      {"https://1.2.3.256/", Verdict::invalid},
      {"https://Example.COM:8443/Path?q=1#Frag", Verdict::pass},
      // The listed private ranges and their boundaries.
      {"https://127.0.0.1/", Verdict::local},
      {"https://127.255.255.254/", Verdict::local},
      {"https://10.1.2.3/", Verdict::local},
      {"https://169.254.1.1/", Verdict::local},
      {"https://172.16.0.1/", Verdict::local},
      {"https://172.31.255.255/", Verdict::local},
      {"https://192.168.0.1/", Verdict::local},
      {"https://localhost/", Verdict::local},
      {"https://LOCALHOST:3000/", Verdict::local},
      {"https://172.15.0.1/", Verdict::pass},
      {"https://172.32.0.1/", Verdict::pass},
      {"https://169.253.1.1/", Verdict::pass},
      {"https://192.169.0.1/", Verdict::pass},
      {"https://11.0.0.1/", Verdict::pass},
      {"https://126.255.255.255/", Verdict::pass},
      {"https://128.0.0.1/", Verdict::pass},
      {"https://1.0.0.0/", Verdict::pass},
      {"https://[::1]/", Verdict::local},
      {"https://[0:0:0:0:0:0:0:1]/", Verdict::local},
      {"https://[2001:db8::1]/", Verdict::pass},
      // Other notations of refused addresses.
      {"https://2130706433/", Verdict::local},
      {"https://0x7f.1/", Verdict::local},
      {"https://127.1/", Verdict::local},
      {"https://0177.0.0.1/", Verdict::local},
      {"https://%31%32%37.0.0.1/", Verdict::local},
      {"https://127.0.0.1./", Verdict::local},
      {"https://user@127.0.0.1/", Verdict::local},
      {"https://127.0.0.1@example.com/", Verdict::pass},
      {"https:\\\\127.0.0.1", Verdict::local},
      {"https://"
       "\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97\xE3\x80\x82\xEF\xBC\x90\xE3\x80\x82\xEF\xBC\x90\xE3\x80\x82\xEF\xBC\x91/",
       Verdict::local},
      {"https://"
       "\xEF\xBD\x8C\xEF\xBD\x8F\xEF\xBD\x83\xEF\xBD\x81\xEF\xBD\x8C\xEF\xBD\x88\xEF\xBD\x8F\xEF\xBD\x93\xEF\xBD\x94/",
       Verdict::local},  // "localhost" in fullwidth letters
      // The widened set: unspecified, unique-local, link-local, embedded IPv4 and *.localhost.
      {"https://0.0.0.0/", Verdict::local},
      {"https://0/", Verdict::local},
      {"https://0.255.255.255/", Verdict::local},
      {"https://[::]/", Verdict::local},
      {"https://[fc00::1]/", Verdict::local},
      {"https://[fdff:ffff::1]/", Verdict::local},
      {"https://[fe80::1]/", Verdict::local},
      {"https://[febf::1]/", Verdict::local},
      {"https://[fec0::1]/", Verdict::pass},
      {"https://[fbff::1]/", Verdict::pass},
      {"https://[::ffff:127.0.0.1]/", Verdict::local},
      {"https://[::ffff:7f00:1]/", Verdict::local},
      {"https://[::ffff:192.168.1.1]/", Verdict::local},
      {"https://[::ffff:8.8.8.8]/", Verdict::pass},
      {"https://[::127.0.0.1]/", Verdict::local},
      {"https://[::10.0.0.1]/", Verdict::local},
      {"https://[::8.8.8.8]/", Verdict::pass},
      {"https://foo.localhost/", Verdict::local},
      {"https://a.b.LOCALHOST/", Verdict::local},
      {"https://localhost./", Verdict::local},
      {"https://notlocalhost/", Verdict::pass},
      {"https://localhost.example.com/", Verdict::pass},
  };
  for (const auto& c : cases) {
    const std::string url = c.url;
    auto got = validate_external_page_url(url);
    if (c.verdict == Verdict::pass) {
      ASSERT_TRUE(got.has_value()) << url << " -> " << got.error();
      EXPECT_EQ(*got, url) << "passed addresses come back unchanged";
    } else {
      ASSERT_FALSE(got.has_value()) << url;
      EXPECT_EQ(got.error(), expected_text(c.verdict, url));
    }
  }
}

// A missing address differs from an empty one: nullopt succeeds, while "" is refused as invalid in
// the table above.
TEST(UrlGuard, NoAddressGivesNone) {
  auto got = validate_external_page_url(std::nullopt);
  ASSERT_TRUE(got.has_value());
  // The result has two layers: the outer one says the call succeeded, and the inner one says there
  // is no address.
  EXPECT_FALSE(got->has_value());
}

}  // namespace
}  // namespace corvane
