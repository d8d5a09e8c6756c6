#include "feedback/feedback.hpp"

#include "base/granted_paths.hpp"
#include <nlohmann/json.hpp>
#include <vector>

#include "base/atomic_file.hpp"
#include "state/path_text.hpp"
#include "state/worker_state.hpp"
#include "base/text.hpp"
#include "worker/worker_process.hpp"

namespace corvane {

std::string worker_log_tail(std::string_view log) {
  if (!is_valid_utf8(log)) return {};
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < log.size()) {
    auto end = log.find('\n', start);
    std::string_view line = log.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r') && end != std::string_view::npos) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::size_t first = lines.size() > kFeedbackLogLines ? lines.size() - kFeedbackLogLines : 0;
  std::string tail;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) tail.push_back('\n');
    tail.append(lines[i]);
  }
  if (tail.size() <= kFeedbackLogBytes) return tail;
  std::size_t cut = tail.size() - kFeedbackLogBytes;
  while (cut < tail.size() && (static_cast<unsigned char>(tail[cut]) & 0xC0) == 0x80) ++cut;
  return tail.substr(cut);
}

FeedbackContext collect_feedback_context(const WorkerState& state) {
  FeedbackContext context{kAppVersion, "linux", {}};
  auto log = read_file(state.app_data_dir / "logs" / "worker.log");
  if (log) context.worker_log_tail = worker_log_tail(*log);
  return context;
}

std::string feedback_context_json(const FeedbackContext& context) {
  nlohmann::ordered_json value{
      {"appVersion", context.app_version}, {"os", context.os}, {"workerLogTail", context.worker_log_tail}};
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
  }
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> read_screenshot_base64(const std::filesystem::path& file) {
  if (auto granted = check_dialog_path(file); !granted) return fail(granted.error());
  std::error_code error;
  auto size = std::filesystem::file_size(file, error);
  if (error) return fail(system_error_text(error));
  if (size > kScreenshotMaxBytes) return fail("Ảnh vượt quá 2MB");
  auto bytes = read_regular_file(file, kScreenshotMaxBytes);
  if (!bytes) return fail(bytes.error().starts_with("The file is larger") ? std::string("Ảnh vượt quá 2MB") : bytes.error());
  return base64_encode(*bytes);
}

}  // namespace corvane
