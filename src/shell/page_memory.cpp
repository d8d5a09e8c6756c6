#include "shell/page_memory.hpp"

#include <dlfcn.h>
#include <link.h>

#include <cstdint>
#include <cstring>

namespace corvane {

namespace {

// libpas's own variable: the nanoseconds a free page waits before the scavenger hands it back (300 ms by default).
constexpr char kDecommitDelay[] = "pas_scavenger_max_epoch_delta";

// Bounds of a value that can be that delay; anything else means the variable is not what it was.
constexpr std::chrono::nanoseconds kShortest = std::chrono::milliseconds(1);
constexpr std::chrono::nanoseconds kLongest = std::chrono::minutes(1);

}  // namespace

namespace detail {

bool lengthen_decommit_delay(void* setting, std::size_t size, std::chrono::milliseconds keep) {
  std::uint64_t current = 0;
  if (!setting || size != sizeof current) return false;
  std::memcpy(&current, setting, sizeof current);
  const auto wanted = static_cast<std::uint64_t>(std::chrono::nanoseconds(keep).count());
  if (current < static_cast<std::uint64_t>(kShortest.count()) ||
      current > static_cast<std::uint64_t>(kLongest.count()) || current >= wanted) {
    return false;
  }
  std::memcpy(setting, &wanted, sizeof wanted);  // one aligned store: the scavenger reads it at its next pass
  return true;
}

}  // namespace detail

bool keep_freed_script_pages(std::chrono::milliseconds keep) {
  void* address = dlsym(RTLD_DEFAULT, kDecommitDelay);
  Dl_info info{};
  void* entry = nullptr;  // the symbol's table entry: its kind and size
  if (!address || !dladdr1(address, &info, &entry, RTLD_DL_SYMENT) || !entry) return false;
  const auto* symbol = static_cast<const ElfW(Sym)*>(entry);
  if (ELF64_ST_TYPE(symbol->st_info) != STT_OBJECT) return false;
  return detail::lengthen_decommit_delay(address, symbol->st_size, keep);
}

}  // namespace corvane
