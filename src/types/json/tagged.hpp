/*
 * Reads and writes a variant as one JSON value in which a tag word says which member is present. A
 * spec lists the members as words with type-erased functions, so the loops here need not know the
 * member types. On reading, everything but the tag goes into a Content buffer until the object or
 * array has ended; the chosen member then reads its record from a TreeSource over that buffer.
 * Codec routes each type that has a TaggedTraits spec to these functions.
 */
#pragma once
// Tagged families: a std::variant of member records chosen by a tag key that may stand anywhere in the object.
//
//   template <> struct json::TaggedTraits<Event> { static const json::TaggedSpec<Event>& spec(); };
//   ... json::TaggedSpec<Event> s("Event", "type", {json::member<Event, ItemEvent>("item"), ...});

#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "types/json/record.hpp"
#include "types/json/tree_source.hpp"

namespace corvane::json {

template <class V>
struct TaggedTraits;

// Holds where TaggedTraits<V> is specialised; the primary template is left incomplete, so for
// other types spec() does not compile and the Codec below drops out.
template <class V>
concept IsTagged = requires {
  TaggedTraits<V>::spec();
};

template <class V>
struct TaggedMember {
  std::string word;  // the tag value
  std::function<Outcome<void>(Source&, V&)> read;
  std::function<void(Writer&, const V&)> write_fields;  // the member's fields after the tag
  std::function<bool(const V&)> holds;
};

// A member record M of family V, named by `word`; M's own spec names it "variant Family::Member".
template <class V, IsRecord M>
TaggedMember<V> member(std::string word) {
  return TaggedMember<V>{
      std::move(word),
      [](Source& source, V& out) -> Outcome<void> {
        // Read into a local first, so a failed read leaves `out` as it was; M must be default
        // constructible.
        M value{};
        if (auto r = read_record(source, RecordTraits<M>::spec(), value); !r) return r;
        out = std::move(value);
        return {};
      },
      [](Writer& writer, const V& value) {
        // std::get throws when V holds another alternative, so write_tagged asks holds() before it
        // calls this.
        const M& m = std::get<M>(value);
        for (const auto& f : RecordTraits<M>::spec().fields) {
          writer.key(f.key);
          f.write(writer, m);
        }
      },
      [](const V& value) { return std::holds_alternative<M>(value); },
  };
}

template <class V>
struct TaggedSpec {
  TaggedSpec(std::string_view family_name, std::string_view tag_key, std::vector<TaggedMember<V>> list)
      : family(family_name),
        tag(tag_key),
        expecting("internally tagged enum " + std::string(family_name)),
        members(std::move(list)) {
    // Joined once here, in list order, so that read_tag can append the text to its error as it is.
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i != 0) one_of += ", ";
      one_of += "`" + members[i].word + "`";
    }
  }

  std::string family;
  std::string tag;
  std::string expecting;
  std::string one_of;  // `item`, `progress`, ...
  std::vector<TaggedMember<V>> members;
};

namespace detail {

template <class V>
Outcome<std::size_t> read_tag(Source& source, const TaggedSpec<V>& spec) {
  auto kind = source.peek();
  if (!kind) return fail_with(std::move(kind.error()));
  if (*kind != Kind::String) return fail_with(source.mismatch("variant identifier"));
  auto word = source.take_string();
  if (!word) return fail_with(std::move(word.error()));
  // Gives the position in spec.members, not the word, and matches exactly, so case counts. The
  // word is already taken when no member fits, which places the error just behind it.
  for (std::size_t i = 0; i < spec.members.size(); ++i) {
    if (spec.members[i].word == *word) return i;
  }
  return fail_with(source.error("unknown variant `" + *word + "`, expected one of " + spec.one_of));
}

}  // namespace detail

// Reads the whole value first (keeping every member), finds the tag, then reads the member's record
// from what was kept; errors from that second step take the place where the value ended.
template <class V>
Outcome<void> read_tagged(Source& source, const TaggedSpec<V>& spec, V& out) {
  auto kind = source.peek();
  if (!kind) return detail::fail_with(std::move(kind.error()));
  Content kept;
  std::optional<std::size_t> chosen;
  if (*kind == Kind::Object) {
    kept.kind = Content::Kind::Object;
    if (auto r = source.enter_object(); !r) return r;
    for (;;) {
      auto key = source.next_key();
      if (!key) return detail::fail_with(std::move(key.error()));
      if (!*key) break;
      if (**key == spec.tag) {
        // A second tag fails before its value is read, even if it repeats the same word; other
        // repeated keys are all kept, in input order.
        if (chosen) return detail::fail_with(source.error("duplicate field `" + spec.tag + "`"));
        if (auto r = source.colon(); !r) return r;
        auto index = detail::read_tag(source, spec);
        if (!index) return detail::fail_with(std::move(index.error()));
        chosen = *index;
        continue;
      }
      if (auto r = source.colon(); !r) return r;
      auto value = source.take_content();
      if (!value) return detail::fail_with(std::move(value.error()));
      kept.members.emplace_back(std::move(**key), std::move(*value));
    }
    if (auto r = source.leave_object(); !r) return r;
  } else if (*kind == Kind::Array) {
    kept.kind = Content::Kind::Array;
    if (auto r = source.enter_array(); !r) return r;
    auto more = source.more();
    if (!more) return detail::fail_with(std::move(more.error()));
    // In array form the tag must come first: ["item", 5] picks `item` and keeps only the 5. An
    // empty array leaves `chosen` unset and ends in the missing field error.
    if (*more) {
      auto index = detail::read_tag(source, spec);
      if (!index) return detail::fail_with(std::move(index.error()));
      chosen = *index;
      for (;;) {
        auto next = source.more();
        if (!next) return detail::fail_with(std::move(next.error()));
        if (!*next) break;
        auto value = source.take_content();
        if (!value) return detail::fail_with(std::move(value.error()));
        kept.items.push_back(std::move(*value));
      }
    }
    if (auto r = source.leave_array(); !r) return r;
  } else {
    return detail::fail_with(source.mismatch(spec.expecting));
  }
  // Can be checked only after the closing bracket, because the tag may be the last member.
  if (!chosen) return detail::fail_with(source.error("missing field `" + spec.tag + "`"));
  TreeSource member_source(kept, TreeSource::Mode::Buffered);
  if (auto r = spec.members[*chosen].read(member_source, out); !r) {
    return detail::fail_with(source.place(std::move(r.error())));
  }
  return {};
}

// The tag first, then the member's fields.
template <class V>
void write_tagged(Writer& writer, const TaggedSpec<V>& spec, const V& value) {
  writer.begin_object();
  // The loop does not stop at a match, so an alternative listed under two words would be written
  // twice. A value that no member holds comes out as an empty object.
  for (const auto& m : spec.members) {
    if (!m.holds(value)) continue;
    writer.key(spec.tag);
    writer.string(m.word);
    m.write_fields(writer, value);
  }
  writer.end_object();
}

template <IsTagged V>
struct Codec<V> {
  static Outcome<void> read(Source& source, V& out) { return read_tagged(source, TaggedTraits<V>::spec(), out); }
  static void write(Writer& writer, const V& value) { write_tagged(writer, TaggedTraits<V>::spec(), value); }
};

}  // namespace corvane::json
