// Encoders for the decoder tests and benchmarks only: base64,
// quoted-printable, uuencode, xxencode and BinHex 4.0 written the plain way, so
// a decoder can be checked against the bytes it must give back; and the binary
// fixture they encode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvmail::testing {

inline constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
inline constexpr std::string_view kUUEAlphabet =
    "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
inline constexpr std::string_view kXXEAlphabet =
    "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
inline constexpr std::string_view kBinHex4Alphabet =
    "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";

// How a last group of fewer than three bytes is written.
enum class LastGroup {
  kFillChar,  // all four characters, "=" for each one not needed (base64)
  kZeroBits,  // all four characters, the missing bits zero (uuencode, xxencode)
  kShort,     // only the characters that carry bits (BinHex 4.0)
};

inline std::string EncodeSixBit(std::string_view bytes, std::string_view alphabet, LastGroup last) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t word = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      word = (word << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    const std::size_t needed = n + 1;  // characters that carry bits
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = alphabet[(word >> (18 - 6 * k)) & 63];
      if (k < needed || last == LastGroup::kZeroBits) {
        out += c;
      } else if (last == LastGroup::kFillChar) {
        out += '=';
      }
    }
  }
  return out;
}

// Base64 in lines of `width` characters, no line terminators.
inline std::vector<std::string> Base64Lines(std::string_view bytes, std::size_t width = 76) {
  const std::string text = EncodeSixBit(bytes, kBase64Alphabet, LastGroup::kFillChar);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < text.size(); i += width) lines.push_back(text.substr(i, width));
  return lines;
}

// Uuencode or xxencode lines of up to 45 bytes, each with its length character.
inline std::vector<std::string> LengthPrefixedLines(std::string_view bytes,
                                                    std::string_view alphabet) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < bytes.size(); i += 45) {
    const std::string_view chunk = bytes.substr(i, 45);
    lines.push_back(alphabet[chunk.size()] + EncodeSixBit(chunk, alphabet, LastGroup::kZeroBits));
  }
  return lines;
}

// Quoted-printable lines of at most 76 characters without terminators, each
// ending in a soft line break, so the bytes come back exactly when every line
// is decoded followed by CR LF. Spaces and TABs stay literal: never last.
inline std::vector<std::string> QuotedPrintableLines(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::vector<std::string> lines(1);
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    std::string piece;
    if ((u >= 33 && u <= 126 && c != '=') || c == ' ' || c == '\t') {
      piece = c;
    } else {
      piece = {'=', kHex[u >> 4], kHex[u & 15]};
    }
    if (lines.back().size() + piece.size() > 75) {
      lines.back() += '=';
      lines.emplace_back();
    }
    lines.back() += piece;
  }
  lines.back() += '=';
  return lines;
}

// BinHex 4.0 run-length packing: a run of three or more equal bytes becomes
// the byte, 0x90 and the count; a data byte 0x90 becomes 0x90 0x00.
inline std::string PackRuns(std::string_view bytes) {
  std::string out;
  auto literal = [&out](char c) {
    out += c;
    if (static_cast<unsigned char>(c) == 0x90) out += '\0';
  };
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t run = 1;
    while (i + run < bytes.size() && bytes[i + run] == bytes[i] && run < 255) ++run;
    literal(bytes[i]);
    if (run >= 3) {
      out += '\x90';
      out += static_cast<char>(run);
    } else if (run == 2) {
      literal(bytes[i]);
    }
    i += run;
  }
  return out;
}

inline std::string BigEndian32(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
          static_cast<char>(n)};
}

// The unpacked BinHex 4.0 stream: header, data fork, resource fork. The check
// values are left zero: the decoder verifies none.
inline std::string BinHexStream(std::string_view name, std::string_view data,
                                std::string_view resource) {
  std::string out(1, static_cast<char>(name.size()));
  out += name;
  out += '\0';  // version
  out += "TEXTKVML";
  out += std::string(2, '\0');  // flags
  out += BigEndian32(static_cast<std::uint32_t>(data.size()));
  out += BigEndian32(static_cast<std::uint32_t>(resource.size()));
  out += std::string(2, '\0');
  out += data;
  out += std::string(2, '\0');
  out += resource;
  out += std::string(2, '\0');
  return out;
}

// Packed bytes as the text of a BinHex 4.0 block: the usual first line, then
// the characters between colons in lines of 64, CR LF between lines.
inline std::string BinHexText(std::string_view packed) {
  const std::string chars = ":" + EncodeSixBit(packed, kBinHex4Alphabet, LastGroup::kShort) + ":";
  std::string out = "(This file must be converted with BinHex 4.0)\r\n";
  for (std::size_t i = 0; i < chars.size(); i += 64) out += chars.substr(i, 64) + "\r\n";
  return out;
}

// A few kilobytes of our own: text lines, every byte value up and down, runs
// (zero bytes, which end uuencode lines in fill characters; 0x90, the BinHex
// marker) and seeded noise. 3901 bytes: not a multiple of three, so base64
// ends padded.
inline std::string FixtureBytes() {
  std::string out =
      "KalVintMail test fixture\r\n"
      "Zaz\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85 ja\xC5\xBA\xC5\x84.\r\n"
      "\tTab, trailing space \r\n= sign, =3D, soft=\r\n\r\n";
  for (int b = 0; b < 256; ++b) out += static_cast<char>(b);
  for (int b = 255; b >= 0; --b) out += static_cast<char>(b);
  out += std::string(300, '\0');
  out += std::string(5, '\x90');
  out.append("\x90\x90\x01\x90\x00\x90", 6);
  out += std::string(260, 'A');
  std::uint32_t state = 20240601;
  while (out.size() < 3901) {
    state = state * 1664525u + 1013904223u;
    out += static_cast<char>(state >> 24);
  }
  return out;
}

}  // namespace kvmail::testing
