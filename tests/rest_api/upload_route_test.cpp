/*
 * Exercises image upload from two sides: the naming and boundary helpers are called directly,
 * while the upload route is driven over HTTP against a server that the test class starts for each
 * of its tests. Request bodies are put together by hand as raw multipart text, so a case can also
 * cut one short or break it on purpose. A reply is then checked by status and body, and after a
 * success the stored file is compared with what was sent and fetched back through the serving
 * routes.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "files_fixture.hpp"
#include "rest_api/content_hash.hpp"
#include "rest_api/multipart_form.hpp"

namespace corvane {
namespace {

using testing::read_text;
using testing::RestFixture;
using testing::write_bytes;

// The delimiters in the body and the Content-Type header must agree on this value, and no uploaded
// content may contain it after a line break and two dashes, or its part would end early.
constexpr const char* kBoundary = "XyZ";
// Eight signature bytes and ten digits make 18 bytes that are no decodable image, so the uploads
// that succeed with it show that the leading bytes decide.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "0123456789";

// The extra text lands right behind the closing quote of the name, so it can continue that header
// with "; filename=..." and, after a CRLF, add further header lines.
std::string part(const std::string& name, const std::string& content, const std::string& extra = "") {
  return std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"" + extra +
         "\r\n\r\n" + content + "\r\n";
}
// With no parts this yields only the closing delimiter, "--XyZ--", which is a complete form and
// not a broken one.
std::string form(const std::string& parts) { return parts + "--" + kBoundary + "--\r\n"; }
std::string form_type() { return std::string("Content-Type: multipart/form-data; boundary=") + kBoundary + "\r\n"; }

class UploadRoute : public ::testing::Test {
 protected:
  void SetUp() override { fixture.start(); }
  // Passing headers replaces the default, so the caller must then supply its own Content-Type
  // line, ending in CRLF.
  testing::RawReply upload(const std::string& body, const std::string& headers = form_type()) {
    return fixture.send("POST", "/upload", headers, body);
  }
  // Holds only while output_dir is unset; the route then stores below the default folder.
  std::filesystem::path media() { return fixture.worker().default_output_dir / "media"; }
  RestFixture fixture;
};

TEST(ContentHash, SipHashReferenceVectorsAndTheStoredName) {
  // The published SipHash-2-4 vectors: key 00..0f, messages of 0 and 15 bytes 00, 01, ...
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  EXPECT_EQ(siphash("", k0, k1, 2, 4), 0x726fdb47dd0e0e31ULL);
  std::string fifteen;
  for (int i = 0; i < 15; ++i) fifteen += static_cast<char>(i);
  EXPECT_EQ(siphash(fifteen, k0, k1, 2, 4), 0xa129ca6149be45e5ULL);
  std::string eight;
  // Eight bytes fill exactly one 64-bit word and leave no tail, while fifteen leave seven, the
  // longest tail possible.
  for (int i = 0; i < 8; ++i) eight += static_cast<char>(i);
  EXPECT_EQ(siphash(eight, k0, k1, 2, 4), 0x93f5f5799a932462ULL);

  auto name = upload_file_name(kPng, "png");
  EXPECT_EQ(name.size(), 16u + 4u);
  // The first character outside the lowercase hex digits is the dot at index 16, so the name is 16
  // digits plus the four characters of ".png".
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 16u);
  EXPECT_NE(upload_file_name(kPng + "x", "png"), name);
}

TEST(MultipartForm, Boundary) {
  EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=abc"), "abc");
  // The media type matches in any letter case, a parameter before the boundary is skipped, and the
  // quotes go while the blank inside them stays.
  EXPECT_EQ(multipart_boundary("Multipart/Form-Data; charset=x; boundary=\"a b\""), "a b");
  EXPECT_FALSE(multipart_boundary("multipart/form-data"));
  EXPECT_FALSE(multipart_boundary("application/json; boundary=abc"));
  EXPECT_FALSE(multipart_boundary(""));
}

TEST_F(UploadRoute, ChecksInOrder) {
  // Three signature bytes and nine fillers give 12 bytes, the shortest image accepted here; the
  // case with 11 has the same signature and is refused.
  const std::string jpeg12 = "\xFF\xD8\xFF" + std::string(9, 'j');
  const std::string unsupported =
      R"x({"error":"Unsupported file type — only JPEG, PNG, GIF, and WebP images are allowed (SVG and non-image files are rejected)"})x";
  struct Case {
    std::string name;
    std::string body;
    int status;
    std::string answer;  // whole body, or the stored extension after "ext:"
    std::string headers = form_type();
  };
  // Where a body breaks decides the message: inside the file part it is a failed read, before that
  // part an invalid body. Damage after the file part goes unnoticed, because reading stops there.
  // The RIFF literals carry an explicit length of 16, since their embedded zero bytes would
  // otherwise end the string.
  const std::vector<Case> cases{
      {"json type", "{}", 400, "Invalid `boundary` for `multipart/form-data` request",
       "Content-Type: application/json\r\n"},
      {"no boundary", form(part("file", kPng)), 400, "Invalid `boundary` for `multipart/form-data` request",
       "Content-Type: multipart/form-data\r\n"},
      {"not a form", "garbage", 400,
       R"({"error":"Invalid multipart body: Error parsing `multipart/form-data` request"})"},
      {"cut in the file part",
       std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\n" + kPng, 400,
       R"({"error":"Failed to read file: Error parsing `multipart/form-data` request"})"},
      {"cut before the file part", part("other", "x") + "--" + kBoundary + "\r\nContent-Disp", 400,
       R"({"error":"Invalid multipart body: Error parsing `multipart/form-data` request"})"},
      {"capital name", form(part("File", kPng)), 400, R"({"error":"Missing `file` field in multipart/form-data"})"},
      {"other name", form(part("image", kPng)), 400, R"({"error":"Missing `file` field in multipart/form-data"})"},
      {"no parts", form(""), 400, R"({"error":"Missing `file` field in multipart/form-data"})"},
      {"empty", form(part("file", "")), 400, R"({"error":"Uploaded file is empty"})"},
      {"11-byte jpeg", form(part("file", jpeg12.substr(0, 11))), 400, unsupported},
      {"12-byte jpeg", form(part("file", jpeg12)), 200, "ext:jpg"},
      {"png named jpg", form(part("file", kPng, "; filename=\"x.jpg\"\r\nContent-Type: image/jpeg")), 200, "ext:png"},
      {"gif87a", form(part("file", "GIF87a" + std::string(6, 'g'))), 200, "ext:gif"},
      {"gif89a", form(part("file", "GIF89a" + std::string(6, 'g'))), 200, "ext:gif"},
      {"gif88a", form(part("file", "GIF88a" + std::string(6, 'g'))), 400, unsupported},
      {"webp", form(part("file", std::string("RIFF\1\0\0\0WEBPVP8 ", 16))), 200, "ext:webp"},
      {"wave", form(part("file", std::string("RIFF\1\0\0\0WAVEfmt ", 16))), 400, unsupported},
      {"svg", form(part("file", "<svg xmlns='http://www.w3.org/2000/svg'/>")), 400, unsupported},
      {"skips other parts", form(part("note", "hello") + part("file", kPng)), 200, "ext:png"},
      {"first file part only", part("file", kPng) + "--" + kBoundary + "\r\nbroken", 200, "ext:png"},
  };
  for (const Case& c : cases) {
    auto reply = upload(c.body, c.headers);
    EXPECT_EQ(reply.status, c.status) << c.name << " -> " << reply.body;
    // A success body holds a port and a path that vary between runs, so only the extension is
    // compared: "ext:png" becomes ".png".
    if (c.answer.starts_with("ext:")) {
      auto answer = nlohmann::json::parse(reply.body);
      EXPECT_TRUE(answer["filename"].get<std::string>().ends_with("." + c.answer.substr(4))) << c.name;
    } else {
      EXPECT_EQ(reply.body, c.answer) << c.name;
    }
  }
}

TEST_F(UploadRoute, StoresUnderTheContentNameAndServesIt) {
  auto first = upload(form(part("file", kPng, "; filename=\"a.png\"")));
  auto second = upload(form(part("file", kPng, "; filename=\"other.jpg\"")));
  ASSERT_EQ(first.status, 200) << first.body;
  // Equal bodies show that the client's file name, even with a wrong extension, has no influence
  // on the result.
  EXPECT_EQ(first.body, second.body);
  const std::string name = upload_file_name(kPng, "png");
  const auto path = media() / name;
  const std::string base = "http://127.0.0.1:" + std::to_string(fixture.port());
  // The text comparison works because the JSON library dumps object keys in alphabetical order.
  EXPECT_EQ(
      first.body,
      nlohmann::json({{"filename", name}, {"ok", true}, {"path", path.string()}, {"url", base + "/media/" + name}})
          .dump());
  EXPECT_EQ(read_text(path), kPng);
  std::size_t files = 0;
  // The expected file counts 1 and anything else 100, so a stray file can't stand in for a missing
  // one: both together give 101.
  for (const auto& entry : std::filesystem::directory_iterator(media())) files += entry.path() == path ? 1 : 100;
  EXPECT_EQ(files, 1u) << "a temporary file was left behind";

  auto served = fixture.send("GET", "/media/" + name);
  EXPECT_EQ(served.body, kPng);
  EXPECT_EQ(served.header("content-type"), "image/png");
  EXPECT_EQ(fixture.send("GET", "/library/media/" + name).body, kPng);

  *fixture.worker().public_url.lock("").value() = "http://127.0.0.1:" + std::to_string(fixture.port()) + "/pub//";
  // The public address ends in "/pub//"; its trailing slashes are dropped and its path is kept
  // before "/media/".
  auto with_public = nlohmann::json::parse(upload(form(part("file", kPng))).body);
  EXPECT_EQ(with_public["url"], base + "/pub/media/" + name);
}

TEST_F(UploadRoute, TheSizeLimitIsTwentyFiveMebibytes) {
  // 26,214,400 is 25 * 1024 * 1024. The filler makes up for the 18 bytes of kPng, so the content
  // meets the limit exactly; the delimiters around it don't count.
  std::string content = kPng + std::string(26'214'400 - kPng.size(), 'p');
  auto at_limit = upload(form(part("file", content)));
  EXPECT_EQ(at_limit.status, 200) << at_limit.body.substr(0, 200);
  content += 'p';
  auto over = upload(form(part("file", content)));
  EXPECT_EQ(over.status, 400);
  EXPECT_EQ(over.body, R"x({"error":"File too large (max 25 MB)"})x");
  // A body far past the route's limit is a malformed form, not a framework refusal.
  auto huge = upload(std::string(28 << 20, 'x'));
  // 28 << 20 is 29,360,128 bytes without a single delimiter, so the form error comes before any
  // size check on a file.
  EXPECT_EQ(huge.status, 400);
  EXPECT_EQ(huge.body, R"({"error":"Invalid multipart body: Error parsing `multipart/form-data` request"})");
}

TEST_F(UploadRoute, MediaFolderThatCannotBeMade) {
  // A plain file sits where the output folder should be, so no folder can be created beneath it,
  // whatever the user's permissions.
  write_bytes(fixture.worker().default_output_dir.parent_path() / "blocker", "a file");
  *fixture.worker().output_dir.lock("").value() = fixture.worker().default_output_dir.parent_path() / "blocker";
  auto reply = upload(form(part("file", kPng)));
  EXPECT_EQ(reply.status, 500);
  EXPECT_TRUE(reply.body.starts_with(R"({"error":"Failed to create media dir: )")) << reply.body;
}

}  // namespace
}  // namespace corvane
