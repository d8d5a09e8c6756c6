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

// The compact, key-sorted text of the common event line without building a tree: strings without escapes or control
// bytes, integers of up to 18 digits, literals, objects with distinct keys. Anything else (and any fault) answers
// nothing, and the line takes the full reader. A first pass only reads: a line that is compact already needs no
// writing, or only its top-level members put in order; other lines are then written token by token. Kept from line
// to line, so its buffers are reused.
class CompactWriter {
 public:
  // The text of `in` (valid UTF-8): `in` itself, or the text written into `out`.
  std::optional<std::string_view> write(std::string_view in, std::string& out) {
    out.clear();
    if (walk<false>(in, out)) {
      if (!reorder_) return in;
      // The top-level members, each compact, in key order.
      out += '{';
      for (const auto& member : members_) {
        if (out.size() > 1) out += ',';
        out.append(in, member.begin, member.end - member.begin);
      }
      out += '}';
      return out;
    }
    if (!needs_writing_) return std::nullopt;
    if (walk<true>(in, out)) return out;
    return std::nullopt;
  }

 private:
  static constexpr int kDepthLimit = 64;
  static constexpr std::size_t kDigitLimit = 18;

  struct Member {
    std::string_view key;
    std::size_t begin;  // where the member starts: in the output when writing, in the input when reading
    std::size_t end;
  };

  // kWrite false: reads only. A line that is not compact, or whose inner objects' keys are out of order, answers
  // false with `needs_writing_` set; top-level keys out of order set `reorder_` and leave the members sorted.
  template <bool kWrite>
  bool walk(std::string_view in, std::string& out) {
    in_ = in;
    at_ = 0;
    members_.clear();
    needs_writing_ = false;
    reorder_ = false;
    if (!value<kWrite>(out, 0)) return false;
    if (!skip_space<kWrite>()) return false;
    return at_ == in_.size();
  }

  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  // When reading only, white space means the line must be written.
  template <bool kWrite>
  bool skip_space() {
    if (at_ >= in_.size() || !is_space(in_[at_])) return true;
    if constexpr (!kWrite) {
      needs_writing_ = true;
      return false;
    }
    while (at_ < in_.size() && is_space(in_[at_])) ++at_;
    return true;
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

  template <bool kWrite>
  static void put(std::string& out, std::string_view text) {
    if constexpr (kWrite) out += text;
  }

  template <bool kWrite>
  bool value(std::string& out, int depth) {
    if (!skip_space<kWrite>()) return false;
    if (at_ >= in_.size()) return false;
    const char c = in_[at_];
    if (c == '{') return object<kWrite>(out, depth + 1);
    if (c == '[') return array<kWrite>(out, depth + 1);
    if (c == '"') {
      auto text = string_token();
      if (!text) return false;
      put<kWrite>(out, "\"");
      put<kWrite>(out, *text);
      put<kWrite>(out, "\"");
      return true;
    }
    if (c == 't' || c == 'f' || c == 'n') {
      const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
      if (in_.substr(at_, word.size()) != word) return false;
      at_ += word.size();
      put<kWrite>(out, word);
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
    put<kWrite>(out, number);
    return true;
  }

  template <bool kWrite>
  bool array(std::string& out, int depth) {
    if (depth > kDepthLimit) return false;
    ++at_;
    put<kWrite>(out, "[");
    if (!skip_space<kWrite>()) return false;
    if (at_ < in_.size() && in_[at_] == ']') {
      ++at_;
      put<kWrite>(out, "]");
      return true;
    }
    for (;;) {
      if (!value<kWrite>(out, depth)) return false;
      if (!skip_space<kWrite>()) return false;
      if (at_ >= in_.size()) return false;
      if (in_[at_++] == ']') break;
      if (in_[at_ - 1] != ',') return false;
      put<kWrite>(out, ",");
    }
    put<kWrite>(out, "]");
    return true;
  }

  template <bool kWrite>
  bool object(std::string& out, int depth) {
    if (depth > kDepthLimit) return false;
    const auto start = out.size();
    ++at_;
    put<kWrite>(out, "{");
    // This object's members sit on the shared stack from `base`; an inner object's are gone when it ends.
    const auto base = members_.size();
    if (!skip_space<kWrite>()) return false;
    if (at_ < in_.size() && in_[at_] == '}') {
      ++at_;
      put<kWrite>(out, "}");
      return true;
    }
    for (;;) {
      if (!skip_space<kWrite>()) return false;
      if (at_ >= in_.size() || in_[at_] != '"') return false;
      const auto key_at = at_;
      auto key = string_token();
      if (!key) return false;
      if (!skip_space<kWrite>()) return false;
      if (at_ >= in_.size() || in_[at_++] != ':') return false;
      const auto begin = kWrite ? out.size() : key_at;
      put<kWrite>(out, "\"");
      put<kWrite>(out, *key);
      put<kWrite>(out, "\":");
      if (!value<kWrite>(out, depth)) return false;
      members_.push_back({*key, begin, kWrite ? out.size() : at_});
      if (!skip_space<kWrite>()) return false;
      if (at_ >= in_.size()) return false;
      if (in_[at_++] == '}') break;
      if (in_[at_ - 1] != ',') return false;
      put<kWrite>(out, ",");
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
      if constexpr (kWrite) {
        sorted_.assign(1, '{');
        for (auto it = first; it < members_.end(); ++it) {
          if (it != first) sorted_ += ',';
          sorted_.append(out, it->begin, it->end - it->begin);
        }
        out.resize(start);
        out += sorted_;
      } else {
        // Read only: the top level is put in order from its members' spans; an inner object must be written.
        if (depth > 1) {
          needs_writing_ = true;
          return false;
        }
        reorder_ = true;
      }
    }
    if (kWrite || depth > 1) members_.resize(base);
    put<kWrite>(out, "}");
    return true;
  }

  std::string_view in_;
  std::size_t at_ = 0;
  std::vector<Member> members_;
  std::string sorted_;
  bool needs_writing_ = false;  // read only: the line is valid so far but must be written
  bool reorder_ = false;        // read only: the top-level members are sorted on `members_`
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
  if (auto text = writer_->write(line, text_)) {
    (void)emitter_.emit_checked(kRunnerEvent, *text);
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
