// The API description document: the served bytes against the reviewed golden files, the key pass on small
// documents, the long texts, the base URL, and builds on many threads at once.
#include "rest_api/openapi_document.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/file_text.hpp"

namespace corvane {
namespace {

using nlohmann::json;

// Walks the generated API description in two forms: build_openapi_document gives a JSON tree that
// the tests search by path and pointer, and write_openapi_document gives the text that they
// compare byte for byte. The key pass, add_api_key_requirements, is also run alone on hand-written
// input. The tests share no changing state, so they can run in any order. They do share this base
// URL, which the golden comparison passes in, so a new value here needs new golden files too.
constexpr const char* kBaseUrl = "http://127.0.0.1:3890";

// Looks under CORVANE_SOURCE_DIR, or under the working directory when that is unset. A missing
// file is recorded as a failure but does not stop the test, so the comparison that follows fails
// as well.
std::string read_golden(const std::string& name) {
  const char* source = std::getenv("CORVANE_SOURCE_DIR");
  std::string path = std::string(source ? source : ".") + "/tests/rest_api/" + name;
  EXPECT_TRUE(std::filesystem::is_regular_file(path)) << "cannot read " << path;
  std::string text = testing::read_text(path);
  // One final newline is dropped, because the served text is compared without one. A file ending
  // in two newlines keeps the first and no longer matches.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Where two texts first differ, with some context, so a golden mismatch is readable.
std::string first_difference(const std::string& want, const std::string& got) {
  // Stops at the first unequal byte, or at the end of the shorter text when one is a prefix of the
  // other.
  std::size_t i = 0;
  while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
  // Starts up to 60 bytes before the difference: for i = 200 the window is bytes 140 to 279. The
  // start never passes i, which is within both texts, so substr cannot throw.
  std::size_t from = i < 60 ? 0 : i - 60;
  return "at byte " + std::to_string(i) + "\n want: " + want.substr(from, 140) + "\n  got: " + got.substr(from, 140);
}

TEST(OpenapiDocument, ServedBytesMatchTheGoldenFiles) {
  for (auto [key, file] : {std::pair{false, "openapi.golden.json"}, std::pair{true, "openapi-key.golden.json"}}) {
    std::string want = read_golden(file);
    std::string got = write_openapi_document(kBaseUrl, key);
    // A non-fatal check, so a mismatch in the first file still lets the second be compared.
    EXPECT_EQ(want, got) << file << ' ' << first_difference(want, got);
  }
}

struct Operation {
  std::string path, method, id;
  // Points into the document given to operations(), which must outlive this record and stay
  // unmodified while it is used.
  const json* value;
};

// Flattens paths and methods into one list. Because at() throws on a missing key, an entry beside
// the methods that has no operationId, such as shared parameters, would end the test with an
// exception.
std::vector<Operation> operations(const json& doc) {
  std::vector<Operation> out;
  for (const auto& [path, item] : doc.at("paths").items()) {
    for (const auto& [method, op] : item.items()) out.push_back({path, method, op.at("operationId"), &op});
  }
  return out;
}

TEST(OpenapiDocument, KeyFlagMarksEveryKeyCheckedOperationAndNothingElse) {
  json plain = build_openapi_document(kBaseUrl, false);
  json keyed = build_openapi_document(kBaseUrl, true);
  // These totals change whenever a path, schema or operation is added or removed, and must then be
  // updated together with the golden files.
  EXPECT_EQ(plain.at("paths").size(), 26u);
  EXPECT_EQ(plain.at("components").at("schemas").size(), 18u);
  ASSERT_EQ(operations(plain).size(), 34u);
  // The closing quote is part of the search, so a longer key such as "securitySchemes" does not
  // count as a hit.
  EXPECT_EQ(plain.dump().find("\"security\""), std::string::npos);

  const json requirement = json::parse(R"([{"ApiKeyAuth":[]}])");
  // Collects the ids of operations left without a requirement, so one the pass missed is named in
  // the failure.
  std::set<std::string> open;
  for (const auto& op : operations(keyed)) {
    if (op.value->contains("security")) {
      EXPECT_EQ(op.value->at("security"), requirement) << op.id;
    } else {
      open.insert(op.id);
    }
  }
  EXPECT_EQ(open, std::set<std::string>{"getHealth"});
  // In OpenAPI a root-level requirement applies to operations that have none of their own, so it
  // would close getHealth as well.
  EXPECT_FALSE(keyed.contains("security"));
  EXPECT_EQ(keyed.at("paths").at("/api/v1/health").at("get").at("operationId"), "getHealth");
  EXPECT_FALSE(keyed.at("paths").contains("/api/health"));

  // Apart from the requirements, the two documents are the same.
  for (auto& [path, item] : keyed.at("paths").items()) {
    // Erasing a key that is absent does nothing, so getHealth needs no special case.
    for (auto& [method, op] : item.items()) op.erase("security");
  }
  EXPECT_EQ(keyed, plain);
}

// The pass on small documents: which paths and methods get the requirement, and what stays untouched.
TEST(OpenapiDocument, KeyPassOnSyntheticDocuments) {
  struct Case {
    const char* name;
    const char* input;
    const char* want;  // empty: unchanged
  };
  // Prefixes count with their final slash and in exact case: "/api/v1" stays untouched while
  // "/api/v1/" is marked. "/upload" is marked but "/uploads" is not. HEAD, OPTIONS and TRACE get
  // no requirement, and an existing one is replaced, not merged.
  const Case cases[] = {
      {"seven-byte prefix", R"({"paths":{"/api/v1":{"get":{}}}})", ""},
      {"exactly the prefix", R"({"paths":{"/api/v1/":{"get":{}}}})",
       R"({"paths":{"/api/v1/":{"get":{"security":[{"ApiKeyAuth":[]}]}}}})"},
      {"upper case", R"({"paths":{"/API/V1/x":{"get":{}},"/Api/v1/x":{"post":{}}}})", ""},
      {"outside the tree", R"({"paths":{"/api/health":{"get":{}},"/api/v2/x":{"get":{}},"/media/a":{"get":{}}}})", ""},
      {"open health route", R"({"paths":{"/api/v1/health":{"get":{}}}})", ""},
      {"run, upload and gateway",
       R"({"paths":{"/run/{flowId}":{"get":{}},"/upload":{"post":{}},"/v1/models":{"get":{}}}})",
       R"({"paths":{"/run/{flowId}":{"get":{"security":[{"ApiKeyAuth":[]}]}},)"
       R"("/upload":{"post":{"security":[{"ApiKeyAuth":[]}]}},"/v1/models":{"get":{"security":[{"ApiKeyAuth":[]}]}}}})"},
      {"near misses of those", R"({"paths":{"/run":{"get":{}},"/uploads":{"post":{}},"/v1":{"get":{}},"/v2/x":{}}})",
       ""},
      {"every method",
       R"({"paths":{"/api/v1/x":{"delete":{},"get":{},"head":{},"options":{},"patch":{},"post":{},"put":{},)"
       R"("trace":{},"parameters":[],"summary":"s"}}})",
       R"({"paths":{"/api/v1/x":{"delete":{"security":[{"ApiKeyAuth":[]}]},"get":{"security":[{"ApiKeyAuth":[]}]},)"
       R"("head":{},"options":{},"patch":{"security":[{"ApiKeyAuth":[]}]},"post":{"security":[{"ApiKeyAuth":[]}]},)"
       R"("put":{"security":[{"ApiKeyAuth":[]}]},"trace":{},"parameters":[],"summary":"s"}}})"},
      {"method values that are not objects",
       R"({"paths":{"/api/v1/x":{"get":"text","post":[],"put":null,"delete":7}}})", ""},
      {"existing security replaced",
       R"({"paths":{"/api/v1/x":{"get":{"security":[{"Other":["a"]},{}],"summary":"s"}}}})",
       R"({"paths":{"/api/v1/x":{"get":{"security":[{"ApiKeyAuth":[]}],"summary":"s"}}}})"},
      {"path item not an object", R"({"paths":{"/api/v1/x":["get"],"/api/v1/y":"get"}})", ""},
      {"paths not an object", R"({"paths":[{"/api/v1/x":{"get":{}}}]})", ""},
      {"no paths", R"({"security":[],"info":{}})", ""},
      {"root not an object", R"([{"paths":{"/api/v1/x":{"get":{}}}}])", ""},
  };
  for (const auto& c : cases) {
    json doc = json::parse(c.input);
    add_api_key_requirements(doc);
    // Both sides are parsed values, so key order in the table does not matter. An empty want
    // compares the result with the input itself.
    EXPECT_EQ(doc, json::parse(*c.want ? c.want : c.input)) << c.name;
  }
}

// Counts the bytes that do not have the UTF-8 continuation form 10xxxxxx. The five bytes c3 a9 e2
// 80 94 give 2.
size_t code_points(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The long texts, by their counts: a slip in copying one shows here by name.
TEST(OpenapiDocument, LongTextsKeepTheirLengths) {
  struct Text {
    // A JSON pointer, in which ~1 stands for a slash inside a key: "/paths/~1upload/post" is the
    // post entry of "/upload".
    const char* pointer;
    // Characters and bytes differ where a text has non-ASCII characters, and lines is the newline
    // count plus one.
    size_t chars, bytes, lines;
  };
  const Text texts[] = {
      {"/components/schemas/ChatGptAskInputs/properties/response_format/description", 463, 471, 7},
      {"/components/schemas/FlowRunRequest/properties/inputs/description", 126, 128, 1},
      {"/components/schemas/SimpleRunRequest/properties/vars/description", 261, 261, 1},
      {"/info/description", 109, 109, 1},
      {"/paths/~1upload/post/description", 411, 415, 1},
      {"/paths/~1run~1{flowId}/post/description", 233, 233, 1},
      {"/paths/~1v1~1chat~1completions/post/description", 247, 251, 1},
      {"/paths/~1v1~1images~1generations/post/description", 171, 173, 1},
      {"/paths/~1v1~1models/get/description", 141, 141, 1},
      {"/paths/~1api~1v1~1flows~1{id}~1run/post/description", 265, 265, 5},
      {"/paths/~1api~1v1~1flows~1{id}~1stream/post/description", 984, 988, 19},
      {"/paths/~1api~1v1~1flows~1{id}~1queue/post/description", 78, 78, 1},
      {"/paths/~1api~1v1~1files/get/description", 88, 88, 1},
  };
  json doc = build_openapi_document(kBaseUrl, false);
  for (const auto& t : texts) {
    // Throws if the pointer leads nowhere or to a value that is not a string, so a moved text
    // fails the test too.
    const std::string& s = doc.at(json::json_pointer(t.pointer)).get_ref<const std::string&>();
    EXPECT_EQ(code_points(s), t.chars) << t.pointer;
    EXPECT_EQ(s.size(), t.bytes) << t.pointer;
    EXPECT_EQ(static_cast<size_t>(std::count(s.begin(), s.end(), '\n')) + 1, t.lines) << t.pointer;
  }
  EXPECT_EQ(doc.dump().find("No auth required"), std::string::npos);
}

// The base URL lands in the server entry byte for byte, escaped as every string is, and changes nothing else.
TEST(OpenapiDocument, BaseUrlIsCopiedIntoTheServerEntryOnly) {
  const std::string marker = "@@base@@";
  const std::string frame = write_openapi_document(marker, true);
  const std::size_t at = frame.find("\"url\":\"" + marker + "\"");
  ASSERT_NE(at, std::string::npos);
  // The opening part "url":" is 7 bytes and the closing quote is one more, so this search begins
  // right after the entry and proves the marker does not come again.
  ASSERT_EQ(frame.find(marker, at + 8 + marker.size()), std::string::npos);
  const std::string before = frame.substr(0, at + 7);
  const std::string after = frame.substr(at + 7 + marker.size());

  std::string high;
  // The counter is an int because an unsigned char could never exceed 0xFF, and the loop would not
  // end.
  for (int c = 0x80; c <= 0xFF; ++c) high.push_back(static_cast<char>(c));
  const std::string long_url = "http://" + std::string(64 * 1024, 'h') + ":1";
  struct Case {
    std::string url, written;
  };
  // The high bytes are not valid UTF-8 and must still come out unchanged. In the last case the
  // tab, quote, backslash and control byte are escaped, but the slash is not.
  const Case cases[] = {
      {"", ""},
      {"http://h:1/x/", "http://h:1/x/"},
      {"https://example.test/api", "https://example.test/api"},
      {long_url, long_url},
      {"http://" + high, "http://" + high},
      {"http://h\xc3\xa9\xe2\x80\x94:1", "http://h\xc3\xa9\xe2\x80\x94:1"},
      {"a\tb\"c\\d\x01/", "a\\tb\\\"c\\\\d\\u0001/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_openapi_document(c.url, false).at("servers").at(0).at("url").get<std::string>(), c.url);
    std::string got = write_openapi_document(c.url, true);
    // Compared inside EXPECT_TRUE so that a failure reports the URL's size instead of printing two
    // texts of over 64 KiB.
    EXPECT_TRUE(got == before + c.written + after) << "url of " << c.url.size() << " bytes";
  }
  const json empty = build_openapi_document("", false).at("servers");
  EXPECT_EQ(empty, json::parse(R"([{"description":"Local Corvane instance","url":""}])"));
}

TEST(OpenapiDocument, ConcurrentBuildsWriteTheSameBytes) {
  constexpr int kThreads = 8;
  constexpr int kBuilds = 200;
  const std::string want = write_openapi_document(kBaseUrl, true);
  // One slot per thread, so the counts need no lock.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop goes on changing it. The other captures are
    // references, which stay valid because the threads are joined before the test returns.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kBuilds; ++i) mismatches[t] += write_openapi_document(kBaseUrl, true) != want;
    });
  }
  // Joining comes before the counts are read, and a thread destroyed while still joinable would
  // terminate the program.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace corvane
