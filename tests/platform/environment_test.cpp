/*
 * Nests two EnvironmentOverride scopes on one variable and reads it between them, so each
 * destructor must bring back what its constructor found: "outer" first, then no value.
 */
#include "platform/environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace corvane::platform {
namespace {

constexpr const char* kName = "CORVANE_TEST_OVERRIDDEN";

TEST(EnvironmentOverride, GivesBackTheEarlierValueOrUnsetsAgain) {
  unsetenv(kName);
  {
    EnvironmentOverride outer(kName, "outer");
    EXPECT_EQ(environment_value(kName), "outer");
    {
      EnvironmentOverride inner(kName, "");
      EXPECT_EQ(environment_value(kName), "");  // set, and empty
    }
    EXPECT_EQ(environment_value(kName), "outer");
  }
  EXPECT_EQ(environment_value(kName), std::nullopt);
}

}  // namespace
}  // namespace corvane::platform
