#include "shell/helper_preload.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(HelperPreload, OursComeFirstAndTheUsersAreKept) {
  using Paths = std::vector<std::string>;
  struct Case {
    Paths paths;
    std::optional<std::string> current;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {{"/lib/a.so.1"}, std::nullopt, "/lib/a.so.1"},
      {{"/lib/a.so.1", "/lib/b.so.2"}, std::nullopt, "/lib/a.so.1:/lib/b.so.2"},
      {{"/lib/a.so.1"}, "/opt/user.so", "/lib/a.so.1:/opt/user.so"},
      // The loader splits on spaces as on colons; the user's entries stay in their order.
      {{"/lib/a.so.1"}, " /opt/one.so  /opt/two.so:", "/lib/a.so.1:/opt/one.so:/opt/two.so"},
      // Already preloaded by the user, or twice in ours: once, where the user had it.
      {{"/lib/a.so.1"}, "/opt/user.so /lib/a.so.1", std::nullopt},
      {{"/lib/a.so.1", "/lib/a.so.1"}, std::nullopt, "/lib/a.so.1"},
      // A path the loader would split, or nothing loaded: the environment is left as it is.
      {{"/my libs/a.so.1", "/x:y/b.so"}, "/opt/user.so", std::nullopt},
      {{}, std::nullopt, std::nullopt},
      {{}, "/opt/user.so", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(preload_value(c.paths, c.current), c.expected) << c.current.value_or("(unset)");
  }
}

TEST(HelperPreload, FindsLoadedLibrariesByTheirSonameOnly) {
  const std::string_view sonames[] = {"libnot-loaded-anywhere.so.9", "libc.so.6", "c.so.6"};
  auto paths = loaded_library_paths(sonames);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_TRUE(paths[0].ends_with("/libc.so.6")) << paths[0];
}

}  // namespace
}  // namespace corvane
