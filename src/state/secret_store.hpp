#pragma once
// Small secrets of the signed-in user: the system credential store first, the fallback file ".dev-secrets.json"
// in the application-data folder when the store refuses a write or a read fails.

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace corvane {

inline constexpr const char* kSecretServiceName = "zodedaz";
inline constexpr const char* kAccountSessionKey = "account-session";
inline constexpr const char* kAccountSessionLabel = "phiên đăng nhập";
inline constexpr const char* kDevSecretsFile = ".dev-secrets.json";

struct CredentialError {
  // unavailable: no store answered (none runs, or it did not answer in time); trying again would only wait again.
  enum class Kind { no_entry, unavailable, other };
  Kind kind = Kind::other;
  std::string text;
};

template <class T>
using CredentialResult = std::expected<T, CredentialError>;

// One entry of the credential store (a service and a key).
class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;
  virtual CredentialResult<std::string> get_password() = 0;
  virtual CredentialResult<void> set_password(const std::string& secret) = 0;
  virtual CredentialResult<void> delete_credential() = 0;
};

// The credential store behind the secret operations; replaceable so tests can inject a refusing or missing one.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Answers the entry, or the store's error text when it cannot be opened.
  virtual Result<std::unique_ptr<CredentialEntry>> open(const std::string& service, const std::string& key) = 0;
};

// The desktop's Secret Service.
std::shared_ptr<CredentialStore> make_secret_service_store();

// Any thread. The store the account-session operations use (the Secret Service unless replaced).
std::shared_ptr<CredentialStore> credential_store();
// Test hook: replaces the process-wide store; nullptr restores the Secret Service.
void set_credential_store_for_test(std::shared_ptr<CredentialStore> store);

using OpenedEntry = Result<std::unique_ptr<CredentialEntry>>;

// Any thread; block on the credential store and the fallback file. The account sign-in session.
Result<std::optional<std::string>> read_account_session();
Status write_account_session(const std::string& session);
Status delete_account_session();

// The generic operations over an opened (or failed) entry; `label` names the secret in error texts.
Result<std::optional<std::string>> secret_get(OpenedEntry entry, const std::string& key, const std::string& label);
Status secret_set(OpenedEntry entry, const std::string& key, const std::string& label, const std::string& secret);
Status secret_delete(OpenedEntry entry, const std::string& key, const std::string& label);

using DevSecrets = std::map<std::string, std::string>;

// The fallback file. Each read-change-write cycle holds one process-wide mutex; the file is mode 0600 and
// replaced atomically.
DevSecrets read_dev_secrets();  // never fails: anything unreadable is an empty store
Status write_dev_secrets(const DevSecrets& secrets);
std::optional<std::string> dev_secret_get(const std::string& key);
Status dev_secret_set(const std::string& key, const std::string& secret);

}  // namespace corvane
