#pragma once
// Error answers of the local HTTP API: {"error": text} under a fixed status or one derived from the text.

#include <string>

#include "rest_api/http_types.hpp"

namespace corvane {

// {"error": text} as application/json under `status`; the text is kept unchanged.
HttpResponse make_error_response(int status, std::string text);
HttpResponse make_error_response_borrowed(int status, const std::string& text);
HttpResponse make_error_response_str(int status, const char* text);

// The status the words of `text` decide: "not found" 404, "already running" 409, "cannot be empty",
// "unsupported", "invalid" or "must " 400, else 500; matched on an ASCII-lower-cased copy, first rule wins.
int status_for_message(const std::string& text);

// make_error_response with the status of status_for_message.
HttpResponse error_response_for_message(const std::string& text);

// An answer holding a free JSON text as application/json.
HttpResponse json_response(int status, std::string json_text);

}  // namespace corvane
