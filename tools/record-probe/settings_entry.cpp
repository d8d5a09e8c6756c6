// Adds the settings file's record (owned by src/state) to the probe's catalog.
#include "state/persisted_config.hpp"
#include "types/record_catalog.hpp"

namespace corvane {

void add_settings_entries() { add_catalog_entry(catalog_entry<PersistedConfig>("PersistedConfig")); }

}  // namespace corvane
