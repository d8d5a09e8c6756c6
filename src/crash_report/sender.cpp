/*
 * Posts envelopes one at a time from a single background thread. Callers push text or a file path
 * onto a bounded queue; the thread takes an item, sends it and deletes its file when the outcome
 * is final. One mutex guards the queue, the busy mark and the back-off time, but is not held
 * during file or network work, so callers do not wait for a request. One condition variable wakes
 * both the thread and those waiting in a flush.
 */
#include "crash_report/sender.hpp"

#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/spawn.hpp"
#include "platform/http_client.hpp"

namespace corvane {
namespace {

using Clock = std::chrono::steady_clock;

// Holds either a body or a file path; a file is read only when its turn comes.
struct Outgoing {
  std::string body;
  std::filesystem::path file;  // empty for an envelope held in memory
};

// Never destroyed: the detached thread may still use it while the process exits.
struct Sender {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Outgoing> queue;
  // True while an item is out of the queue but not finished, so a flush waits for it too.
  bool busy = false;
  bool started = false;
  Dsn dsn;
  Clock::time_point backoff_until{};
};
Sender& sender() {
  static auto* instance = new Sender;
  return *instance;
}

// Reads the number at the start and ignores the rest: "60:error" gives 60, while a date such as
// "Wed, 01 Jan" gives none. Stopping above 100,000,000 keeps a long run of digits from
// overflowing.
std::optional<std::uint64_t> leading_number(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  std::uint64_t value = 0;
  std::size_t digits = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    if (value > 100'000'000) return value;  // long enough
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

// Sends one envelope; answers whether a pending file is done with (sent or refused for good).
bool send_one(const Outgoing& item) {
  Sender& s = sender();
  {
    std::lock_guard<std::mutex> held(s.mutex);
    // During a back-off nothing is sent: an envelope in memory is lost, a pending file stays on
    // disk.
    if (Clock::now() < s.backoff_until) return false;
  }
  std::string body = item.body;
  if (!item.file.empty()) {
    std::ifstream in(item.file, std::ios::binary);
    if (!in) return true;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    body = bytes.str();
  }
  platform::HttpClientOptions options;
  options.connect_timeout = std::chrono::seconds(5);
  options.total_timeout = kEnvelopeTimeout;
  platform::HttpClient client(options);
  platform::HttpRequest request;
  request.method = "POST";
  // Read without the lock: the address is set before the thread starts and is not written again.
  request.url = envelope_endpoint(s.dsn);
  request.headers = {{"X-Sentry-Auth", envelope_auth_header(s.dsn)}};
  request.content_type = "application/x-sentry-envelope";
  request.body = std::move(body);
  auto reply = client.send(request);
  if (!reply) return false;
  if (reply->status == 429) {
    auto wait = rate_limit_backoff(reply->header("retry-after"), reply->header("x-sentry-rate-limits"));
    std::lock_guard<std::mutex> held(s.mutex);
    s.backoff_until = Clock::now() + wait;
    return false;
  }
  if (reply->status >= 200 && reply->status <= 299) return true;
  // These refusals are final, so the file is deleted; for other statuses, such as 503, it is kept.
  return reply->status == 400 || reply->status == 401 || reply->status == 403 || reply->status == 413;
}

void run_sender() {
  Sender& s = sender();
  for (;;) {
    Outgoing item;
    {
      std::unique_lock<std::mutex> held(s.mutex);
      s.changed.wait(held, [&] { return !s.queue.empty(); });
      item = std::move(s.queue.front());
      s.queue.pop_front();
      // Set under the same lock as the pop, or a flush could see an empty queue and an idle sender
      // while this item is still unsent.
      s.busy = true;
    }
    bool done = send_one(item);
    if (done && !item.file.empty()) {
      std::error_code ignored;
      std::filesystem::remove(item.file, ignored);
    }
    {
      std::lock_guard<std::mutex> held(s.mutex);
      s.busy = false;
    }
    s.changed.notify_all();
  }
}

void push(Outgoing item) {
  Sender& s = sender();
  {
    std::lock_guard<std::mutex> held(s.mutex);
    if (!s.started || s.queue.size() >= kSendQueueLimit) return;
    s.queue.push_back(std::move(item));
  }
  // Wakes all, because flush callers wait on the same variable and a single wake-up could go to
  // one of them instead of the sender.
  s.changed.notify_all();
}

}  // namespace

// An unusable first value falls through to the second: a date in Retry-After with "30:error" in
// the other gives 30 s, and neither gives the default.
std::chrono::seconds rate_limit_backoff(const std::optional<std::string>& retry_after,
                                        const std::optional<std::string>& rate_limits) {
  if (retry_after) {
    if (auto seconds = leading_number(*retry_after)) return std::chrono::seconds(*seconds);
  }
  if (rate_limits) {
    if (auto seconds = leading_number(*rate_limits)) return std::chrono::seconds(*seconds);
  }
  return kDefaultBackoff;
}

void start_envelope_sender(const Dsn& dsn) {
  Sender& s = sender();
  {
    std::lock_guard<std::mutex> held(s.mutex);
    // Later calls return here, so the first address stays in force and there is one thread.
    if (s.started) return;
    s.started = true;
    s.dsn = dsn;
  }
  spawn("crash-sender", run_sender);
}

void queue_envelope(std::string envelope) { push(Outgoing{std::move(envelope), {}}); }

void queue_pending_file(std::filesystem::path file) { push(Outgoing{{}, std::move(file)}); }

bool flush_envelopes(std::chrono::milliseconds limit) {
  Sender& s = sender();
  std::unique_lock<std::mutex> held(s.mutex);
  // True means each queued item has been dealt with, not that it was delivered; it is also true at
  // once when nothing was queued.
  return s.changed.wait_for(held, limit, [&] { return s.queue.empty() && !s.busy; });
}

}  // namespace corvane
