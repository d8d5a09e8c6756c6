#pragma once
// The envelope wire format: an envelope header line, one item header line with the payload's byte length, and
// the payload, separated by LF.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace corvane {

inline constexpr const char* kEnvelopeSdkName = "corvane.native";

// Any thread. 32 lower-case hex digits of a random UUIDv4.
std::string new_event_id();

// Pure. RFC 3339 UTC with milliseconds: "2025-01-02T03:04:05.678Z". Async-signal-safe (no allocation): writes
// 24 characters and a NUL into `out`.
void format_rfc3339(std::int64_t unix_ms, char (&out)[25]);

// Any thread. An event of our own: id, time, platform, level, release, environment and sdk set; `message`
// becomes its formatted message.
nlohmann::json make_event(std::string_view level, std::string_view message);

// Pure. The envelope of one event, its event_id in the header taken from the event.
std::string build_envelope(const nlohmann::json& event, std::string_view dsn_text, std::int64_t sent_at_ms);

}  // namespace corvane
