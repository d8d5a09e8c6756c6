// The one matcher of deep links on a command line.
#include "shell/link_url.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(LinkUrl, DeepLinkInArgs) {
  const std::vector<std::string> schemes{"zodedaz"};
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> link;
  };
  const std::vector<Case> cases = {
      {{"app", "zodedaz://login"}, "zodedaz://login"},
      {{"app", "ZodeDaz://x?y=1"}, "ZodeDaz://x?y=1"},  // scheme compared lower-cased, link kept as given
      {{"app", "https://login"}, std::nullopt},
      {{"app", "zodedaz"}, std::nullopt},
      {{"app", "1zodedaz://x"}, std::nullopt},
      {{"app", "zodedaz://a", "zodedaz://b"}, std::nullopt},  // exactly one argument
      {{"app"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(deep_link_in_args(c.args, schemes), c.link) << c.args.back();
}

}  // namespace
}  // namespace corvane
