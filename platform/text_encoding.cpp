/*
 * Implements the three encodings as stateless classes. Each factory returns a fresh object, and
 * each accessor returns a function-local static built once, thread-safely, on first use. The ASCII
 * and 8-bit encodings write by decoding UTF-8 code point by code point in SingleBytes. The 8-bit
 * encoding reads by widening each byte to UTF-8, and the UTF-8 encoding passes both directions
 * through SanitizeUtf8.
 */
#include "platform/text_encoding.h"

#include "platform/utf8.h"

namespace kvmail {
namespace {

// Text to one byte per character: code points below limit as themselves, all
// others as "?".
std::string SingleBytes(std::string_view text, char32_t limit) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = NextCodePoint(text, pos);
    // With limit 128, "é" (U+00E9) becomes "?"; with limit 256 it becomes the single byte 0xE9.
    out += cp < limit ? static_cast<char>(cp) : '?';
  }
  return out;
}

class ASCIIEncodingImpl final : public TIdTextEncoding {
 public:
  TIdTextEncodingKind Kind() const override { return TIdTextEncodingKind::tekASCII; }
  std::string GetString(std::string_view bytes) const override {
    std::string out(bytes);
    for (char& c : out) {
      // Compared as unsigned, since bytes 128..255 are negative as char.
      if (static_cast<unsigned char>(c) > 127) c = '?';
    }
    return out;
  }
  std::string GetBytes(std::string_view text) const override { return SingleBytes(text, 128); }
};

class EightBitEncodingImpl final : public TIdTextEncoding {
 public:
  TIdTextEncodingKind Kind() const override { return TIdTextEncodingKind::tek8Bit; }
  std::string GetString(std::string_view bytes) const override {
    // Most lines are ASCII, which reads as itself: copy it in one go.
    std::size_t ascii = 0;
    while (ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80) ++ascii;
    std::string out;
    // Each byte at or above 0x80 takes two UTF-8 bytes, so the size plus the count after the ASCII
    // prefix is an upper bound.
    out.reserve(bytes.size() + (bytes.size() - ascii));
    out.assign(bytes.substr(0, ascii));
    for (unsigned char c : bytes.substr(ascii)) AppendUtf8(out, c);
    return out;
  }
  std::string GetBytes(std::string_view text) const override { return SingleBytes(text, 256); }
};

class UTF8EncodingImpl final : public TIdTextEncoding {
 public:
  TIdTextEncodingKind Kind() const override { return TIdTextEncodingKind::tekUTF8; }
  std::string GetString(std::string_view bytes) const override { return SanitizeUtf8(bytes); }
  std::string GetBytes(std::string_view text) const override { return SanitizeUtf8(text); }
  std::string_view Preamble() const override { return "\xEF\xBB\xBF"; }
};

}  // namespace

std::unique_ptr<TIdTextEncoding> NewASCIIEncoding() { return std::make_unique<ASCIIEncodingImpl>(); }
std::unique_ptr<TIdTextEncoding> New8BitEncoding() { return std::make_unique<EightBitEncodingImpl>(); }
std::unique_ptr<TIdTextEncoding> NewUTF8Encoding() { return std::make_unique<UTF8EncodingImpl>(); }

const TIdTextEncoding& ASCIIEncoding() {
  static const ASCIIEncodingImpl instance;
  return instance;
}
const TIdTextEncoding& EightBitEncoding() {
  static const EightBitEncodingImpl instance;
  return instance;
}
const TIdTextEncoding& UTF8Encoding() {
  static const UTF8EncodingImpl instance;
  return instance;
}

}  // namespace kvmail
