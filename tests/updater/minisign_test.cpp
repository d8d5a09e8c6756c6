// Signatures made by the minisign tool at test time, checked by our verifier and by update-verify.
#include "updater/minisign.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/file_text.hpp"

namespace fs = std::filesystem;
using corvane::testing::read_text;
using namespace corvane::updater;

namespace {

// The temporary stream is destroyed at the end of the statement, so the file is flushed and closed
// before a command reads it. Binary mode keeps the bytes unchanged.
void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Returns the raw status of std::system, where 0 means success. A tool that is not installed gives
// a nonzero status and fails the setup.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

std::string base64(const std::string& raw) {
  // The length macro of libsodium counts the terminating zero, so the string starts one character
  // too long.
  std::string out(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating zero
  return out;
}

// Keys and signatures are made once for the suite and shared by its tests, which therefore add
// files of their own to dir but leave the signed ones as they are.
class Minisign : public testing::Test {
 protected:
  static inline fs::path dir;

  static void SetUpTestSuite() {
    dir = fs::temp_directory_path() / ("minisign-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (const char* name : {"a", "b"}) {
      // -W makes a key without a password, so that no prompt blocks the run, and -f overwrites
      // existing files.
      ASSERT_EQ(run("minisign -G -W -f -p " + (dir / (std::string(name) + ".pub")).string() + " -s " +
                    (dir / (std::string(name) + ".key")).string()),
                0);
    }
    std::string data(200000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + 7);
    write(dir / "pkg", data);
    // The same bytes as pkg, so the two differ only in the kind of signature.
    write(dir / "legacy", data);
    ASSERT_EQ(
        run("minisign -S -s " + (dir / "a.key").string() + " -m " + (dir / "pkg").string() + " -t 'release 0.4.0'"), 0);
    // -l asks for the legacy form, which signs the data itself and not its hash.
    ASSERT_EQ(run("minisign -S -l -s " + (dir / "a.key").string() + " -m " + (dir / "legacy").string()), 0);
    write(dir / "other", data);
    // Key b signs the same bytes, which lets a test tell a wrong key from wrong data.
    ASSERT_EQ(run("minisign -S -s " + (dir / "b.key").string() + " -m " + (dir / "other").string()), 0);
  }
  static void TearDownTestSuite() { fs::remove_all(dir); }

  // parse_public_key expects the whole .pub file, comment line included, wrapped once more in
  // base64, whereas the signature below is read from plain text.
  static PublicKey key(const char* name) {
    auto k = parse_public_key(base64(read_text(dir / (std::string(name) + ".pub"))));
    EXPECT_TRUE(k) << k.error();
    return *k;
  }
  static Signature sig(const char* file) {
    auto s = parse_signature_file(read_text(dir / (std::string(file) + ".minisig")));
    EXPECT_TRUE(s) << s.error();
    return *s;
  }
};

TEST_F(Minisign, PrehashedAndLegacySignaturesVerify) {
  auto pkg = sig("pkg");
  auto legacy = sig("legacy");
  EXPECT_TRUE(pkg.prehashed);
  EXPECT_FALSE(legacy.prehashed);
  EXPECT_EQ(pkg.trusted_comment, "release 0.4.0");
  // Each kind is checked both in memory and from disk, since verify and verify_file receive the
  // data in different ways.
  EXPECT_TRUE(verify(key("a"), pkg, read_text(dir / "pkg")));
  EXPECT_TRUE(verify(key("a"), legacy, read_text(dir / "legacy")));
  EXPECT_TRUE(verify_file(key("a"), pkg, (dir / "pkg").string()));
  EXPECT_TRUE(verify_file(key("a"), legacy, (dir / "legacy").string()));
}

TEST_F(Minisign, AlteredDataOrSignatureIsRefused) {
  std::string data = read_text(dir / "pkg");
  std::string flipped = data;
  // One flipped bit in the middle, at byte 100000, must be enough. The legacy case below changes
  // the first byte instead, from 7 to 0x87.
  flipped[flipped.size() / 2] ^= 0x01;
  EXPECT_EQ(verify(key("a"), sig("pkg"), flipped).error(), "the signature does not verify");
  std::string legacy = read_text(dir / "legacy");
  legacy[0] = static_cast<char>(static_cast<unsigned char>(legacy[0]) ^ 0x80U);
  EXPECT_EQ(verify(key("a"), sig("legacy"), legacy).error(), "the signature does not verify");

  // The algorithm byte is covered: a prehashed signature read as legacy fails, and the reverse.
  auto as_legacy = sig("pkg");
  as_legacy.prehashed = false;
  EXPECT_FALSE(verify(key("a"), as_legacy, data));
  auto as_prehashed = sig("legacy");
  as_prehashed.prehashed = true;
  EXPECT_FALSE(verify(key("a"), as_prehashed, read_text(dir / "legacy")));

  auto comment = sig("pkg");
  // The data and its signature stay intact. The trusted comment is covered by a second signature,
  // so the error names that one.
  comment.trusted_comment = "release 9.9.9";
  EXPECT_EQ(verify(key("a"), comment, data).error(), "the trusted comment's signature does not verify");
}

TEST_F(Minisign, SignatureByAnotherKeyNamesBothIds) {
  auto a = key("a");
  auto other = sig("other");
  // The data is right but the key is not, so the message has to show both ids for a reader to see
  // which key was expected.
  auto result = verify(a, other, read_text(dir / "other"));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find(key_id_text(other.key_id)), std::string::npos);
  EXPECT_NE(result.error().find(key_id_text(a.key_id)), std::string::npos);
  // Same key id but a different key: the key id check passes and the signature does not.
  auto forged = key("b");
  // Key b made this signature, so the id is the same already and the first check passes. Replacing
  // only the key bytes with those of a then leaves the signature check as the one that fails.
  forged.key_id = other.key_id;
  EXPECT_TRUE(verify(forged, other, read_text(dir / "other")));
  forged.key = a.key;
  EXPECT_FALSE(verify(forged, other, read_text(dir / "other")));
}

TEST_F(Minisign, MalformedInputIsRefused) {
  std::string good = read_text(dir / "pkg.minisig");
  auto lines = [&] {
    std::vector<std::string> out;
    std::stringstream s(good);
    for (std::string l; std::getline(s, l);) out.push_back(l);
    return out;
  }();
  // The cases below index the four lines: untrusted comment, signature, trusted comment, and the
  // signature over that comment.
  ASSERT_EQ(lines.size(), 4u);
  // Each case spoils one thing and keeps the rest valid. The * is outside the base64 alphabet. 40
  // characters decode to 30 bytes, less than the 74 of algorithm, key id and signature. "RX"
  // decodes to E and a byte from 0x70 to 0x7F, which is neither of the two algorithm marks, Ed and
  // ED.
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"three lines", lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n"},
      {"bad base64",
       lines[0] + "\n" + lines[1].substr(0, 10) + "*" + lines[1].substr(11) + "\n" + lines[2] + "\n" + lines[3] + "\n"},
      {"short signature", lines[0] + "\n" + lines[1].substr(0, 40) + "\n" + lines[2] + "\n" + lines[3] + "\n"},
      {"no trusted comment", lines[0] + "\n" + lines[1] + "\n" + "comment\n" + lines[3] + "\n"},
      {"unknown algorithm", lines[0] + "\n" + "RX" + lines[1].substr(2) + "\n" + lines[2] + "\n" + lines[3] + "\n"},
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_signature_file(c.text)) << c.what;

  EXPECT_FALSE(parse_public_key("not base64!"));
  // The wrapping is valid base64 here, but AAAA decodes to three bytes, far short of a key.
  EXPECT_FALSE(parse_public_key(base64("untrusted comment: x\nAAAA\n")));
  // This variant takes the text of the .pub file directly, without the outer base64.
  EXPECT_TRUE(parse_public_key_file(read_text(dir / "a.pub")));
  // CRLF line ends are read like LF.
  std::string crlf;
  // getline removed the line feeds, so each line gets exactly one CRLF.
  for (const auto& l : lines) crlf += l + "\r\n";
  EXPECT_TRUE(verify(key("a"), *parse_signature_file(crlf), read_text(dir / "pkg")));
}

TEST_F(Minisign, VerifyToolPrintsOkOrTheError) {
  std::string tool = UPDATE_VERIFY_TOOL;
  std::string a = base64(read_text(dir / "a.pub"));
  // Runs the tool and returns its status with all it printed. Both streams go to one file, so the
  // error text is caught whichever stream carries it.
  auto out = [&](const std::string& args) {
    std::string command = tool + " " + args + " > " + (dir / "out").string() + " 2>&1";
    int rc = std::system(command.c_str());
    return std::make_pair(rc, read_text(dir / "out"));
  };
  EXPECT_EQ(out(a + " " + (dir / "pkg").string()), std::make_pair(0, std::string("ok\n")));
  // Signed by b but checked with the key of a, so the message must speak of the key id.
  auto [rc, text] = out(a + " " + (dir / "other").string());
  EXPECT_NE(rc, 0);
  EXPECT_NE(text.find("key id"), std::string::npos);
  write(dir / "tampered", read_text(dir / "pkg") + "x");
  // The tool is given only the data path and finds the signature beside it, with .minisig added.
  // The copy makes it check the old signature against data that is one byte longer.
  fs::copy_file(dir / "pkg.minisig", dir / "tampered.minisig", fs::copy_options::overwrite_existing);
  auto tampered = out(a + " " + (dir / "tampered").string());
  EXPECT_NE(tampered.first, 0);
  EXPECT_EQ(tampered.second, "the signature does not verify\n");
}

// The build's update key: the form cmake/update_key.cmake writes into the configuration, from each form a signer
// may pass, is the key the verifier takes; the configured build's own key is empty (no updates) or such a key.
std::string configured_key_form(const std::string& value) {
  const fs::path out = fs::temp_directory_path() / ("update-key-form-" + std::to_string(::getpid()));
  // The -D setting has to come before -P, because cmake in script mode sees only the variables
  // defined ahead of it. The single quotes keep the spaces of a value in one argument.
  const std::string command = std::string(CMAKE_PROGRAM) + " '-DCORVANE_UPDATE_KEY=" + value + "' -P " +
                              UPDATE_KEY_SCRIPT + " >" + out.string() + " 2>&1";
  const bool ok = std::system(command.c_str()) == 0;
  std::string text = read_text(out);
  fs::remove(out);
  // The prefix marks a failure in the same string that otherwise holds the key, and the script's
  // output follows it for the test log.
  if (!ok) return "failed: " + text;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

TEST_F(Minisign, TheBuildSettingsKeyFormIsTheOneTheVerifierTakes) {
  const std::string file = read_text(dir / "a.pub");
  // The key line is the second one. Algorithm, key id and key take 2 + 8 + 32 = 42 bytes, which is
  // 56 base64 characters without padding.
  const std::string line = file.substr(file.find('\n') + 1, 56);
  // The three accepted forms are a path to the .pub file, the bare key line, and the whole file in
  // base64. All must give the same text.
  for (const std::string& given : {(dir / "a.pub").string(), line, base64(file)}) {
    SCOPED_TRACE(given);
    const std::string form = configured_key_form(given);
    EXPECT_EQ(form, base64(file)) << "the same text minisign's own file gives";
    auto parsed = parse_public_key(form);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_TRUE(verify_file(*parsed, sig("pkg"), (dir / "pkg").string()));
  }
  // No key stays empty and is not an error, so a build without updates can still be configured.
  EXPECT_EQ(configured_key_form(""), "");
  // minisign writes the key id without leading zeros: a key line whose id starts with a zero byte.
  const std::string zero_led = "RWS8PRsuZKKGAKFvAq7ElTGlZueoTg9WJ0x/ZcHTJWtGn/Wk2UrkTqBV";
  // The id in the expected comment has 14 hex digits, where eight bytes written in full would have
  // 16. Padding it with zeros would give a different text from the one in minisign's own file.
  EXPECT_EQ(configured_key_form(zero_led),
            base64("untrusted comment: minisign public key 86A2642E1B3DBC\n" + zero_led + "\n"));
  // A text of no known form, a key line cut to 50 characters, and a wrapped file whose key is too
  // short must all stop the script, so that a bad key shows up at configure time.
  for (const std::string& bad : {std::string("junk"), line.substr(0, 50), base64("untrusted comment: x\nRWQ\n")}) {
    EXPECT_TRUE(configured_key_form(bad).starts_with("failed: ")) << bad;
  }

  const auto built = nlohmann::json::parse(read_text(BUILT_APP_JSON));
  const std::string built_key = built["updater"]["pubkey"].get<std::string>();
  // An empty key is a valid setting, so only a key that is present has to parse.
  if (!built_key.empty()) {
    EXPECT_TRUE(parse_public_key(built_key)) << built_key;
  }
  // The next line reads entry 0, so the size has to be settled first.
  ASSERT_EQ(built["updater"]["endpoints"].size(), 1u);
  EXPECT_TRUE(built["updater"]["endpoints"][0].get<std::string>().starts_with("https://"));
}

}  // namespace
