#pragma once
// Reading a route's JSON body into its record: malformed JSON 400, a value that does not fit the record 422, both
// as plain text with the reader's fault. Whatever follows the first complete value is not looked at.

#include <expected>
#include <string>

#include "rest_api/http_types.hpp"
#include "types/json/codec.hpp"
#include "types/json/text_source.hpp"

namespace corvane {

// The fault as clients see it: the key path (when inside a key), ": ", the message and its place.
std::string body_fault_text(const json::ReadError& error);

// Pure. The record of type T read from the request's body, or the refusal to answer.
template <class T>
std::expected<T, HttpResponse> read_json_body(const HttpRequest& request) {
  json::TextSource source(request.body);
  T value{};
  if (auto read = json::Codec<T>::read(source, value); !read) {
    const json::ReadError& error = read.error();
    if (error.syntax) {
      return std::unexpected(
          text_response(400, kPlainTextType, "Failed to parse the request body as JSON: " + body_fault_text(error)));
    }
    return std::unexpected(text_response(
        422, kPlainTextType, "Failed to deserialize the JSON body into the target type: " + body_fault_text(error)));
  }
  return value;
}

}  // namespace corvane
