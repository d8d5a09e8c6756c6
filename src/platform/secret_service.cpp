/*
 * Stores, looks up and removes secrets through blocking libsecret calls, with a service and an
 * account as the key. Each operation creates its own CallLimit, whose thread cancels the call when
 * the limit passes, and hands libsecret a GError slot. When that slot is filled, to_error turns it
 * into a result that tells an unreachable or silent service from other failures. The operations
 * share only the schema, which is built once and then just read.
 */
#include "platform/secret_service.hpp"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/app_identity.hpp"

namespace corvane::platform {
namespace {

const SecretSchema* credential_schema() {
  // The schema keeps only the pointer from c_str, so the string has to be static too and be built
  // first. The name is part of what libsecret matches, so after a change of name the entries
  // stored before are no longer found.
  static const std::string name = std::string(kAppIdentifier) + ".Credential";
  static const SecretSchema schema = {name.c_str(),
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Error codes have a meaning only within their domain, so the domain is compared before the code.
bool is_unavailable(const GError* error) {
  if (error->domain == G_IO_ERROR) return true;  // no session bus could be reached
  if (error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      return true;
    default:
      return false;
  }
}

// Cancels the call it guards once kSecretServiceLimit has passed: a service that never answers, or a keyring whose
// unlock prompt nobody answers, then counts as no service.
class CallLimit {
 public:
  CallLimit() : cancellable_(g_cancellable_new()) {
    timer_ = std::thread([this] {
      std::unique_lock<std::mutex> held(mutex_);
      // The predicate covers spurious wakeups and a call that finishes before this thread starts
      // to wait; a false result means the limit passed with done_ still unset.
      if (!done_changed_.wait_for(held, kSecretServiceLimit, [this] { return done_; })) {
        // Set before the cancel, so expired() already answers true when the cancelled call returns
        // with its error.
        expired_ = true;
        g_cancellable_cancel(cancellable_);
      }
    });
  }
  ~CallLimit() {
    {
      std::lock_guard<std::mutex> held(mutex_);
      done_ = true;
    }
    // Wakes the timer at once; without it the join would last until the limit had run out.
    done_changed_.notify_all();
    timer_.join();
    // Released only after the join, since the timer thread may use the cancellable until then.
    g_object_unref(cancellable_);
  }
  CallLimit(const CallLimit&) = delete;
  CallLimit& operator=(const CallLimit&) = delete;

  GCancellable* cancellable() const { return cancellable_; }
  bool expired() {
    std::lock_guard<std::mutex> held(mutex_);
    return expired_;
  }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
  bool expired_ = false;
  std::thread timer_;
};

SecretServiceError to_error(ErrorPtr error, CallLimit& limit) {
  // Asked first, because a cancelled call also arrives as a G_IO_ERROR and would otherwise carry
  // only the cancellation's own text.
  if (limit.expired()) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kSecretServiceLimit).count();
    return SecretServiceError{true, "the Secret Service did not answer within " + std::to_string(seconds) + " s"};
  }
  return SecretServiceError{is_unavailable(error.get()), error->message ? error->message : "unknown error"};
}

}  // namespace

SecretServiceResult<std::optional<std::string>> secret_service_lookup(const std::string& service,
                                                                      const std::string& account) {
  GError* raw = nullptr;
  CallLimit limit;
  gchar* secret = secret_password_lookup_sync(credential_schema(), limit.cancellable(), &raw, "service",
                                              service.c_str(), "username", account.c_str(), nullptr);
  if (raw) return std::unexpected(to_error(ErrorPtr(raw), limit));
  // Null without an error means that no entry matches, which is a success with an empty optional.
  if (!secret) return std::optional<std::string>{};
  std::string value(secret);
  secret_password_free(secret);
  return std::optional<std::string>(std::move(value));
}

SecretServiceResult<void> secret_service_store(const std::string& service, const std::string& account,
                                               const std::string& label, const std::string& secret) {
  GError* raw = nullptr;
  CallLimit limit;
  // An entry with the same service and account is replaced; the label is for display and plays no
  // part in lookups.
  gboolean stored = secret_password_store_sync(credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                               secret.c_str(), limit.cancellable(), &raw, "service", service.c_str(),
                                               "username", account.c_str(), nullptr);
  if (raw) return std::unexpected(to_error(ErrorPtr(raw), limit));
  if (!stored) return std::unexpected(SecretServiceError{false, "the secret was not stored"});
  return {};
}

SecretServiceResult<bool> secret_service_clear(const std::string& service, const std::string& account) {
  GError* raw = nullptr;
  CallLimit limit;
  gboolean removed = secret_password_clear_sync(credential_schema(), limit.cancellable(), &raw, "service",
                                                service.c_str(), "username", account.c_str(), nullptr);
  if (raw) return std::unexpected(to_error(ErrorPtr(raw), limit));
  // False is not a failure here: it means there was nothing to remove.
  return removed != FALSE;
}

}  // namespace corvane::platform
