/*
 * Calls the REST layer's rule functions directly, without a server, mostly as tables of input and
 * expected result. The rules cover start-up settings, keys, origins and hosts, error statuses,
 * file types, base URLs, route matching and the endpoint list. Each test builds its own input and
 * none depends on another having run. Several of these rules look alike but differ in case,
 * trimming or the treatment of bad bytes, and the rows pin down those differences.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "base/image_sniff.hpp"
#include "rest_api/api_key.hpp"
#include "rest_api/endpoint_catalogue.hpp"
#include "rest_api/error_response.hpp"
#include "rest_api/file_types.hpp"
#include "rest_api/origin_policy.hpp"
#include "rest_api/request_base.hpp"
#include "rest_api/rest_api_state.hpp"
#include "rest_api/router.hpp"
#include "rest_api/server_lifecycle.hpp"
#include "state/temp_dir.hpp"

namespace corvane {
namespace {

// Builds headers in memory, so a test can use values with control or non-ASCII bytes. Names are
// kept as written, and the rules are expected to find them in any case.
HttpHeaders headers(std::initializer_list<std::pair<std::string, std::string>> items) {
  HttpHeaders out;
  for (const auto& [name, value] : items) out.emplace(name, value);
  return out;
}

TEST(RestApiEnvironment, HostAndPortFromTheVariables) {
  struct Case {
    std::optional<std::string> host;
    std::optional<std::string> port;
    std::string want_host;
    std::uint16_t want_port;
  };
  // A port that does not parse falls back to 3890 and is not clamped: 65536 gives 3890, not 65535.
  // One leading plus and leading zeros are accepted, so 00080 is 80, but spaces are not trimmed.
  // Zero is a valid value and is kept. An empty host is also kept as it is, unlike an empty port.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "127.0.0.1", 3890},
      {std::nullopt, "+8080", "127.0.0.1", 8080},
      {std::nullopt, " 8080", "127.0.0.1", 3890},
      {std::nullopt, "8080 ", "127.0.0.1", 3890},
      {std::nullopt, "-1", "127.0.0.1", 3890},
      {std::nullopt, "65536", "127.0.0.1", 3890},
      {std::nullopt, "80a", "127.0.0.1", 3890},
      {std::nullopt, "", "127.0.0.1", 3890},
      {std::nullopt, "+", "127.0.0.1", 3890},
      {std::nullopt, "-", "127.0.0.1", 3890},
      {std::nullopt, "0", "127.0.0.1", 0},
      {std::nullopt, "00080", "127.0.0.1", 80},
      {std::nullopt, "65535", "127.0.0.1", 65535},
      {"0.0.0.0", std::nullopt, "0.0.0.0", 3890},
      {"", std::nullopt, "", 3890},
  };
  for (const Case& c : cases) {
    auto state = make_rest_api_state(c.host, c.port);
    EXPECT_EQ(state->host, c.want_host) << c.port.value_or("<unset>");
    EXPECT_EQ(state->port, c.want_port) << c.port.value_or("<unset>");
  }
  auto plain = make_rest_api_state(std::nullopt, std::nullopt);
  EXPECT_EQ(plain->base_url, "http://127.0.0.1:3890");
  EXPECT_EQ(plain->docs_url, "http://127.0.0.1:3890/api/docs");
  EXPECT_EQ(plain->docs_json_url, "http://127.0.0.1:3890/api/docs.json");
  // The URLs are joined from the stored host and port as they stand, so an empty host leaves
  // nothing before the colon.
  EXPECT_EQ(make_rest_api_state("", std::nullopt)->base_url, "http://:3890");
  // The two counters start at different values, 0 for flow jobs and 1 for workflow runs.
  EXPECT_EQ(plain->flow_job_counter.load(), 0u);
  EXPECT_EQ(plain->workflow_run_counter.load(), 1u);
}

// Only a full IP literal is used as given; everything else ends up on 127.0.0.1. That includes the
// bracketed form from URLs and the short form 127.1, which some system parsers would accept. A
// mistyped host thus narrows the server to loopback and does not open it to the network.
TEST(RestApiEnvironment, BindAddressIsALiteralOrLoopback) {
  EXPECT_EQ(bind_ip_for_host("localhost"), "127.0.0.1");
  EXPECT_EQ(bind_ip_for_host(""), "127.0.0.1");
  EXPECT_EQ(bind_ip_for_host("::1"), "::1");
  EXPECT_EQ(bind_ip_for_host("[::1]"), "127.0.0.1");
  EXPECT_EQ(bind_ip_for_host("0.0.0.0"), "0.0.0.0");
  EXPECT_EQ(bind_ip_for_host("127.1"), "127.0.0.1");
  EXPECT_TRUE(is_loopback_ip("127.0.0.1"));
  // The whole 127 block counts as loopback, not just its first address. The wildcard addresses
  // below do not, since they listen on every interface.
  EXPECT_TRUE(is_loopback_ip("127.9.9.9"));
  EXPECT_TRUE(is_loopback_ip("::1"));
  EXPECT_FALSE(is_loopback_ip("0.0.0.0"));
  EXPECT_FALSE(is_loopback_ip("::"));
}

TEST(ApiKey, PresentedKeyAndComparison) {
  const std::string key = "k3y";
  struct Case {
    HttpHeaders headers;
    bool passes;
    const char* what;
  };
  // A usable x-api-key header settles the matter alone: if it is wrong or empty, a correct Bearer
  // key beside it does not help. Only a value with unusable bytes, such as \x01, is treated as
  // absent, and then the Authorization header is read. The prefix is taken as Bearer or bearer and
  // in no other spelling, while the key itself must match in case and length.
  const Case cases[] = {
      {headers({{"x-api-key", key}}), true, "x-api-key"},
      {headers({{"X-API-Key", key}}), true, "header name case"},
      {headers({{"authorization", "Bearer " + key}}), true, "Bearer"},
      {headers({{"authorization", "bearer " + key}}), true, "bearer"},
      {headers({{"authorization", "BEARER " + key}}), false, "capital prefix"},
      {headers({{"authorization", "Basic " + key}}), false, "Basic"},
      {headers({{"x-api-key", key + "x"}}), false, "extra character"},
      {headers({{"x-api-key", "wrong"}, {"authorization", "Bearer " + key}}), false, "x-api-key wins"},
      {headers({{"x-api-key", ""}, {"authorization", "Bearer " + key}}), false, "empty x-api-key wins"},
      {headers({{"x-api-key", "\x01"}, {"authorization", "Bearer " + key}}), true, "unusable x-api-key skipped"},
      {headers({{"authorization", "Bearer "}}), false, "empty bearer"},
      {headers({}), false, "no header"},
      {headers({{"x-api-key", "K3Y"}}), false, "case-sensitive"},
  };
  for (const Case& c : cases) {
    // The optional is built explicitly because the first argument is the outcome of reading the
    // key, which has three states: a key, no key, or a failed read. The last two must not be mixed
    // up, as one lets all requests through and the other none.
    EXPECT_EQ(api_key_allows(std::optional<std::string>(key), c.headers), c.passes) << c.what;
  }
  // No key configured: everything passes; a broken key lock refuses everything.
  EXPECT_TRUE(api_key_allows(std::optional<std::string>(), headers({{"x-api-key", "wrong"}})));
  EXPECT_TRUE(api_key_allows(std::optional<std::string>(), headers({{"authorization", "anything"}})));
  EXPECT_FALSE(api_key_allows(fail("Failed to lock api key"), headers({{"x-api-key", key}})));
}

TEST(OriginPolicy, LocalOrigins) {
  // The port only has to consist of digits; its range is not checked, so 99999 passes.
  for (const char* allowed : {"http://localhost", "http://localhost:5173", "https://127.0.0.1:8443",
                              "http://localhost:99999", "https://localhost"}) {
    EXPECT_TRUE(is_local_http_origin(allowed)) << allowed;
  }
  // This match is stricter than the host rule: capitals, [::1] and a trailing slash are refused
  // here. Browsers send origins in lower case and without a slash, so ordinary local pages are not
  // affected.
  for (const char* refused : {"http://localhost/", "http://localhost:", "http://localhost:80a", "http://127.0.0.2",
                              "http://[::1]:3000", "http://LOCALHOST", "http://sub.localhost", "null", "localhost",
                              "ftp://localhost", "http://localhost:1:2", "http://user@localhost"}) {
    EXPECT_FALSE(is_local_http_origin(refused)) << refused;
  }
}

TEST(OriginPolicy, CorsAndServerSideRulesTakeThePublicUrlDifferently) {
  const std::optional<std::string> slashed = "https://api.example.com/";
  // The application's own window origins pass with no public URL configured.
  for (auto window : kWindowOrigins) EXPECT_TRUE(is_allowed_cors_origin(window, std::nullopt));
  EXPECT_FALSE(is_allowed_cors_origin("null", std::nullopt));
  EXPECT_FALSE(is_allowed_cors_origin("https://evil.example", std::nullopt));
  EXPECT_FALSE(is_allowed_cors_origin("http://localhost\x80", std::nullopt));
  // CORS compares the captured value untrimmed; the server-side check strips trailing slashes first.
  EXPECT_FALSE(is_allowed_cors_origin("https://api.example.com", slashed));
  EXPECT_TRUE(is_allowed_cors_origin("https://api.example.com/", slashed));
  EXPECT_TRUE(check_request_origin(headers({{"origin", "https://api.example.com"}}), slashed));
  // Only trailing slashes are evened out. The comparison keeps case, so API and api differ here
  // although the host rule treats them as equal.
  EXPECT_FALSE(check_request_origin(headers({{"origin", "https://API.example.com"}}), slashed));

  // A request without an Origin header passes, which is how most clients other than browsers
  // arrive.
  EXPECT_TRUE(check_request_origin(headers({}), std::nullopt));
  EXPECT_TRUE(check_request_origin(headers({{"Origin", "corvane://localhost"}}), std::nullopt));
  EXPECT_TRUE(check_request_origin(headers({{"origin", "http://localhost:5173"}}), std::nullopt));
  EXPECT_FALSE(check_request_origin(headers({{"origin", "https://evil.example"}}), std::nullopt));
  EXPECT_FALSE(check_request_origin(headers({{"origin", "null"}}), std::nullopt));
  // An origin with a control character is refused and not treated as absent, since an absent one
  // would pass. The key header handles such bytes the other way round.
  EXPECT_FALSE(check_request_origin(headers({{"origin", "http://localhost\x01"}}), std::nullopt));
}

TEST(OriginPolicy, HostNamesOfALoopbackServer) {
  const std::optional<std::string> public_url = "https://api.example.com:8443/base";
  // Only the host part of the public URL matters, so api.example.com passes without the 8443 that
  // the URL carries.
  for (const char* host : {"127.0.0.1:3890", "localhost", "LocalHost:1", "[::1]:3890", "api.example.com"}) {
    EXPECT_TRUE(is_allowed_host(headers({{"host", host}}), public_url)) << host;
  }
  // The name must match as a whole: 127.0.0.1.evil.example begins with an allowed name and is
  // still refused. An empty Host is refused too, whereas a missing one passes below.
  for (const char* host : {"evil.example", "127.0.0.1.evil.example", "localhost.evil", "", "[::2]:3890"}) {
    EXPECT_FALSE(is_allowed_host(headers({{"host", host}}), public_url)) << host;
  }
  EXPECT_FALSE(is_allowed_host(headers({{"host", "api.example.com"}}), std::nullopt));
  EXPECT_TRUE(is_allowed_host(headers({}), std::nullopt));
}

// The status is derived from the wording of the message, so rewording an error can change what
// callers receive.
TEST(ErrorResponses, StatusFromTheWordsOfTheText) {
  struct Case {
    std::string text;
    int status;
  };
  // When several words apply, the order decides: "Invalid thing not found" holds both "Invalid"
  // and "not found" and gives 404. A message that merely ends in "must" is not enough for 400.
  // Text that matches nothing gives 500, including the empty text and the Vietnamese wording for a
  // flow that was not found.
  const Case cases[] = {
      {"Flow job not found: fj_9", 404},
      {"Invalid flow ID: only alphanumeric, underscore, and hyphen are allowed", 400},
      {"Invalid thing not found", 404},
      {"Flow is already running", 409},
      {"Input cannot be empty for this workflow.", 400},
      {"Unsupported workflow_id: x", 400},
      {"Timeout must be a number", 400},
      {"the value must", 500},
      {"Failed to lock profiles", 500},
      {"", 500},
      {"Không tìm thấy flow", 500},
  };
  for (const Case& c : cases) {
    HttpResponse response = error_response_for_message(c.text);
    EXPECT_EQ(response.status, c.status) << c.text;
    EXPECT_EQ(response.content_type, "application/json");
    // The expected body is built with the JSON library, so quoting and non-ASCII text are compared
    // in the form it writes them.
    EXPECT_EQ(response.body, nlohmann::json({{"error", c.text}}).dump()) << c.text;
  }
  EXPECT_EQ(make_error_response_str(401, kApiKeyRefusal).body, R"({"error":"Invalid or missing X-API-Key header"})");
}

TEST(FileTypes, MimeTypeFromTheExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  // Only the part after the last dot of the file name counts, and it must match a known extension
  // in full, in any case: archive.tar.gz is judged by gz, and jpegs is not jpeg. Dots in folder
  // names are ignored, so dir.png/file has no extension. Whatever is not known gets
  // application/octet-stream.
  const Case cases[] = {
      {"photo.PNG", "image/png"},
      {"photo.png", "image/png"},
      {"dir.v2/archive.tar.gz", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {".env", "application/octet-stream"},
      {"page.htm", "application/octet-stream"},
      {"page.html", "text/html; charset=utf-8"},
      {"a/b.JPEG", "image/jpeg"},
      {"clip.webm", "video/webm"},
      {"notes.md", "text/markdown; charset=utf-8"},
      {"run.log", "text/plain; charset=utf-8"},
      {"sheet.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"x.c", "application/octet-stream"},
      {"x.jpegs", "application/octet-stream"},
      {"dir.png/file", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(mime_type_for_extension(c.path), c.type) << c.path;
}

TEST(FileTypes, ImageSniff) {
  // Fills the head with zero bytes up to the given size, which lets the same signature be tried at
  // different lengths.
  auto padded = [](std::string head, std::size_t size) {
    head.resize(size, '\0');
    return head;
  };
  // At least 12 bytes are needed for any answer, even though the JPEG mark takes only 3. Twelve is
  // what WebP needs: RIFF, a 4-byte size and the name WEBP.
  EXPECT_EQ(sniff_image_extension(padded("\xFF\xD8\xFF", 3)), std::nullopt);
  EXPECT_EQ(sniff_image_extension(padded("\xFF\xD8\xFF", 11)), std::nullopt);
  EXPECT_EQ(sniff_image_extension(padded("\xFF\xD8\xFF", 12)), "jpg");
  EXPECT_EQ(sniff_image_extension(padded("\x89PNG\r\n\x1A\n", 12)), "png");
  EXPECT_EQ(sniff_image_extension(padded("GIF87a", 12)), "gif");
  EXPECT_EQ(sniff_image_extension(padded("GIF89a", 12)), "gif");
  EXPECT_EQ(sniff_image_extension(padded("GIF88a", 12)), std::nullopt);
  // The length is passed explicitly because the size field contains zero bytes, at which a plain C
  // string would end after five characters. RIFF is a container shared with other formats, so
  // bytes 8 to 11 decide: WEBP is an image and WAVE is not.
  EXPECT_EQ(sniff_image_extension(std::string_view("RIFF\x10\0\0\0WEBPVP8 ", 16)), "webp");
  EXPECT_EQ(sniff_image_extension(std::string_view("RIFF\x10\0\0\0WAVEfmt ", 16)), std::nullopt);
  EXPECT_EQ(sniff_image_extension(padded("<svg xmlns=", 40)), std::nullopt);
}

TEST(RequestBase, BaseUrlFromHostAndForwardedProto) {
  const std::string fallback = "http://fallback:1";
  EXPECT_EQ(request_base_url(headers({{"host", "127.0.0.1:3890"}}), fallback), "http://127.0.0.1:3890");
  EXPECT_EQ(request_base_url(headers({{"host", "h"}, {"x-forwarded-proto", "https, http"}}), fallback), "https://h");
  // The first entry of the list is empty after trimming, so the scheme stays http, the same as
  // with no header.
  EXPECT_EQ(request_base_url(headers({{"host", "h"}, {"x-forwarded-proto", "  ,,"}}), fallback), "http://h");
  EXPECT_EQ(request_base_url(headers({{"host", " h:1 "}}), fallback), "http://h:1");
  // Without a usable host the fallback is returned whole, with its own scheme and port. A blank
  // host and one with a non-ASCII byte count as unusable.
  EXPECT_EQ(request_base_url(headers({}), fallback), fallback);
  EXPECT_EQ(request_base_url(headers({{"host", "   "}}), fallback), fallback);
  EXPECT_EQ(request_base_url(headers({{"host", "h\x80"}}), fallback), fallback);
}

// Downloads2 starts with the same letters as Downloads, so comparing the paths as plain strings
// would wrongly let it in. Comparing component by component keeps the two apart.
TEST(RequestBase, AllowedFoldersCompareComponents) {
  testing::TempDir dir;
  auto downloads = dir.path() / "Downloads";
  std::filesystem::create_directories(downloads / "sub");
  std::filesystem::create_directories(dir.path() / "Downloads2");
  // The unnamed stream is closed at the end of the statement, so the file is on disk before
  // canonical() looks for it; canonical() throws on a path that does not exist.
  std::ofstream(downloads / "sub" / "a.png") << "x";
  std::ofstream(dir.path() / "Downloads2" / "b.png") << "x";
  auto canonical = [](const std::filesystem::path& p) { return std::filesystem::canonical(p); };
  // The missing folder comes first to show that it is passed over and does not end the search or
  // raise an error.
  std::vector<std::filesystem::path> folders{dir.path() / "missing", downloads};
  EXPECT_TRUE(is_path_in_folders(canonical(downloads / "sub" / ".." / "sub" / "a.png"), folders));
  EXPECT_TRUE(is_path_in_folders(canonical(downloads), folders));
  EXPECT_FALSE(is_path_in_folders(canonical(dir.path() / "Downloads2" / "b.png"), folders));
  EXPECT_FALSE(is_path_in_folders(canonical(dir.path()), folders));
  EXPECT_FALSE(is_path_in_folders(canonical(downloads), {dir.path() / "missing"}));
}

// match_route reports two things: the row that fits, and whether the path is known under any
// method. The server needs both to tell 405 from 404.
TEST(Router, PatternsMatchTheRawPathWhole) {
  auto noop = [](const RestContext&, const HttpRequest&) { return empty_response(200); };
  std::vector<RouteRow> rows{
      {"GET", "/api/v1/flows/:id", RouteGroup::management, BodyKind::none, noop},
      {"PUT", "/api/v1/flows/:id", RouteGroup::management, BodyKind::json, noop},
      {"GET", "/library/*path", RouteGroup::files, BodyKind::none, noop},
  };
  // There is no HEAD row; the request is served by the GET row of the same path.
  EXPECT_NE(match_route(rows, "HEAD", "/api/v1/flows/a").row, nullptr);
  auto put = match_route(rows, "PUT", "/api/v1/flows/a%2Fb");
  ASSERT_NE(put.row, nullptr);
  EXPECT_EQ(put.raw_params.at("id"), "a%2Fb");
  auto wrong = match_route(rows, "DELETE", "/api/v1/flows/a");
  EXPECT_TRUE(wrong.path_known);
  EXPECT_EQ(wrong.row, nullptr);
  // Both kinds of parameter need at least one character, so /library/ and /api/v1/flows/ match
  // nothing. A named parameter covers a single segment, while the wildcard takes the rest of the
  // path with its slashes.
  for (const char* path :
       {"/api/v1/flows/", "/api/v1/flows", "/api/v1/flows/a/b", "/API/v1/flows/a", "/library/", "/library"}) {
    EXPECT_FALSE(match_route(rows, "GET", path).path_known) << path;
  }
  EXPECT_EQ(match_route(rows, "GET", "/library/a/b/c.png").raw_params.at("path"), "a/b/c.png");

  EXPECT_EQ(decode_path_param("a%2Fb"), "a/b");
  EXPECT_EQ(decode_path_param("%C3%A9%20x"), "\xC3\xA9 x");
  // A percent sign without two hex digits after it is kept as ordinary text. Only escapes that
  // decode to invalid UTF-8, like %FF, make the whole value fail.
  EXPECT_EQ(decode_path_param("100%"), "100%");
  EXPECT_EQ(decode_path_param("%zz"), "%zz");
  EXPECT_EQ(decode_path_param("%FF"), std::nullopt);
}

TEST(Router, JsonContentTypes) {
  // Parameters after the semicolon and the case of the letters are ignored. Besides
  // application/json, a subtype ending in +json passes if a name stands before the plus, so
  // application/+json is refused.
  for (const char* type :
       {"application/json", "application/json; charset=utf-8", "Application/JSON", "application/vnd.api+json"}) {
    EXPECT_TRUE(is_json_content_type(type)) << type;
  }
  for (const char* type :
       {"", "text/plain", "text/json", "application/jsonx", "application/+json", "multipart/form-data; boundary=x"}) {
    EXPECT_FALSE(is_json_content_type(type)) << type;
  }
}

TEST(StatusRecord, CatalogueAndKeyFlag) {
  auto catalogue = build_endpoint_catalogue();
  // The fixed count and positions make the test fail when an endpoint is added or moved; the
  // docs.json test expects the same 30. ASSERT stops the test here, because reading entry 21 of a
  // shorter list would be out of bounds.
  ASSERT_EQ(catalogue.size(), 30u);
  EXPECT_EQ(catalogue.front().path, "/api/v1/health");
  EXPECT_EQ(catalogue[21].path, "/api/v1/workflow-runs/{runId}");
  EXPECT_EQ(catalogue.back().method, "GET");
  EXPECT_EQ(catalogue.back().path, "/api/v1/files");
  auto state = make_rest_api_state(std::nullopt, std::nullopt);
  auto without = build_rest_api_info(*state, std::nullopt, true, std::nullopt);
  EXPECT_FALSE(without.auth_enabled);
  EXPECT_EQ(without.error, std::nullopt);
  auto with = build_rest_api_info(*state, "https://x", false, "key");
  // The flag follows from a key being passed in. The open docs.json route reports false even when
  // a key is set, so the two answers are not meant to agree.
  EXPECT_TRUE(with.auth_enabled);
  EXPECT_EQ(with.public_url, "https://x");
}

}  // namespace
}  // namespace corvane
