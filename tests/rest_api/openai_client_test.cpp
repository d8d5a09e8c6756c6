// Runs the official openai npm client (tests/node) against the API server and the stand-in worker.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "run_fixture.hpp"

namespace corvane::testing {
namespace {

TEST(OpenAiClient, TalksToTheGatewayUnmodified) {
  RunFixture fx;
  const std::string key = "k-openai-client-test";
  *fx.worker().api_key.lock("").value() = key;
  *fx.worker().ai_api_enabled.lock("").value() = true;
  const char* source = std::getenv("CORVANE_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  std::string command =
      std::string("node '") + source + "/tests/node/openai-gateway.mjs' " + std::to_string(fx.port()) + " " + key;
  EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
}  // namespace corvane::testing
