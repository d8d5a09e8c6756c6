#pragma once
// The feedback dialog's preparation: the app version, system and worker-log tail, and the screenshot as base64.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace corvane {

struct WorkerState;

inline constexpr std::size_t kFeedbackLogLines = 150;
inline constexpr std::size_t kFeedbackLogBytes = 8000;
inline constexpr std::uintmax_t kScreenshotMaxBytes = 2 * 1024 * 1024;

struct FeedbackContext {
  std::string app_version;
  std::string os;
  std::string worker_log_tail;
};

// Pure. The last 150 lines (LF or CR LF) joined with LF, then at most its last 8000 bytes starting on a character
// boundary; "" when the log is not UTF-8.
std::string worker_log_tail(std::string_view log);

// Blocks on reading the worker log; never fails (an unreadable log gives an empty tail).
FeedbackContext collect_feedback_context(const WorkerState& state);

std::string feedback_context_json(const FeedbackContext& context);

// Pure. Standard base64 with padding.
std::string base64_encode(std::string_view bytes);

// Blocks on reading the file. Its bytes in base64; "Ảnh vượt quá 2MB" past 2 MiB, else the system's text.
Result<std::string> read_screenshot_base64(const std::filesystem::path& file);

}  // namespace corvane
