#pragma once
// Errors are values: an operation answers its value or the error text that travels to the caller unchanged.

#include <expected>
#include <string>

namespace corvane {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

// Makes the error side of a Result from a text.
inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace corvane
