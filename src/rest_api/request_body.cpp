/*
 * Words a JSON fault for clients, led by its key path if any.
 */
#include "rest_api/request_body.hpp"

namespace corvane {

std::string body_fault_text(const json::ReadError& error) {
  if (error.path.empty()) return error.text();
  return error.path + ": " + error.text();
}

}  // namespace corvane
