#pragma once
// The signed-in account: read and renamed on the management server, kept for the crash reporter and the worker,
// forgotten at sign-out.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/http_client.hpp"
#include "types/account_records.hpp"

namespace corvane {

struct WorkerState;

inline constexpr const char* kAccountPath = "/api/account/me";
inline constexpr std::chrono::seconds kAccountTimeout{10};
inline constexpr std::uint64_t kDefaultRetrySeconds = 5;
inline constexpr const char* kNotSignedIn = "Chưa đăng nhập.";
inline constexpr const char* kSessionExpired = "Phiên đăng nhập đã hết hạn — hãy đăng nhập lại.";
// The phrases that open the connection and server failures of the account calls.
inline constexpr const char* kAccountConnectionPhrase = "Không kết nối được máy chủ tài khoản";
inline constexpr const char* kAccountServerPhrase = "Máy chủ tài khoản báo lỗi";

// The id and e-mail attached to crash reports.
struct CrashReportUser {
  std::string id;
  std::string email;
  bool operator==(const CrashReportUser&) const = default;
};

// Any thread. Sets (or, with none, clears) the crash reporter's user through the installed sink; without a sink
// nothing happens.
void set_crash_report_user(const std::optional<CrashReportUser>& user);
// Installs the crash reporter's sink (nullptr removes it).
void set_crash_report_user_sink(std::function<void(const std::optional<CrashReportUser>&)> sink);

// Pure. The seconds of a retry-after value: an optional "+" and ASCII digits that fit 64 bits; none otherwise.
std::optional<std::uint64_t> retry_after_seconds(std::string_view value);

// Pure. The profile of a reply, or the failure's text: the session-expired text (401), the wait (429), the
// server's failure with "HTTP {status}" or "{status}: {error}", or the invalid reply.
Result<AccountProfile> read_account_profile_response(const platform::HttpResponse& reply);

// Any thread; blocks for one request (kAccountTimeout). GET of the account with `session` as the cookie.
Result<AccountProfile> fetch_account_profile(const std::string& session);

// Any thread; blocks on the secret store and the server. The commands' bodies: "Chưa đăng nhập." without a
// session; the rename trims the name and does not touch the kept account.
Result<AccountProfile> get_account_profile();
Result<AccountProfile> update_account_name(const std::string& name);

// Any thread; blocks on the server; never fails. While crash reporting is on, fetches the account and keeps it in
// the state's AccountInfo and as the crash reporter's user, unless a sign-out happened meanwhile.
void refresh_account_state(WorkerState& state, const std::string& session);

// Any thread; returns at once. refresh_account_state on a thread of its own.
void refresh_account_task(std::shared_ptr<WorkerState> state, std::string session);

// Any thread; blocks on the secret store and the disk. Forgets the kept account and the crash reporter's user,
// deletes the stored session and saves the settings (also after a failed deletion). "Failed to lock account
// profile" (nothing else happens), else the deletion's error text, else the save's.
Status logout(WorkerState& state);

// The number of sign-outs so far; a refresh keeps its result only when it has not moved.
std::uint64_t sign_in_generation();

}  // namespace corvane
