#pragma once
// Release lists signed in a test: a fresh Ed25519 key pair, signatures and digests, and a
// folder laid out as a release source.
#include <sodium.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "spolocne/docasny_priecinok.h"

namespace vydania::test {

inline std::string Base64(std::string_view b) {
  std::string s(sodium_base64_ENCODED_LEN(b.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(s.data(), s.size(), reinterpret_cast<const unsigned char*>(b.data()), b.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  s.resize(s.size() - 1);
  return s;
}

inline std::string Sha256(std::string_view b) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(b.data()), b.size());
  char hex[sizeof d * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, d, sizeof d);
  return hex;
}

class Kluce {
 public:
  Kluce() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(verejny_, tajny_);
  }
  // The public key as the build setting takes it (Base64, 44 characters).
  std::string Verejny() const {
    return Base64(std::string_view(reinterpret_cast<const char*>(verejny_), sizeof verejny_));
  }
  // The detached signature of the bytes in Base64.
  std::string Podpis(std::string_view data) const {
    unsigned char s[crypto_sign_BYTES];
    crypto_sign_detached(s, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         tajny_);
    return Base64(std::string_view(reinterpret_cast<const char*>(s), sizeof s));
  }

 private:
  unsigned char verejny_[crypto_sign_PUBLICKEYBYTES];
  unsigned char tajny_[crypto_sign_SECRETKEYBYTES];
};

// Writes "vydania.json" and its signature (with a trailing line break, as the tool writes it)
// into a folder.
inline void Zverejni(const std::filesystem::path& priecinok, const Kluce& k, const std::string& zoznam) {
  spolocne::ZapisSubor(priecinok / "vydania.json", zoznam);
  spolocne::ZapisSubor(priecinok / "vydania.json.sig", k.Podpis(zoznam) + "\n");
}

}  // namespace vydania::test
