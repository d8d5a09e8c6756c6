#include "shell/page_events.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

namespace corvane {
namespace {

using nlohmann::json;
using Next = PageEventQueue::Next;

// The [name, payload] pairs a batch hands to the page, one per event, read back as the page would see them: its
// runs, [name, [payload, ...]], each holding at least one event.
json delivered(const std::string& text) {
  json pairs = json::array();
  for (const auto& run : json::parse(text)) {
    EXPECT_TRUE(run.is_array() && run.size() == 2 && run[1].is_array() && !run[1].empty()) << run;
    for (const auto& payload : run[1]) pairs.push_back({run[0], payload});
  }
  return pairs;
}

std::string seq_event(int seq) { return R"({"seq":)" + std::to_string(seq) + R"(,"type":"log"})"; }

// Checks that the texts carry runner events seq 0, 1, 2 ... in order; answers how many they carry.
int count_in_order(const std::vector<std::string>& texts) {
  int next = 0;
  for (const auto& text : texts) {
    for (const auto& pair : delivered(text)) {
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

TEST(PageEventQueue, ABurstGoesInBatchesBoundedByTheirBytesAndEachFullOneCanGoAtOnce) {
  constexpr int kEvents = 20000;
  constexpr std::size_t kCap = 16 * 1024;
  PageEventQueue queue(kCap);
  std::size_t payload_bytes = 0;
  std::vector<std::string> texts;
  int closed = 0;
  for (int i = 0; i < kEvents; ++i) {
    payload_bytes += seq_event(i).size();
    const auto next = queue.push("runner-event", seq_event(i));
    EXPECT_EQ(next == Next::start, i == 0);
    if (next != Next::deliver) continue;
    // The push that closes a batch opens the next: only the closed ones go, the open one keeps gathering.
    ++closed;
    auto full = queue.take_full();
    ASSERT_EQ(full.size(), 1u);
    EXPECT_GE(full[0].text.size(), kCap);
    texts.push_back(std::move(full[0].text));
  }
  EXPECT_GT(closed, 10);
  EXPECT_TRUE(queue.take_full().empty());
  for (auto& batch : queue.take_all()) texts.push_back(std::move(batch.text));
  std::size_t text_bytes = 0;
  for (const auto& text : texts) {
    EXPECT_LE(text.size(), kCap + 64);
    text_bytes += text.size();
  }
  EXPECT_EQ(texts.size(), static_cast<std::size_t>(closed) + 1);
  EXPECT_EQ(count_in_order(texts), kEvents);
  // A comma is the only byte added to each payload: the name goes once per batch.
  EXPECT_LE(text_bytes, payload_bytes + kEvents + texts.size() * 32);
}

TEST(PageEventQueue, EventsPushedWhileDeliveriesRunArriveWholeAndInOrder) {
  constexpr int kEvents = 50000;
  PageEventQueue queue(4096);
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (int i = 0; i < kEvents; ++i) queue.push("runner-event", seq_event(i));
    done = true;
  });
  std::vector<std::string> texts;
  for (int round = 0;; ++round) {
    const bool finished = done.load();
    auto batches = round % 2 ? queue.take_full() : queue.take_all();
    for (auto& batch : batches) texts.push_back(std::move(batch.text));
    if (batches.empty() && finished && round % 2 == 0) break;
    if (batches.empty()) std::this_thread::yield();
  }
  producer.join();
  EXPECT_EQ(count_in_order(texts), kEvents);
  // Drained: the next event starts a delivery of its own.
  EXPECT_EQ(queue.push("runner-event", "{}"), Next::start);
}

TEST(PageEventQueue, ADeliveryIsDueFromTheFirstPushUntilATakeFindsNothing) {
  PageEventQueue queue;
  EXPECT_EQ(queue.push("a", "1"), Next::start);
  EXPECT_EQ(queue.push("b", "2"), Next::wait);
  auto first = queue.take_all();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].events, 2u);
  EXPECT_EQ(delivered(first[0].text), json::parse(R"([["a",1],["b",2]])"));
  // The timer's next tick still runs: a push now needs no new one.
  EXPECT_EQ(queue.push("c", "3"), Next::wait);
  EXPECT_EQ(queue.take_all().size(), 1u);
  EXPECT_TRUE(queue.take_all().empty());
  EXPECT_EQ(queue.push("d", "4"), Next::start);
  // Events of one name in a row go as one run; a name that comes back after another starts a run of its own.
  for (const auto& [name, payload] : {std::pair{"d", "5"}, {"d", "6"}, {"e", "7"}, {"d", "8"}})
    queue.push(name, payload);
  auto runs = queue.take_all();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(json::parse(runs[0].text), json::parse(R"([["d",[4,5,6]],["e",[7]],["d",[8]]])"));
}

// A flush takes the open batch too, but leaves the cycle to the delivery that is due: a push meanwhile waits for it,
// and only its take, finding nothing, ends the cycle. Taking nothing now leaves a quiet queue quiet.
TEST(PageEventQueue, AFlushTakesEverythingAndLeavesTheDueDeliveryToEndTheCycle) {
  PageEventQueue queue(64);
  EXPECT_TRUE(queue.take_now().empty());
  EXPECT_EQ(queue.push("runner-event", seq_event(0)), Next::start);
  queue.push("runner-event", std::string(100, '1'));  // past the cap: the next push opens a new batch
  queue.push("runner-event", seq_event(1));
  auto now = queue.take_now();
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(delivered(now[1].text), json::parse(R"([["runner-event",{"seq":1,"type":"log"}]])"));
  EXPECT_EQ(queue.push("runner-event", seq_event(2)), Next::wait);
  EXPECT_EQ(queue.take_now().size(), 1u);
  EXPECT_TRUE(queue.take_now().empty());
  EXPECT_EQ(queue.push("runner-event", seq_event(3)), Next::wait);
  EXPECT_EQ(queue.take_all().size(), 1u);
  EXPECT_TRUE(queue.take_all().empty());
  EXPECT_EQ(queue.push("runner-event", seq_event(4)), Next::start);
}

TEST(PageEventQueue, AnEventPastTheCapClosesItsBatchAndNativeListenersGetTheirOwnCopies) {
  PageEventQueue queue(120);
  queue.keep_for_native("queue-state-changed");
  const std::string big = "\"" + std::string(200, 'x') + "\"";
  EXPECT_EQ(queue.push("runner-event", big), Next::start);
  EXPECT_EQ(queue.push("runner-event", "1"), Next::deliver);
  queue.push("queue-state-changed", R"({"n":1})");
  queue.push("na\"me", "[\"it's\\\\\"]");
  auto batches = queue.take_all();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(json::parse(batches[0].text), json::parse("[[\"runner-event\",[" + big + "]]]"));
  EXPECT_EQ(json::parse(batches[1].text),
            json::parse(R"([["runner-event",[1]],["queue-state-changed",[{"n":1}]],["na\"me",[["it's\\"]]]])"));
  EXPECT_TRUE(batches[0].native.empty());
  ASSERT_EQ(batches[1].native.size(), 1u);
  EXPECT_EQ(batches[1].native[0], (std::pair<std::string, std::string>{"queue-state-changed", R"({"n":1})"}));
}

// A delivered text comes back as the buffer of a later batch while the burst lasts.
TEST(PageEventQueue, TextsTakenBackDuringABurst) {
  PageEventQueue queue(64);
  auto recycle = queue.recycler();
  queue.push("runner-event", seq_event(0));
  queue.push("runner-event", std::string(100, '1'));  // past the cap: the next push opens a new batch
  queue.push("runner-event", seq_event(1));
  auto first = queue.take_full();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(json::parse(first[0].text),
            json::parse("[[\"runner-event\",[" + seq_event(0) + "," + std::string(100, '1') + "]]]"));
  const char* buffer = first[0].text.data();
  recycle(std::move(first[0].text));
  queue.push("runner-event", std::string(100, '2'));
  queue.push("runner-event", seq_event(2));  // opens a batch in the text taken back
  auto rest = queue.take_all();
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[1].text.data(), buffer);
  EXPECT_EQ(json::parse(rest[1].text), json::parse("[[\"runner-event\",[" + seq_event(2) + "]]]"));
  // The recycler may outlive its queue.
  auto orphan = std::make_unique<PageEventQueue>(64)->recycler();
  orphan(std::string(1000, 'x'));
}

}  // namespace
}  // namespace corvane
