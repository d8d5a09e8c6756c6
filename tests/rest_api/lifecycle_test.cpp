/*
 * Drives the REST server through starting, stopping, restarting and draining, mostly over real
 * connections to the fixture's port. The tests share one API state per fixture, and watch its
 * running flag, its shutdown signal and its last error to see which server owns them. Binding and
 * closing happen on other threads, so results are polled with wait_until instead of being read
 * right after a call. Routes added by the tests hold a request open or make requests wait for each
 * other, which fixes the moment at which a stop or a count takes place. The last test exercises
 * the shutdown signal alone, without a server.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "rest_api/server_lifecycle.hpp"
#include "rest_api_fixture_rows.hpp"
#include "rest_fixture.hpp"
#include "settings/settings_ops.hpp"
#include "support/loopback_server.hpp"
#include "support/thread_state.hpp"

namespace corvane {
namespace {

using testing::RestFixture;

// A route whose streamed answer waits for the test to let it finish.
struct HeldStream {
  // Set when the stream has written its first part. A promise can be set only once, so each object
  // serves a single request.
  std::promise<void> opened;
  // Shared, so that the handler can copy it into the stream callback.
  std::shared_future<void> release;

  // The handler and its stream keep a pointer to this object, so it must stay alive and must not
  // be moved while the route can be called.
  RouteRow row() {
    return {"GET", "/api/v1/hold", RouteGroup::management, BodyKind::none,
            [this](const RestContext&, const HttpRequest&) {
              HttpResponse response;
              response.content_type = "text/event-stream";
              auto release_copy = release;
              response.stream = [this, release_copy](const StreamWrite& write) {
                write("data: first\n\n");
                opened.set_value();
                release_copy.wait();
                write("data: last\n\n");
              };
              return response;
            }};
  }
};

bool port_accepts(std::uint16_t port) { return testing::can_connect(port); }

TEST(ServerLifecycle, SwitchOffWhileAStreamIsOpen) {
  RestFixture fixture;
  std::promise<void> release;
  HeldStream held{{}, release.get_future().share()};
  auto rows = testing::table_with_stand_in_routes();
  rows.push_back(held.row());
  fixture.start(rows);

  // Sent from another thread, because the call returns only once the whole answer has arrived, and
  // that waits for the release below.
  auto reply = std::async(std::launch::async, [&] { return fixture.send("GET", "/api/v1/hold"); });
  // Makes sure the answer has begun before the stop. Without it the stop could come before the
  // request and no stream would be open.
  held.opened.get_future().wait();
  // The stream is released only further down, so a stop that waited for open answers would hang
  // here. The flag falls and the port closes while the answer is still being written.
  EXPECT_TRUE(stop_rest_server(fixture.api()));
  EXPECT_FALSE(fixture.api().running.load());
  EXPECT_TRUE(RestFixture::wait_until([&] { return !port_accepts(fixture.port()); }));
  release.set_value();
  auto done = reply.get();
  EXPECT_EQ(done.status, 200);
  // The part written after the stop arrives too: an answer under way is finished, not cut off.
  EXPECT_EQ(done.body, "data: first\n\ndata: last\n\n");
  EXPECT_TRUE(drain_rest_server(fixture.api(), std::chrono::seconds(5)));
  EXPECT_EQ(last_rest_api_error(fixture.api()), std::nullopt);
}

TEST(ServerLifecycle, OffThenOnWhileTheOldServerDrains) {
  RestFixture fixture;
  std::promise<void> release;
  HeldStream held{{}, release.get_future().share()};
  auto rows = testing::table_with_stand_in_routes();
  rows.push_back(held.row());
  fixture.start(rows);
  auto reply = std::async(std::launch::async, [&] { return fixture.send("GET", "/api/v1/hold"); });
  held.opened.get_future().wait();
  stop_rest_server(fixture.api());

  fixture.start();  // the new server binds while the old one still serves its stream
  EXPECT_EQ(fixture.send("GET", "/api/v1/health").status, 200);
  release.set_value();
  EXPECT_EQ(reply.get().status, 200);
  // The old server's end leaves the new one's signal and running flag alone.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(fixture.api().running.load());
  // If the old server cleared the signal on its way out, this would be null and the stop below
  // could not reach the new server.
  EXPECT_NE(*fixture.api().shutdown_signal.lock("").value(), nullptr);
  EXPECT_EQ(fixture.send("GET", "/api/v1/health").status, 200);
  EXPECT_TRUE(stop_rest_server(fixture.api()));
  EXPECT_TRUE(RestFixture::wait_until([&] { return !port_accepts(fixture.port()); }));
}

TEST(ServerLifecycle, ASecondStartEndsWithoutBindingOrError) {
  RestFixture fixture;
  fixture.start();
  // Keeps the running server's signal. A second start that replaced it would leave the first
  // server without a way to be stopped.
  auto before = *fixture.api().shutdown_signal.lock("").value();
  // Called on the test's own thread: if it did start serving, the test would hang here.
  serve_rest_api(fixture.worker_ptr(), fixture.api_ptr());  // returns at once
  EXPECT_EQ(*fixture.api().shutdown_signal.lock("").value(), before);
  EXPECT_TRUE(fixture.api().running.load());
  EXPECT_EQ(last_rest_api_error(fixture.api()), std::nullopt);
}

TEST(ServerLifecycle, PortTakenShowsTheBindError) {
  RestFixture fixture;
  testing::SilentListener holder(fixture.port(), 1);
  ASSERT_TRUE(holder.listening());

  // Switching on succeeds although the port is taken, because binding is left to the server's own
  // task. The failure appears later as the last error, which is why the test polls for it.
  auto info = set_api_enabled(fixture.worker_ptr(), fixture.api_ptr(), true);
  ASSERT_TRUE(info) << info.error();
  EXPECT_TRUE(info->enabled);
  ASSERT_TRUE(RestFixture::wait_until([&] { return last_rest_api_error(fixture.api()).has_value(); }));
  auto status = get_rest_api_info(fixture.worker(), fixture.api());
  ASSERT_TRUE(status);
  // Enabled is the user's setting and running is the actual state, so after a failed bind the two
  // differ.
  EXPECT_FALSE(status->running);
  EXPECT_TRUE(status->enabled);
  EXPECT_EQ(status->error,
            "Failed to bind REST API on 127.0.0.1:" + std::to_string(fixture.port()) + ": Address already in use");
  holder.close();

  // A new switch-on binds and clears the error.
  ASSERT_TRUE(set_api_enabled(fixture.worker_ptr(), fixture.api_ptr(), true));
  ASSERT_TRUE(RestFixture::wait_until([&] { return fixture.api().running.load(); }));
  EXPECT_EQ(last_rest_api_error(fixture.api()), std::nullopt);
}

TEST(ServerLifecycle, SwitchMakesAKeyOnceAndSavesIt) {
  RestFixture fixture;
  fixture.set_key(std::string());  // an empty stored key counts as none
  auto on = set_api_enabled(fixture.worker_ptr(), fixture.api_ptr(), true);
  ASSERT_TRUE(on) << on.error();
  ASSERT_TRUE(on->api_key);
  EXPECT_EQ(on->api_key->size(), 43u);
  EXPECT_TRUE(on->auth_enabled);
  std::ifstream file(fixture.worker().settings_path);
  auto saved = nlohmann::json::parse(file);
  EXPECT_EQ(saved["api_key"], *on->api_key);
  EXPECT_EQ(saved["api_enabled"], true);
  ASSERT_TRUE(RestFixture::wait_until([&] { return fixture.api().running.load(); }));
  // The key is checked before the route is looked up. An unknown path therefore shows whether a
  // key was accepted: 401 means refused, 404 means it got past the check.
  EXPECT_EQ(fixture.send("GET", "/nothing").status, 401);
  EXPECT_EQ(fixture.send("GET", "/nothing", "x-api-key: " + *on->api_key + "\r\n").status, 404);

  // Switching on again keeps the key, so clients that already use it go on working.
  auto again = set_api_enabled(fixture.worker_ptr(), fixture.api_ptr(), true);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->api_key, on->api_key);

  auto fresh = regenerate_api_key(fixture.worker());
  ASSERT_TRUE(fresh);
  EXPECT_NE(*fresh, *on->api_key);
  // The new key counts at once on the running server, and the old one is refused without a
  // restart.
  EXPECT_EQ(fixture.send("GET", "/nothing", "x-api-key: " + *on->api_key + "\r\n").status, 401);
  EXPECT_EQ(fixture.send("GET", "/nothing", "x-api-key: " + *fresh + "\r\n").status, 404);

  auto off = set_api_enabled(fixture.worker_ptr(), fixture.api_ptr(), false);
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->enabled);
  EXPECT_FALSE(off->running);
  EXPECT_TRUE(RestFixture::wait_until([&] { return !port_accepts(fixture.port()); }));
}

TEST(ServerLifecycle, LockFailuresOfTheSwitch) {
  RestFixture fixture;
  fixture.worker().api_key.poison_for_test();
  auto failed = set_api_enabled(fixture.worker_ptr(), fixture.api_ptr(), true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to lock api key");
  EXPECT_FALSE(fixture.api().running.load());
  EXPECT_EQ(get_rest_api_info(fixture.worker(), fixture.api()).error(), "Failed to lock api key");
  // Both locks are poisoned now, and the reported error is the one for the public url, so that
  // lock is taken before the key's.
  fixture.worker().public_url.poison_for_test();
  EXPECT_EQ(get_rest_api_info(fixture.worker(), fixture.api()).error(), "Failed to lock public url");
}

// Linux lists one directory per thread of the process here, so counting the entries counts the
// threads.
std::size_t threads_of_this_process() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Requests that each wait until all of them are being answered: they finish only when each has its own thread.
struct Rendezvous {
  explicit Rendezvous(std::size_t count) : expected(count) {}
  const std::size_t expected;
  // One deadline for all requests, counted from construction. If some never arrive, the waiting
  // ones give up together instead of each waiting ten seconds of its own.
  const std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::mutex mutex;
  std::condition_variable arrived_changed;
  std::size_t arrived = 0;

  RouteRow row() {
    return {"GET", "/api/v1/together", RouteGroup::management, BodyKind::none,
            [this](const RestContext&, const HttpRequest&) {
              std::unique_lock<std::mutex> held(mutex);
              ++arrived;
              arrived_changed.notify_all();
              // Waiting gives up the mutex, which lets the next request in to be counted. The
              // result is the condition itself, so at the deadline it is false and the request
              // answers 503.
              const bool all = arrived_changed.wait_until(held, deadline, [this] { return arrived >= expected; });
              HttpResponse response;
              response.status = all ? 200 : 503;
              return response;
            }};
  }
};

TEST(ServerLifecycle, ServingThreadsStartAsRequestsNeedThem) {
  RestFixture fixture;
  Rendezvous together{24};
  auto rows = testing::table_with_stand_in_routes();
  rows.push_back(together.row());
  // Taken before the server starts, so the difference is the server's threads alone. The client
  // threads below are created only after the comparison.
  const std::size_t before = threads_of_this_process();
  fixture.start(rows);
  ASSERT_EQ(fixture.send("GET", "/api/v1/health").status, 200);
  // The server's task, the connection watcher and the I/O threads; no handler thread for health, and not a thread
  // for every request it could hold.
  EXPECT_LE(threads_of_this_process(), before + 2 + kIoThreads);

  // All 24 requests must be open at once. With fewer handler threads than that, the count would
  // stay short and the replies would be 503.
  std::vector<std::future<testing::RawReply>> replies;
  for (std::size_t i = 0; i < together.expected; ++i) {
    replies.push_back(std::async(std::launch::async, [&] { return fixture.send("GET", "/api/v1/together"); }));
  }
  for (auto& reply : replies) EXPECT_EQ(reply.get().status, 200);
}

TEST(ServerLifecycle, AStopBeforeServingIsKept) {
  for (int round = 0; round < 20; ++round) {
    RestFixture fixture;
    std::thread server([&] { serve_rest_api(fixture.worker_ptr(), fixture.api_ptr()); });
    // Whenever the stop lands, the server ends and frees the port.
    while (!*fixture.api().shutdown_signal.lock("").value()) std::this_thread::yield();
    // The loop above waited only until the signal was published, so the stop may land before the
    // port is bound, before serving begins or after it. Twenty rounds vary that moment.
    stop_rest_server(fixture.api());
    // The join itself is part of the test: if the stop were lost, the server would go on serving
    // and this would not return.
    server.join();
    EXPECT_FALSE(fixture.api().running.load());
    EXPECT_FALSE(port_accepts(fixture.port()));
  }
}

// The serving thread frees the server as soon as its serve ends, which a stop still running may have caused.
TEST(ServerLifecycle, AWithdrawnStopActionNeverRunsAndARunningOneIsWaitedFor) {
  {
    ShutdownSignal signal;
    bool ran = false;
    signal.on_notify([&] { ran = true; });
    // Withdrawing removes the action but not the signal: the later notify is still remembered.
    signal.withdraw();
    signal.notify();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(signal.notified());
  }
  ShutdownSignal signal;
  std::promise<void> entered;
  std::promise<void> leave;
  std::atomic<bool> running{false};
  // The action marks itself as running and then blocks until told to leave, which holds the signal
  // in the middle of a stop.
  signal.on_notify([&] {
    running.store(true);
    entered.set_value();
    leave.get_future().wait();
    running.store(false);
  });
  std::thread stopper([&] { signal.notify(); });
  entered.get_future().wait();
  // The thread's id lets the main thread see whether the withdrawer is asleep, that is, blocked
  // inside withdraw.
  std::atomic<pid_t> withdrawer_tid{0};
  std::atomic<bool> withdrawn{false};
  std::atomic<bool> ran_past_the_action{false};
  std::thread withdrawer([&] {
    withdrawer_tid = ::gettid();
    signal.withdraw();
    // Read right after withdraw returns. If it waited for the action, the flag is already false
    // again; true means the two overlapped.
    ran_past_the_action = running.load();
    withdrawn = true;
  });
  // Either withdraw blocks while the action runs, or it has returned beside it (the fault).
  while (!withdrawn.load() && !testing::thread_sleeps(withdrawer_tid.load())) std::this_thread::yield();
  // Released only now, when the withdrawer is either blocked or already back. Releasing earlier
  // could end the action before withdraw was called, and the test would pass without proving
  // anything.
  leave.set_value();
  withdrawer.join();
  stopper.join();
  EXPECT_FALSE(ran_past_the_action.load()) << "withdraw returned while the stop action ran";
}

}  // namespace
}  // namespace corvane
