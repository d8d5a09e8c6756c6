#pragma once
// The catalogue's families of entries, each built in its own file (record_catalog_*.cpp) to keep compile units small.

#include <string>
#include <vector>

#include "types/record_catalog.hpp"

namespace corvane::catalog_parts {

// Adds the entry of T and the entry of a list of T ("Name[]").
template <class T>
void add_both(std::vector<CatalogEntry>& out, const std::string& name) {
  out.push_back(catalog_entry<T>(name));
  out.push_back(catalog_entry<std::vector<T>>(name + "[]"));
}

void add_profiles(std::vector<CatalogEntry>& out);
void add_queue(std::vector<CatalogEntry>& out);
void add_flows(std::vector<CatalogEntry>& out);
void add_store(std::vector<CatalogEntry>& out);
void add_services(std::vector<CatalogEntry>& out);
void add_images(std::vector<CatalogEntry>& out);

}  // namespace corvane::catalog_parts
