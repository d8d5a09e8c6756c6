/*
 * Gathers what a feedback report carries: the end of the worker log with secrets blanked, and a
 * chosen image as base64. For the log, collect_feedback_context reads a bounded block from the
 * file's end, collects the known secrets, checks the encoding, redacts, and then cuts to the line
 * and byte limits. Redaction has to precede that cut, since a secret cut in two would no longer
 * match. The screenshot takes a separate path through permission, size, content check and
 * encoding.
 */
#include "feedback/feedback.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "base/app_identity.hpp"
#include "base/atomic_file.hpp"
#include "base/granted_paths.hpp"
#include "base/image_sniff.hpp"
#include "base/text.hpp"
#include "state/lock_texts.hpp"
#include "state/path_text.hpp"
#include "state/worker_state.hpp"
#include "types/json/utf8.hpp"

namespace corvane {

// Works on views into `log` and copies text when joining. A final line feed opens no extra empty
// line: "a\nb\n" gives "a" and "b". A carriage return is dropped just where a line feed follows
// it, so one at the very end of the text stays.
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
  // For 8003 joined bytes the cut starts at 3. If bytes 3 and 4 are UTF-8 continuation bytes
  // (10xxxxxx), it moves to 5 and 7998 bytes remain, starting on a whole character.
  std::size_t cut = tail.size() - kFeedbackLogBytes;
  while (cut < tail.size() && (static_cast<unsigned char>(tail[cut]) & 0xC0) == 0x80) ++cut;
  return tail.substr(cut);
}

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// `word` must be lower case, because just `text` is folded. `at` must not exceed text.size(), or
// the subtraction wraps.
bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (ascii_lower(text[at + i]) != word[i]) return false;
  }
  return true;
}

bool ends_token(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\''; }

// The last `limit` bytes of the file from a character boundary, or the whole file when it is shorter.
std::optional<std::string> read_log_end(const std::filesystem::path& path, std::size_t limit) {
  // O_NONBLOCK keeps the open from hanging if the path is a FIFO without a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  off_t size = ::lseek(fd, 0, SEEK_END);
  if (size < 0) return std::nullopt;
  off_t start = size > static_cast<off_t>(limit) ? size - static_cast<off_t>(limit) : 0;
  std::string bytes(static_cast<std::size_t>(size - start), '\0');
  std::size_t done = 0;
  // pread may return fewer bytes than asked, so the loop goes on from `done`. A zero means the
  // file shrank after its size was taken; the resize below then drops the unfilled bytes.
  while (done < bytes.size()) {
    ssize_t got = ::pread(fd, bytes.data() + done, bytes.size() - done, start + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  // A UTF-8 character has at most three continuation bytes, so a start inside one is mended by
  // skipping up to three. From offset 0 there is nothing to mend.
  std::size_t skip = 0;
  if (start > 0) {
    while (skip < bytes.size() && skip < 3 && (static_cast<unsigned char>(bytes[skip]) & 0xC0) == 0x80) ++skip;
  }
  return bytes.substr(skip);
}

}  // namespace

// One pass from left to right: at each position the known secrets are tried first, then the three
// patterns, else one byte is copied. Replacements go to `out` and are not scanned again. Empty
// secrets are skipped, as they would match everywhere without advancing `i`.
std::string redact_log_secrets(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    bool matched = false;
    for (const auto& secret : secrets) {
      if (!secret.empty() && text.compare(i, secret.size(), secret) == 0) {
        out += kRedacted;
        i += secret.size();
        matched = true;
        break;
      }
    }
    if (matched) {
      continue;
    }
    // "Cookie: value" (also "Set-Cookie: value"): the rest of the line.
    if (starts_with_nocase(text, i, "cookie:") && (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1])))) {
      // The label keeps its original case. The character test before it lets "Set-Cookie:" match
      // at its "C" but not "mycookie:". `i` stops at the line break, which the ordinary copy then
      // keeps.
      out.append(text.substr(i, 7));
      i += 7;
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) out.push_back(text[i++]);
      std::size_t end = text.find_first_of("\r\n", i);
      if (end == std::string_view::npos) end = text.size();
      if (end > i) out += kRedacted;
      i = end;
      continue;
    }
    if (starts_with_nocase(text, i, "bearer ")) {
      std::size_t token = i + 7;
      while (token < text.size() && text[token] == ' ') ++token;
      std::size_t end = token;
      while (end < text.size() && !ends_token(text[end])) ++end;
      // "Bearer abc" becomes "Bearer [redacted]". With no token after the blanks, control falls
      // through and the text is copied as it is.
      if (end > token) {
        out.append(text.substr(i, token - i));
        out += kRedacted;
        i = end;
        continue;
      }
    }
    // "//user:pass@" in a URL.
    if (text.compare(i, 2, "//") == 0) {
      // "//user:pass@host" becomes "//[redacted]@host". In "//host:80/a@b" the scan stops at the
      // slash, so the port is not taken for a password.
      std::size_t end = i + 2;
      while (end < text.size() && !ends_token(text[end]) && text[end] != '/' && text[end] != '@') ++end;
      if (end < text.size() && text[end] == '@' &&
          text.substr(i + 2, end - i - 2).find(':') != std::string_view::npos) {
        out += "//";
        out += kRedacted;
        out += '@';
        i = end + 1;
        continue;
      }
    }
    out.push_back(text[i++]);
  }
  return out;
}

// Version and system are filled in first, so each early return still gives a usable context with
// an empty tail.
FeedbackContext collect_feedback_context(WorkerState& state) {
  FeedbackContext context{kAppVersion, "linux", {}};
  auto log = read_log_end(state.app_data_dir / "logs" / "worker.log", kFeedbackLogReadBytes);
  if (!log) return context;
  std::vector<std::string> secrets;
  if (!state.worker_token.empty()) secrets.push_back(state.worker_token);
  if (auto key = state.api_key.read_or(std::nullopt); key && !key->empty()) secrets.push_back(*key);
  if (!is_valid_utf8(*log)) return context;
  context.worker_log_tail = worker_log_tail(redact_log_secrets(*log, secrets));
  return context;
}

// The replace handler puts U+FFFD in place of invalid UTF-8, where the strict default would throw.
std::string feedback_context_json(const FeedbackContext& context) {
  nlohmann::ordered_json value{
      {"appVersion", context.app_version}, {"os", context.os}, {"workerLogTail", context.worker_log_tail}};
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Three bytes form a 24-bit number that is read as four 6-bit indexes. A rest of one or two bytes
// is padded: "Hi" gives 0x486900, indexes 18, 6 and 36, hence "SGk="; "H" alone gives "SA==".
std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts stop bytes from 0x80 up being sign-extended where char is signed, which would
    // spoil the higher bits.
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
  // The limit is passed again because the file can grow after the size check. That case is
  // recognised by the start of the error text, so the two wordings must stay in step.
  auto bytes = read_regular_file(file, kScreenshotMaxBytes);
  if (!bytes)
    return fail(bytes.error().starts_with("The file is larger") ? std::string("Ảnh vượt quá 2MB") : bytes.error());
  if (!sniff_image_extension(*bytes)) return fail(kNotAnImage + file.string());
  return base64_encode(*bytes);
}

}  // namespace corvane
