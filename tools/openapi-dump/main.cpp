// openapi-dump [--base-url URL] [--key]: prints the API description document as the route writes it, for the
// base URL (default the API's default address) and with the key requirements when --key is given.
#include <iostream>
#include <string>
#include <string_view>

#include "rest_api/openapi_document.hpp"
#include "state/api_address.hpp"

int main(int argc, char** argv) {
  std::string base_url =
      std::string("http://") + corvane::kDefaultApiHost + ":" + std::to_string(corvane::kDefaultApiPort);
  bool key = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--key") {
      key = true;
    } else if (arg == "--base-url" && i + 1 < argc) {
      base_url = argv[++i];
    } else {
      std::cerr << "usage: openapi-dump [--base-url URL] [--key]\n";
      return 2;
    }
  }
  std::cout << corvane::write_openapi_document(base_url, key) << '\n';
  return std::cout ? 0 : 1;
}
