/*
 * Builds reports as JSON events and wraps them in the text form that is sent. Ids and timestamps
 * are made here for both ordinary events and the fatal path, which is why the date formatter works
 * without allocation or library calls. Serialising replaces invalid UTF-8 instead of throwing, so
 * odd bytes in a message do not lose the report.
 */
#include "crash_report/envelope.hpp"

#include <array>
#include <chrono>
#include <cstddef>

#include "base/app_identity.hpp"
#include "crash_report/before_send.hpp"
#include "platform/secure_random.hpp"

namespace corvane {
namespace {

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Fills from the right, pads with zeros and writes no NUL: 7 at width 3 gives "007". Digits beyond
// the width are lost.
void put_digits(char* at, std::int64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string new_event_id() {
  std::array<std::byte, 16> bytes{};
  (void)platform::fill_random(bytes);
  // Sets the UUID version and variant bits: the 13th hex digit is always 4 and the 17th is 8, 9, a
  // or b.
  bytes[6] = (bytes[6] & std::byte{0x0f}) | std::byte{0x40};
  bytes[8] = (bytes[8] & std::byte{0x3f}) | std::byte{0x80};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (auto b : bytes) {
    id.push_back(kHex[std::to_integer<unsigned>(b) >> 4]);
    id.push_back(kHex[std::to_integer<unsigned>(b) & 15]);
  }
  return id;
}

void format_rfc3339(std::int64_t unix_ms, char (&out)[25]) {
  // Times before 1970 become the epoch, which also keeps every division below on non-negative
  // values.
  if (unix_ms < 0) unix_ms = 0;
  std::int64_t seconds = unix_ms / 1000;
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
  std::int64_t z = days + 719468;
  // Years are counted from March, so a leap day falls at the end. Day 20090 gives z 739558, era 5,
  // doe 9073, yoe 24, doy 307, mp 10: 2 January of the March year 2024, which the step after
  // `month` turns into 2025.
  std::int64_t era = z / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t year = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  if (month <= 2) ++year;
  put_digits(out, year, 4);
  out[4] = '-';
  put_digits(out + 5, month, 2);
  out[7] = '-';
  put_digits(out + 8, day, 2);
  out[10] = 'T';
  put_digits(out + 11, rest / 3600, 2);
  out[13] = ':';
  put_digits(out + 14, rest / 60 % 60, 2);
  out[16] = ':';
  put_digits(out + 17, rest % 60, 2);
  out[19] = '.';
  put_digits(out + 20, unix_ms % 1000, 3);
  out[23] = 'Z';
  out[24] = '\0';
}

nlohmann::json make_event(std::string_view level, std::string_view message) {
  char timestamp[25];
  format_rfc3339(now_ms(), timestamp);
  return nlohmann::json{
      {"event_id", new_event_id()},
      {"timestamp", timestamp},
      {"platform", "native"},
      {"level", level},
      {"release", crash_report_release()},
      {"environment", kCrashReportEnvironment},
      {"sdk", {{"name", kEnvelopeSdkName}, {"version", std::string(kAppVersion)}}},
      {"message", {{"formatted", message}}},
  };
}

std::string build_envelope(const nlohmann::json& event, std::string_view dsn_text, std::int64_t sent_at_ms) {
  char sent_at[25];
  format_rfc3339(sent_at_ms, sent_at);
  // The ordered type keeps the fields as listed; plain json would sort them by key. An event
  // without an id gives an empty one here.
  nlohmann::ordered_json header{
      {"event_id", event.value("event_id", std::string())},
      {"dsn", dsn_text},
      {"sent_at", sent_at},
      {"sdk", {{"name", kEnvelopeSdkName}, {"version", std::string(kAppVersion)}}},
  };
  // Serialised once, so the stated length is that of the very bytes appended below. The closing
  // line feed is not part of it.
  std::string payload = dump(event);
  nlohmann::ordered_json item{{"type", "event"}, {"length", payload.size()}, {"content_type", "application/json"}};
  std::string envelope = header.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  envelope += '\n';
  envelope += item.dump();
  envelope += '\n';
  envelope += payload;
  envelope += '\n';
  return envelope;
}

}  // namespace corvane
