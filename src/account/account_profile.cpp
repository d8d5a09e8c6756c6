#include "account/account_profile.hpp"

#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>

#include "auth/server_address.hpp"
#include "auth/server_http.hpp"
#include "auth/session_reply.hpp"
#include "auth/status_text.hpp"
#include "base/spawn.hpp"
#include "base/text.hpp"
#include "state/lock_texts.hpp"
#include "state/secret_store.hpp"
#include "state/settings_file.hpp"
#include "state/worker_state.hpp"
#include "types/json/json.hpp"

namespace corvane {
namespace {

// Counts sign-outs: a refresh that began before one keeps nothing. Changed and compared under the account lock.
std::atomic<std::uint64_t> generation{0};

using UserSink = std::function<void(const std::optional<CrashReportUser>&)>;

// The crash reporter's user, handed to the sink with no lock held: the newest wish wins, whichever thread hands it.
struct UserPublisher {
  std::mutex mutex;
  UserSink sink;
  std::optional<CrashReportUser> wanted;
  std::uint64_t wanted_version = 0;
  std::uint64_t told_version = 0;
  bool telling = false;  // a thread is handing wishes to the sink; the others leave theirs to it
};

UserPublisher& publisher() {
  static UserPublisher* made = new UserPublisher();  // never destroyed: tasks may set a user during exit
  return *made;
}

// Hands the newest wish to the sink until none is left; only one thread at a time does.
void tell_sink() {
  auto& p = publisher();
  bool mine = false;
  for (;;) {
    UserSink sink;
    std::optional<CrashReportUser> user;
    {
      std::lock_guard<std::mutex> held(p.mutex);
      if (p.telling && !mine) return;  // another thread is telling and takes the newest wish up
      if (p.told_version == p.wanted_version) {
        p.telling = false;
        return;
      }
      p.telling = mine = true;
      sink = p.sink;
      user = p.wanted;
      p.told_version = p.wanted_version;
    }
    if (sink) sink(user);
  }
}

// Sets the wish unless `keep` says no (asked under the publisher's lock, after any sign-out it must see).
template <class Keep>
void want_user(std::optional<CrashReportUser> user, Keep keep) {
  auto& p = publisher();
  {
    std::lock_guard<std::mutex> held(p.mutex);
    if (!keep()) return;
    p.wanted = std::move(user);
    ++p.wanted_version;
    if (p.telling) return;  // the thread telling now takes it up
  }
  tell_sink();
}

platform::HttpClient account_http_client() {
  platform::HttpClientOptions options;
  options.total_timeout = kAccountTimeout;
  return platform::HttpClient(std::move(options));
}

Result<AccountProfile> account_call(platform::HttpRequest request, const std::string& session) {
  request.url = server_call_address(kAccountPath);
  request.headers.emplace_back("cookie", session);
  auto client = account_http_client();
  auto reply = send_server_request(client, request);
  if (!reply) return fail(std::string(kAccountConnectionPhrase) + ": " + reply.error());
  return read_account_profile_response(*reply);
}

Result<std::string> stored_session() {
  auto session = read_account_session();
  if (!session) return fail(session.error());
  if (!*session) return fail(kNotSignedIn);
  return **session;
}

}  // namespace

void set_crash_report_user(const std::optional<CrashReportUser>& user) {
  want_user(user, [] { return true; });
}

void set_crash_report_user_sink(std::function<void(const std::optional<CrashReportUser>&)> installed) {
  std::lock_guard<std::mutex> held(publisher().mutex);
  publisher().sink = std::move(installed);
}

std::optional<std::uint64_t> retry_after_seconds(std::string_view value) {
  if (!is_visible_ascii(value)) return std::nullopt;
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t seconds = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (seconds > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    seconds = seconds * 10 + digit;
  }
  return seconds;
}

Result<AccountProfile> read_account_profile_response(const platform::HttpResponse& reply) {
  if (reply.status >= 200 && reply.status <= 299) {
    auto profile = json::read<AccountProfile>(reply.body);
    if (!profile) return fail(std::string(kAccountServerPhrase) + ": Phản hồi không hợp lệ: " + profile.error());
    return profile;
  }
  std::optional<std::uint64_t> wait;
  if (auto header = reply.header("retry-after")) wait = retry_after_seconds(*header);
  std::optional<std::string> error;
  if (auto parsed = json::parse(reply.body); parsed && parsed->is_object()) {
    auto found = parsed->find("error");
    if (found != parsed->end() && found->is_string()) error = found->get<std::string>();
  }
  if (reply.status == 401) return fail(kSessionExpired);
  if (reply.status == 429) {
    return fail("Quá nhiều yêu cầu — thử lại sau " + std::to_string(wait.value_or(kDefaultRetrySeconds)) + " giây.");
  }
  const std::string status = http_status_text(reply.status);
  const std::string detail = error ? status + ": " + *error : "HTTP " + status;
  return fail(std::string(kAccountServerPhrase) + ": " + detail);
}

Result<AccountProfile> fetch_account_profile(const std::string& session) {
  return account_call(platform::HttpRequest{}, session);
}

Result<AccountProfile> get_account_profile() {
  auto session = stored_session();
  if (!session) return fail(session.error());
  return fetch_account_profile(*session);
}

Result<AccountProfile> update_account_name(const std::string& name) {
  auto session = stored_session();
  if (!session) return fail(session.error());
  nlohmann::json body = {{"name", std::string(trim_text(name))}};
  platform::HttpRequest request;
  request.method = "PUT";
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  request.content_type = platform::kJsonContentType;
  return account_call(std::move(request), *session);
}

void refresh_account_state(WorkerState& state, const std::string& session) {
  const std::uint64_t started = generation.load();
  {
    auto on = state.sentry_enabled.lock(lock_text::sentry_enabled);
    if (!on || !**on) return;
  }
  auto profile = fetch_account_profile(session);
  if (!profile) return;
  {
    auto kept = state.account_profile.lock(lock_text::account_profile);
    if (generation.load() != started) return;
    if (kept) **kept = AccountInfo{profile->id, profile->email, profile->name};
  }
  // A sign-out since the check bumps the generation before it wishes for no user, so this wish never outlives it.
  want_user(CrashReportUser{profile->id, profile->email}, [&] { return generation.load() == started; });
}

void refresh_account_task(std::shared_ptr<WorkerState> state, std::string session) {
  spawn("account-refresh",
        [state = std::move(state), session = std::move(session)] { refresh_account_state(*state, session); });
}

Status logout(WorkerState& state) {
  {
    auto kept = state.account_profile.lock(lock_text::account_profile);
    if (!kept) return fail(kept.error());
    generation.fetch_add(1);
    **kept = std::nullopt;
  }
  set_crash_report_user(std::nullopt);
  auto deleted = delete_account_session();
  auto saved = save_settings(state);
  if (!deleted) return deleted;
  return saved;
}

std::uint64_t sign_in_generation() { return generation.load(); }

}  // namespace corvane
