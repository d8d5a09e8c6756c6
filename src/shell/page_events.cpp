#include "shell/page_events.hpp"

#include <nlohmann/json.hpp>

namespace corvane {
namespace {

void append_quoted(std::string& out, std::string_view text) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\' && c != '\'' && c != '\n' && c != '\r') continue;
    out.append(text, from, i - from);
    out += c == '\n' ? std::string_view("\\n") : c == '\r' ? std::string_view("\\r") : std::string_view(c == '\\' ? "\\\\" : "\\'");
    from = i + 1;
  }
  out.append(text, from);
}

}  // namespace

bool PageEventQueue::push(std::string_view name, std::string_view payload_json) {
  std::lock_guard<std::mutex> held(mutex_);
  if (name != last_name_ || last_name_json_.empty()) {
    last_name_ = name;
    last_name_json_ = nlohmann::json(last_name_).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  if (batches_.empty() || batches_.back().script.size() >= batch_bytes_) {
    batches_.emplace_back().script = kEventScriptHead;
  }
  auto& batch = batches_.back();
  if (batch.events > 0) batch.script += ',';
  batch.script += '[';
  append_quoted(batch.script, last_name_json_);
  batch.script += ',';
  append_quoted(batch.script, payload_json);
  batch.script += ']';
  ++batch.events;
  if (native_names_.find(name) != native_names_.end()) batch.native.emplace_back(name, payload_json);
  const bool was_due = due_;
  due_ = true;
  return !was_due;
}

std::vector<PageEventBatch> PageEventQueue::take_all() {
  std::deque<PageEventBatch> taken;
  {
    std::lock_guard<std::mutex> held(mutex_);
    taken.swap(batches_);
    if (taken.empty()) due_ = false;
  }
  std::vector<PageEventBatch> out;
  out.reserve(taken.size());
  for (auto& batch : taken) {
    batch.script += kEventScriptTail;
    out.push_back(std::move(batch));
  }
  return out;
}

void PageEventQueue::keep_for_native(std::string name) {
  std::lock_guard<std::mutex> held(mutex_);
  native_names_.insert(std::move(name));
}

}  // namespace corvane
