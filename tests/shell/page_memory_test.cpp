#include "shell/page_memory.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace corvane {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kNs = 1'000'000;  // per millisecond

TEST(PageMemory, OnlyAPlausibleShorterDelayIsLengthened) {
  struct Case {
    std::uint64_t before;
    std::size_t size;
    bool changed;
  };
  const Case cases[] = {
      {300 * kNs, sizeof(std::uint64_t), true},  // the allocator's default
      {4'999 * kNs, sizeof(std::uint64_t), true},
      {5'000 * kNs, sizeof(std::uint64_t), false},    // already as long
      {20'000 * kNs, sizeof(std::uint64_t), false},   // longer: never shortened
      {0, sizeof(std::uint64_t), false},              // not a delay
      {300, sizeof(std::uint64_t), false},            // 300 ns: another unit
      {120'000 * kNs, sizeof(std::uint64_t), false},  // two minutes: not a delay either
      {300 * kNs, sizeof(std::uint32_t), false},      // another type
  };
  for (const Case& c : cases) {
    std::uint64_t setting = c.before;
    EXPECT_EQ(detail::lengthen_decommit_delay(&setting, c.size, 5s), c.changed) << c.before << " " << c.size;
    EXPECT_EQ(setting, c.changed ? 5'000 * kNs : c.before) << c.before << " " << c.size;
  }
  EXPECT_FALSE(detail::lengthen_decommit_delay(nullptr, sizeof(std::uint64_t), 5s));
}

// The window's page processes use this system's WebKit: its allocator must still have the setting, of the known kind.
TEST(PageMemory, TheInstalledScriptEngineKeepsFreedPagesLonger) {
  void* engine = dlopen("libjavascriptcoregtk-4.1.so.0", RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(engine, nullptr) << dlerror();
  auto* setting = static_cast<std::uint64_t*>(dlsym(engine, "pas_scavenger_max_epoch_delta"));
  ASSERT_NE(setting, nullptr) << "this WebKit's allocator has no decommit delay: the page keeps no freed pages";
  const std::uint64_t before = *setting;
  EXPECT_TRUE(keep_freed_script_pages(5s)) << "the delay is " << before << " ns";
  EXPECT_EQ(*setting, 5'000 * kNs);
  EXPECT_FALSE(keep_freed_script_pages(5s));
  std::memcpy(setting, &before, sizeof before);
  dlclose(engine);
}

}  // namespace
}  // namespace corvane
