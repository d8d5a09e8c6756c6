// update-verify KEY FILE: checks FILE.minisig against KEY (base64 of the public-key file).
#include <fstream>
#include <iostream>
#include <sstream>

#include "updater/minisign.hpp"

int main(int argc, char** argv) {
  using namespace corvane::updater;
  if (argc != 3) {
    std::cerr << "usage: update-verify KEY FILE\n";
    // Status 2 means wrong usage, while 1 means the key, the signature or the check failed.
    return 2;
  }
  // The first argument is the key text itself, not a path to a key file.
  auto key = parse_public_key(argv[1]);
  if (!key) {
    std::cout << key.error() << "\n";
    return 1;
  }
  std::string sig_path = std::string(argv[2]) + ".minisig";
  // Binary mode keeps the bytes as stored, without newline translation.
  std::ifstream in(sig_path, std::ios::binary);
  if (!in) {
    std::cout << "cannot read " << sig_path << "\n";
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  auto sig = parse_signature_file(text.str());
  if (!sig) {
    std::cout << sig.error() << "\n";
    return 1;
  }
  if (auto ok = verify_file(*key, *sig, argv[2]); !ok) {
    std::cout << ok.error() << "\n";
    return 1;
  }
  std::cout << "ok\n";
  return 0;
}
