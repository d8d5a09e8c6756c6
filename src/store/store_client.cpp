/*
 * Builds the HTTP client around the session, sends a request, and turns a failure into a
 * StoreError. The body is decoded to text first and then judged by status, and the template in the
 * header reads a good one into a record. The slug rule and the percent encoding prepare what
 * callers put into addresses, and the session is read either strictly or leniently.
 */
#include "store/store_client.hpp"

#include "auth/server_address.hpp"
#include "auth/server_http.hpp"
#include "base/text.hpp"
#include "platform/text_decode.hpp"
#include "state/secret_store.hpp"
#include "worker/worker_client.hpp"

namespace corvane {

platform::HttpClientOptions store_client_options(const std::string& session) {
  platform::HttpClientOptions options;
  if (session.empty()) {
    options.empty_headers.push_back("cookie");
  } else if (is_header_value(session)) {
    options.default_headers.emplace_back("cookie", session);
  }
  options.total_timeout = kStoreTimeout;
  return options;
}

platform::HttpClient store_http_client(const std::string& session) {
  return platform::HttpClient(store_client_options(session));
}

StoreError map_store_http_error(long status, std::string_view body) {
  std::string message;
  // A body that is not a JSON object is no failure here and leaves the message empty. Status 503
  // with {"statusMessage":"Busy"} gives "HTTP 503: Busy"; the same status with an HTML page gives
  // "HTTP 503: ".
  if (auto parsed = json::parse(body); parsed && parsed->is_object()) {
    auto found = parsed->find("statusMessage");
    if (found != parsed->end() && found->is_string()) message = found->get<std::string>();
  }
  if (status == 401) return StoreError::not_logged_in();
  if (status == 404) return StoreError::not_found();
  return StoreError::other("HTTP " + std::to_string(status) + ": " + message);
}

StoreResult<std::string> send_store_request_text(platform::HttpClient& client, const platform::HttpRequest& request) {
  auto reply = send_server_request(client, request);
  if (!reply) return std::unexpected(StoreError::network(reply.error()));
  // Decoded before the status is looked at, because the error mapping reads the text too.
  std::string text = platform::decode_body_text(reply->body, reply->header("content-type").value_or(""));
  if (reply->status < 200 || reply->status > 299) return std::unexpected(map_store_http_error(reply->status, text));
  return text;
}

// Callers put an accepted slug unescaped into addresses and file names, so widening this alphabet
// affects them. "flow_2-b" passes; "_flow", "a.b" and "a/b" do not.
bool is_valid_store_slug(std::string_view slug) {
  if (slug.empty() || slug.size() > kMaxSlugBytes) return false;
  // Plain ASCII ranges keep the answer independent of the locale, and bytes of 0x80 and above
  // fail.
  auto alnum = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  if (!alnum(static_cast<unsigned char>(slug.front()))) return false;
  for (unsigned char c : slug.substr(1)) {
    if (!alnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

StoreResult<void> validate_store_slug(std::string_view slug) {
  if (!is_valid_store_slug(slug)) return std::unexpected(StoreError::other(kInvalidSlugText));
  return {};
}

std::optional<std::string> absolutize_store_url(const std::optional<std::string>& url) {
  if (!url) return std::nullopt;
  std::string_view trimmed = trim_text(*url);
  if (trimmed.empty()) return std::nullopt;
  // The prefix test is case-sensitive. Anything else is joined: a base ending in "/" and
  // "//covers/a.png" give the base, one "/", and "covers/a.png".
  if (trimmed.starts_with("http://") || trimmed.starts_with("https://")) return std::string(trimmed);
  std::string base = resolve_management_base_url();
  while (!base.empty() && base.back() == '/') base.pop_back();
  while (!trimmed.empty() && trimmed.front() == '/') trimmed.remove_prefix(1);
  return base + "/" + std::string(trimmed);
}

std::vector<StoreFlowSummary> absolutize_cover_urls(std::vector<StoreFlowSummary> flows) {
  for (auto& flow : flows) flow.cover_image_url = absolutize_store_url(flow.cover_image_url);
  return flows;
}

Result<std::string> require_store_session() {
  auto session = read_account_session();
  // The outer result fails when the secret store cannot be read; the inner optional is empty when
  // no session is stored. The two answer different texts.
  if (!session) return fail(session.error());
  if (!*session) return fail(kNotLoggedInText);
  return **session;
}

std::string optional_store_session() {
  auto session = read_account_session();
  // Both cases collapse into the empty text, which store_client_options turns into an empty
  // cookie.
  if (!session || !*session) return {};
  return **session;
}

std::string percent_encode(std::string_view value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // Works byte by byte, unsigned so that the shift yields an index from 0 to 15. A space (0x20)
  // becomes "%20", and a two-byte UTF-8 character becomes two escapes, such as "%C3%A9".
  for (unsigned char c : value) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 0x0f]);
    }
  }
  return out;
}

}  // namespace corvane
