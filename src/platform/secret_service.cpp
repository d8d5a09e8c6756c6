#include "platform/secret_service.hpp"

#include <libsecret/secret.h>

#include <memory>

namespace corvane::platform {
namespace {

const SecretSchema* credential_schema() {
  static const SecretSchema schema = {
      "com.corvane.app.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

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

SecretServiceError to_error(ErrorPtr error) {
  return SecretServiceError{is_unavailable(error.get()), error->message ? error->message : "unknown error"};
}

}  // namespace

SecretServiceResult<std::optional<std::string>> secret_service_lookup(const std::string& service,
                                                                       const std::string& account) {
  GError* raw = nullptr;
  gchar* secret = secret_password_lookup_sync(credential_schema(), nullptr, &raw, "service", service.c_str(),
                                              "username", account.c_str(), nullptr);
  if (raw) return std::unexpected(to_error(ErrorPtr(raw)));
  if (!secret) return std::optional<std::string>{};
  std::string value(secret);
  secret_password_free(secret);
  return std::optional<std::string>(std::move(value));
}

SecretServiceResult<void> secret_service_store(const std::string& service, const std::string& account,
                                               const std::string& label, const std::string& secret) {
  GError* raw = nullptr;
  gboolean stored = secret_password_store_sync(credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                               secret.c_str(), nullptr, &raw, "service", service.c_str(),
                                               "username", account.c_str(), nullptr);
  if (raw) return std::unexpected(to_error(ErrorPtr(raw)));
  if (!stored) return std::unexpected(SecretServiceError{false, "the secret was not stored"});
  return {};
}

SecretServiceResult<bool> secret_service_clear(const std::string& service, const std::string& account) {
  GError* raw = nullptr;
  gboolean removed = secret_password_clear_sync(credential_schema(), nullptr, &raw, "service", service.c_str(),
                                                "username", account.c_str(), nullptr);
  if (raw) return std::unexpected(to_error(ErrorPtr(raw)));
  return removed != FALSE;
}

}  // namespace corvane::platform
