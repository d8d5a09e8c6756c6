// libFuzzer target for the strict reader: any bytes, read as free JSON, as a settings-sized record, as a list
// and as a tagged stream line, from text and from the parsed value. It must never crash or hang; what it
// reads must write out and read back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/text.hpp"
#include "types/image_run_records.hpp"
#include "types/json/json.hpp"
#include "types/json/ndjson.hpp"
#include "types/profile_records.hpp"
#include "types/queue_records.hpp"
#include "types/workflow_records.hpp"

namespace {

template <class T>
void read_all_ways(std::string_view text) {
  auto from_text = corvane::json::read<T>(text);
  if (auto value = corvane::json::parse(text)) (void)corvane::json::read_value<T>(*value);
  if (from_text) {
    std::string once = corvane::json::write(*from_text);
    auto again = corvane::json::read<T>(once);
    if (!again || corvane::json::write(*again) != once) std::abort();
    (void)corvane::json::write_pretty(*from_text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto value = corvane::json::parse(text)) {
    std::string once = corvane::json::write_value(*value);
    auto again = corvane::json::parse(once);
    if (!again || corvane::json::write_value(*again) != once) std::abort();
  }
  read_all_ways<corvane::ProfileEntry>(text);
  read_all_ways<std::vector<corvane::WorkflowDefinition>>(text);
  read_all_ways<corvane::QueueTaskRecord>(text);
  read_all_ways<corvane::WorkerBatchStreamEvent>(text);
  corvane::json::LineSplitter splitter;
  splitter.feed(text, [](std::string_view line) {
    (void)corvane::json::read<corvane::WorkerBatchStreamEvent>(corvane::trim_text(line));
  });
  return 0;
}
