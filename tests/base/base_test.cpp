#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "base/atomic_file.hpp"
#include "base/guarded.hpp"
#include "base/text.hpp"
#include "base/wake_signal.hpp"

namespace corvane {
namespace {

TEST(Guarded, UnwindingHolderPoisonsTheLock) {
  Guarded<int> value(1);
  try {
    auto held = value.lock("Failed to lock value");
    ASSERT_TRUE(held);
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  auto again = value.lock("Failed to lock value");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Failed to lock value");
  EXPECT_EQ(value.read_or(7), 7);
}

TEST(WakeSignal, WakeBetweenAnnounceAndWaitIsNotLost) {
  WakeSignal signal;
  auto ticket = signal.announce();
  std::thread waker([&] { signal.notify_waiters(); });
  waker.join();
  EXPECT_TRUE(signal.wait(ticket, std::chrono::seconds(5)));
}

TEST(WakeSignal, WakeWithNoAnnouncedWaiterIsNotKept) {
  WakeSignal signal;
  signal.notify_waiters();
  auto ticket = signal.announce();
  EXPECT_FALSE(signal.wait(ticket, std::chrono::milliseconds(20)));
}

TEST(PermitSignal, NotifyBeforeWaitIsKeptOnce) {
  PermitSignal signal;
  signal.notify_one();
  signal.notify_one();
  EXPECT_TRUE(signal.wait(std::chrono::milliseconds(1)));
  EXPECT_FALSE(signal.wait(std::chrono::milliseconds(20)));
}

TEST(AtomicFile, FailedWriteLeavesTheOldFile) {
  auto dir = std::filesystem::temp_directory_path() / ("corvane-base-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto path = dir / "settings.json";
  ASSERT_TRUE(write_file_atomic(path, "old", 0600));
  // A temporary file in a folder that does not exist cannot be written: the old file stays.
  auto result = write_file_atomic(path, "new", 0600, dir / "missing" / "tmp");
  EXPECT_FALSE(result);
  EXPECT_EQ(read_file(path).value(), "old");
  ASSERT_TRUE(write_file_atomic(path, "new", 0600));
  EXPECT_EQ(read_file(path).value(), "new");
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace corvane

TEST(Text, CrlfToLfKeepsLoneCarriageReturns) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a\r\nb\r\n", "a\nb\n"}, {"a\rb", "a\rb"}, {"a\r", "a\r"}, {"\r\r\n", "\r\n"}, {"", ""}};
  for (const auto& [in, want] : cases) EXPECT_EQ(corvane::crlf_to_lf(in), want) << in;
}
