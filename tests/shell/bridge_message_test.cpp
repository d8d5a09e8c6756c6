/*
 * Checks both directions of the text bridge between page and program: incoming messages are
 * accepted only with the right key, an own origin and a proper shape, and outgoing answers are
 * wrapped as success or error. A wrong key and a wrong origin give the same error, so the sender
 * cannot tell which one failed.
 */
#include "shell/bridge_message.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace corvane {
namespace {

constexpr std::string_view kKey = "k1";

// The rest is pasted in as raw JSON and must start with its own comma; nothing is escaped, which
// lets the tests build malformed messages.
std::string message(std::string_view key, std::string_view origin, std::string_view rest) {
  return "{\"key\":\"" + std::string(key) + "\",\"origin\":\"" + std::string(origin) + "\"" + std::string(rest) + "}";
}

TEST(BridgeMessage, ReadsOnlyKeyedMessagesFromTheWindowsOwnOrigins) {
  struct Case {
    std::string text;
    std::string error;  // empty: read
  };
  const std::string foreign(kBridgeForeignFrame);
  const Case cases[] = {
      {message(kKey, "corvane://localhost", ",\"cmd\":\"get_flows\",\"args\":{\"a\":1}"), ""},
      {message(kKey, "https://corvane.localhost/x", ",\"cmd\":\"get_flows\""), ""},
      {message("k2", "corvane://localhost", ",\"cmd\":\"get_flows\""), foreign},
      {"{\"origin\":\"corvane://localhost\",\"cmd\":\"get_flows\"}", foreign},
      {message(kKey, "null", ",\"cmd\":\"get_flows\""), foreign},
      {message(kKey, "corvane://localhost.evil", ",\"cmd\":\"get_flows\""), foreign},
      {message(kKey, "http://127.0.0.1", ",\"cmd\":\"get_flows\""), foreign},
      {message(kKey, "corvane://localhost", ",\"cmd\":7"), "malformed bridge message"},
      {"[1]", "malformed bridge message"},
      {message(kKey, "corvane://localhost", ",\"cmd\":\"a\",\"args\":" + std::string(200, '[') + std::string(200, ']')),
       "malformed bridge message: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 120));
    auto read = read_bridge_message(c.text, kKey);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(read->origin, OriginKind::local);
      EXPECT_EQ(read->call.name, "get_flows");
    } else {
      ASSERT_FALSE(read);
      EXPECT_TRUE(read.error().starts_with(c.error)) << read.error();
    }
  }
  // An empty expected key matches nothing, so no message gets through before a key is set.
  EXPECT_EQ(read_bridge_message(message(kKey, "corvane://localhost", ",\"cmd\":\"x\""), "").error(), foreign);
  // The args alone fill the limit, so the text around them pushes the message over it.
  std::string huge =
      message(kKey, "corvane://localhost", ",\"cmd\":\"x\",\"args\":\"" + std::string(kBridgeMessageLimit, 'a') + "\"");
  EXPECT_EQ(read_bridge_message(huge, kKey).error(), kBridgeTooLarge);
}

TEST(BridgeMessage, AnswerTextCarriesTheValueOrTheErrorText) {
  // The value keeps its key order, b before a. An empty answer becomes null, and in error texts
  // quotes are escaped while UTF-8 bytes stay as they are.
  EXPECT_EQ(bridge_answer_text(std::string("{\"b\":1,\"a\":2}")), "{\"ok\":true,\"value\":{\"b\":1,\"a\":2}}");
  EXPECT_EQ(bridge_answer_text(std::string()), "{\"ok\":true,\"value\":null}");
  EXPECT_EQ(bridge_answer_text(fail("Kh\xC3\xB4ng \"x\"")), "{\"error\":\"Kh\xC3\xB4ng \\\"x\\\"\",\"ok\":false}");
}

}  // namespace
}  // namespace corvane
