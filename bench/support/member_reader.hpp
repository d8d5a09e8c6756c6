#pragma once
// Reads some top-level members of a JSON document with nlohmann's SAX interface: the parser checks the whole text,
// and only the named members are built.

#include <algorithm>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::bench {

class MemberReader final : public nlohmann::json::json_sax_t {
 public:
  explicit MemberReader(std::span<const std::string_view> names) : names_(names) {}

  bool null() override { return put(nullptr); }
  bool boolean(bool value) override { return put(value); }
  bool number_integer(number_integer_t value) override { return put(value); }
  bool number_unsigned(number_unsigned_t value) override { return put(value); }
  bool number_float(number_float_t value, const string_t&) override { return put(value); }
  bool string(string_t& value) override { return put(std::move(value)); }
  bool binary(binary_t& value) override { return put(nlohmann::json::binary(std::move(value))); }
  bool start_object(std::size_t) override { return open(nlohmann::json::object()); }
  bool start_array(std::size_t) override { return open(nlohmann::json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    if (depth_ == 1) keeping_ = std::find(names_.begin(), names_.end(), name) != names_.end();
    if (keeping_) key_ = std::move(name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) override { return false; }

  // The members read, once sax_parse has answered true.
  nlohmann::json& members() { return members_; }

 private:
  // Where a value of the current container goes; none while the value is dropped.
  nlohmann::json* place(nlohmann::json value) {
    if (!keeping_ || depth_ == 0) return nullptr;
    nlohmann::json& into = depth_ == 1 ? members_ : *open_.back();
    if (into.is_array()) {
      into.push_back(std::move(value));
      return &into.back();
    }
    return &(into[key_] = std::move(value));
  }
  bool put(nlohmann::json value) {
    place(std::move(value));
    return true;
  }
  bool open(nlohmann::json container) {
    if (depth_ > 0 && keeping_) open_.push_back(place(std::move(container)));
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    if (depth_ > 0 && keeping_) open_.pop_back();
    return true;
  }

  std::span<const std::string_view> names_;
  nlohmann::json members_ = nlohmann::json::object();
  std::vector<nlohmann::json*> open_;  // the kept containers below the top-level member being read
  std::string key_;
  std::size_t depth_ = 0;
  bool keeping_ = false;
};

// The named top-level members of `text`, or none when it is not JSON.
inline std::optional<nlohmann::json> read_members(const std::string& text, std::span<const std::string_view> names) {
  MemberReader reader(names);
  if (!nlohmann::json::sax_parse(text, &reader)) return std::nullopt;
  return std::move(reader.members());
}

}  // namespace corvane::bench
