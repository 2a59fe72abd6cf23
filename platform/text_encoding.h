// Text encodings: objects that turn bytes into text (UTF-8) and text back into
// bytes. The connection reads with the ASCII encoding by default; the 8-bit
// encoding maps byte n to U+00nn and back. Conversions never fail: what an
// encoding cannot represent becomes "?" (to bytes) or U+FFFD (to text).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace kvmail {

enum class TIdTextEncodingKind { tekASCII, tek8Bit, tekUTF8, tekCodePage };

class TIdTextEncoding {
 public:
  virtual ~TIdTextEncoding() = default;

  virtual TIdTextEncodingKind Kind() const = 0;
  // Bytes in this encoding to UTF-8 text.
  virtual std::string GetString(std::string_view bytes) const = 0;
  // UTF-8 text to bytes in this encoding; characters it lacks become "?".
  virtual std::string GetBytes(std::string_view text) const = 0;
  // The byte-order mark this encoding writes and skips when loading, if any.
  virtual std::string_view Preamble() const { return {}; }
};

// Bytes 0..127 as themselves, 128..255 as "?"; on writing, non-ASCII as "?".
std::unique_ptr<TIdTextEncoding> NewASCIIEncoding();
// Byte n as U+00nn; on writing, U+0000..U+00FF as one byte, anything else "?".
std::unique_ptr<TIdTextEncoding> New8BitEncoding();
// UTF-8 with ill-formed sequences replaced by U+FFFD.
std::unique_ptr<TIdTextEncoding> NewUTF8Encoding();

// Shared, immutable instances for callers that only convert.
const TIdTextEncoding& ASCIIEncoding();
const TIdTextEncoding& EightBitEncoding();
const TIdTextEncoding& UTF8Encoding();

}  // namespace kvmail
