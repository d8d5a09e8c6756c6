/*
 * Pulls one named field out of a multipart/form-data body that is already in memory.
 * multipart_boundary reads the boundary from the content type, and find_form_field needs that
 * string to split the body into parts. It walks the parts in order, reads each name through
 * part_name, and stops at the first match. Both paths rely on header_parameter for values that may
 * be quoted.
 */
#include "rest_api/multipart_form.hpp"

namespace corvane {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_text(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The value of parameter `key` in a header value such as `form-data; name="file"`, unquoted.
std::optional<std::string> header_parameter(std::string_view value, std::string_view key) {
  std::size_t at = value.find(';');
  while (at != std::string_view::npos) {
    value.remove_prefix(at + 1);
    std::string_view rest = trim(value);
    auto eq = rest.find('=');
    if (eq != std::string_view::npos && lower_text(trim(rest.substr(0, eq))) == key) {
      std::string_view raw = trim(rest.substr(eq + 1));
      if (raw.starts_with('"')) {
        std::string out;
        for (std::size_t i = 1; i < raw.size(); ++i) {
          // A backslash makes the next character literal, so `"a\"b"` yields a"b instead of ending
          // at the inner quote.
          if (raw[i] == '\\' && i + 1 < raw.size()) {
            out += raw[++i];
          } else if (raw[i] == '"') {
            return out;
          } else {
            out += raw[i];
          }
        }
        // The closing quote never came, so no partial value is returned.
        return std::nullopt;
      }
      return std::string(trim(raw.substr(0, raw.find(';'))));
    }
    at = value.find(';');
  }
  return std::nullopt;
}

// The form name of a part from its header block, or none.
std::optional<std::string> part_name(std::string_view headers) {
  while (!headers.empty()) {
    auto eol = headers.find("\r\n");
    std::string_view line = headers.substr(0, eol);
    // The last line has no CRLF after it; emptying `headers` then is what ends the loop.
    headers = eol == std::string_view::npos ? std::string_view{} : headers.substr(eol + 2);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (lower_text(trim(line.substr(0, colon))) != "content-disposition") continue;
    return header_parameter(line.substr(colon + 1), "name");
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
  std::string_view type = trim(content_type.substr(0, content_type.find(';')));
  if (lower_text(type) != "multipart/form-data") return std::nullopt;
  auto boundary = header_parameter(content_type, "boundary");
  if (!boundary || boundary->empty()) return std::nullopt;
  return boundary;
}

FormField find_form_field(std::string_view body, std::string_view boundary, std::string_view name) {
  const std::string dash = "--" + std::string(boundary);
  // The CRLF before a boundary belongs to the delimiter, which keeps it out of the field's value.
  const std::string delimiter = "\r\n" + dash;
  auto first = body.find(dash);
  if (first == std::string_view::npos) return {FormFieldRead::broken_walk, {}};
  std::string_view rest = body.substr(first + dash.size());
  while (true) {
    // Here `rest` starts just past a boundary, where "--" marks the end of the form.
    if (rest.starts_with("--")) return {FormFieldRead::missing, {}};
    while (rest.starts_with(" ") || rest.starts_with("\t")) rest.remove_prefix(1);
    if (!rest.starts_with("\r\n")) return {FormFieldRead::broken_walk, {}};
    rest.remove_prefix(2);
    auto head_end = rest.find("\r\n\r\n");
    if (head_end == std::string_view::npos) return {FormFieldRead::broken_walk, {}};
    auto field = part_name(rest.substr(0, head_end));
    rest.remove_prefix(head_end + 4);
    const bool wanted = field && *field == name;
    auto end = rest.find(delimiter);
    // broken_field means the wanted part was reached but has no closing delimiter; broken_walk
    // means the name was not matched before the structure failed.
    if (end == std::string_view::npos) return {wanted ? FormFieldRead::broken_field : FormFieldRead::broken_walk, {}};
    if (wanted) return {FormFieldRead::found, rest.substr(0, end)};
    rest.remove_prefix(end + delimiter.size());
  }
}

}  // namespace corvane
