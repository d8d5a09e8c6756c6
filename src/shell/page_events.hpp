#pragma once
// Events on their way to the page, written once into the scripts that deliver them in frame-sized batches.

#include <cstddef>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

// How long events gather before they go to the page: about one frame.
inline constexpr unsigned kEventFrameMs = 16;
// A batch closes once its script passes this size; an event larger than this goes alone.
inline constexpr std::size_t kEventBatchBytes = 256 * 1024;

// A batch travels as one single-quoted string of JSON text (backslash, quote, CR and LF escaped): the page reads it
// with its JSON parser, which is quicker than the script parser on a large array, and keys such as "__proto__" stay
// plain keys.
inline constexpr std::string_view kEventScriptHead = "window.__CORVANE__&&window.__CORVANE__.__deliver('[";
inline constexpr std::string_view kEventScriptTail = "]');";

// One script call's worth of events, oldest first.
struct PageEventBatch {
  std::string script;  // hands the events to the page's bridge, in order
  std::size_t events = 0;
  std::vector<std::pair<std::string, std::string>> native;  // the events that native listeners also receive
};

// A queue of events for the page. Thread-safe: any thread pushes, the main thread takes.
class PageEventQueue {
 public:
  explicit PageEventQueue(std::size_t batch_bytes = kEventBatchBytes) : batch_bytes_(batch_bytes) {}

  // Any thread. Appends one event (`payload_json` is one JSON text, not checked here). Answers true when no
  // delivery was due before it: the caller then schedules one, which ends with a take_all() that answers nothing.
  bool push(std::string_view name, std::string_view payload_json);
  // Any thread. Every event waiting now, as batches in order. Answers none, and no delivery is due any more, when
  // nothing waits.
  std::vector<PageEventBatch> take_all();
  // Any thread. Events named `name` are also kept, name and payload, for native listeners.
  void keep_for_native(std::string name);

 private:
  std::mutex mutex_;
  std::size_t batch_bytes_;
  std::deque<PageEventBatch> batches_;  // the last one is open
  bool due_ = false;
  std::set<std::string, std::less<>> native_names_;
  std::string last_name_;
  std::string last_name_json_;
};

}  // namespace corvane
