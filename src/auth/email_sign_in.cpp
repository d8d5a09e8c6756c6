/*
 * Sends the email sign-in, registration and password-reset requests and turns the replies into a
 * status or a message for the user. Sign-in and registration differ only in body, path and label:
 * both post through post_auth_request, store the session it returns and then run the account
 * refresh. The password reset has no session to keep and judges the reply by its status alone.
 */
#include "auth/email_sign_in.hpp"

#include <nlohmann/json.hpp>

#include "auth/server_address.hpp"
#include "auth/server_http.hpp"
#include "auth/session_reply.hpp"
#include "auth/status_text.hpp"
#include "base/text.hpp"
#include "state/secret_store.hpp"
#include "types/account_records.hpp"
#include "types/json/json.hpp"

namespace corvane {
namespace {

platform::HttpClient sign_in_client() {
  platform::HttpClientOptions options;
  options.total_timeout = kSignInTimeout;
  return platform::HttpClient(std::move(options));
}

Status sign_in_with(const std::string& body, std::string_view path, std::string_view label,
                    const AccountRefresh& refresh) {
  auto session = post_auth_request(body, path, label);
  if (!session) return fail(session.error());
  // The session is stored before the refresh runs, and a failed store returns without refreshing.
  // No result of the refresh is looked at, so it does not change the status returned.
  if (auto stored = write_account_session(*session); !stored) return fail(stored.error());
  if (refresh) refresh(*session);
  return {};
}

}  // namespace

std::string read_auth_error(const platform::HttpResponse& reply, std::string_view label) {
  const std::string name(label);
  if (reply.status == 429) {
    auto wait = reply.header("retry-after");
    // The header text goes into the message as it came, so it must be visible ASCII: "30" gives
    // "thử lại sau 30 giây", while a missing or unprintable value gives the text without a time.
    if (wait && is_visible_ascii(*wait)) return "Quá nhiều yêu cầu " + name + " — thử lại sau " + *wait + " giây.";
    return "Quá nhiều yêu cầu " + name + " — thử lại sau ít phút.";
  }
  const std::string status = http_status_text(reply.status);
  auto parsed = json::parse(reply.body);
  if (parsed && parsed->is_object()) {
    const auto& object = *parsed;
    auto candidate = object.find("error");
    // "message" is read only when "error" is absent; an "error" that is not a string leads to the
    // general text below.
    if (candidate == object.end()) candidate = object.find("message");
    if (candidate != object.end() && candidate->is_string()) {
      return name + " thất bại (" + status + "): " + candidate->get<std::string>();
    }
  }
  return name + " thất bại (mã lỗi " + status + ").";
}

Result<std::string> post_auth_request(const std::string& body, std::string_view path, std::string_view label) {
  const std::string name(label);
  auto client = sign_in_client();
  auto reply = send_server_request(client, server_json_post(server_call_address(path), body));
  if (!reply) return fail("Không kết nối được máy chủ " + name + ": " + reply.error());
  auto session = session_from_reply(*reply);
  // The status is tested before the session, so a refused request shows the server's reason
  // instead of the missing-session text.
  if (reply->status < 200 || reply->status > 299) return fail(read_auth_error(*reply, label));
  if (!session) return fail(name + " thành công nhưng máy chủ không trả phiên đăng nhập.");
  // The parsed account serves only as a check: a 2xx reply with a session still fails when its
  // body cannot be read as AuthResponseBody, and the caller then stores nothing.
  if (auto account = json::read<AuthResponseBody>(reply->body); !account) {
    return fail("Phản hồi " + name + " không hợp lệ: " + account.error());
  }
  return *session;
}

std::string sign_in_body(std::string_view email, std::string_view password) {
  nlohmann::ordered_json body;
  body["email"] = std::string(trim_text(email));
  // Only the email is trimmed; spaces around a password are sent as typed.
  body["password"] = std::string(password);
  // With the replace handler invalid UTF-8 becomes U+FFFD; the default handler would throw.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string register_body(std::string_view email, std::string_view password, const std::optional<std::string>& name) {
  nlohmann::ordered_json body;
  body["email"] = std::string(trim_text(email));
  if (name && !is_blank_text(*name)) {
    body["name"] = std::string(trim_text(*name));
  } else {
    // A missing or blank name is sent as null, so the key is present in each request.
    body["name"] = nullptr;
  }
  body["password"] = std::string(password);
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string password_reset_body(std::string_view email) {
  nlohmann::ordered_json body;
  body["email"] = std::string(trim_text(email));
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Status login_email(const std::string& email, const std::string& password, const AccountRefresh& refresh) {
  return sign_in_with(sign_in_body(email, password), kLoginPath, kSignInLabel, refresh);
}

Status register_email(const std::string& email, const std::string& password, const std::optional<std::string>& name,
                      const AccountRefresh& refresh) {
  return sign_in_with(register_body(email, password, name), kRegisterPath, kRegisterLabel, refresh);
}

Status request_password_reset(const std::string& email) {
  auto client = sign_in_client();
  auto reply = send_server_request(
      client, server_json_post(server_call_address(kForgotPasswordPath), password_reset_body(email)));
  if (!reply) return fail("Không kết nối được máy chủ: " + reply.error());
  if (reply->status >= 200 && reply->status <= 299) return {};
  return fail(read_auth_error(*reply, kPasswordResetLabel));
}

}  // namespace corvane
