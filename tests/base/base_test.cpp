/*
 * Checks the low-level helpers the rest of the program builds on: a lock that remembers a failed
 * holder, two kinds of wake-up, whole-file replacement, path confinement, and text decoding. The
 * concurrency tests fix the order of events by joining threads or using a single one, so they do
 * not depend on lucky timing. The file tests work on real files in a temporary folder named after
 * the process. The text tests are tables of input and expected output, mostly edge cases such as
 * cut-off, malformed or overflowing input.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/confined_path.hpp"
#include "base/guarded.hpp"
#include "base/percent_text.hpp"
#include "base/text.hpp"
#include "base/wake_signal.hpp"

namespace corvane {
namespace {

TEST(Guarded, UnwindingHolderPoisonsTheLock) {
  Guarded<int> value(1);
  try {
    auto held = value.lock("Failed to lock value");
    ASSERT_TRUE(held);
    // Leaving the block by exception destroys the held lock during unwinding, which is what marks
    // the value as poisoned; a normal exit would not.
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  auto again = value.lock("Failed to lock value");
  ASSERT_FALSE(again);
  // The error is the text the caller passed in, so each call site words its own failure.
  EXPECT_EQ(again.error(), "Failed to lock value");
  // The stored value is still 1, but a poisoned value is not read, so the fallback 7 comes back.
  EXPECT_EQ(value.read_or(7), 7);
}

TEST(WakeSignal, WakeBetweenAnnounceAndWaitIsNotLost) {
  WakeSignal signal;
  // The ticket is taken before the wake, which is the order callers must keep: announce, check
  // their condition, then wait.
  auto ticket = signal.announce();
  std::thread waker([&] { signal.notify_waiters(); });
  // Joining first guarantees the wake is over before the wait begins, so the wait can succeed only
  // because the ticket remembers it.
  waker.join();
  EXPECT_TRUE(signal.wait(ticket, std::chrono::seconds(5)));
}

// The opposite order: a wake that comes before the announcement belongs to nobody, so the later
// wait runs into its timeout.
TEST(WakeSignal, WakeWithNoAnnouncedWaiterIsNotKept) {
  WakeSignal signal;
  signal.notify_waiters();
  auto ticket = signal.announce();
  EXPECT_FALSE(signal.wait(ticket, std::chrono::milliseconds(20)));
}

// Unlike the signal above, this one stores a permit when nobody waits. Two notifications still
// leave just one permit, so the first wait succeeds and the second times out.
TEST(PermitSignal, NotifyBeforeWaitIsKeptOnce) {
  PermitSignal signal;
  signal.notify_one();
  signal.notify_one();
  EXPECT_TRUE(signal.wait(std::chrono::milliseconds(1)));
  EXPECT_FALSE(signal.wait(std::chrono::milliseconds(20)));
}

TEST(AtomicFile, FailedWriteLeavesTheOldFile) {
  // The process id keeps test runs that happen at the same time out of each other's folder.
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
  // The mask drops special bits such as setuid, and comparing for equality proves that neither
  // group nor others gained access.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::remove_all(dir);
}

TEST(ConfinedPath, InsideComparesWholeComponents) {
  struct Case {
    const char* outer;
    const char* inner;
    bool inside;
    bool strictly;
  };
  // A plain text prefix is not enough: "/a/bc" begins with "/a/b" but is a sibling. Trailing
  // slashes do not change the answer, and a path is inside itself but not strictly inside.
  for (const Case& c : std::vector<Case>{{"/a/b", "/a/b", true, false},
                                         {"/a/b/", "/a/b/c", true, true},
                                         {"/a/b", "/a/b/c/", true, true},
                                         {"/a/b", "/a/bc", false, false},
                                         {"/a/b", "/a", false, false},
                                         {"/", "/x", true, true},
                                         {"/a/b", "/a/b/", true, false}}) {
    EXPECT_EQ(path_inside(c.outer, c.inner), c.inside) << c.outer << " " << c.inner;
    EXPECT_EQ(path_strictly_inside(c.outer, c.inner), c.strictly) << c.outer << " " << c.inner;
  }
}

// Opens beneath a folder: links are followed while they stay inside it, whether relative or absolute; every way
// out is refused as such, and a missing file is an error, not a refusal.
TEST(ConfinedPath, OpensBeneathAFolderNeverLeadOutOfIt) {
  namespace fs = std::filesystem;
  const auto top = fs::temp_directory_path() / ("corvane-confined-" + std::to_string(::getpid()));
  // Process ids are reused, and creating a link whose name already exists would fail, so leftovers
  // go first.
  fs::remove_all(top);
  const auto root = top / "root";
  fs::create_directories(root / "in");
  // The target folder is a sibling of the root, so one step up from the root is enough to reach
  // it.
  fs::create_directories(top / "outside");
  ASSERT_TRUE(write_file_atomic(root / "in" / "f.txt", "inside", 0600));
  ASSERT_TRUE(write_file_atomic(top / "outside" / "s.txt", "secret", 0600));
  // A relative target is resolved from the folder that holds the link, so this one leads to
  // root/in/f.txt, and the "../outside" link below leaves the root.
  fs::create_symlink("in/f.txt", root / "relative");
  fs::create_symlink(root / "in" / "f.txt", root / "absolute");
  fs::create_symlink(root / "in", root / "folder-link");
  fs::create_symlink(top / "outside" / "s.txt", root / "absolute-out");
  fs::create_symlink("../outside/s.txt", root / "climbs-out");
  fs::create_symlink(top / "outside", root / "folder-out");
  // A link that names itself can never be resolved.
  fs::create_symlink("loop", root / "loop");
  auto folder = open_folder(root);
  ASSERT_TRUE(folder);
  // The temporary folder may itself lie behind a link, so the expected path is resolved before it
  // is compared with the path of an open descriptor.
  const auto real_file = fs::canonical(root / "in" / "f.txt");

  // Using ".." is not refused as such: "in/../in/f.txt" goes down, back up to the root and down
  // again without leaving it.
  for (const char* inside :
       {"in/f.txt", "relative", "absolute", "folder-link/f.txt", "in/../in/f.txt", "./in//f.txt"}) {
    auto opened = open_beneath(folder->get(), inside, kConfinedReadFlags);
    ASSERT_TRUE(opened) << inside << ": " << opened.error().error;
    // Six spellings must reach one file; comparing the descriptor's own path shows which file was
    // really opened.
    EXPECT_EQ(descriptor_path(opened->get()), real_file) << inside;
    char byte = 0;
    EXPECT_EQ(::read(opened->get(), &byte, 1), 1) << inside << ": opened for reading";
  }
  // These leave by an absolute link, a climbing link, a linked folder, a direct "..", or an
  // absolute name. The last one enters "in" first, so its second ".." is the step that passes the
  // root.
  for (const char* out : {"absolute-out", "climbs-out", "folder-out/s.txt", "../outside/s.txt", "..", "/etc/passwd",
                          "in/../../outside/s.txt"}) {
    auto opened = open_beneath(folder->get(), out, kConfinedReadFlags);
    ASSERT_FALSE(opened) << out;
    EXPECT_TRUE(opened.error().outside) << out;
  }
  auto missing = open_beneath(folder->get(), "in/missing.txt", kConfinedReadFlags);
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().outside);
  // Callers can tell a missing file from a refusal: the outside flag is off and the system's error
  // number is kept.
  EXPECT_EQ(missing.error().error, ENOENT);
  auto loop = open_beneath(folder->get(), "loop", kConfinedReadFlags);
  ASSERT_FALSE(loop);
  // The loop never left the folder, so it is an ordinary error, not an escape.
  EXPECT_FALSE(loop.error().outside);
  // A folder opened beneath, as a bare reference, roots the next open.
  auto in = open_beneath(folder->get(), "folder-link", O_PATH | O_DIRECTORY);
  ASSERT_TRUE(in);
  EXPECT_TRUE(open_beneath(in->get(), "f.txt", kConfinedReadFlags));
  // The root is now "in", so this name is refused although it would lead back to the same file:
  // the first step already leaves the root.
  EXPECT_TRUE(open_beneath(in->get(), "../in/f.txt", kConfinedReadFlags).error().outside);

  EXPECT_EQ(resolved_path(root / "relative"), real_file);
  EXPECT_EQ(resolved_path(root / "missing"), std::nullopt);
  // The explicit length keeps the zero byte inside the string. A C path call would stop at "a", so
  // such a name gives no result instead of a different path.
  EXPECT_EQ(resolved_path(std::string("a\0b", 3)), std::nullopt);
  fs::remove_all(top);
}

TEST(PercentText, EscapesDecodeOnceAndBadOnesStay) {
  struct Case {
    std::string_view in, percent, form;
  };
  // The two decoders differ only in the plus sign, which becomes a space in form text. An escape
  // needs two hex digits, so %4g stays whole. Expected values holding a zero byte need an explicit
  // length, or they would end at it.
  const Case cases[] = {
      {"a%20b+c", "a b+c", "a b c"},
      {"%41%4a%4A", "AJJ", "AJJ"},
      {"%2541", "%41", "%41"},  // decoded once
      {"%4", "%4", "%4"},       // cut short at the end
      {"%", "%", "%"},
      {"%zz%4g", "%zz%4g", "%zz%4g"},
      {"%00%FF", std::string_view("\0\xFF", 2), std::string_view("\0\xFF", 2)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(corvane::percent_decode(c.in), c.percent) << c.in;
    EXPECT_EQ(corvane::form_decode(c.in), c.form) << c.in;
  }
}

TEST(PercentText, FormPairsKeepOrderAndSkipEmptyPieces) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Pieces are split at & and then at the first =, so "a=1=x" gives the value "1=x". Decoding
  // comes after splitting, which is why %26 turns into an & inside a value without starting a new
  // pair. A piece without = gets an empty value, and "=v" an empty name.
  EXPECT_EQ(corvane::form_pairs("b=2&&a=1=x&flag&=v&a+b=%26&"),
            (Pairs{{"b", "2"}, {"a", "1=x"}, {"flag", ""}, {"", "v"}, {"a b", "&"}}));
  EXPECT_EQ(corvane::form_pairs(""), Pairs{});
  EXPECT_EQ(corvane::form_pairs("&&"), Pairs{});
}

}  // namespace
}  // namespace corvane

TEST(Text, CrlfToLfKeepsLoneCarriageReturns) {
  // Only a carriage return directly before a line feed is dropped. In "\r\r\n" the first one
  // stays, so the result again ends in "\r\n": the output is not converted a second time.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a\r\nb\r\n", "a\nb\n"}, {"a\rb", "a\rb"}, {"a\r", "a\r"}, {"\r\r\n", "\r\n"}, {"", ""}};
  for (const auto& [in, want] : cases) EXPECT_EQ(corvane::crlf_to_lf(in), want) << in;
}

TEST(Text, Utf8CheckAndLossyDecodeAgreeOnEachForm) {
  // This is U+FFFD, the replacement character, in UTF-8.
  constexpr std::string_view R = "\xEF\xBF\xBD";
  struct Case {
    std::string_view bytes;
    bool valid;
    std::string lossy;
  };
  // The number of replacements follows how far a sequence was valid. E2 82 is a good start that
  // was cut short, so it becomes one mark. In E0 80 AF the second byte can never follow E0, so
  // each of the three bytes gets its own. F4 90 would lie above U+10FFFF and is treated the same
  // way.
  const Case cases[] = {
      {"plain", true, "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\xC0\xAF", false, std::string(R) + std::string(R)},  // overlong lead: each byte
      {"\xE0\x80\xAF", false, std::string(R) + std::string(R) + std::string(R)},
      {"\xED\xA0\x80", false, std::string(R) + std::string(R) + std::string(R)},  // surrogate
      {"\xF4\x90\x80\x80", false, std::string(R) + std::string(R) + std::string(R) + std::string(R)},
      {"a\xE2\x82", false, "a" + std::string(R)},  // cut at the end: one replacement
      {"\xE2\x82z", false, std::string(R) + "z"},  // broken off before a letter: the letter stays
      {"\xF0\x9F\x98", false, std::string(R)},
      {"\x80", false, std::string(R)},
      // Long plain runs, read a word at a time, around a character or a fault at each place in a word.
      {"abcdefgh\x80", false, "abcdefgh" + std::string(R)},
      {"abcdefg\xC3\xA9hijklmnop", true, "abcdefg\xC3\xA9hijklmnop"},
      {"abcdefghijklmn\xE2\x82", false, "abcdefghijklmn" + std::string(R)},
      {"abcdefghijk\xED\xA0\x80lmnopqrstu", false,
       "abcdefghijk" + std::string(R) + std::string(R) + std::string(R) + "lmnopqrstu"},
      {"abcdefghijklmnopqrstuvwxyz0123456789", true, "abcdefghijklmnopqrstuvwxyz0123456789"},
  };
  for (const auto& c : cases) {
    // The printer escapes unreadable bytes, so a failure shows which input was used.
    EXPECT_EQ(corvane::is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(corvane::utf8_lossy(c.bytes), c.lossy) << testing::PrintToString(std::string(c.bytes));
  }
}

TEST(Text, TrimTakesUnicodeWhiteSpaceAndKeepsStrayBytes) {
  // The second input has U+00A0 and U+200A before the letter and U+3000 and U+0085 after it, and
  // all four are trimmed. The last input is the line separator U+2028 alone, which leaves nothing.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  a b \t\r\n", "a b"},
      {"\xC2\xA0\xE2\x80\x8A"
       "x"
       "\xE3\x80\x80\xC2\x85",
       "x"},
      {"\xE2\x80\x8B"
       "x",
       "\xE2\x80\x8B"
       "x"},                           // zero-width space is not white space
      {"\xC2 x \xA0", "\xC2 x \xA0"},  // lone halves of U+00A0 are not trimmed
      {"\xE2\x80\xA8", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(corvane::trim_text(in), want) << in;
  // Blank text and no text end up the same, so callers have a single "not given" case to handle.
  EXPECT_EQ(corvane::trim_to_option(std::string(" \t")), std::nullopt);
  EXPECT_EQ(corvane::trim_to_option(std::string(" x ")), std::optional<std::string>("x"));
  EXPECT_EQ(corvane::trim_to_option(std::nullopt), std::nullopt);
}

TEST(Text, AsciiCaseTouchesOnlyAsciiLetters) {
  // The bytes C3 89 are a capital É, and they stay unchanged because only A to Z are lowered.
  EXPECT_EQ(corvane::ascii_lower("Worker.PY \xC3\x89"), "worker.py \xC3\x89");
  EXPECT_TRUE(corvane::ascii_iequals("/Data/One", "/data/ONE"));
  // É and é differ only in case, yet they compare as different, since bytes outside ASCII must
  // match exactly.
  EXPECT_FALSE(corvane::ascii_iequals("\xC3\x89", "\xC3\xA9"));
  EXPECT_FALSE(corvane::ascii_iequals("ab", "abc"));
}

TEST(Text, DecimalNumbersAndPorts) {
  // A leading plus is accepted, but a minus, a space or trailing text is not. The largest 64-bit
  // value still parses, and one more gives no result instead of wrapping round to 0.
  const std::pair<std::string_view, std::optional<std::uint64_t>> numbers[] = {{"0", 0},
                                                                               {"+42", 42},
                                                                               {"18446744073709551615", UINT64_MAX},
                                                                               {"18446744073709551616", std::nullopt},
                                                                               {"", std::nullopt},
                                                                               {"+", std::nullopt},
                                                                               {"-1", std::nullopt},
                                                                               {" 1", std::nullopt},
                                                                               {"1x", std::nullopt}};
  for (const auto& [in, want] : numbers) EXPECT_EQ(corvane::parse_u64_text(in), want) << in;
  EXPECT_EQ(corvane::parse_port_text("65535"), std::optional<std::uint16_t>(65535));
  // One above the 16-bit limit is refused; cutting it down to 16 bits would have given port 0.
  EXPECT_EQ(corvane::parse_port_text("65536"), std::nullopt);
}
