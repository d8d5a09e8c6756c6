// POST /api/v1/flows/:id/stream against the stand-in worker's fast mode (text deltas that carry their sequence
// number), each figure against its baseline in the same run:
// - relay rate of 100,000 events to one client, against the stand-in's own stream read by the same libcurl client;
// - peak RSS growth of this process (the relay) with a client that reads one event a millisecond, at two answer
//   lengths;
// - GET /api/v1/health p99 while 64 streams are open, against the same server idle.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bench/rest_api/health_load.hpp"
#include "bench/rest_api/standin_api.hpp"
#include "flows/standin_worker_state.hpp"
#include "platform/http_client.hpp"
#include "platform/port_probe.hpp"
#include "rest_api/rest_api_state.hpp"
#include "rest_api/run_stream.hpp"
#include "rest_api/server_lifecycle.hpp"
#include "worker/worker_client.hpp"
#include "worker/worker_guard.hpp"

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;

constexpr int kRelayEvents = 100000;
constexpr int kRelayRounds = 3;
constexpr double kTargetEventsPerSecond = 20000;
constexpr int kSlowShortEvents = 2000;
constexpr int kSlowLongEvents = 20000;
constexpr int kSlowReceiveBuffer = 16 * 1024;
constexpr int kStreams = 64;
constexpr int kEventsPerStream = 50000;
constexpr int kHealthThreads = 8;
constexpr int kIdleHealthRequests = 1000;
constexpr double kTargetHealthP99Ms = 100;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A flow whose run the stand-in answers with `events` text deltas "0 ", "1 ", ... in large blocks.
void write_fast_flow(WorkerState& worker, const std::string& id, int events) {
  nlohmann::json flow = {{"id", id},
                         {"nodes", nlohmann::json::array()},
                         {"standin", {{"fast_events", events}, {"fast_event", "text_delta"}}}};
  std::ofstream(worker.user_flows_dir / (id + ".json")) << flow.dump();
}

// Reads an SSE answer piece by piece: counts content chunks, checks that their deltas count up from 0, and notes
// the final chunk and the end marker.
class SseTally {
 public:
  void feed(std::string_view piece) {
    pending_.append(piece);
    std::size_t start = 0;
    for (std::size_t end; (end = pending_.find("\n\n", start)) != std::string::npos; start = end + 2) {
      message(std::string_view(pending_).substr(start, end - start));
    }
    pending_.erase(0, start);
  }
  // Every delta arrived, in order, then the final chunk and the end marker.
  bool complete(long expected) const { return in_order_ && events_ == expected && final_ && done_; }
  long events() const { return events_; }

 private:
  void message(std::string_view text) {
    if (text == "data: [DONE]") {
      done_ = true;
      return;
    }
    constexpr std::string_view kContent = R"("content":")";
    const auto at = text.find(kContent);
    if (at == std::string_view::npos) {
      if (text.find(R"("finish_reason":"stop")") != std::string_view::npos) final_ = true;
      return;
    }
    const long seq = std::strtol(text.data() + at + kContent.size(), nullptr, 10);
    if (seq != events_) in_order_ = false;
    ++events_;
  }

  std::string pending_;
  long events_ = 0;
  bool in_order_ = true;
  bool final_ = false;
  bool done_ = false;
};

// POSTs to the app's stream route with the libcurl client; `on_piece` sees each piece first and may hold it up.
// A refusal or a broken transfer is written to stderr.
template <class OnPiece>
bool read_stream(std::uint16_t port, const std::string& flow_id, SseTally& tally, OnPiece on_piece) {
  platform::HttpClient client;
  platform::HttpRequest request;
  request.method = "POST";
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/api/v1/flows/" + flow_id + "/stream";
  request.body = "{}";
  request.content_type = platform::kJsonContentType;
  std::string refusal;
  auto status = client.stream(request, [&](long code, std::string_view piece) {
    if (code != 200) {
      refusal.append(piece);
      return true;
    }
    on_piece(piece);
    tally.feed(piece);
    return true;
  });
  if (!status) {
    std::fprintf(stderr, "stream bench: %s: %s\n", flow_id.c_str(), status.error().c_str());
  } else if (*status != 200) {
    std::fprintf(stderr, "stream bench: %s answered %ld %s\n", flow_id.c_str(), *status, refusal.c_str());
  }
  return status && *status == 200;
}

// Baseline: the stand-in's own stream of the same run read by the same client, counting line feeds only.
long read_worker_stream(WorkerState& worker, const std::string& flow_id, int round) {
  auto client = build_worker_client(worker);
  platform::HttpRequest request;
  request.method = "POST";
  request.url = worker_base_url(worker) + "/runner/run";
  nlohmann::json flow = {{"id", flow_id},
                         {"nodes", nlohmann::json::array()},
                         {"standin", {{"fast_events", kRelayEvents}, {"fast_event", "text_delta"}}}};
  request.body =
      nlohmann::json{{"flow", flow}, {"run_id", "bench_bare_" + std::to_string(round)}, {"source", "rest"}}.dump();
  request.content_type = platform::kJsonContentType;
  long lines = 0;
  auto status = client.stream(request, [&](long, std::string_view piece) {
    lines += std::count(piece.begin(), piece.end(), '\n');
    return true;
  });
  return status && *status == 200 ? lines : -1;
}

// Floor: `bytes` copied over a loopback TCP connection by two threads of this process, 64 KiB a write, the reader
// taking what comes; answers the seconds, or a negative figure when the socket could not be set up.
double bare_socket_copy(const std::string& bytes) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener >= 0) ::close(listener);
    return -1;
  }
  int reader = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (reader < 0 || ::connect(reader, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (reader >= 0) ::close(reader);
    ::close(listener);
    return -1;
  }
  int writer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listener);
  const auto start = Clock::now();
  std::thread sending([&] {
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t sent = ::send(writer, bytes.data() + at, std::min<std::size_t>(65536, bytes.size() - at), 0);
      if (sent <= 0) break;
      at += static_cast<std::size_t>(sent);
    }
    ::shutdown(writer, SHUT_WR);
  });
  std::vector<char> buffer(256 * 1024);
  std::size_t received = 0;
  for (ssize_t got; (got = ::recv(reader, buffer.data(), buffer.size(), 0)) > 0;)
    received += static_cast<std::size_t>(got);
  const double seconds = seconds_since(start);
  sending.join();
  ::close(writer);
  ::close(reader);
  return received == bytes.size() ? seconds : -1;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Resident size of this process in KiB: "VmRSS" or "VmHWM" (the peak, reset by reset_peak_rss).
long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':') {
      return std::stol(line.substr(length + 1));
    }
  }
  return -1;
}

void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct SlowRead {
  long messages = 0;
  long messages_when_relay_ended = -1;  // how far the client had read when the relay task ended
  long rss_before_kib = 0;
  long peak_kib = 0;
  double seconds = 0;
};

// A client with a small receive buffer that takes one SSE message a millisecond, over a raw socket.
SlowRead slow_read(std::uint16_t port, const std::string& flow_id) {
  SlowRead read;
  int fd = corvane::bench::connect_loopback(port, kSlowReceiveBuffer);
  if (fd < 0) return read;
  const std::string request = "POST /api/v1/flows/" + flow_id +
                              "/stream HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
  reset_peak_rss();
  read.rss_before_kib = status_kib("VmRSS");
  const auto start = Clock::now();
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);

  std::atomic<long> taken{0};
  std::atomic<bool> finished{false};
  std::thread watcher([&] {
    // The relay task is counted from before the head goes out, so a zero after the first message is its end.
    while (!finished.load()) {
      if (taken.load() > 0 && live_stream_relays() == 0) {
        read.messages_when_relay_ended = taken.load();
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  char chunk[4096];
  bool after_lf = false;
  for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) {
    for (ssize_t i = 0; i < n; ++i) {
      const bool lf = chunk[i] == '\n';
      if (lf && after_lf) {
        taken.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      after_lf = lf && !after_lf;
    }
  }
  read.seconds = seconds_since(start);
  finished.store(true);
  watcher.join();
  ::close(fd);
  read.messages = taken.load();
  read.peak_kib = status_kib("VmHWM");
  return read;
}

// Bytes of the deltas "0 " ... "{n-1} ", which the relay keeps whole for the final chunk.
long streamed_text_bytes(int n) {
  long bytes = 0;
  for (int i = 0; i < n; ++i) bytes += static_cast<long>(std::to_string(i).size()) + 1;
  return bytes;
}

int relay_rate(WorkerState& worker, std::uint16_t port) {
  write_fast_flow(worker, "bench-relay", kRelayEvents);
  std::vector<double> relay_times, bare_times, copy_times;
  bool lossless = true;
  std::string relayed;  // the bytes of the last relayed answer, for the socket copy
  for (int round = 0; round < kRelayRounds; ++round) {
    auto start = Clock::now();
    const long lines = read_worker_stream(worker, "bench-relay", round);
    bare_times.push_back(seconds_since(start));
    if (lines < kRelayEvents) lossless = false;

    SseTally tally;
    relayed.clear();
    start = Clock::now();
    const bool ok = read_stream(port, "bench-relay", tally, [&](std::string_view piece) { relayed.append(piece); });
    relay_times.push_back(seconds_since(start));
    copy_times.push_back(bare_socket_copy(relayed));
    if (!ok || !tally.complete(kRelayEvents)) {
      std::fprintf(stderr, "stream bench: round %d relayed %ld of %d events%s\n", round, tally.events(), kRelayEvents,
                   ok ? "" : " (request failed)");
      lossless = false;
    }
  }
  const double relay_rate = kRelayEvents / median(relay_times);
  const double bare_rate = kRelayEvents / median(bare_times);
  std::printf("SSE relay of %d text deltas to one client (median of %d; worker: the stand-in's fast mode)\n",
              kRelayEvents, kRelayRounds);
  std::printf("  relay through the app   %9.0f events/s  %7.3f s\n", relay_rate, median(relay_times));
  std::printf("  stand-in's own stream   %9.0f events/s  %7.3f s  (same libcurl client, line feeds counted)\n",
              bare_rate, median(bare_times));
  const double copy_rate = kRelayEvents / median(copy_times);
  std::printf(
      "  bare socket copy        %9.0f events/s  %7.3f s  (the relayed %.1f MiB over loopback TCP, 64 KiB "
      "writes)\n",
      copy_rate, median(copy_times), static_cast<double>(relayed.size()) / (1 << 20));
  std::printf("  %.3f x the bare socket copy (aim 0.3)\n", relay_rate / copy_rate);
  std::printf("  %.2f x the stand-in's stream (aim 0.3); %s; target at least %.0f events/s %s\n",
              relay_rate / bare_rate, lossless ? "no loss or reordering" : "LOSS OR REORDERING", kTargetEventsPerSecond,
              relay_rate >= kTargetEventsPerSecond && lossless ? "ok" : "MISSED");
  return lossless ? 0 : 1;
}

int slow_reader_rss(WorkerState& worker, std::uint16_t port) {
  write_fast_flow(worker, "bench-slow-warm", 500);
  write_fast_flow(worker, "bench-slow-short", kSlowShortEvents);
  write_fast_flow(worker, "bench-slow-long", kSlowLongEvents);
  (void)slow_read(port, "bench-slow-warm");
  const SlowRead reads[] = {slow_read(port, "bench-slow-short"), slow_read(port, "bench-slow-long")};
  const int lengths[] = {kSlowShortEvents, kSlowLongEvents};
  std::printf("Peak RSS growth with a client that reads one event a millisecond (receive buffer %d KiB; channel %zu)\n",
              kSlowReceiveBuffer / 1024, kStreamChannelSlots);
  int status = 0;
  for (int i = 0; i < 2; ++i) {
    const auto& read = reads[i];
    const long growth = read.peak_kib - read.rss_before_kib;
    std::printf(
        "  %6d events: %6ld KiB over %ld KiB, %.1f s; relay ended with %ld of %ld messages read; "
        "deltas held for the final chunk %ld KiB\n",
        lengths[i], growth, read.rss_before_kib, read.seconds, read.messages_when_relay_ended, read.messages,
        streamed_text_bytes(lengths[i]) / 1024);
    if (read.messages != lengths[i] + 2) status = 1;
  }
  const long short_growth = reads[0].peak_kib - reads[0].rss_before_kib;
  const long long_growth = reads[1].peak_kib - reads[1].rss_before_kib;
  const long text_difference = (streamed_text_bytes(kSlowLongEvents) - streamed_text_bytes(kSlowShortEvents)) / 1024;
  std::printf(
      "  10 x the answer: %+ld KiB peak (the deltas held differ by %ld KiB); target: bounded by the channel, "
      "not the answer %s\n",
      long_growth - short_growth, text_difference,
      status == 0 && long_growth - short_growth <= text_difference + 1024 ? "ok" : "MISSED");
  return status;
}

// Lets every stream hold its first piece until all of them have one, so that all of them are open at once. The
// hold stays under the server library's 5 s write time-out, which cuts a stream whose client stops reading.
class OpenBarrier {
 public:
  explicit OpenBarrier(int parties) : waiting_(parties) {}
  // Blocks up to 4 s.
  void arrive_and_wait() {
    std::unique_lock<std::mutex> held(mutex_);
    if (--waiting_ <= 0) changed_.notify_all();
    changed_.wait_for(held, std::chrono::seconds(4), [&] { return waiting_ <= 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_;
};

int concurrent_streams(WorkerState& worker, std::uint16_t port) {
  for (int i = 0; i < kStreams; ++i) write_fast_flow(worker, "bench-many-" + std::to_string(i), kEventsPerStream);
  const auto idle = bench::health_load(port, kHealthThreads, kIdleHealthRequests);

  std::atomic<int> complete{0};
  std::atomic<int> broken{0};  // answered 200, then lost or reordered events
  std::atomic<int> ended{0};
  std::atomic<bool> streams_done{false};
  std::atomic<int> most_open{0};
  const auto start = Clock::now();
  OpenBarrier barrier(kStreams);
  std::vector<std::thread> clients;
  for (int i = 0; i < kStreams; ++i) {
    clients.emplace_back([&, i] {
      SseTally tally;
      bool first = true;
      const bool ok = read_stream(port, "bench-many-" + std::to_string(i), tally, [&](std::string_view) {
        if (std::exchange(first, false)) barrier.arrive_and_wait();
      });
      if (first) barrier.arrive_and_wait();  // a stream that never opened must not hold the others
      if (ok && tally.complete(kEventsPerStream)) complete.fetch_add(1);
      if (ok && !tally.complete(kEventsPerStream)) broken.fetch_add(1);
      if (ended.fetch_add(1) + 1 == kStreams) streams_done.store(true);
    });
  }
  std::thread watcher([&] {
    while (!streams_done.load()) {
      most_open.store(std::max(most_open.load(), live_stream_relays()));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // Health from the first stream's start, through the wait until all are open, until the last one ends.
  const auto loaded = bench::health_load(port, kHealthThreads, 1 << 30, &streams_done);
  const double seconds = seconds_since(start);
  for (auto& client : clients) client.join();
  watcher.join();

  std::printf(
      "GET /api/v1/health, %d keep-alive threads, beside %d streams of %d events (at most %d relays open at "
      "once)\n",
      kHealthThreads, kStreams, kEventsPerStream, most_open.load());
  std::printf(
      "  beside the streams %8.0f requests/s  p99 %8.3f ms  max %8.3f ms  first (connect) max %8.3f ms  "
      "failures %d  (%.1f s)\n",
      loaded.per_second, loaded.p99_ms, loaded.max_ms, loaded.first_max_ms, loaded.failures, seconds);
  std::printf(
      "  idle               %8.0f requests/s  p99 %8.3f ms  max %8.3f ms  first (connect) max %8.3f ms  "
      "failures %d\n",
      idle.per_second, idle.p99_ms, idle.max_ms, idle.first_max_ms, idle.failures);
  std::printf(
      "  streams whole and in order: %d of %d (%d broken after their head); %.0f events/s over all; "
      "target p99 under %.0f ms %s\n",
      complete.load(), kStreams, broken.load(), kStreams * static_cast<double>(kEventsPerStream) / seconds,
      kTargetHealthP99Ms,
      loaded.p99_ms < kTargetHealthP99Ms && loaded.failures == 0 && complete.load() == kStreams ? "ok" : "MISSED");
  return broken.load() == 0 ? 0 : 1;
}

}  // namespace

// With no argument every part runs; "rate", "rss" or "streams" runs that one.
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  bench::StandinApi served;
  if (!served.start("stream bench")) return 1;
  const auto& worker = served.worker;
  const std::uint16_t port = served.port;
  int status = 0;
  if (only.empty() || only == "rate") status |= relay_rate(*worker, port);
  if (only.empty() || only == "rss") status |= slow_reader_rss(*worker, port);
  if (only.empty() || only == "streams") status |= concurrent_streams(*worker, port);
  return status;
}
