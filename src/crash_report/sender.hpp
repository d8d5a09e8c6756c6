#pragma once
// The envelope sender: one detached thread of its own that posts queued envelopes to the DSN's endpoint. It
// honours 429 (Retry-After, else X-Sentry-Rate-Limits, else 60 s) by dropping what comes meanwhile, and never
// holds up the process's exit.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "crash_report/dsn.hpp"

namespace corvane {

inline constexpr std::chrono::seconds kEnvelopeTimeout{10};
inline constexpr std::chrono::seconds kDefaultBackoff{60};
inline constexpr std::size_t kSendQueueLimit = 32;

// Pure. The back-off of a 429 reply from its Retry-After and X-Sentry-Rate-Limits values.
std::chrono::seconds rate_limit_backoff(const std::optional<std::string>& retry_after,
                                        const std::optional<std::string>& rate_limits);

// Any thread, once: starts the sender for `dsn`.
void start_envelope_sender(const Dsn& dsn);

// Any thread; returns at once. Queues an envelope; a full queue drops it.
void queue_envelope(std::string envelope);

// Any thread; returns at once. Queues a pending file: deleted once the endpoint took it (2xx) or refused it for
// good (400, 401, 403, 413); kept for a later start on 429, 5xx or no reply.
void queue_pending_file(std::filesystem::path file);

// Any thread. Waits up to `limit` until nothing is queued or in flight; false when time ran out.
bool flush_envelopes(std::chrono::milliseconds limit);

}  // namespace corvane
