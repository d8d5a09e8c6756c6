// record-probe RECORD [--value] [--pretty]: reads one JSON text on stdin as RECORD and prints its written form
// (compact unless --pretty), or the reader's error text. --value first parses the text as free JSON and reads
// the record from that value (messages without a place). --list prints the record names.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "types/record_catalog.hpp"

#ifdef CORVANE_PROBE_SETTINGS
namespace corvane {
void add_settings_entries();
}
#endif

int main(int argc, char** argv) {
  using namespace corvane;
#ifdef CORVANE_PROBE_SETTINGS
  add_settings_entries();
#endif
  std::string_view name;
  bool from_value = false;
  bool pretty = false;
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--value") {
      from_value = true;
    } else if (arg == "--pretty") {
      pretty = true;
    } else if (arg == "--list") {
      list = true;
    } else if (name.empty()) {
      name = arg;
    } else {
      std::cerr << "usage: record-probe RECORD [--value] [--pretty]\n";
      return 2;
    }
  }
  if (list) {
    for (const auto& entry : record_catalog()) std::cout << entry.name << '\n';
    return 0;
  }
  const CatalogEntry* entry = find_catalog_entry(name);
  if (entry == nullptr) {
    std::cerr << "unknown record: " << name << '\n';
    return 2;
  }
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  json::Layout layout = pretty ? json::Layout::Pretty : json::Layout::Compact;
  Result<std::string> out;
  if (from_value) {
    auto parsed = json::parse(input);
    out = parsed ? entry->from_value(*parsed, layout) : Result<std::string>(fail(parsed.error()));
  } else {
    out = entry->from_text(input, layout);
  }
  std::cout << (out ? *out : out.error()) << '\n';
  return out ? 0 : 1;
}
