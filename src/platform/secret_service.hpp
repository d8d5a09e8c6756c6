#pragma once
// The desktop's Secret Service (through libsecret): one secret per service and account, in the default collection.

#include <expected>
#include <optional>
#include <string>

namespace corvane::platform {

struct SecretServiceError {
  bool unavailable = false;  // no Secret Service (or no session bus) answered
  std::string text;
};

template <class T>
using SecretServiceResult = std::expected<T, SecretServiceError>;

// Any thread; blocks on D-Bus. The stored secret, none when no item matches.
SecretServiceResult<std::optional<std::string>> secret_service_lookup(const std::string& service,
                                                                       const std::string& account);

// Any thread; blocks on D-Bus. Creates or replaces the item, labelled `label`, in the default collection.
SecretServiceResult<void> secret_service_store(const std::string& service, const std::string& account,
                                               const std::string& label, const std::string& secret);

// Any thread; blocks on D-Bus. True when an item was removed, false when none matched.
SecretServiceResult<bool> secret_service_clear(const std::string& service, const std::string& account);

}  // namespace corvane::platform
