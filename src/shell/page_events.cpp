#include "shell/page_events.hpp"

#include <iterator>

#include <nlohmann/json.hpp>

namespace corvane {
namespace {

// Ends each batch's last run and its array; done outside the lock.
std::vector<PageEventBatch> closed(std::vector<PageEventBatch> batches) {
  for (auto& batch : batches) batch.text += "]]]";
  return batches;
}

}  // namespace

PageEventQueue::Next PageEventQueue::push(std::string_view name, std::string_view payload_json) {
  std::lock_guard<std::mutex> held(mutex_);
  const bool was_due = due_;
  due_ = true;
  const bool full = !batches_.empty() && batches_.back().text.size() >= batch_bytes_;
  const bool fresh = batches_.empty() || full;
  if (fresh) batches_.emplace_back().text = '[';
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
  out.insert(out.end(), std::make_move_iterator(batches_.begin()), std::make_move_iterator(batches_.begin() + count));
  batches_.erase(batches_.begin(), batches_.begin() + count);
  return out;
}

std::vector<PageEventBatch> PageEventQueue::take_all() {
  std::vector<PageEventBatch> out;
  {
    std::lock_guard<std::mutex> held(mutex_);
    if (batches_.empty()) due_ = false;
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

void PageEventQueue::keep_for_native(std::string name) {
  std::lock_guard<std::mutex> held(mutex_);
  native_names_.insert(std::move(name));
}

}  // namespace corvane
