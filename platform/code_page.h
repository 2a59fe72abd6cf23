// Conversion by Windows code page number, the way charset names are resolved in
// mail: a fixed table from code page numbers to iconv charset names, with a code
// page "available" when this machine's iconv can convert from it. Conversions
// never fail on bad input: bytes that are invalid in the code page become
// U+FFFD, characters the code page lacks become "?".
//
// Thread safety: every function may be called from any thread. Open converters
// are cached per thread, keyed by code page, so decoding many words in one
// charset opens iconv once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text_encoding.h"

namespace kvmail {

using TCodePage = std::uint16_t;

inline constexpr TCodePage kCodePageUTF7 = 65000;
inline constexpr TCodePage kCodePageUTF8 = 65001;

// The iconv name this program converts the code page with, or empty when the
// code page has no iconv counterpart at all.
std::string_view CodePageIconvName(TCodePage code_page);

// True when iconv on this machine can convert bytes in the code page to text.
// The answer is computed once per code page and process.
bool CodePageAvailable(TCodePage code_page);

// Bytes in the code page to UTF-8 text, starting in the code page's initial
// shift state; every byte sequence that is invalid there becomes U+FFFD.
// nullopt when the code page is not available.
std::optional<std::string> CodePageToUtf8(TCodePage code_page, std::string_view bytes);

// UTF-8 text to bytes in the code page, ending in the initial shift state;
// characters the code page lacks become "?". nullopt when iconv cannot convert
// into the code page.
std::optional<std::string> Utf8ToCodePage(TCodePage code_page, std::string_view text);

// A text encoding of kind tekCodePage over the functions above; nullptr when
// the code page is not available. The object holds no iconv state of its own,
// so it may be used from any thread.
std::unique_ptr<TIdTextEncoding> NewCodePageEncoding(TCodePage code_page);

}  // namespace kvmail
