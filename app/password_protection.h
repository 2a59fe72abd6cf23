// Per-user protection of the password line of the settings file: the
// password's UTF-8 bytes sealed with AES-256-GCM under a random key that only
// this user can read, written as one line of standard Base64.
//
// The key file holds the 32 key bytes and nothing else. It is trusted only as
// a regular file owned by this user with mode 0600; any other file of that
// name is never used and never replaced, so a key planted by someone else can
// neither read nor overwrite what this user stores.
//
// The protected line decodes to: version byte kPasswordBlobVersion, 12-byte
// nonce, ciphertext (as long as the password), 16-byte GCM tag; the version
// byte is also the additional authenticated data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kvmail {

inline constexpr std::uint8_t kPasswordBlobVersion = 1;
inline constexpr std::size_t kPasswordKeyBytes = 32;

// Why a password could not be protected (no trusted key could be had, no
// random bytes); the message names the file and the cause.
class PasswordProtectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// $XDG_CONFIG_HOME/kalvintmail/key when XDG_CONFIG_HOME is an absolute path,
// else ~/.config/kalvintmail/key (HOME, or the user database when HOME is not
// set). Empty when no home folder is known.
std::filesystem::path DefaultKeyFile();

class PasswordProtection {
 public:
  explicit PasswordProtection(std::filesystem::path key_file = DefaultKeyFile());

  const std::filesystem::path& KeyFile() const { return key_file_; }

  // The password line for `password` (UTF-8): empty for an empty password,
  // otherwise one line of standard Base64 that differs on every call (fresh
  // nonce). Creates the key file on first use: atomically, mode 0600, in a
  // folder created with mode 0700; a key another process created meanwhile is
  // used, never replaced. Throws PasswordProtectionError when no trusted key
  // can be had.
  std::string Protect(std::string_view password) const;

  // The password a line of the settings file stands for: what the line
  // protects when it is standard Base64 that authenticates under this user's
  // key, else the line itself (a password typed into the file by hand, or one
  // protected under another key). Never creates a key; never throws but for
  // memory exhaustion. When the line has the protected form but does not
  // open (no key, a key file not trusted, another key), `why_not` (if given)
  // receives the reason; it is left alone otherwise.
  std::string Unprotect(std::string_view line, std::string* why_not = nullptr) const;

 private:
  std::filesystem::path key_file_;
};

// Standard Base64 (RFC 4648 section 4) with padding, no line breaks.
std::string EncodeBase64(std::string_view bytes);
// Strict decoding: the canonical form only (length a multiple of 4, the
// alphabet, padding only at the end, unused bits zero). False otherwise.
bool DecodeBase64(std::string_view text, std::string& bytes);

}  // namespace kvmail
