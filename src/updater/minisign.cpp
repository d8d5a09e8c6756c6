/*
 * Parses minisign public keys and signatures and checks data or a file against them. Both parsers
 * split the text into lines, decode the base64 lines and cut the fixed-size results into fields;
 * the wrapped forms first decode one more base64 layer. A check goes through the key id, the
 * signature over the trusted comment and then the signature over the data or its digest, and the
 * first failure ends it. The one state kept between calls is whether libsodium has started.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

namespace corvane::updater {
namespace {

// The static initializer runs sodium_init once, even when several threads arrive together.
// sodium_init returns 1 if the library was already started, so only a negative result counts as
// failure.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // Base64 text is longer than the bytes it encodes, so a buffer of the text's size is enough; it
  // is cut to the decoded length at the end.
  std::vector<std::uint8_t> out(text.size());
  size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, sodium_base642bin stops at the first foreign character and can still
  // report success. Comparing that pointer with the text's end turns leftover characters into a
  // failure.
  if (text.empty() ||
      sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return fail("invalid base64 in minisign data");
  }
  out.resize(length);
  return out;
}

std::string_view strip_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The views point into `text`, which must outlive them. A final newline adds no empty line, but an
// empty line in the middle is kept and counts towards the line numbers the parsers use.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    lines.push_back(strip_cr(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  std::string out;
  char buf[3];
  // Walks from the last byte to the first: the bytes 01 02 03 04 05 06 07 08 print as
  // 0807060504030201.
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    std::snprintf(buf, sizeof buf, "%02X", *it);
    out += buf;
  }
  return out;
}

Result<PublicKey> parse_public_key_file(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) return fail("invalid minisign public key");
  auto raw = decode_base64(lines[1]);
  if (!raw) return fail(raw.error());
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key. The exact size
  // is what makes the fixed offsets 2 and 10 below valid.
  if (raw->size() != 42) return fail("invalid minisign public key");
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return fail("unsupported minisign key algorithm");
  PublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

Result<PublicKey> parse_public_key(std::string_view base64_file) {
  auto file = decode_base64(base64_file);
  if (!file) return fail(file.error());
  return parse_public_key_file(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Result<Signature> parse_signature(std::string_view base64_file) {
  auto file = decode_base64(base64_file);
  if (!file) return fail(file.error());
  return parse_signature_file(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Result<Signature> parse_signature_file(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return fail("invalid minisign signature");
  }
  auto raw = decode_base64(lines[1]);
  if (!raw) return fail(raw.error());
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
  if (raw->size() != 74) return fail("invalid minisign signature");
  Signature sig;
  if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
    sig.prehashed = true;
  } else if (!((*raw)[0] == 'E' && (*raw)[1] == 'd')) {
    return fail("unsupported minisign signature algorithm");
  }
  std::copy_n(raw->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, sig.signature.begin());
  // The prefix is dropped because the global signature covers only the text after it.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_base64(lines[3]);
  if (!global) return fail(global.error());
  if (global->size() != 64) return fail("invalid minisign signature");
  std::copy_n(global->begin(), 64, sig.global_signature.begin());
  return sig;
}

namespace {

Status check_key_and_comment(const PublicKey& key, const Signature& sig) {
  if (key.key_id != sig.key_id) {
    return fail("the signature's key id " + key_id_text(sig.key_id) + " is not the public key's id " +
                key_id_text(key.key_id));
  }
  // Rebuilds the signed message: the 64 signature bytes, then the comment. The explicit length
  // keeps zero bytes inside the signature. A comment that was edited, or taken from another
  // signature, fails here.
  std::string signed_comment(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  signed_comment += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                  key.key.data()) != 0) {
    return fail("the trusted comment's signature does not verify");
  }
  return {};
}

Status check_message(const PublicKey& key, const Signature& sig, const unsigned char* data, size_t size) {
  if (crypto_sign_verify_detached(sig.signature.data(), data, size, key.key.data()) != 0) {
    return fail("the signature does not verify");
  }
  return {};
}

}  // namespace

Status verify(const PublicKey& key, const Signature& sig, std::string_view data) {
  if (!sodium_ready()) return fail("cannot start the signature library");
  if (auto ok = check_key_and_comment(key, sig); !ok) return ok;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (!sig.prehashed) return check_message(key, sig, bytes, data.size());
  // The prehashed form signs an unkeyed 64-byte digest. The size must stay the maximum, since
  // BLAKE2b mixes the output length into the hash and a shorter digest is not a prefix of a longer
  // one.
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash(digest, sizeof digest, bytes, data.size(), nullptr, 0);
  return check_message(key, sig, digest, sizeof digest);
}

Status verify_file(const PublicKey& key, const Signature& sig, const std::string& path) {
  if (!sodium_ready()) return fail("cannot start the signature library");
  if (auto ok = check_key_and_comment(key, sig); !ok) return ok;
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path);
  std::vector<char> buffer(1 << 16);
  // The plain form needs the complete message at once, so the whole file is gathered in memory;
  // the prehashed path below holds one 64 KiB piece at a time.
  if (!sig.prehashed) {
    std::string whole;
    // A short last read sets the stream's fail state, so gcount lets its bytes through: 100000
    // bytes arrive as 65536 and 34464, and the next read yields 0 and ends the loop.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
      whole.append(buffer.data(), static_cast<size_t>(in.gcount()));
    }
    if (in.bad()) return fail("cannot read " + path);
    return check_message(key, sig, reinterpret_cast<const unsigned char*>(whole.data()), whole.size());
  }
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                              static_cast<unsigned long long>(in.gcount()));
  }
  // The loop ends in the same way at the end of the file and on a read error; bad() tells the two
  // apart, so an error is not reported as a signature mismatch.
  if (in.bad()) return fail("cannot read " + path);
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&state, digest, sizeof digest);
  return check_message(key, sig, digest, sizeof digest);
}

}  // namespace corvane::updater
