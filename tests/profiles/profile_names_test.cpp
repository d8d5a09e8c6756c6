// Folder names and default fingerprints of new profiles.
#include "profiles/profile_names.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(ProfileFolderName, UnsafeCharactersTrimmingAndTrailingDots) {
  struct Case {
    std::string name;
    std::string folder;
  };
  const std::vector<Case> cases = {
      {"Shop A", "Shop A"},
      {"  padded  ", "padded"},
      {"a/b:c*d?e", "a_b_c_d_e"},
      {"q\"<>\\|", "q_____"},
      {"tab\there\x7f", "tab_here_"},
      {"c1\xC2\x85"
       "end",
       "c1_end"},                    // U+0085 is a control character
      {"Tiếng Việt", "Tiếng Việt"},  // other multi-byte text is kept
      {"ends with dots...", "ends with dots"},
      {"dot then space. .", "dot then space. "},  // the space uncovered by the dot stays
      {". . .", ". . "},
      {"...", ""},
      {"  ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(profile_folder_name(c.name), c.folder) << c.name;
}

TEST(DefaultFingerprint, WorkedExampleAndStability) {
  const auto zero = default_profile_fingerprint(0);
  EXPECT_EQ(zero.os, "windows");
  EXPECT_EQ(zero.timezone, "Asia/Tokyo");
  EXPECT_EQ(zero.screen_width, 1920u);
  EXPECT_EQ(zero.screen_height, 1200u);
  EXPECT_DOUBLE_EQ(zero.latitude, -35.0 / 1000 + 35.6762);
  EXPECT_DOUBLE_EQ(zero.longitude, 30.0 / 1000 + 139.6503);
  EXPECT_EQ(zero.locale, "en-US");

  // A creation time of today's magnitude, worked out by hand with wrapping 64-bit arithmetic.
  const std::uint64_t seed = 1734220800123ULL;
  const auto a = default_profile_fingerprint(seed);
  const auto b = default_profile_fingerprint(seed);
  EXPECT_EQ(a.timezone, b.timezone);
  EXPECT_EQ(a.latitude, b.latitude);
  EXPECT_EQ(a.longitude, b.longitude);
  const char* systems[] = {"windows", "windows", "windows", "windows", "macos", "macos", "linux"};
  EXPECT_EQ(a.os, systems[seed % 7]);
  EXPECT_EQ(a.timezone, "Asia/Singapore");
  EXPECT_EQ(a.screen_width, 1600u);
  EXPECT_EQ(a.screen_height, 900u);
  EXPECT_DOUBLE_EQ(a.latitude, -22.0 / 1000 + 1.3521);
  EXPECT_DOUBLE_EQ(a.longitude, -40.0 / 1000 + 103.8198);
  for (std::uint64_t s = 0; s < 7; ++s) EXPECT_EQ(default_profile_fingerprint(s).os, systems[s]) << s;
}

}  // namespace
}  // namespace corvane
