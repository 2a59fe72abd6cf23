// The charset table: registered charset names and aliases with the Windows code
// page each stands for, and the text encoding a charset name reads bytes with.
// Names compare without regard to ASCII letter case and are never trimmed.
// Nothing here raises: an unknown name is code page 0, and every encoding that
// cannot be made falls back to the 8-bit one.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "platform/code_page.h"
#include "platform/text_encoding.h"

namespace kvmail {

struct TIdCharsetRow {
  std::string_view Name;
  TCodePage CodePage;
};

// Row 0 has the empty name and code page 0; every other row carries a code
// page. Registered names without a code page are not listed: looking one up
// gives the same answers as looking up a name that is not in the table.
std::span<const TIdCharsetRow> CharsetTable();

// The row whose name equals `name` (ASCII case-insensitive); 0 when none does.
int CharsetIndex(std::string_view name);

// The code page of that row: 0 for the empty name and for unknown names.
TCodePage CodePageOfCharset(std::string_view name);

// A new encoding the caller owns, never null: ASCII for code page 20127, UTF-8
// for 65001, the platform code page for any other code page iconv can convert,
// and the 8-bit encoding (byte n is U+00nn) for everything else, the empty name
// included.
std::unique_ptr<TIdTextEncoding> EncodingForCharset(std::string_view name);

}  // namespace kvmail
