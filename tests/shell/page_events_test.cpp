#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <atomic>
#include <thread>

#include "shell/page_events.hpp"

namespace corvane {
namespace {

using nlohmann::json;

// The [name, payload] pairs a delivery script hands to the page, read back as the page would see them.
json delivered(const std::string& script) {
  constexpr std::string_view head = "window.__CORVANE__&&window.__CORVANE__.__deliver('";
  EXPECT_TRUE(script.starts_with(head)) << script.substr(0, 80);
  EXPECT_TRUE(script.ends_with("');"));
  std::string text;
  for (std::size_t i = head.size(); i < script.size() - 3; ++i) {
    char c = script[i];
    EXPECT_NE(c, '\'') << "an unquoted quote";
    if (c == '\\') {
      c = script[++i];
      if (c == 'n') c = '\n';
      if (c == 'r') c = '\r';
    }
    text += c;
  }
  return json::parse(text);
}

std::string seq_event(int seq) { return R"({"seq":)" + std::to_string(seq) + R"(,"type":"log"})"; }

// Checks that the scripts carry runner events seq 0, 1, 2 ... in order; answers how many they carry.
int count_in_order(const std::vector<std::string>& scripts) {
  int next = 0;
  for (const auto& script : scripts) {
    for (const auto& pair : delivered(script)) {
      EXPECT_EQ(pair[0], "runner-event");
      if (pair[1]["seq"] != next) {
        ADD_FAILURE() << "event " << next << " lost or reordered: " << pair[1];
        return -1;
      }
      ++next;
    }
  }
  return next;
}

TEST(PageEventQueue, ABurstGoesInScriptsBoundedByItsBytesNotItsEvents) {
  constexpr int kEvents = 20000;
  constexpr std::size_t kCap = 16 * 1024;
  PageEventQueue queue(kCap);
  std::size_t payload_bytes = 0;
  for (int i = 0; i < kEvents; ++i) {
    payload_bytes += seq_event(i).size();
    queue.push("runner-event", seq_event(i));
  }
  std::vector<std::string> scripts;
  std::size_t script_bytes = 0;
  for (auto& batch : queue.take_all()) {
    EXPECT_LE(batch.script.size(), kCap + 64);
    script_bytes += batch.script.size();
    scripts.push_back(std::move(batch.script));
  }
  EXPECT_EQ(count_in_order(scripts), kEvents);
  EXPECT_LE(scripts.size(), script_bytes / kCap + 1);
  // The name and brackets are the only bytes added to each payload.
  EXPECT_LE(script_bytes, payload_bytes + kEvents * (std::string_view("[\"runner-event\",],").size()) + scripts.size() * 64);
}

TEST(PageEventQueue, EventsPushedWhileDeliveriesRunArriveWholeAndInOrder) {
  constexpr int kEvents = 50000;
  PageEventQueue queue(4096);
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (int i = 0; i < kEvents; ++i) queue.push("runner-event", seq_event(i));
    done = true;
  });
  std::vector<std::string> scripts;
  for (;;) {
    const bool finished = done.load();
    auto batches = queue.take_all();
    for (auto& batch : batches) scripts.push_back(std::move(batch.script));
    if (batches.empty() && finished) break;
    if (batches.empty()) std::this_thread::yield();
  }
  producer.join();
  EXPECT_EQ(count_in_order(scripts), kEvents);
  // Drained: the next event starts a delivery of its own.
  EXPECT_TRUE(queue.push("runner-event", "{}"));
}

TEST(PageEventQueue, ADeliveryIsDueFromTheFirstPushUntilATakeFindsNothing) {
  PageEventQueue queue;
  EXPECT_TRUE(queue.push("a", "1"));
  EXPECT_FALSE(queue.push("b", "2"));
  auto first = queue.take_all();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].events, 2u);
  EXPECT_EQ(delivered(first[0].script), json::parse(R"([["a",1],["b",2]])"));
  // The timer's next tick still runs: a push now needs no new one.
  EXPECT_FALSE(queue.push("c", "3"));
  EXPECT_EQ(queue.take_all().size(), 1u);
  EXPECT_TRUE(queue.take_all().empty());
  EXPECT_TRUE(queue.push("d", "4"));
}

TEST(PageEventQueue, AnEventPastTheCapClosesItsBatchAndNativeListenersGetTheirOwnCopies) {
  PageEventQueue queue(120);
  queue.keep_for_native("queue-state-changed");
  const std::string big = "\"" + std::string(200, 'x') + "\"";
  queue.push("runner-event", big);
  queue.push("runner-event", "1");
  queue.push("queue-state-changed", R"({"n":1})");
  queue.push("na\"me", "[\"it's\\\\\"]");
  auto batches = queue.take_all();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(delivered(batches[0].script), json::parse("[[\"runner-event\"," + big + "]]"));
  EXPECT_EQ(delivered(batches[1].script), json::parse(R"([["runner-event",1],["queue-state-changed",{"n":1}],["na\"me",["it's\\"]]])"));
  EXPECT_TRUE(batches[0].native.empty());
  ASSERT_EQ(batches[1].native.size(), 1u);
  EXPECT_EQ(batches[1].native[0], (std::pair<std::string, std::string>{"queue-state-changed", R"({"n":1})"}));
}

}  // namespace
}  // namespace corvane
