#pragma once
// Events on their way to the page, written once into the texts that deliver them in frame-sized batches.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

// How long events gather before they go to the page: about one frame.
inline constexpr unsigned kEventFrameMs = 16;
// A batch closes once its text passes this size; an event larger than this goes alone.
inline constexpr std::size_t kEventBatchBytes = 256 * 1024;

// One delivery's worth of events, oldest first. `text` holds a JSON array of runs, [name, [payload, ...]], one per row
// of events of one name, so a burst carries its name once. The page reads it with its JSON parser, so keys such as
// "__proto__" stay plain keys.
struct PageEventBatch {
  std::string text;
  std::size_t events = 0;
  std::vector<std::pair<std::string, std::string>> native;  // the events that native listeners also receive
};

// A queue of events for the page. Thread-safe: any thread pushes, the main thread takes.
class PageEventQueue {
 public:
  explicit PageEventQueue(std::size_t batch_bytes = kEventBatchBytes);

  // What the pusher must do for the page to get its event.
  enum class Next {
    wait,     // a delivery is due already
    start,    // no delivery was due: schedule one, which ends with a take_all() that answers nothing
    deliver,  // a batch just closed full: take_full() may hand it over now
  };

  // Any thread. Appends one event (`payload_json` is one JSON text of valid UTF-8, not checked here).
  Next push(std::string_view name, std::string_view payload_json);
  // Any thread. Every event waiting now, as batches in order. Answers none, and no delivery is due any more, when
  // nothing waits.
  std::vector<PageEventBatch> take_all();
  // Any thread. The batches that are full, in order; the open one stays for the next take_all().
  std::vector<PageEventBatch> take_full();
  // Any thread. Every event waiting now, as take_all(), but the delivery that is due stays due: it still runs, and
  // its take_all() ends the cycle.
  std::vector<PageEventBatch> take_now();
  // Any thread. Events named `name` are also kept, name and payload, for native listeners.
  void keep_for_native(std::string name);
  // Any thread. Takes back a delivered batch's text, so the next batches of a burst write into memory already in
  // use instead of fresh pages; the texts kept are let go once the queue runs dry. The function may outlive the queue.
  std::function<void(std::string)> recycler() const;

 private:
  struct Spares;

  std::vector<PageEventBatch> take(std::size_t count);
  void open_batch();

  std::mutex mutex_;
  std::size_t batch_bytes_;
  std::shared_ptr<Spares> spares_;
  std::deque<PageEventBatch> batches_;  // the last one is open
  bool due_ = false;
  std::set<std::string, std::less<>> native_names_;
  std::string last_name_;
  std::string last_name_json_;
};

}  // namespace corvane
