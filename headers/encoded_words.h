// Decoding of RFC 2047 encoded words ("=?" charset "?" encoding "?" data "?=")
// in header values. Positions are 1-based byte positions; every delimiter is
// ASCII, so they never fall inside a multi-byte character.
//
// Nothing here raises. A word that is malformed, incomplete, uses an unknown
// encoding letter or a charset no header coder handles stays in the text as it
// was; bytes that are invalid in a known charset become U+FFFD.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kvmail {

// `value` with every decodable encoded word replaced by its text. Words are
// found anywhere inside a white-space separated token, also next to ordinary
// text; white space (space, tab) between two adjacent encoded words is
// dropped. A language suffix on the charset (RFC 2231: "utf-8*pl") is ignored.
// Decoded text is never scanned again. Text outside encoded words is
// passed through unchanged, so raw 8-bit header bytes that arrived as "?" stay
// "?". Linear in the length of the value.
std::string DecodeHeaderText(std::string_view value);

// An encoded word as found in the text: views into that text.
struct TIdEncodedWord {
  int WordStart;  // position of "=?"
  int WordEnd;    // position of the final "="
  std::string_view CharSet;
  std::string_view Encoding;
  std::string_view Data;
};

// The first complete encoded word that lies within positions `start`..`end`
// of `text` (both included), or nullopt. The parts are taken as written (each
// may be empty); a word with white space inside is not found when `end` is
// the end of a token.
std::optional<TIdEncodedWord> FindEncodedWord(std::string_view text, int start, int end);

// The bytes that encoding "Q", "B" or "8" (either letter case) makes of the
// data; nullopt for any other encoding. Lenient by design: an invalid Q escape
// gives a space, an invalid base64 character counts as 0, base64 stops after
// the group holding "=" padding and ignores a last incomplete group.
std::optional<std::string> DecodeWordData(std::string_view encoding, std::string_view data);

// The bytes converted to text by the header coder registered for the charset;
// nullopt when no coder handles it.
std::optional<std::string> DecodeCharsetBytes(std::string_view charset, std::string_view bytes);

}  // namespace kvmail
