/*
 * Sends requests to a running server through RestFixture and compares the status, headers and body
 * that come back. The route table comes from the test helpers, so the results show the checks
 * around the handlers: host, origin, key, path, method and body, in that rough order. Tests change
 * the live server between requests with set_key, worker() and api(), so the order of statements
 * within a test matters. The host rule is also tested by direct calls, which allow header sets
 * that are awkward to send.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "rest_api/docs_routes.hpp"
#include "rest_api/error_response.hpp"
#include "rest_api/http_types.hpp"
#include "rest_api/origin_policy.hpp"
#include "rest_api/request_body.hpp"
#include "rest_api/route_table.hpp"
#include "rest_api_fixture_rows.hpp"
#include "rest_fixture.hpp"
#include "types/json/json.hpp"

namespace corvane {
namespace {

using testing::RawReply;
using testing::RestFixture;

// GoogleTest builds a new RouterTest for each TEST_F, so each test starts its own server in SetUp
// and a key set by one test is not there in the next. A test that needs a key has to set it
// itself.
class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override { fixture.start(testing::table_with_stand_in_routes()); }
  RestFixture fixture;
};

// Path x method x key x Origin x Host, against one server with a key configured and one without.
TEST_F(RouterTest, Matrix) {
  // The headers field holds raw header lines, each closed by CRLF, so one row can carry several.
  // The special line "-Host" makes the request go out with no Host header at all.
  struct Case {
    const char* method;
    const char* target;
    const char* headers;
    int with_key_configured;  // status when a key is configured
    int without_key;          // status when none is
  };
  // Each row pins the order of the checks by the status that wins. DELETE /api/v1/profiles without
  // a key gives 401 rather than 405 when a key is configured, because the key is checked before
  // the method. Paths compare exactly: /API/v1/health is not the open health route, so it falls
  // under the key check and then ends in 404.
  const Case cases[] = {
      // Open routes never ask for the key; their wrong method is 405.
      {"GET", "/api/v1/health", "", 200, 200},
      {"HEAD", "/api/v1/health", "", 200, 200},
      {"POST", "/api/v1/health", "", 405, 405},
      {"DELETE", "/api/v1/health", "", 405, 405},
      {"GET", "/api/docs", "", 200, 200},
      {"GET", "/api/docs.json", "", 200, 200},
      {"GET", "/api/openapi.json", "", 200, 200},
      {"POST", "/api/openapi.json", "", 405, 405},
      {"GET", "/media/x.png", "", 200, 200},
      {"GET", "/library/a/b.png", "", 200, 200},
      {"POST", "/media/x.png", "", 405, 405},
      // Keyed routes: 401 without the key whatever the method, 405 for a wrong method with it.
      {"GET", "/api/v1/profiles", "", 401, 200},
      {"GET", "/api/v1/profiles", "x-api-key: wrong\r\n", 401, 200},
      {"GET", "/api/v1/profiles", "x-api-key: secret\r\n", 200, 200},
      {"GET", "/api/v1/profiles", "Authorization: Bearer secret\r\n", 200, 200},
      {"DELETE", "/api/v1/profiles", "", 401, 405},
      {"DELETE", "/api/v1/profiles", "x-api-key: secret\r\n", 405, 405},
      {"GET", "/run/x", "", 401, 200},
      {"POST", "/upload", "", 401, 200},
      {"GET", "/v1/models", "", 401, 200},
      // Unserved paths: 401 before 404 when a key is configured.
      {"GET", "/api/v1/nothing", "", 401, 404},
      {"GET", "/nothing", "", 401, 404},
      {"GET", "/nothing", "x-api-key: secret\r\n", 404, 404},
      {"GET", "/api/v1/profiles/", "x-api-key: secret\r\n", 404, 404},
      {"GET", "/API/v1/health", "", 401, 404},
      // Preflight: any path, no key.
      {"OPTIONS", "/api/v1/flows", "Origin: http://localhost:5173\r\n", 200, 200},
      {"OPTIONS", "/nothing", "", 200, 200},
      // Foreign origins and hosts are refused before routing, key or not; OPTIONS escapes the origin rule only.
      {"GET", "/api/v1/health", "Origin: https://evil.example\r\n", 403, 403},
      {"GET", "/api/v1/profiles", "Origin: https://evil.example\r\nx-api-key: secret\r\n", 403, 403},
      {"GET", "/api/v1/health", "Origin: null\r\n", 403, 403},
      {"GET", "/api/v1/health", "Origin: corvane://localhost\r\n", 200, 200},
      {"OPTIONS", "/api/v1/health", "Origin: https://evil.example\r\n", 200, 200},
      {"GET", "/api/v1/health", "Host: evil.example:3890\r\n", 403, 403},
      {"OPTIONS", "/api/v1/health", "Host: evil.example\r\n", 403, 403},
      {"OPTIONS", "/nothing", "Host: evil.example\r\nOrigin: http://localhost:5173\r\n", 403, 403},
      {"GET", "/api/docs", "Host: localhost:3890\r\n", 200, 200},
      {"GET", "/api/docs", "-Host\r\n", 200, 200},
      // Host forms no browser sends are refused like a foreign host.
      {"GET", "/api/v1/health", "Host: localhost:evil\r\n", 403, 403},
      {"GET", "/api/v1/health", "Host: user@evil.example\r\n", 403, 403},
  };
  // The same server serves both passes, so the key must take effect per request and not only at
  // start. In the second pass a row with a wrong key still gets 200, since there is nothing to
  // compare it with.
  for (bool keyed : {true, false}) {
    // The optional type is spelled out because a string literal and std::nullopt have no common
    // type for the conditional operator.
    fixture.set_key(keyed ? std::optional<std::string>("secret") : std::nullopt);
    for (const Case& c : cases) {
      RawReply reply = fixture.send(c.method, c.target, c.headers);
      int want = keyed ? c.with_key_configured : c.without_key;
      EXPECT_EQ(reply.status, want) << c.method << " " << c.target << " " << c.headers << " keyed=" << keyed;
      // A missing key and a wrong key must give the very same text, so the answer does not tell a
      // caller which of the two happened.
      if (want == 401) {
        EXPECT_EQ(reply.body, R"({"error":"Invalid or missing X-API-Key header"})");
      }
      // Unlike the 401 and 403 answers, which carry a JSON error, these two have no body at all.
      if (want == 404 || want == 405) {
        EXPECT_EQ(reply.body, "") << c.target;
      }
      // Only the first header line decides which refusal text is expected. The row with a foreign
      // Host followed by a local Origin therefore lands in the Host check below, not in this one.
      if (want == 403 && std::string(c.headers).starts_with("Origin")) {
        EXPECT_EQ(reply.body, R"({"error":"Cross-origin access denied"})");
      }
      if (want == 403 && std::string(c.headers).starts_with("Host")) {
        EXPECT_EQ(reply.body, R"({"error":"Host not allowed"})");
      }
      // HEAD runs as the matching GET would, so it keeps that answer's content type while the body
      // is left out.
      if (std::string(c.method) == "HEAD") {
        EXPECT_EQ(reply.body, "");
        EXPECT_EQ(reply.header("content-type"), "application/json");
      }
    }
  }
}

// The Host rule: a loopback name or the public URL's host, with an optional port of digits, and nothing else.
TEST(HostRule, OnlyTheNamedFormsAreTaken) {
  // Capitals, a port and a path are put in on purpose: the rule takes only the host name from this
  // URL and ignores case. Its port 8443 is not required of the caller, so api.example.test passes
  // both bare and with :443.
  const std::optional<std::string> public_url = "https://API.example.test:8443/base";
  struct Case {
    std::vector<std::string> hosts;  // each a Host header; none: the request has no Host
    bool allowed;
  };
  // No Host header at all passes, but a single empty one is refused. A port needs at least one
  // digit and 123456 is too long. Two Host headers are refused even though the first would pass
  // alone.
  const std::vector<Case> cases = {
      {{}, true},
      {{"localhost"}, true},
      {{"LocalHost:3890"}, true},
      {{"127.0.0.1:1"}, true},
      {{"[::1]"}, true},
      {{"[::1]:3890"}, true},
      {{"api.example.test"}, true},
      {{"api.example.test:443"}, true},
      {{"localhost:evil"}, false},
      {{"localhost:"}, false},
      {{"localhost:3890:1"}, false},
      {{"localhost:123456"}, false},
      {{"user@localhost"}, false},
      {{"user@evil.example"}, false},
      {{"localhost/path"}, false},
      {{"localhost.evil.example"}, false},
      {{"127.0.0.2"}, false},
      {{"[::1]evil"}, false},
      {{"[::1"}, false},
      {{""}, false},
      {{"localhost", "evil.example"}, false},
  };
  for (const Case& c : cases) {
    HttpHeaders headers;
    std::string shown;
    // The entries are added side by side, so the row with two hosts reaches the rule with both
    // values. The brackets in the failure text tell an empty host, shown as [], from no host,
    // shown as nothing.
    for (const auto& host : c.hosts) {
      headers.emplace("Host", host);
      shown += "[" + host + "]";
    }
    EXPECT_EQ(is_allowed_host(headers, public_url), c.allowed) << shown;
  }
  // This name passed above only because of the public URL; with none set, just the loopback names
  // remain.
  HttpHeaders plain{{"Host", "api.example.test"}};
  EXPECT_FALSE(is_allowed_host(plain, std::nullopt));
}

// A browser lets a page read an answer only if it names the page's origin, so refusals need these
// headers as much as successes do. With the key set and not sent, the first two targets of the
// loop answer 401 and the health route 200, and all three must carry the headers.
TEST_F(RouterTest, CorsHeadersOnEveryAnswer) {
  fixture.set_key("secret");
  const std::string vary = "origin, access-control-request-method, access-control-request-headers";
  // The allowed origin is echoed back instead of a wildcard, so the answer differs by caller and
  // the vary header has to tell caches so.
  RawReply preflight = fixture.send("OPTIONS", "/api/v1/flows", "Origin: http://localhost:5173\r\n");
  EXPECT_EQ(preflight.body, "");
  EXPECT_EQ(preflight.header("access-control-allow-origin"), "http://localhost:5173");
  EXPECT_EQ(preflight.header("access-control-allow-methods"), "*");
  EXPECT_EQ(preflight.header("access-control-allow-headers"), "*");
  EXPECT_EQ(preflight.header("vary"), vary);
  EXPECT_FALSE(preflight.has("access-control-allow-credentials"));
  EXPECT_FALSE(preflight.has("access-control-max-age"));

  // A foreign preflight still gets status 200, as the matrix shows. The missing allow-origin
  // header is what makes the browser hold back the real request.
  RawReply foreign_preflight = fixture.send("OPTIONS", "/x", "Origin: https://evil.example\r\n");
  EXPECT_FALSE(foreign_preflight.has("access-control-allow-origin"));

  for (const char* target : {"/api/v1/profiles", "/nothing", "/api/v1/health"}) {
    RawReply reply = fixture.send("GET", target, "Origin: https://corvane.localhost\r\n");
    EXPECT_EQ(reply.header("access-control-allow-origin"), "https://corvane.localhost") << target;
    EXPECT_EQ(reply.header("vary"), vary) << target;
  }
  RawReply none = fixture.send("GET", "/api/v1/health");
  EXPECT_FALSE(none.has("access-control-allow-origin"));
}

TEST_F(RouterTest, OpenRouteAnswers) {
  RawReply health = fixture.send("GET", "/api/v1/health");
  EXPECT_EQ(health.body, R"({"message":"Corvane REST API is healthy","ok":true})");
  EXPECT_EQ(health.header("content-type"), "application/json");

  // The query string, another Host form and a wrong key must all leave the docs page unchanged; an
  // open route does not look at the key even when one is sent.
  RawReply page = fixture.send("GET", "/api/docs?x=1", "Host: localhost\r\nx-api-key: nope\r\n");
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.body, kDocsPage);
  EXPECT_EQ(page.body, fixture.send("GET", "/api/docs").body);
  // Browsers check an integrity hash on a resource from another origin only when it is fetched in
  // CORS mode, so the two attributes have to appear together.
  EXPECT_NE(page.body.find("integrity=\"sha384-"), std::string::npos);
  EXPECT_NE(page.body.find("crossorigin=\"anonymous\""), std::string::npos);
  EXPECT_EQ(page.body.find(std::to_string(fixture.port())), std::string::npos);

  // A key is set before reading docs.json because that route is open to everyone: apiKey stays
  // null and authEnabled stays false, and the raw text below must not contain the key's value
  // anywhere.
  fixture.set_key("secret");
  *fixture.worker().api_enabled.lock("").value() = true;
  auto docs = nlohmann::json::parse(fixture.send("GET", "/api/docs.json").body);
  EXPECT_EQ(docs["apiKey"], nullptr);
  EXPECT_EQ(docs["authEnabled"], false);
  EXPECT_EQ(docs["enabled"], true);
  EXPECT_EQ(docs["running"], true);
  EXPECT_EQ(docs["publicUrl"], nullptr);
  EXPECT_EQ(docs["endpoints"].size(), 30u);
  // Field order is checked on the raw text, since parsing into nlohmann::json sorts the keys and
  // would lose it. "running" ahead of "host" shows that the answer is not alphabetical.
  std::string text = fixture.send("GET", "/api/docs.json").body;
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_LT(text.find("\"running\""), text.find("\"host\""));
  EXPECT_LT(text.find("\"apiKey\""), text.find("\"publicUrl\""));

  // Values behind a poisoned lock are reported as false and null, and the request still yields
  // valid JSON. This step comes last because the checks above need both locks to work.
  fixture.worker().api_enabled.poison_for_test();
  fixture.worker().public_url.poison_for_test();
  auto broken = nlohmann::json::parse(fixture.send("GET", "/api/docs.json").body);
  EXPECT_EQ(broken["enabled"], false);
  EXPECT_EQ(broken["publicUrl"], nullptr);
}

// The server URL in the description is picked in this order: the request's Host with the forwarded
// scheme, then the public URL, then the bound address.
TEST_F(RouterTest, DescriptionDocumentNamesTheBaseTheCallerUsed) {
  std::string host = "127.0.0.1:" + std::to_string(fixture.port());
  auto server_url = [&](const std::string& headers) {
    RawReply reply = fixture.send("GET", "/api/openapi.json", headers);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-type"), "application/json");
    return nlohmann::json::parse(reply.body)["servers"][0]["url"].get<std::string>();
  };
  // A fixed address that differs from the fixture's real port makes it visible whether an answer
  // came from the Host header or from the fallback.
  fixture.api().base_url = "http://127.0.0.1:3890";
  EXPECT_EQ(server_url(""), "http://" + host);
  // Only the first entry of a forwarded list counts, so "https, http" gives https. A blank value
  // counts as absent and leaves http.
  EXPECT_EQ(server_url("x-forwarded-proto: https, http\r\n"), "https://" + host);
  EXPECT_EQ(server_url("x-forwarded-proto:  \r\n"), "http://" + host);
  // Without a Host: the public URL when set, else the bound address.
  EXPECT_EQ(server_url("-Host\r\n"), "http://127.0.0.1:3890");
  *fixture.worker().public_url.lock("").value() = "https://api.example.test";
  EXPECT_EQ(server_url("-Host\r\n"), "https://api.example.test");
  // The public URL is still set here, yet the Host header takes precedence over it.
  EXPECT_EQ(server_url(""), "http://" + host);

  // Key-checked operations carry the requirement only while a key is set; the text is compact with sorted keys.
  auto profiles_security = [&] {
    auto document = nlohmann::json::parse(fixture.send("GET", "/api/openapi.json").body);
    return document["paths"]["/api/v1/profiles"]["get"].contains("security");
  };
  // An empty string counts as no key, so the requirement appears only after the third state, a
  // non-empty key.
  EXPECT_FALSE(profiles_security());
  fixture.set_key("");
  EXPECT_FALSE(profiles_security());
  fixture.set_key("secret");
  EXPECT_TRUE(profiles_security());
  std::string text = fixture.send("GET", "/api/openapi.json").body;
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // The library's dump() writes compact text with sorted keys, so an unchanged round trip proves
  // both properties at once.
  EXPECT_EQ(text, nlohmann::json::parse(text).dump());
}

// Matching works on the encoded path, so %2F does not split a segment: a%2Fb fits the single id
// slot and only then becomes a/b. Decoding first would turn it into a path with one segment too
// many.
TEST_F(RouterTest, PathParametersAreDecodedAfterMatching) {
  RawReply slash = fixture.send("PUT", "/api/v1/flows/a%2Fb", "Content-Type: application/json\r\n",
                                R"({"method":"m","path":"p","summary":"s","description":"d"})");
  EXPECT_EQ(slash.status, 200);
  EXPECT_EQ(nlohmann::json::parse(slash.body)["id"], "a/b");

  // The byte FF cannot occur in UTF-8, so decoding fails and the answer names the parameter. The
  // body {} lacks required fields and would earn a 422, so the 400 also shows that the path is
  // checked before the body.
  RawReply bad = fixture.send("PUT", "/api/v1/flows/%FF", "Content-Type: application/json\r\n", "{}");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "Invalid URL: Invalid UTF-8 in `id`");
  EXPECT_EQ(bad.header("content-type"), "text/plain; charset=utf-8");

  // The wildcard parameter keeps its slashes and still has its escapes decoded, here %20 to a
  // space.
  RawReply library = fixture.send("GET", "/library/a/b%20c/d.png");
  EXPECT_EQ(nlohmann::json::parse(library.body)["path"], "a/b c/d.png");
  EXPECT_EQ(nlohmann::json::parse(fixture.send("POST", "/run/abc", "", "{}").body)["id"], "abc");
  EXPECT_EQ(nlohmann::json::parse(fixture.send("GET", "/run/abc").body)["id"], "abc");
}

// A body passes three gates, each with its own status: 415 for the content type, 400 for text that
// is not JSON, and 422 for valid JSON of the wrong shape.
TEST_F(RouterTest, JsonBodyRefusals) {
  const std::string json_type = "Content-Type: application/json\r\n";
  const std::string record = R"({"method":"m","path":"p","summary":"s","description":"d"})";
  // The record is complete before the unknown field x starts its 100000 open brackets. The depth
  // limit must therefore also hold while a field the record does not use is being skipped, and it
  // must stop the reader before the input runs out.
  const std::string deep_extra =
      R"({"method":"m","path":"p","summary":"s","description":"d","x":)" + std::string(100000, '[');
  struct Case {
    std::string headers;
    std::string body;
    int status;
    std::string answer;  // exact body, or empty to skip
  };
  // Positions in the texts are part of the expected answer: {"method":"m"} is 14 characters long,
  // so the missing field is reported at column 14, the closing brace. Text after a complete record
  // is accepted, as reading ends with the first value.
  const Case cases[] = {
      {"Content-Type: text/plain\r\n", record, 415, "Expected request with `Content-Type: application/json`"},
      {"", record, 415, "Expected request with `Content-Type: application/json`"},
      {"Content-Type: application/json; charset=utf-8\r\n", record, 200, ""},
      {"Content-Type: application/vnd.corvane+json\r\n", record, 200, ""},
      {json_type, "", 400, "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0"},
      {json_type, "{\"method\":", 400, ""},
      {json_type, "null", 422, ""},
      {json_type, R"({"method":"m"})", 422,
       "Failed to deserialize the JSON body into the target type: missing field `path` at line 1 column 14"},
      {json_type, R"({"method":1,"path":"p","summary":"s","description":"d"})", 422, ""},
      {json_type, record + " and more text", 200, ""},
      {json_type, deep_extra, 400, ""},
  };
  for (const Case& c : cases) {
    RawReply reply = fixture.send("POST", "/api/v1/flows", c.headers, c.body);
    // The body is cut to 40 characters in the failure text so that the deeply nested row does not
    // flood the output.
    EXPECT_EQ(reply.status, c.status) << c.body.substr(0, 40);
    if (!c.answer.empty()) {
      EXPECT_EQ(reply.body, c.answer);
    }
    if (c.status != 200) {
      EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
    }
  }
  // These two are sent again to check fragments of the text only. The record's type name is part
  // of what callers receive, so renaming it there changes the answer.
  RawReply null_body = fixture.send("POST", "/api/v1/flows", json_type, "null");
  EXPECT_NE(null_body.body.find("invalid type: null"), std::string::npos) << null_body.body;
  EXPECT_NE(null_body.body.find("struct RestApiEndpoint"), std::string::npos) << null_body.body;
  RawReply deep = fixture.send("POST", "/api/v1/flows", json_type, deep_extra);
  EXPECT_NE(deep.body.find("recursion limit exceeded"), std::string::npos) << deep.body;
}

TEST_F(RouterTest, BodyLimits) {
  const std::string json_type = "Content-Type: application/json\r\n";
  // Trailing spaces are valid after JSON, so bodies of every size parse alike and only the length
  // decides. The size must be at least the record's 57 bytes, or resize would cut the JSON itself.
  auto padded = [](std::size_t size) {
    std::string body = R"({"method":"m","path":"p","summary":"s","description":"d"})";
    body.resize(size, ' ');
    return body;
  };
  const std::string too_large = "Failed to buffer the request body: length limit exceeded";

  // The limit is inclusive: exactly kJsonBodyLimit bytes pass and one more is refused.
  EXPECT_EQ(fixture.send("POST", "/api/v1/flows", json_type, padded(kJsonBodyLimit)).status, 200);
  RawReply over = fixture.send("POST", "/api/v1/flows", json_type, padded(kJsonBodyLimit + 1));
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body, too_large);
  EXPECT_EQ(over.header("content-type"), "text/plain; charset=utf-8");
  // The filler is not JSON and has no content type, yet the answer is 413, so on this route the
  // length decides.
  EXPECT_EQ(fixture.send("POST", "/run/x", "", std::string(kJsonBodyLimit + 1, 'x')).status, 413);

  // Chunked, without Content-Length: counted while it arrives.
  auto chunked = [&](std::size_t size) {
    std::string body = padded(size);
    std::string framed;
    // Each chunk is its length in hexadecimal, the data and a line break; a full piece of 65536
    // bytes is announced as 10000. The zero-length chunk after the loop ends the body, and without
    // it the server would keep waiting for more.
    for (std::size_t at = 0; at < body.size(); at += 65536) {
      std::string piece = body.substr(at, 65536);
      char size_line[32];
      std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
      framed += size_line + piece + "\r\n";
    }
    framed += "0\r\n\r\n";
    return fixture.send("POST", "/api/v1/flows", json_type + "Transfer-Encoding: chunked\r\n", framed, false);
  };
  EXPECT_EQ(chunked(kJsonBodyLimit).status, 200);
  RawReply chunked_over = chunked(3 * 1024 * 1024);
  EXPECT_EQ(chunked_over.status, 413);
  EXPECT_EQ(chunked_over.body, too_large);

  // The upload route takes a 25 MiB file with its framing.
  RawReply upload =
      fixture.send("POST", "/upload", "Content-Type: application/octet-stream\r\n", std::string(20 * 1024 * 1024, 'x'));
  // These 20 MiB are far more than the 3 MiB refused above, so the upload route must have a limit
  // of its own. The handler's count shows that the whole body arrived.
  EXPECT_EQ(upload.status, 200);
  EXPECT_EQ(nlohmann::json::parse(upload.body)["bytes"], 20 * 1024 * 1024);
  // Past its limit the body reaches the upload reader cut (here unread), which answers it as a malformed form.
  RawReply cut = fixture.send("POST", "/upload", "", std::string(kUploadBodyLimit + 1, 'x'));
  EXPECT_EQ(cut.status, 200);
  EXPECT_EQ(nlohmann::json::parse(cut.body)["bytes"], 0);
}

TEST_F(RouterTest, RefusedBodiesDoNotLeakIntoTheNextRequest) {
  // A keep-alive connection whose body was refused unread is closed after the answer.
  std::string smuggled = "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // Content-Length covers exactly the inner GET, so by the rules of HTTP it is body, not a second
  // request. The wrong content type has the outer request refused with those bytes unread. If the
  // connection stayed in use, they would be parsed as a request and the health text would show up
  // in the reply, which the last check rules out.
  std::string text =
      "POST /api/v1/flows HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n"
      "Content-Length: " +
      std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled;
  RawReply reply = testing::raw_exchange(fixture.port(), text);
  EXPECT_EQ(reply.status, 415);
  EXPECT_EQ(reply.header("connection"), "close");
  EXPECT_EQ(reply.body.find("healthy"), std::string::npos);
}

}  // namespace
}  // namespace corvane
