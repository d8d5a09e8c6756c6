#pragma once
// Large JSON answers written straight to the connection in pieces (chunked), through one small buffer, instead of
// being built whole first: an answer of many megabytes then touches no fresh memory for its text.

#include <cstddef>
#include <memory>
#include <string_view>

#include "rest_api/http_types.hpp"
#include "types/json/json.hpp"

namespace corvane {

inline constexpr std::size_t kStreamedJsonPiece = 64 * 1024;

// Pure. An answer of `status` whose body is `value` written compactly as the record writer writes it, sent as it
// is written; once the client has gone the rest is written to nothing.
template <class T>
HttpResponse streamed_json_response(int status, T value) {
  HttpResponse response;
  response.status = status;
  response.content_type = kJsonType;
  response.stream = [held = std::make_shared<const T>(std::move(value))](const StreamWrite& write) {
    bool open = true;
    json::Writer writer;
    writer.set_sink([&](std::string_view piece) { open = open && write(piece); }, kStreamedJsonPiece);
    json::Codec<T>::write(writer, *held);
    writer.flush();
  };
  return response;
}

}  // namespace corvane
