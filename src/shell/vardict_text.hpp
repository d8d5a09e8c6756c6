#pragma once
// A string under one key as a serialized GVariant dictionary (type a{sv}), written around the string where it lies,
// so handing a large text to an API that takes such a dictionary copies nothing.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

// The bytes to leave before the string for `key`: the key, its NUL and the padding up to the value's alignment.
std::size_t vardict_head_bytes(std::string_view key);

// `buffer` holds vardict_head_bytes(key) bytes of any value, then the string's bytes, which hold no NUL. Afterwards
// it holds the normal-form serialization of {key: <string>}. `key` holds no NUL either.
void frame_vardict_string(std::string& buffer, std::string_view key);

}  // namespace corvane
