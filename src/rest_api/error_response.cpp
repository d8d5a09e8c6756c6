/*
 * Turns texts into HTTP answers. Each error variant ends in make_error_response, which wraps the
 * text in a JSON object and hands it to json_response, so the body has one form wherever the error
 * arose.
 */
#include "rest_api/error_response.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

namespace corvane {

HttpResponse make_error_response(int status, std::string text) {
  nlohmann::json body = nlohmann::json::object();
  body["error"] = std::move(text);
  // The replace handler swaps invalid UTF-8 for U+FFFD; the default one would throw, and a file
  // name with stray bytes could then break the error answer itself.
  return json_response(status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

HttpResponse make_error_response_borrowed(int status, const std::string& text) {
  return make_error_response(status, text);
}

HttpResponse make_error_response_str(int status, const char* text) { return make_error_response(status, text); }

int status_for_message(const std::string& text) {
  struct Rule {
    const char* words;
    int status;
  };
  // Order matters: "Invalid flow: not found" holds two of the phrases and gives 404. The space in
  // "must " keeps longer words such as "mustard" from matching.
  static constexpr std::array<Rule, 6> kRules{{{"not found", 404},
                                               {"already running", 409},
                                               {"cannot be empty", 400},
                                               {"unsupported", 400},
                                               {"invalid", 400},
                                               {"must ", 400}}};
  std::string lowered = text;
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const Rule& rule : kRules) {
    if (lowered.find(rule.words) != std::string::npos) return rule.status;
  }
  return 500;
}

HttpResponse error_response_for_message(const std::string& text) {
  return make_error_response(status_for_message(text), text);
}

HttpResponse json_response(int status, std::string json_text) {
  return text_response(status, kJsonType, std::move(json_text));
}

}  // namespace corvane
