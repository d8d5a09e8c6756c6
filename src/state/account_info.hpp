#pragma once
// The signed-in account as the application keeps it in memory (never written to the settings file).

#include <optional>
#include <string>

namespace corvane {

struct AccountInfo {
  std::string id;
  std::string email;
  std::optional<std::string> name;

  bool operator==(const AccountInfo&) const = default;
};

}  // namespace corvane
