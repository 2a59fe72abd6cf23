/*
 * Wraps one OpenSSL digest context: the constructor initialises it for the chosen algorithm,
 * Update feeds bytes, and HexDigest finalises and formats the result; each OpenSSL failure raises
 * EIdException naming the algorithm.
 */
#include "platform/digest.h"

#include "platform/id_exception.h"

namespace kvmail {

TIdDigest::TIdDigest(const EVP_MD* algorithm, const char* name)
    : context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free), name_(name) {
  if (!context_ || EVP_DigestInit_ex(context_.get(), algorithm, nullptr) != 1) {
    throw EIdException(std::string(name_) + " is not available.");
  }
}

TIdDigest& TIdDigest::Update(std::string_view bytes) {
  if (EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) {
    throw EIdException(std::string(name_) + " failed.");
  }
  return *this;
}

std::string TIdDigest::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) {
    throw EIdException(std::string(name_) + " failed.");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first, so the byte 0xA5 becomes "a5".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return hex;
}

}  // namespace kvmail
