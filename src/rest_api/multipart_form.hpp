#pragma once
// The one field of a multipart/form-data body that the upload route takes.

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Pure. The boundary of a "multipart/form-data" Content-Type (type compared without case, quotes removed), or
// none when the type differs or names no boundary.
std::optional<std::string> multipart_boundary(std::string_view content_type);

// How looking for the field ended.
enum class FormFieldRead {
  found,         // `content` holds the field's bytes
  missing,       // the form ended without it
  broken_walk,   // malformed (or cut) while looking for the next part
  broken_field,  // malformed (or cut) while reading the field itself
};

struct FormField {
  FormFieldRead read = FormFieldRead::missing;
  std::string_view content;  // a view into the body
};

// Pure. Walks the parts of `body` in order up to the first whose form name is exactly `name`; parts before it are
// passed over, nothing after it is looked at.
FormField find_form_field(std::string_view body, std::string_view boundary, std::string_view name);

}  // namespace corvane
