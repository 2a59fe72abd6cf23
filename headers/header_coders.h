// Header coders: stateless converters between the bytes of an encoded word and
// text, each able to handle some charsets, and the process-wide registry that
// picks one for a charset name.
//
// The registry is filled on first use with the plain, ISO-2022-JP, UTF and
// code-page coders, in that order, and searched from the last entry to the
// first, so a charset iconv can convert always goes to the code-page coder.
// It may be changed only while no other thread decodes; reading it is safe
// from any thread. Coders never raise: what they cannot convert becomes U+FFFD
// (or empty text when no conversion exists at all).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kvmail {

class TIdHeaderCoder {
 public:
  virtual ~TIdHeaderCoder() = default;

  // Bytes in `charset` to UTF-8 text.
  virtual std::string Decode(std::string_view charset, std::string_view bytes) const;
  // UTF-8 text to bytes in `charset`, for outgoing headers.
  virtual std::string Encode(std::string_view charset, std::string_view text) const;
  virtual bool CanHandle(std::string_view charset) const;
};

// A coder "class": the one shared, immutable instance of a coder type.
using TIdHeaderCoderClass = const TIdHeaderCoder*;

// Reads bytes as Latin-1. Handles names beginning with ISO (but not
// ISO-2022-JP), WINDOWS, KOI8 or GB2312, and US-ASCII: the last resort for
// those families when no exact conversion exists.
class TIdHeaderCoderPlain final : public TIdHeaderCoder {
 public:
  static TIdHeaderCoderClass Class();
  std::string Decode(std::string_view charset, std::string_view bytes) const override;
  std::string Encode(std::string_view charset, std::string_view text) const override;
  bool CanHandle(std::string_view charset) const override;
};

// ISO-2022-JP through Shift_JIS (code page 932), for when iconv lacks the
// ISO-2022-JP code page itself.
class TIdHeaderCoder2022JP final : public TIdHeaderCoder {
 public:
  static TIdHeaderCoderClass Class();
  std::string Decode(std::string_view charset, std::string_view bytes) const override;
  std::string Encode(std::string_view charset, std::string_view text) const override;
  bool CanHandle(std::string_view charset) const override;
};

// UTF-7 and UTF-8.
class TIdHeaderCoderUTF final : public TIdHeaderCoder {
 public:
  static TIdHeaderCoderClass Class();
  std::string Decode(std::string_view charset, std::string_view bytes) const override;
  std::string Encode(std::string_view charset, std::string_view text) const override;
  bool CanHandle(std::string_view charset) const override;
};

// Every charset whose code page (from the charset table) iconv can convert.
class TIdHeaderCoderCodePage final : public TIdHeaderCoder {
 public:
  static TIdHeaderCoderClass Class();
  std::string Decode(std::string_view charset, std::string_view bytes) const override;
  std::string Encode(std::string_view charset, std::string_view text) const override;
  bool CanHandle(std::string_view charset) const override;
};

// Coder classes in registration order, without duplicates.
class TIdHeaderCoderList {
 public:
  int Count() const { return static_cast<int>(FItems.size()); }
  TIdHeaderCoderClass Items(int index) const { return FItems.at(static_cast<std::size_t>(index)); }
  int IndexOf(TIdHeaderCoderClass coder) const;
  void Add(TIdHeaderCoderClass coder);
  void Remove(TIdHeaderCoderClass coder);
  // The last registered class that can handle the charset, or null.
  TIdHeaderCoderClass ByCharSet(std::string_view charset) const;

 private:
  std::vector<TIdHeaderCoderClass> FItems;
};

// The process-wide registry.
TIdHeaderCoderList& HeaderCoders();

// Appends a coder unless it is null or already registered.
void AddHeaderCoder(TIdHeaderCoderClass coder);
// Removes a registered coder (the first occurrence).
void RemoveHeaderCoder(TIdHeaderCoderClass coder);
// HeaderCoders().ByCharSet(charset).
TIdHeaderCoderClass CoderForCharset(std::string_view charset);

}  // namespace kvmail
