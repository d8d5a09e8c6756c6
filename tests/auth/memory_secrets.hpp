/*
 * Replaces the process-wide credential store with a map in memory, so that code which saves or
 * reads the account session can run without a system keyring. The guard object points the app-data
 * cell at a temporary folder and installs the store, and its destructor undoes both. Code under
 * test opens an entry by service and key, and tests look at the same map directly. Because the
 * installed store is global, only one guard should live at a time.
 */
#pragma once
// A credential store in memory, installed as the process's store while the object lives.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "state/app_data_cell.hpp"
#include "state/secret_store.hpp"
#include "state/temp_dir.hpp"

namespace corvane::testing {

struct MemoryCredentials final : CredentialStore {
  std::map<std::string, std::string> items;
  std::optional<std::string> open_error;

  // Holds a reference to the store, so it must not outlive it. The map is searched on each call,
  // so an entry sees changes made after it was opened.
  struct Entry final : CredentialEntry {
    MemoryCredentials& store;
    std::string key;
    Entry(MemoryCredentials& s, std::string k) : store(s), key(std::move(k)) {}
    CredentialResult<std::string> get_password() override {
      auto found = store.items.find(key);
      if (found == store.items.end()) return std::unexpected(CredentialError{CredentialError::Kind::no_entry, "none"});
      return found->second;
    }
    CredentialResult<void> set_password(const std::string& secret) override {
      store.items[key] = secret;
      return {};
    }
    CredentialResult<void> delete_credential() override {
      if (store.items.erase(key) == 0) return std::unexpected(CredentialError{CredentialError::Kind::no_entry, "none"});
      return {};
    }
  };

  Result<std::unique_ptr<CredentialEntry>> open(const std::string& service, const std::string& key) override {
    // Once set, this text fails each later open, while the stored items stay readable through the
    // map.
    if (open_error) return fail(*open_error);
    // The map key joins both parts: "zodedaz" and "account-session" give
    // "zodedaz/account-session", the literal used by the session accessors below.
    return std::unique_ptr<CredentialEntry>(std::make_unique<Entry>(*this, service + "/" + key));
  }
};

// Installs a fresh memory store (and an app-data folder of its own for the fallback file); `session()` and
// `set_session()` reach the account session.
class MemorySecrets {
 public:
  MemorySecrets() : store_(std::make_shared<MemoryCredentials>()) {
    reset_app_data_cell_for_test();
    set_app_data_cell(app_data_.path());
    set_credential_store_for_test(store_);
  }
  // The body runs before the members are destroyed, so the global cell is cleared while its folder
  // still exists.
  ~MemorySecrets() {
    set_credential_store_for_test(nullptr);
    reset_app_data_cell_for_test();
  }
  // A copy's destructor would uninstall the store while the original was still in use.
  MemorySecrets(const MemorySecrets&) = delete;
  MemorySecrets& operator=(const MemorySecrets&) = delete;

  std::optional<std::string> session() const {
    auto found = store_->items.find("zodedaz/account-session");
    if (found == store_->items.end()) return std::nullopt;
    return found->second;
  }
  void set_session(const std::string& value) { store_->items["zodedaz/account-session"] = value; }
  void fail_open(std::string text) { store_->open_error = std::move(text); }

 private:
  TempDir app_data_;
  std::shared_ptr<MemoryCredentials> store_;
};

}  // namespace corvane::testing
