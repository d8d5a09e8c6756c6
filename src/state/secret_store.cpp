/*
 * Stores, reads and deletes secrets through a credential entry, with a JSON file as fallback. The
 * account-session functions open an entry from the current store and hand it to secret_get,
 * secret_set or secret_delete, which each decide when the file is used. One mutex guards the
 * file's cycles and another the store pointer; neither is held while an entry talks to the
 * credential store.
 */
#include "state/secret_store.hpp"

#include <fmt/format.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "base/atomic_file.hpp"
#include "platform/secret_service.hpp"
#include "state/app_data_cell.hpp"
#include "types/json/json.hpp"

namespace corvane {
namespace {

constexpr unsigned kSecretFileMode = 0600;

// Serialises every read-change-write of the fallback file in this process.
std::mutex dev_secrets_mutex;

std::mutex store_mutex;
std::shared_ptr<CredentialStore> replaced_store;

// Keeps only the distinction secret_set acts on: whether the service was unavailable or failed in
// some other way.
CredentialError failure(const platform::SecretServiceError& error) {
  return CredentialError{error.unavailable ? CredentialError::Kind::unavailable : CredentialError::Kind::other,
                         error.text};
}

class SecretServiceEntry final : public CredentialEntry {
 public:
  SecretServiceEntry(std::string service, std::string key) : service_(std::move(service)), key_(std::move(key)) {}

  CredentialResult<std::string> get_password() override {
    auto found = platform::secret_service_lookup(service_, key_);
    if (!found) return std::unexpected(failure(found.error()));
    // The lookup has two layers: the outer one reports a failed call, the inner one is empty when
    // the call worked but nothing matched.
    if (!*found) return std::unexpected(CredentialError{CredentialError::Kind::no_entry, "No matching entry found"});
    return **found;
  }

  CredentialResult<void> set_password(const std::string& secret) override {
    auto stored = platform::secret_service_store(service_, key_, key_ + "." + service_, secret);
    if (!stored) return std::unexpected(failure(stored.error()));
    return {};
  }

  CredentialResult<void> delete_credential() override {
    auto removed = platform::secret_service_clear(service_, key_);
    // Without a Secret Service there is no credential to remove.
    if (!removed && removed.error().unavailable) {
      return std::unexpected(CredentialError{CredentialError::Kind::no_entry, removed.error().text});
    }
    if (!removed) return std::unexpected(CredentialError{CredentialError::Kind::other, removed.error().text});
    if (!*removed) return std::unexpected(CredentialError{CredentialError::Kind::no_entry, "No matching entry found"});
    return {};
  }

 private:
  std::string service_;
  std::string key_;
};

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::unique_ptr<CredentialEntry>> open(const std::string& service, const std::string& key) override {
    if (service.empty() || key.empty()) return fail("empty service or key");
    // Opening contacts no service; the first get, set or delete does. The entry holds its own
    // copies of both names, so it can outlive the store.
    return std::unique_ptr<CredentialEntry>(std::make_unique<SecretServiceEntry>(service, key));
  }
};

OpenedEntry open_account_session() {
  auto entry = credential_store()->open(kSecretServiceName, kAccountSessionKey);
  if (!entry) return fail(fmt::format("Không truy cập được kho lưu trữ hệ thống: {}", entry.error()));
  return entry;
}

// The caller must hold dev_secrets_mutex. The mutex is not recursive, so code already holding it
// uses this form and not read_dev_secrets.
DevSecrets read_dev_secrets_unlocked() {
  auto folder = app_data_cell();
  if (!folder) return {};
  auto bytes = read_file(*folder / kDevSecretsFile);
  if (!bytes) return {};
  DevSecrets secrets;
  auto value = json::parse(*bytes);
  if (!value || !value->is_object()) return {};
  for (const auto& [key, secret] : value->items()) {
    // A single value that is not a string makes the whole file count as empty; the entries
    // gathered so far are dropped.
    if (!secret.is_string()) return {};
    secrets[key] = secret.get<std::string>();
  }
  return secrets;
}

Status write_dev_secrets_unlocked(const DevSecrets& secrets) {
  auto folder = app_data_cell();
  if (!folder) return fail("dev secrets: chưa biết thư mục app-data");
  std::string text;
  // dump throws when a string is not valid UTF-8; the catch turns that into an ordinary failure.
  try {
    text = nlohmann::json(secrets).dump(2);
  } catch (const nlohmann::json::exception& error) {
    return fail(fmt::format("dev secrets: serialize lỗi: {}", error.what()));
  }
  auto written = write_file_atomic(*folder / kDevSecretsFile, text, kSecretFileMode);
  if (!written) return fail(fmt::format("dev secrets: ghi lỗi: {}", written.error()));
  return {};
}

Status remove_dev_secret(const std::string& key) {
  std::lock_guard<std::mutex> held(dev_secrets_mutex);
  auto secrets = read_dev_secrets_unlocked();
  secrets.erase(key);
  return write_dev_secrets_unlocked(secrets);
}

}  // namespace

std::shared_ptr<CredentialStore> make_secret_service_store() { return std::make_shared<SecretServiceStore>(); }

std::shared_ptr<CredentialStore> credential_store() {
  std::lock_guard<std::mutex> held(store_mutex);
  // Created on first use, and again on the next call after the pointer was reset to null. Callers
  // share ownership, so a replacement does not destroy a store still in use.
  if (!replaced_store) replaced_store = make_secret_service_store();
  return replaced_store;
}

void set_credential_store_for_test(std::shared_ptr<CredentialStore> store) {
  std::lock_guard<std::mutex> held(store_mutex);
  replaced_store = std::move(store);
}

Result<std::optional<std::string>> read_account_session() {
  return secret_get(open_account_session(), kAccountSessionKey, kAccountSessionLabel);
}

Status write_account_session(const std::string& session) {
  return secret_set(open_account_session(), kAccountSessionKey, kAccountSessionLabel, session);
}

Status delete_account_session() {
  return secret_delete(open_account_session(), kAccountSessionKey, kAccountSessionLabel);
}

Result<std::optional<std::string>> secret_get(OpenedEntry entry, const std::string& key, const std::string&) {
  // An entry that failed to open ends the call with its error; the fallback file covers only
  // failures of an opened entry.
  if (!entry) return fail(entry.error());
  // Every read failure, a missing entry included, leads to the file; the store's error text is not
  // passed on.
  if (auto secret = (*entry)->get_password()) return std::optional<std::string>(std::move(*secret));
  return dev_secret_get(key);
}

Status secret_set(OpenedEntry entry, const std::string& key, const std::string&, const std::string& secret) {
  if (!entry) return fail(entry.error());
  auto written = (*entry)->set_password(secret);
  // A refusal other than unavailable may come from the existing entry, so it is deleted and the
  // write tried once more. If that fails too, the file takes the secret and its status is the
  // answer.
  if (!written && written.error().kind != CredentialError::Kind::unavailable) {
    (void)(*entry)->delete_credential();
    written = (*entry)->set_password(secret);
  }
  // The file copy goes once the store holds the secret; otherwise a later failed read in
  // secret_get could bring back the older value.
  if (written) {
    (void)remove_dev_secret(key);
    return {};
  }
  return dev_secret_set(key, secret);
}

Status secret_delete(OpenedEntry entry, const std::string& key, const std::string& label) {
  if (!entry) return fail(entry.error());
  std::optional<std::string> kept;
  // A missing entry counts as deleted. Other errors are kept for later, so that the file copy is
  // still removed first.
  if (auto removed = (*entry)->delete_credential();
      !removed && removed.error().kind != CredentialError::Kind::no_entry) {
    kept = fmt::format("Không xoá được {}: {}", label, removed.error().text);
  }
  auto cleaned = remove_dev_secret(key);
  // The store's error takes precedence over a failure to rewrite the file.
  if (kept) return fail(*kept);
  return cleaned;
}

DevSecrets read_dev_secrets() {
  std::lock_guard<std::mutex> held(dev_secrets_mutex);
  return read_dev_secrets_unlocked();
}

Status write_dev_secrets(const DevSecrets& secrets) {
  std::lock_guard<std::mutex> held(dev_secrets_mutex);
  return write_dev_secrets_unlocked(secrets);
}

std::optional<std::string> dev_secret_get(const std::string& key) {
  auto secrets = read_dev_secrets();
  auto found = secrets.find(key);
  if (found == secrets.end()) return std::nullopt;
  return found->second;
}

Status dev_secret_set(const std::string& key, const std::string& secret) {
  // Held from the read to the write, so two threads setting different keys cannot overwrite each
  // other's change.
  std::lock_guard<std::mutex> held(dev_secrets_mutex);
  auto secrets = read_dev_secrets_unlocked();
  secrets[key] = secret;
  return write_dev_secrets_unlocked(secrets);
}

}  // namespace corvane
