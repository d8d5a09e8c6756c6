#pragma once
// Google sign-in: the server's page in the system browser, the callback link's hand-off exchanged for a session.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "auth/email_sign_in.hpp"
#include "base/emitter.hpp"
#include "base/result.hpp"
#include "runtime/desktop_services.hpp"

namespace corvane {

inline constexpr const char* kGooglePagePath = "/api/account/auth/google?desktop=1";
inline constexpr const char* kHandoffExchangePath = "/api/account/auth/desktop-handoff/exchange";
inline constexpr const char* kLoginCompleteEvent = "zodedaz-login-complete";
inline constexpr const char* kLoginErrorEvent = "zodedaz-login-error";
// How long a sign-in started here waits for its callback link.
inline constexpr std::chrono::minutes kGoogleSignInWindow{10};

// The Google sign-in started in this app that a callback link may complete: at most one, for
// kGoogleSignInWindow, taken by the first link.
class PendingGoogleSignIn {
 public:
  using Clock = std::chrono::steady_clock;
  // Any thread. A sign-in starts (again): the window opens from `now`.
  void begin(Clock::time_point now = Clock::now());
  // Any thread. True, closing the window, when a sign-in is pending and began at most kGoogleSignInWindow ago.
  bool take(Clock::time_point now = Clock::now());

 private:
  std::mutex mutex_;
  std::optional<Clock::time_point> started_;
};

// The process's one pending sign-in.
PendingGoogleSignIn& pending_google_sign_in();

// Any thread. Opens base + kGooglePagePath with `opener` and marks the sign-in pending; "Không mở được trình duyệt
// hệ thống: " and the cause when it cannot be opened.
Status login_google_start(Opener& opener, PendingGoogleSignIn& pending);

// Any thread; blocks on the server, the secret store and `refresh`. Takes the link's token, exchanges it (no
// cookie, kSignInTimeout), stores the session of the reply's first set-cookie, then awaits `refresh`. Nothing is
// stored on any failure.
Status exchange_google_handoff(std::string_view link, const AccountRefresh& refresh);

// Any thread; returns at once. On a thread of its own: the exchange, then kLoginCompleteEvent (null), or the line
// "complete_google_login failed: {error}" on the error output and kLoginErrorEvent with the text.
void complete_google_login_task(Emitter& emitter, std::string link, AccountRefresh refresh);

}  // namespace corvane
