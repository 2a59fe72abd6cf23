// Message digests (MD5 for APOP, SHA-256 for message identity and reports)
// fed piece by piece through OpenSSL, given as lower-case hexadecimal.
// Failure channel: EIdException when the digest is not available (a FIPS-only
// OpenSSL without MD5, or memory exhausted).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>

namespace kvmail {

class TIdDigest {
 public:
  static TIdDigest MD5() { return TIdDigest(EVP_md5(), "MD5"); }
  static TIdDigest SHA256() { return TIdDigest(EVP_sha256(), "SHA-256"); }

  TIdDigest& Update(std::string_view bytes);
  // The digest of everything fed so far; the object is spent afterwards.
  std::string HexDigest();

 private:
  TIdDigest(const EVP_MD* algorithm, const char* name);

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
  const char* name_;
};

}  // namespace kvmail
