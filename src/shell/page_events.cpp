#include "shell/page_events.hpp"

#include <iterator>
#include <nlohmann/json.hpp>

namespace corvane {
namespace {

// Texts kept for reuse during a burst: with batches of 256 KiB, a megabyte.
constexpr std::size_t kSpareTexts = 4;
// Room a fresh text has past its cap without growing: the event that closes the batch, and the closing bytes.
constexpr std::size_t kBatchSlack = 4096;

// Ends each batch's last run and its array; done outside the lock.
std::vector<PageEventBatch> closed(std::vector<PageEventBatch> batches) {
  for (auto& batch : batches) batch.text += "]]]";
  return batches;
}

}  // namespace

struct PageEventQueue::Spares {
  std::mutex mutex;
  std::vector<std::string> texts;
  bool burst = false;  // from the first push until a take finds nothing
};

PageEventQueue::PageEventQueue(std::size_t batch_bytes)
    : batch_bytes_(batch_bytes), spares_(std::make_shared<Spares>()) {}

// Under the lock: a new batch at the back, its text in a kept buffer when there is one.
void PageEventQueue::open_batch() {
  auto& batch = batches_.emplace_back();
  {
    std::lock_guard<std::mutex> held(spares_->mutex);
    if (!spares_->texts.empty()) {
      batch.text = std::move(spares_->texts.back());
      spares_->texts.pop_back();
    }
  }
  if (batch.text.capacity() < batch_bytes_) batch.text.reserve(batch_bytes_ + kBatchSlack);
  batch.text.assign(1, '[');
}

PageEventQueue::Next PageEventQueue::push(std::string_view name, std::string_view payload_json) {
  std::lock_guard<std::mutex> held(mutex_);
  const bool was_due = due_;
  due_ = true;
  const bool full = !batches_.empty() && batches_.back().text.size() >= batch_bytes_;
  const bool fresh = batches_.empty() || full;
  if (!was_due) {
    std::lock_guard<std::mutex> kept(spares_->mutex);
    spares_->burst = true;
  }
  if (fresh) open_batch();
  auto& batch = batches_.back();
  // Events of one name in a row share one run.
  if (!fresh && name == last_name_) {
    batch.text += ',';
  } else {
    if (name != last_name_ || last_name_json_.empty()) {
      last_name_ = name;
      last_name_json_ = nlohmann::json(last_name_).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    if (!fresh) batch.text += "]],";
    batch.text += '[';
    batch.text += last_name_json_;
    batch.text += ",[";
  }
  batch.text += payload_json;
  ++batch.events;
  if (native_names_.find(name) != native_names_.end()) batch.native.emplace_back(name, payload_json);
  if (!was_due) return Next::start;
  return full ? Next::deliver : Next::wait;
}

// Under the lock: the first `count` batches, still open.
std::vector<PageEventBatch> PageEventQueue::take(std::size_t count) {
  std::vector<PageEventBatch> out;
  out.reserve(count);
  const auto end = batches_.begin() + static_cast<std::ptrdiff_t>(count);
  out.insert(out.end(), std::make_move_iterator(batches_.begin()), std::make_move_iterator(end));
  batches_.erase(batches_.begin(), end);
  return out;
}

std::vector<PageEventBatch> PageEventQueue::take_all() {
  std::vector<PageEventBatch> out;
  {
    std::lock_guard<std::mutex> held(mutex_);
    if (batches_.empty()) {
      due_ = false;
      std::lock_guard<std::mutex> kept(spares_->mutex);
      spares_->burst = false;
      spares_->texts.clear();
    }
    out = take(batches_.size());
  }
  return closed(std::move(out));
}

std::vector<PageEventBatch> PageEventQueue::take_full() {
  std::vector<PageEventBatch> out;
  {
    std::lock_guard<std::mutex> held(mutex_);
    out = take(batches_.empty() ? 0 : batches_.size() - 1);
  }
  return closed(std::move(out));
}

std::vector<PageEventBatch> PageEventQueue::take_now() {
  std::vector<PageEventBatch> out;
  {
    std::lock_guard<std::mutex> held(mutex_);
    out = take(batches_.size());
  }
  return closed(std::move(out));
}

void PageEventQueue::keep_for_native(std::string name) {
  std::lock_guard<std::mutex> held(mutex_);
  native_names_.insert(std::move(name));
}

std::function<void(std::string)> PageEventQueue::recycler() const {
  return [weak = std::weak_ptr<Spares>(spares_)](std::string text) {
    auto spares = weak.lock();
    if (!spares) return;
    std::lock_guard<std::mutex> held(spares->mutex);
    if (spares->burst && spares->texts.size() < kSpareTexts) spares->texts.push_back(std::move(text));
  };
}

}  // namespace corvane
