#pragma once
// E-mail sign-in, registration and the password-reset request.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/http_client.hpp"

namespace corvane {

inline constexpr const char* kSignInLabel = "Đăng nhập";
inline constexpr const char* kRegisterLabel = "Đăng ký";
inline constexpr const char* kPasswordResetLabel = "Yêu cầu đặt lại mật khẩu";
inline constexpr const char* kGoogleSignInLabel = "Đăng nhập Google";

inline constexpr const char* kLoginPath = "/api/account/auth/login";
inline constexpr const char* kRegisterPath = "/api/account/auth/register";
inline constexpr const char* kForgotPasswordPath = "/api/account/auth/forgot-password";

// Sign-in, registration, reset and the hand-off exchange give up after this long, so no dialog waits forever.
inline constexpr std::chrono::seconds kSignInTimeout{60};

// Runs the account refresh with the new session and returns when it has ended; it reports nothing.
using AccountRefresh = std::function<void(const std::string& session)>;

// Pure. The error text of a reply whose status is outside 200-299: the 429 wait (the retry-after value as sent),
// the server's "error" string (else its "message" string), or the status alone.
std::string read_auth_error(const platform::HttpResponse& reply, std::string_view label);

// Any thread; blocks for one POST of `body` to the server's `path` (no cookie, kSignInTimeout). The new session,
// or the error text of the operation named `label`.
Result<std::string> post_auth_request(const std::string& body, std::string_view path, std::string_view label);

// Pure. The request bodies: e-mail and name trimmed (a blank or absent name is null), the password as typed.
std::string sign_in_body(std::string_view email, std::string_view password);
std::string register_body(std::string_view email, std::string_view password, const std::optional<std::string>& name);
std::string password_reset_body(std::string_view email);

// Any thread; blocks on the server, the secret store and `refresh`. Signs in (or registers), stores the session,
// then awaits `refresh` with it. Nothing is stored on any failure.
Status login_email(const std::string& email, const std::string& password, const AccountRefresh& refresh);
Status register_email(const std::string& email, const std::string& password, const std::optional<std::string>& name,
                      const AccountRefresh& refresh);

// Any thread; blocks on the server. Asks for the reset e-mail; any 2xx answers, the session is left as it is.
Status request_password_reset(const std::string& email);

}  // namespace corvane
