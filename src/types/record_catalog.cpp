/*
 * Keeps one process-wide list of named record readers and writers: the family files fill it on
 * first access, and that build, each lookup and each addition run under one mutex.
 */
#include "types/record_catalog.hpp"

#include <mutex>

#include "types/record_catalog_parts.hpp"

namespace corvane {

namespace {

std::vector<CatalogEntry> build() {
  std::vector<CatalogEntry> out;
  out.push_back(catalog_entry<nlohmann::json>("Value"));
  catalog_parts::add_profiles(out);
  catalog_parts::add_queue(out);
  catalog_parts::add_flows(out);
  catalog_parts::add_store(out);
  catalog_parts::add_services(out);
  catalog_parts::add_images(out);
  return out;
}

std::mutex& catalog_mutex() {
  static std::mutex m;
  return m;
}

std::vector<CatalogEntry>& catalog() {
  static std::vector<CatalogEntry> entries = build();
  return entries;
}

}  // namespace

const std::vector<CatalogEntry>& record_catalog() {
  std::lock_guard lock(catalog_mutex());
  return catalog();
}

// The linear scan returns the first match, so a later entry with the same name stays hidden. The
// pointer aims into the vector, which may move its entries when it grows: finish adding before
// keeping one.
const CatalogEntry* find_catalog_entry(std::string_view name) {
  std::lock_guard lock(catalog_mutex());
  for (const auto& entry : catalog()) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

void add_catalog_entry(CatalogEntry entry) {
  std::lock_guard lock(catalog_mutex());
  catalog().push_back(std::move(entry));
}

}  // namespace corvane
