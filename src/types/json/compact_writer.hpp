#pragma once
// One line of free JSON written compact with its keys in byte order, in one pass and without a tree, for the simple
// lines of a stream; anything else is left to the strict reader (json.hpp).

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::json {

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
      if (at_ >= in_.size() || in_[at_] != ':') return false;
      ++at_;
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

}  // namespace corvane::json
