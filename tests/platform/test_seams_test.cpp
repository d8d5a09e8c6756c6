// The test seams: read only under CORVANE_AUTOMATION=1, and once per process.
#include "platform/test_seams.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace corvane::platform {
namespace {

using Environment = std::map<std::string, std::string>;

// Feeds the reader from a map in place of the process environment, so cases stay independent of
// each other. A missing name answers nullopt, while a name set to "" answers an empty string, and
// the tests rely on that difference.
TestSeams read(const Environment& environment) {
  return read_test_seams([&](const char* name) -> std::optional<std::string> {
    auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return it->second;
  });
}

// Each value here is usable, and CORVANE_AUTOMATION is left out so that a test decides on it
// alone.
const Environment kEverySeam = {
    {"CORVANE_TEST_DIALOG_ANSWERS", "/t/answers.json"}, {"CORVANE_TEST_DIALOG_LOG", "/t/dialogs.log"},
    {"CORVANE_TEST_OPENER_LOG", "/t/opener.log"},       {"CORVANE_TEST_NOTIFY_LOG", "/t/notify.log"},
    {"CORVANE_TEST_UPDATE_ENDPOINT", "https://u/feed"}, {"CORVANE_TEST_UPDATE_PUBKEY", "KEY"},
    {"CORVANE_TEST_UPDATE_CA_FILE", "/t/ca.pem"},       {"CORVANE_TEST_SETUP_DELAY_MS", "250"},
};

TEST(TestSeams, NoneHoldsWithoutAutomation) {
  // Null stands for a variable that is not set; the rest are near misses, as only exactly "1"
  // counts. The cast gives null the same type as the literals, which deducing the list's type
  // requires.
  for (const char* automation : {static_cast<const char*>(nullptr), "", "0", "true", "yes", " 1", "1 ", "01"}) {
    SCOPED_TRACE(automation ? automation : "(unset)");
    Environment environment = kEverySeam;
    if (automation) environment["CORVANE_AUTOMATION"] = automation;
    TestSeams seams = read(environment);
    EXPECT_FALSE(seams.automation);
    EXPECT_FALSE(seams.dialog_answers || seams.dialog_log || seams.opener_log || seams.notify_log ||
                 seams.update_endpoint || seams.update_pubkey || seams.update_ca_file);
    EXPECT_EQ(seams.setup_delay_ms, 0u);
  }
}

TEST(TestSeams, EverySeamHoldsUnderAutomation) {
  Environment environment = kEverySeam;
  environment["CORVANE_AUTOMATION"] = "1";
  TestSeams seams = read(environment);
  EXPECT_TRUE(seams.automation);
  // Comparing an optional with a plain value is false when it is unset, so a missing seam fails
  // the check without being dereferenced.
  EXPECT_EQ(seams.dialog_answers, "/t/answers.json");
  EXPECT_EQ(seams.dialog_log, "/t/dialogs.log");
  EXPECT_EQ(seams.opener_log, "/t/opener.log");
  EXPECT_EQ(seams.notify_log, "/t/notify.log");
  EXPECT_EQ(seams.update_endpoint, "https://u/feed");
  EXPECT_EQ(seams.update_pubkey, "KEY");
  EXPECT_EQ(seams.update_ca_file, "/t/ca.pem");
  EXPECT_EQ(seams.setup_delay_ms, 250u);
}

TEST(TestSeams, EmptyValuesAndBadDelaysAreUnset) {
  Environment environment = {{"CORVANE_AUTOMATION", "1"}, {"CORVANE_TEST_DIALOG_ANSWERS", ""}};
  // The whole text must be a number in range: "12ms" is not read as 12, and 99999999999 is beyond
  // the 32-bit maximum of 4294967295.
  for (const char* delay : {"", "-5", "12ms", "99999999999", "x"}) {
    SCOPED_TRACE(delay);
    environment["CORVANE_TEST_SETUP_DELAY_MS"] = delay;
    TestSeams seams = read(environment);
    EXPECT_TRUE(seams.automation);
    EXPECT_FALSE(seams.dialog_answers);
    EXPECT_EQ(seams.setup_delay_ms, 0u);
  }
}

// The first call in the process fixes the result, so this test needs no earlier test_seams() call
// to have run with automation on. The other tests go through read() and leave that state alone.
TEST(TestSeams, TheProcessReadsItsEnvironmentOnce) {
  ::unsetenv("CORVANE_AUTOMATION");
  ::unsetenv("CORVANE_TEST_DIALOG_ANSWERS");
  const TestSeams& first = test_seams();
  ::setenv("CORVANE_AUTOMATION", "1", 1);
  ::setenv("CORVANE_TEST_DIALOG_ANSWERS", "/t/later.json", 1);
  const TestSeams& later = test_seams();
  // The same address shows that one object is handed out again, and the checks below that the
  // later variables did not change it.
  EXPECT_EQ(&first, &later);
  EXPECT_FALSE(later.automation);
  EXPECT_FALSE(later.dialog_answers);
  ::unsetenv("CORVANE_AUTOMATION");
  ::unsetenv("CORVANE_TEST_DIALOG_ANSWERS");
}

}  // namespace
}  // namespace corvane::platform
