#pragma once
// Every record by name, for tools and tests: read one JSON text (or parsed value) and write it back compact.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "types/json/json.hpp"

namespace corvane {

struct CatalogEntry {
  std::string name;
  std::function<Result<std::string>(std::string_view text, json::Layout layout)> from_text;
  std::function<Result<std::string>(const nlohmann::json& value, json::Layout layout)> from_value;
};

// The entries, in no particular order; "Name[]" entries read a list of the record.
const std::vector<CatalogEntry>& record_catalog();

// The entry of that name, or null.
const CatalogEntry* find_catalog_entry(std::string_view name);

// Adds entries at start-up (records owned by other folders).
void add_catalog_entry(CatalogEntry entry);

template <class T>
CatalogEntry catalog_entry(std::string name) {
  auto render = [](const T& value, json::Layout layout) {
    return layout == json::Layout::Pretty ? json::write_pretty(value) : json::write(value);
  };
  return CatalogEntry{
      std::move(name),
      [render](std::string_view text, json::Layout layout) -> Result<std::string> {
        auto r = json::read<T>(text);
        if (!r) return fail(r.error());
        return render(*r, layout);
      },
      [render](const nlohmann::json& value, json::Layout layout) -> Result<std::string> {
        auto r = json::read_value<T>(value);
        if (!r) return fail(r.error());
        return render(*r, layout);
      },
  };
}

}  // namespace corvane
