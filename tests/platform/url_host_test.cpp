// The host parser against Node's WHATWG URL implementation, plus the IPv4/IPv6 forms on their own.

#include "platform/url_host.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace corvane::platform {
namespace {

// URLs whose parse result and host serialisation must match the reference parser.
const std::vector<std::string> kOracleCases = {
    "https://example.com/",
    "https://EXAMPLE.com:8443/a?b#c",
    "https://2130706433/",
    "https://0x7f.1/",
    "https://127.1/",
    "https://0177.0.0.1/",
    "https://0x7F000001/",
    "https://127.0.0.1./",
    "https://0/",
    "https://0x/",
    "https://00/",
    "https://1.2.3/",
    "https://1.2.3.4.5/",
    "https://1.2.3.09/",
    "https://256.0.0.1/",
    "https://4294967295/",
    "https://4294967296/",
    "https://1.16777215/",
    "https://1.16777216/",
    "https://99999999999999999999999/",
    "https://foo.0x/",
    "https://foo.09/",
    "https://1..2/",
    "https://a..b/",
    "https://[::1]/",
    "https://[0:0:0:0:0:0:0:1]/",
    "https://[::ffff:127.0.0.1]/",
    "https://[::127.0.0.1]/",
    "https://[::]/",
    "https://[FC00::1]/",
    "https://[fe80::1%25eth0]/",
    "https://[1:2:3:4:5:6:7:8]/",
    "https://[1::2:0:0:3]/",
    "https://[1:0:0:2:0:0:0:3]/",
    "https://[0:0:1:0:0:0:0:0]/",
    "https://[::1/",
    "https://[1:2:3:4:5:6:7:8:9]/",
    "https://[1:2:3:4:5:6:1.2.3.4]/",
    "https://[1:2:3:4:5:6:7:1.2.3.4]/",
    "https://[::1.2.3.4.5]/",
    "https://[::01.2.3.4]/",
    "https://[::1.2.3]/",
    "https://[:1]/",
    "https://[1:]/",
    "https://[1::2::3]/",
    "https://[12345::]/",
    "https://%31%32%37.0.0.1/",
    "https://user:pw@127.0.0.1/",
    "https://127.0.0.1@example.com/",
    "https://a@b@127.0.0.1/",
    "https:example.com",
    "https:\\\\example.com\\x",
    "  https://example.com  ",
    "ht\ttps://exa\nmple.com/",
    "https://exa mple.com/",
    "https://example.com:65535/",
    "https://example.com:65536/",
    "https://example.com:abc/",
    "https://:443/",
    "https://user@/",
    "https:",
    "https:///example.com",
    "https://\xEF\xBC\xA5\xEF\xBC\xB8.com/",  // fullwidth "EX"
    "https://"  // NOLINT(bugprone-suspicious-missing-comma): one address, split over lines
    "\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97\xE3\x80\x82\xEF\xBC\x90\xE3\x80\x82\xEF\xBC\x90\xE3\x80\x82\xEF\xBC"
    "\x91/",  // 127.0.0.1 in fullwidth digits and ideographic dots
    "https://m\xC3\xBCnchen.de/",
    "https://a%2Fb.com/",
    "https://a%zz.com/",
    "https://a<b.com/",
    "https://localhost./",
    "https://foo.localhost/",
    "http://0x7f.1/",
    "wss://[::1]/",
    "ftp://127.1/",
    "1https://example.com/",
    "no-scheme",
};

// Prints one JSON line per URL, in input order, and turns a parse failure into {"ok":false}
// instead of stopping. That keeps line i of the output tied to URL i. With node -e no script path
// takes a slot, so the first extra argument, the list file, is argv[1].
std::string node_script() {
  return "const fs=require('fs');const list=JSON.parse(fs.readFileSync(process.argv[1],'utf8'));"
         "for(const u of list){try{const x=new URL(u);"
         "console.log(JSON.stringify({ok:true,protocol:x.protocol,host:x.hostname}))}"
         "catch(e){console.log(JSON.stringify({ok:false}))}}";
}

// Runs the reference parser; an empty answer when node is not there.
std::vector<nlohmann::json> run_reference(const std::vector<std::string>& urls) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // files.
  auto dir = std::filesystem::temp_directory_path() / ("url-oracle-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto list = dir / "urls.json";
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before node opens it. The script file below relies on the same thing.
  std::ofstream(list) << nlohmann::json(urls).dump();
  auto script = dir / "oracle.js";
  std::ofstream(script) << node_script();
  // The shell doesn't expand the result of $(cat ...) again, so the quotes inside the script reach
  // node unchanged. Dropping stderr keeps node's messages out of the test output.
  std::string command = "node -e \"$(cat '" + script.string() + "')\" '" + list.string() + "' 2>/dev/null";
  std::vector<nlohmann::json> out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    // Each fgets result is parsed as a whole JSON document, so an answer has to fit into 4095
    // characters.
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) out.push_back(nlohmann::json::parse(line));
    ::pclose(pipe);
  }
  // pclose has waited for node to end by now, so the files are no longer being read.
  std::filesystem::remove_all(dir);
  return out;
}

TEST(UrlHost, MatchesReferenceParser) {
  if (std::system("node --version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "node is not installed";
  }
  auto reference = run_reference(kOracleCases);
  // Has to stop the test on a mismatch, because the loop indexes both lists with the same i.
  ASSERT_EQ(reference.size(), kOracleCases.size());
  for (std::size_t i = 0; i < kOracleCases.size(); ++i) {
    const auto& url = kOracleCases[i];
    const auto& want = reference[i];
    auto got = parse_url(url);
    // The verdict is compared first. A URL that both parsers refuse has nothing more to compare,
    // and one they disagree on ends the test with our error text.
    ASSERT_EQ(got.has_value(), want["ok"].get<bool>()) << url << (got ? "" : " -> " + got.error());
    if (!got) {
      continue;
    }
    // Node's protocol keeps the colon and our scheme doesn't: "https" + ":" against "https:".
    EXPECT_EQ(got->scheme + ":", want["protocol"].get<std::string>()) << url;
    ASSERT_TRUE(got->host.has_value()) << url;
    EXPECT_EQ(serialize_host(*got->host), want["host"].get<std::string>()) << url;
  }
}

// The last number fills all the bytes that are left: in 127.0.1 the 1 covers 16 bits, giving
// 127.0.0.1. In 10.0x10.0300 the parts are decimal 10, hex 16 and octal 192, and 192 again covers
// two bytes, hence 10.16.0.192. A bare 0x counts as zero, one trailing dot is accepted, and 08 is
// refused since 8 is no octal digit.
TEST(UrlHost, Ipv4NumberForms) {
  struct Case {
    const char* text;
    // nullopt means that the text must be refused.
    std::optional<std::string> dotted;
  };
  const Case cases[] = {
      {"2130706433", "127.0.0.1"},
      {"0x7f.1", "127.0.0.1"},
      {"0177.1", "127.0.0.1"},
      {"127.0.1", "127.0.0.1"},
      {"10.0x10.0300", "10.16.0.192"},
      {"0x", "0.0.0.0"},
      {"1.2.3.4.", "1.2.3.4"},
      {"0xffffffff", "255.255.255.255"},
      {"0x100000000", std::nullopt},
      {"1.2.3.256", std::nullopt},
      {"08", std::nullopt},
      {"1.2..3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_ipv4(c.text);
    // Once both sides agree, a parsed result guarantees that dotted holds a value, so it can be
    // dereferenced below.
    ASSERT_EQ(got.has_value(), c.dotted.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(serialize_ipv4(*got), *c.dotted) << c.text;
    }
  }
}

TEST(UrlHost, Ipv6Serialisation) {
  const std::pair<const char*, const char*> cases[] = {
      {"0:0:0:0:0:0:0:1", "::1"},
      {"::", "::"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
      {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},
      {"::ffff:127.0.0.1", "::ffff:7f00:1"},
      {"ABCD::EF", "abcd::ef"},
      {"1:2:3:4:5:6:7:0", "1:2:3:4:5:6:7:0"},
  };
  for (const auto& [text, want] : cases) {
    // Both the input and the serialised form are without the brackets that a URL puts around them.
    auto got = parse_ipv6(text);
    ASSERT_TRUE(got.has_value()) << text;
    EXPECT_EQ(serialize_ipv6(*got), want) << text;
  }
}

}  // namespace
}  // namespace corvane::platform
