/*
 * Holds the behaviour behind the plain request and answer values: header lookup that ignores ASCII
 * case, answer building, and closing a sent file's descriptor.
 */
#include "rest_api/http_types.hpp"

#include <unistd.h>

#include <algorithm>

namespace corvane {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// "Content-Type" and "content-type" each compare not less than the other, so the multimap treats
// them as one key.
bool HeaderNameLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return lower(x) < lower(y); });
}

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  // The comparator is not transparent, so find needs a std::string key built from the view.
  auto it = headers.find(std::string(name));
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

FileBody::~FileBody() {
  if (fd >= 0) ::close(fd);
}

HttpResponse& HttpResponse::set_header(std::string name, std::string value) {
  // Appends without replacing: setting a name twice keeps both entries, in order.
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

HttpResponse text_response(int status, std::string content_type, std::string body) {
  HttpResponse response;
  response.status = status;
  response.content_type = std::move(content_type);
  response.body = std::move(body);
  return response;
}

HttpResponse empty_response(int status) {
  HttpResponse response;
  response.status = status;
  return response;
}

bool is_header_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    // CR and LF (0x0D, 0x0A) fail here, so accepted text cannot break a header line; empty text
    // passes.
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
}

}  // namespace corvane
