#include "profiles/profile_names.hpp"

#include <array>

#include "base/text.hpp"

namespace corvane {
namespace {

struct TimeZoneRow {
  const char* name;
  double latitude;
  double longitude;
};

constexpr std::array<const char*, 7> kOperatingSystems = {"windows", "windows", "windows", "windows",
                                                          "macos",   "macos",   "linux"};

constexpr std::array<TimeZoneRow, 10> kTimeZones = {{
    {"Asia/Ho_Chi_Minh", 10.8231, 106.6297},
    {"Asia/Bangkok", 13.7563, 100.5018},
    {"Asia/Singapore", 1.3521, 103.8198},
    {"Asia/Jakarta", -6.2088, 106.8456},
    {"Asia/Manila", 14.5995, 120.9842},
    {"Asia/Kuala_Lumpur", 3.139, 101.6869},
    {"Asia/Seoul", 37.5665, 126.978},
    {"Asia/Tokyo", 35.6762, 139.6503},
    {"Asia/Shanghai", 31.2304, 121.4737},
    {"Asia/Taipei", 25.033, 121.5654},
}};

constexpr std::array<std::array<std::uint32_t, 2>, 10> kScreens = {{
    {1920, 1080},
    {1680, 1050},
    {1440, 900},
    {1366, 768},
    {2560, 1440},
    {1280, 800},
    {1920, 1200},
    {1600, 900},
    {1536, 864},
    {1280, 1024},
}};

// Knuth's MMIX linear congruential step, modulo 2^64.
constexpr std::uint64_t mmix_step(std::uint64_t s) { return s * 6364136223846793005ULL + 1442695040888963407ULL; }

// The offset -50..50 thousandths of a degree that `s` picks.
double jitter(std::uint64_t s) { return static_cast<double>(static_cast<std::int64_t>(s % 101) - 50) / 1000.0; }

bool is_unsafe_ascii(unsigned char c) {
  switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
      return true;
    default:
      return c < 0x20 || c == 0x7F;
  }
}

}  // namespace

void replace_unsafe_path_chars(std::string_view text, std::string& out) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // U+0080-U+009F are the two-byte sequences C2 80 to C2 9F.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        out.push_back('_');
        ++i;
        continue;
      }
    }
    out.push_back(is_unsafe_ascii(c) ? '_' : static_cast<char>(c));
  }
}

std::string profile_folder_name(std::string_view name) {
  std::string replaced;
  replace_unsafe_path_chars(name, replaced);
  std::string folder(trim_text(replaced));
  while (!folder.empty() && folder.back() == '.') folder.pop_back();
  return folder;
}

ProfileFingerprint default_profile_fingerprint(std::uint64_t seed) {
  const std::uint64_t s1 = mmix_step(seed);
  const std::uint64_t s2 = mmix_step(s1);
  const std::uint64_t s3 = mmix_step(s2);
  const auto& zone = kTimeZones[s1 % kTimeZones.size()];
  const auto& screen = kScreens[s2 % kScreens.size()];
  return ProfileFingerprint{.os = kOperatingSystems[seed % kOperatingSystems.size()],
                            .timezone = zone.name,
                            .screen_width = screen[0],
                            .screen_height = screen[1],
                            .latitude = jitter(s2) + zone.latitude,
                            .longitude = jitter(s3) + zone.longitude,
                            .locale = "en-US"};
}

}  // namespace corvane
