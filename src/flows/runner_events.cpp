#include "flows/runner_events.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/text.hpp"
#include "flows/flow_document.hpp"
#include "flows/flow_text.hpp"

namespace corvane::flows {
namespace {

bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace

// The compact, key-sorted text of the common event line in one pass, without building a tree: strings without
// escapes or control bytes, integers of up to 18 digits, literals, objects with distinct keys. Anything else
// (and any fault) answers false, and the line takes the full reader. Kept from line to line, so its buffers are
// reused.
class CompactWriter {
 public:
  // Writes `in` (valid UTF-8) into `out`, which it clears first.
  bool write(std::string_view in, std::string& out) {
    in_ = in;
    at_ = 0;
    members_.clear();
    out.clear();
    if (!value(out, 0)) return false;
    skip_space();
    return at_ == in_.size();
  }

 private:
  static constexpr int kDepthLimit = 64;
  static constexpr std::size_t kDigitLimit = 18;

  struct Member {
    std::string_view key;
    std::size_t begin;
    std::size_t end;
  };

  void skip_space() {
    while (at_ < in_.size() && (in_[at_] == ' ' || in_[at_] == '\t' || in_[at_] == '\n' || in_[at_] == '\r')) ++at_;
  }

  // A string token without escapes; answers its text between the quotes.
  std::optional<std::string_view> string_token() {
    const auto from = ++at_;
    for (; at_ < in_.size(); ++at_) {
      const auto c = static_cast<unsigned char>(in_[at_]);
      if (c == '"') return in_.substr(from, at_++ - from);
      if (c == '\\' || c < 0x20) return std::nullopt;
    }
    return std::nullopt;
  }

  bool value(std::string& out, int depth) {
    skip_space();
    if (at_ >= in_.size()) return false;
    const char c = in_[at_];
    if (c == '{') return object(out, depth + 1);
    if (c == '[') return array(out, depth + 1);
    if (c == '"') {
      auto text = string_token();
      if (!text) return false;
      out += '"';
      out += *text;
      out += '"';
      return true;
    }
    if (c == 't' || c == 'f' || c == 'n') {
      const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
      if (in_.substr(at_, word.size()) != word) return false;
      at_ += word.size();
      out += word;
      return true;
    }
    const auto from = at_;
    if (in_[at_] == '-') ++at_;
    const auto digits = at_;
    while (at_ < in_.size() && in_[at_] >= '0' && in_[at_] <= '9') ++at_;
    const auto count = at_ - digits;
    if (count == 0 || count > kDigitLimit || (in_[digits] == '0' && count > 1)) return false;
    if (at_ < in_.size() && (in_[at_] == '.' || in_[at_] == 'e' || in_[at_] == 'E')) return false;
    const auto number = in_.substr(from, at_ - from);
    if (number == "-0") return false;
    out += number;
    return true;
  }

  bool array(std::string& out, int depth) {
    if (depth > kDepthLimit) return false;
    ++at_;
    out += '[';
    skip_space();
    if (at_ < in_.size() && in_[at_] == ']') {
      ++at_;
      out += ']';
      return true;
    }
    for (;;) {
      if (!value(out, depth)) return false;
      skip_space();
      if (at_ >= in_.size()) return false;
      if (in_[at_++] == ']') break;
      if (in_[at_ - 1] != ',') return false;
      out += ',';
    }
    out += ']';
    return true;
  }

  bool object(std::string& out, int depth) {
    if (depth > kDepthLimit) return false;
    ++at_;
    const auto start = out.size();
    out += '{';
    // This object's members sit on the shared stack from `base`; an inner object's are gone when it ends.
    const auto base = members_.size();
    skip_space();
    if (at_ < in_.size() && in_[at_] == '}') {
      ++at_;
      out += '}';
      return true;
    }
    for (;;) {
      skip_space();
      if (at_ >= in_.size() || in_[at_] != '"') return false;
      auto key = string_token();
      if (!key) return false;
      skip_space();
      if (at_ >= in_.size() || in_[at_++] != ':') return false;
      Member member{*key, out.size(), 0};
      out += '"';
      out += *key;
      out += "\":";
      if (!value(out, depth)) return false;
      member.end = out.size();
      members_.push_back(member);
      skip_space();
      if (at_ >= in_.size()) return false;
      if (in_[at_++] == '}') break;
      if (in_[at_ - 1] != ',') return false;
      out += ',';
    }
    // Keys in byte order, as the full reader's map writes them; a repeated key takes the full reader.
    const auto first = members_.begin() + static_cast<std::ptrdiff_t>(base);
    bool in_order = true;
    for (auto it = first + 1; it < members_.end() && in_order; ++it) in_order = (it - 1)->key < it->key;
    if (!in_order) {
      std::sort(first, members_.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
      for (auto it = first + 1; it < members_.end(); ++it) {
        if ((it - 1)->key == it->key) return false;
      }
      sorted_.assign(1, '{');
      for (auto it = first; it < members_.end(); ++it) {
        if (it != first) sorted_ += ',';
        sorted_.append(out, it->begin, it->end - it->begin);
      }
      out.resize(start);
      out += sorted_;
    }
    members_.resize(base);
    out += '}';
    return true;
  }

  std::string_view in_;
  std::size_t at_ = 0;
  std::vector<Member> members_;
  std::string sorted_;
};

RunnerEventRelay::RunnerEventRelay(Emitter& emitter) : emitter_(emitter), writer_(std::make_unique<CompactWriter>()) {}

RunnerEventRelay::~RunnerEventRelay() = default;

void RunnerEventRelay::feed(std::string_view chunk) {
  std::size_t start = 0;
  for (;;) {
    const auto feed_at = chunk.find('\n', start);
    if (feed_at == std::string_view::npos) break;
    if (pending_.empty()) {
      emit_line(chunk.substr(start, feed_at - start));
    } else {
      pending_.append(chunk.substr(start, feed_at - start));
      emit_line(pending_);
      pending_.clear();
    }
    start = feed_at + 1;
  }
  pending_.append(chunk.substr(start));
}

void RunnerEventRelay::finish() {
  if (!pending_.empty()) {
    std::string last = std::move(pending_);
    pending_.clear();
    emit_line(last);
  }
  emit_end();
}

void RunnerEventRelay::fail_stream(const std::string& cause) {
  pending_.clear();
  emit_error("Stream error: " + cause);
  emit_end();
}

void RunnerEventRelay::emit_line(std::string_view raw) {
  // Read once and written once; the written text needs no second check on its way to the page.
  std::string decoded;
  if (!is_valid_utf8(raw)) {
    decoded = utf8_lossy(raw);
    raw = decoded;
  }
  const auto line = trim_text(raw);
  if (line.empty()) return;
  if (writer_->write(line, text_)) {
    (void)emitter_.emit_checked(kRunnerEvent, text_);
    return;
  }
  auto value = parse_flow_json(line);
  if (!value) {
    emit_error("Parse error: " + value.error());
    return;
  }
  (void)emitter_.emit_checked(kRunnerEvent, value->dump(-1, ' ', false, Json::error_handler_t::replace));
}

void RunnerEventRelay::emit_error(const std::string& text) {
  Json event = {{"type", "error"}, {"error", text}};
  (void)emitter_.emit_checked(kRunnerEvent, event.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void RunnerEventRelay::emit_end() {
  (void)emitter_.emit_checked(kRunnerEvent, R"({"type":"flow_stream_end"})");
  emitter_.flush();  // nothing follows the end
}

void forward_runner_events(Emitter& emitter, FlowWorker worker, std::string run_url, std::string request_json) {
  RunnerEventRelay relay(emitter);
  long status = 0;
  bool have_status = false;
  std::string failed_body;
  StreamSink sink{
      .on_status =
          [&](long code) {
            status = code;
            have_status = true;
          },
      .on_chunk =
          [&](std::string_view chunk) {
            if (is_success(status)) {
              relay.feed(chunk);
            } else {
              failed_body.append(chunk);
            }
          },
  };
  auto outcome = worker.post_stream(run_url, request_json, sink);
  if (!have_status) {
    relay.emit_error("Failed to connect to runner: " + (outcome ? std::string("no reply") : outcome.error()));
    relay.emit_end();
    return;
  }
  if (!is_success(status)) {
    relay.emit_error("Runner error: " + (outcome ? utf8_lossy(failed_body) : std::string()));
    relay.emit_end();
    return;
  }
  if (!outcome) {
    relay.fail_stream(outcome.error());
    return;
  }
  relay.finish();
}

}  // namespace corvane::flows
