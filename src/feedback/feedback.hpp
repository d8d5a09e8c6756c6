#pragma once
// The feedback dialog's preparation: the app version, system and worker-log tail, and the screenshot as base64.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace corvane {

struct WorkerState;

inline constexpr std::size_t kFeedbackLogLines = 150;
inline constexpr std::size_t kFeedbackLogBytes = 8000;
inline constexpr std::uintmax_t kScreenshotMaxBytes = 2 * 1024 * 1024;
// The end of the worker log that is read: far more than 150 lines of 8000 bytes can need after CR LF removal.
inline constexpr std::size_t kFeedbackLogReadBytes = 64 * 1024;
inline constexpr const char* kRedacted = "[redacted]";

struct FeedbackContext {
  std::string app_version;
  std::string os;
  std::string worker_log_tail;
};

// Pure. The last 150 lines (LF or CR LF) joined with LF, then at most its last 8000 bytes starting on a character
// boundary; "" when the log is not UTF-8.
std::string worker_log_tail(std::string_view log);

// Pure. `text` with the given secrets, the user and password of "//user:pass@", the token after "Bearer " and
// the value of "Cookie:" and "Set-Cookie:" lines replaced by "[redacted]".
std::string redact_log_secrets(std::string_view text, const std::vector<std::string>& secrets);

// Blocks on reading the end of the worker log (at most kFeedbackLogReadBytes, from a character boundary); never
// fails (an unreadable log gives an empty tail). The worker token and the API key are redacted.
FeedbackContext collect_feedback_context(WorkerState& state);

std::string feedback_context_json(const FeedbackContext& context);

// Pure. Standard base64 with padding.
std::string base64_encode(std::string_view bytes);

inline constexpr const char* kNotAnImage = "The file is not an image: ";

// Blocks on reading the file. Only a path a native dialog granted in this run, a regular file, at most 2 MiB
// ("Ảnh vượt quá 2MB", checked before reading) and a PNG, JPEG, GIF or WebP image by its first bytes; its bytes
// in base64, else the system's text.
Result<std::string> read_screenshot_base64(const std::filesystem::path& file);

}  // namespace corvane
