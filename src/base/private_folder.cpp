/*
 * Creates a folder tree and can narrow its last folder to the owner.
 */
#include "base/private_folder.hpp"

#include <sys/stat.h>

namespace corvane {

std::error_code create_private_folder(const std::filesystem::path& folder, bool tighten_existing) {
  std::error_code error;
  const bool created = std::filesystem::create_directories(folder, error);
  if (error) return error;
  // created is false for a folder that already existed, so its mode stays unless tightening is
  // asked for. Parents are not changed.
  if (created || tighten_existing) ::chmod(folder.c_str(), 0700);
  return {};
}

}  // namespace corvane
