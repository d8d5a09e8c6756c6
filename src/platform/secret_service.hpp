#pragma once
// The desktop's Secret Service (through libsecret): one secret per service and account, in the default collection.

#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace corvane::platform {

// Each call ends after this long; a call that did not answer in time is `unavailable`.
inline constexpr std::chrono::seconds kSecretServiceLimit{5};

struct SecretServiceError {
  bool unavailable = false;  // no Secret Service (or no session bus) answered, or not within kSecretServiceLimit
  std::string text;
};

template <class T>
using SecretServiceResult = std::expected<T, SecretServiceError>;

// Any thread; blocks on D-Bus, at most kSecretServiceLimit. The stored secret, none when no item matches.
SecretServiceResult<std::optional<std::string>> secret_service_lookup(const std::string& service,
                                                                      const std::string& account);

// Any thread; blocks on D-Bus, at most kSecretServiceLimit. Creates or replaces the item, labelled `label`, in the
// default collection.
SecretServiceResult<void> secret_service_store(const std::string& service, const std::string& account,
                                               const std::string& label, const std::string& secret);

// Any thread; blocks on D-Bus, at most kSecretServiceLimit. True when an item was removed, false when none matched.
SecretServiceResult<bool> secret_service_clear(const std::string& service, const std::string& account);

}  // namespace corvane::platform
