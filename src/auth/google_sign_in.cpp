/*
 * Google sign-in runs in two halves. Starting it opens the server's page in the system browser and
 * then records a start time; finishing it trades the callback link's token for a session, stores
 * that and runs the account refresh. The exchange works from the link alone and does not consult
 * the pending mark, so take() is a separate call. The background task reports either outcome as an
 * event.
 */
#include "auth/google_sign_in.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "auth/callback_link.hpp"
#include "auth/server_address.hpp"
#include "auth/server_http.hpp"
#include "auth/session_reply.hpp"
#include "base/spawn.hpp"
#include "state/secret_store.hpp"

namespace corvane {

void PendingGoogleSignIn::begin(Clock::time_point now) {
  std::lock_guard<std::mutex> held(mutex_);
  started_ = now;
}

bool PendingGoogleSignIn::take(Clock::time_point now) {
  std::lock_guard<std::mutex> held(mutex_);
  if (!started_) return false;
  // Both ends count: a link exactly 10 minutes after the start still passes, one a tick later does
  // not.
  const bool fresh = now >= *started_ && now - *started_ <= kGoogleSignInWindow;
  // An expired start is cleared too, so a further take() finds nothing until begin() runs again.
  started_.reset();
  return fresh;
}

PendingGoogleSignIn& pending_google_sign_in() {
  static PendingGoogleSignIn pending;
  return pending;
}

Status login_google_start(Opener& opener, PendingGoogleSignIn& pending) {
  const std::string url = server_call_address(kGooglePagePath);
  if (auto allowed = check_server_address(url); !allowed) {
    return fail("Không mở được trình duyệt hệ thống: " + allowed.error());
  }
  if (auto opened = opener.open_url(url); !opened) return fail("Không mở được trình duyệt hệ thống: " + opened.error());
  // Comes after the open, so a browser that fails to open starts no new window.
  pending.begin();
  return {};
}

Status exchange_google_handoff(std::string_view link, const AccountRefresh& refresh) {
  auto token = login_callback_token(link);
  if (!token) return fail(token.error());
  platform::HttpClientOptions options;
  options.total_timeout = kSignInTimeout;
  platform::HttpClient client(std::move(options));
  nlohmann::json body = {{"token", *token}};
  // With the replace handler, invalid UTF-8 in the token becomes U+FFFD; the default handler would
  // throw.
  auto reply = send_server_request(
      client, server_json_post(server_call_address(kHandoffExchangePath),
                               body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  if (!reply) return fail("Không kết nối được máy chủ đăng nhập: " + reply.error());
  auto session = session_from_reply(*reply);
  // The status is judged before the session, so a cookie on an error reply is never stored.
  if (reply->status < 200 || reply->status > 299) return fail(read_auth_error(*reply, kGoogleSignInLabel));
  if (!session) return fail("Đăng nhập Google thành công nhưng máy chủ không trả phiên đăng nhập.");
  if (auto stored = write_account_session(*session); !stored) return fail(stored.error());
  if (refresh) refresh(*session);
  return {};
}

void complete_google_login_task(Emitter& emitter, std::string link, AccountRefresh refresh) {
  // The emitter is captured by reference and must outlive the thread; the link and the callback
  // are moved in.
  spawn("google-login", [&emitter, link = std::move(link), refresh = std::move(refresh)] {
    auto done = exchange_google_handoff(link, refresh);
    if (!done) {
      std::fprintf(stderr, "complete_google_login failed: %s\n", done.error().c_str());
      (void)emitter.emit(kLoginErrorEvent,
                         nlohmann::json(done.error()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      return;
    }
    (void)emitter.emit(kLoginCompleteEvent, "null");
  });
}

}  // namespace corvane
