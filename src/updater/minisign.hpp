#pragma once
// minisign signatures: public keys, signature files and their check (Ed25519 through libsodium).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace corvane::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The two-line public-key file (untrusted comment, then the base64 key line).
Result<PublicKey> parse_public_key_file(std::string_view text);
// The application's form of a key: the base64 text of the two-line public-key file.
Result<PublicKey> parse_public_key(std::string_view base64_file);

struct Signature {
  bool prehashed = false;  // "ED": signs the BLAKE2b-512 of the data; "Ed": signs the data itself
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};  // over signature + trusted comment
};

// The four-line signature file.
Result<Signature> parse_signature_file(std::string_view text);
// The feed's form of a signature: the base64 text of the signature file.
Result<Signature> parse_signature(std::string_view base64_file);

// Checks the key id, the trusted-comment signature and the data's signature; answers why not.
Status verify(const PublicKey& key, const Signature& signature, std::string_view data);
// The same over a file, read in pieces for the prehashed form.
Status verify_file(const PublicKey& key, const Signature& signature, const std::string& path);

// Key id as minisign prints it: 16 upper-case hex digits, last byte first.
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

}  // namespace corvane::updater
