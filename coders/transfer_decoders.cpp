#include "coders/transfer_decoders.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace kvmail {
namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUUEAlphabet =
    "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
constexpr std::string_view kXXEAlphabet =
    "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kBinHex4Alphabet =
    "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";

// Read by the stream form of Decode per request, so a source of unknown size
// is taken in pieces rather than asked for all at once.
constexpr std::size_t kSourceChunk = 65536;

TIdDecodeAlphabet MakeAlphabet(std::string_view coding_table, char fill_char,
                               bool space_is_zero = false) {
  TIdDecodeAlphabet alphabet{};
  alphabet.coding_table = coding_table;
  alphabet.fill_char = fill_char;
  TIdDecoder4to3::ConstructDecodeTable(coding_table, alphabet.decode_table);
  // Old uuencoders wrote a space for the value 0.
  if (space_is_zero) alphabet.decode_table[' '] = 0;
  for (std::size_t code = 0; code < 256; ++code) {
    // The group formulas keep only the low six bits of each value, so a
    // character outside the alphabet (255) acts as 63.
    const std::uint32_t v =
        (code < alphabet.decode_table.size() ? alphabet.decode_table[code] : kOutsideAlphabet) &
        63u;
    alphabet.group_bits[0][code] = v << 2;
    alphabet.group_bits[1][code] = (v >> 4) | ((v & 15u) << 12);
    alphabet.group_bits[2][code] = ((v >> 2) << 8) | ((v & 3u) << 22);
    alphabet.group_bits[3][code] = v << 16;
  }
  return alphabet;
}

// Built on first use (no start-up order to get wrong) and only read afterwards.
const TIdDecodeAlphabet& Base64Alphabet() {
  static const TIdDecodeAlphabet alphabet = MakeAlphabet(kBase64Alphabet, '=');
  return alphabet;
}

const TIdDecodeAlphabet& UUEAlphabet() {
  static const TIdDecodeAlphabet alphabet = MakeAlphabet(kUUEAlphabet, '`', true);
  return alphabet;
}

const TIdDecodeAlphabet& XXEAlphabet() {
  static const TIdDecodeAlphabet alphabet = MakeAlphabet(kXXEAlphabet, '+');
  return alphabet;
}

const TIdDecodeAlphabet& BinHex4Alphabet() {
  static const TIdDecodeAlphabet alphabet = MakeAlphabet(kBinHex4Alphabet, '=');
  return alphabet;
}

// Stores the three bytes of a group; writes a fourth byte, which the next group
// overwrites or which falls into the buffer's slack.
inline void StoreGroup(char* out, std::uint32_t word) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &word, 4);
  } else {
    out[0] = static_cast<char>(word);
    out[1] = static_cast<char>(word >> 8);
    out[2] = static_cast<char>(word >> 16);
  }
}

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The run-length expansion of BinHex 4.0, read in pieces so that a fork is
// streamed out and a block of long runs never sits expanded in memory. The
// marker 0x90 followed by a count n: n = 0 is a data byte 0x90, n = 1 is
// nothing, n >= 2 repeats the byte before the marker n - 1 more times (that
// byte being the last one produced, so a run may follow an escaped 0x90).
//
// Where the format leaves it open, no byte outside the packed bytes is read:
// a marker that is the last byte (its count is missing) is kept as a data byte,
// and a run with no byte before it repeats nothing.
class RunLengthExpander {
 public:
  explicit RunLengthExpander(std::string_view packed) : packed_(packed) {}

  // Fills `out` with up to `count` expanded bytes; fewer only at the end.
  std::size_t Read(char* out, std::size_t count) {
    std::size_t n = 0;
    while (n < count) {
      if (repeats_ > 0) {
        const std::size_t k = std::min(repeats_, count - n);
        std::memset(out + n, last_, k);
        n += k;
        repeats_ -= k;
        continue;
      }
      if (pos_ == packed_.size()) break;
      const char* start = packed_.data() + pos_;
      const std::size_t span = std::min(packed_.size() - pos_, count - n);
      const void* marker = std::memchr(start, kMarker, span);
      const std::size_t literal =
          marker != nullptr ? static_cast<std::size_t>(static_cast<const char*>(marker) - start)
                            : span;
      if (literal > 0) {
        std::memcpy(out + n, start, literal);
        n += literal;
        pos_ += literal;
        Produced(start[literal - 1]);
        continue;
      }
      if (pos_ + 1 == packed_.size()) {
        out[n++] = static_cast<char>(kMarker);
        ++pos_;
        Produced(static_cast<char>(kMarker));
        continue;
      }
      const auto run = static_cast<unsigned char>(packed_[pos_ + 1]);
      pos_ += 2;
      if (run == 0) {
        out[n++] = static_cast<char>(kMarker);
        Produced(static_cast<char>(kMarker));
      } else if (run >= 2 && have_last_) {
        repeats_ = run - 1u;
      }
    }
    return n;
  }

 private:
  static constexpr unsigned char kMarker = 0x90;

  void Produced(char byte) {
    last_ = byte;
    have_last_ = true;
  }

  std::string_view packed_;
  std::size_t pos_ = 0;
  std::size_t repeats_ = 0;
  char last_ = 0;
  bool have_last_ = false;
};

std::uint32_t BigEndian32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) |
         std::uint32_t{u[3]};
}

}  // namespace

void TIdDecoder::DecodeBegin(TIdStream* ADestStream) { FStream = ADestStream; }

void TIdDecoder::DecodeEnd() { FStream = nullptr; }

void TIdDecoder::Decode(TIdStream& ASrcStream, std::int64_t ABytes) {
  std::size_t wanted =
      ABytes < 0 ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(ABytes);
  source_bytes_.clear();
  while (wanted > 0) {
    const std::size_t had = source_bytes_.size();
    const std::size_t ask = std::min(wanted, kSourceChunk);
    source_bytes_.resize(had + ask);
    const std::size_t got = ASrcStream.Read(source_bytes_.data() + had, ask);
    source_bytes_.resize(had + got);
    if (got == 0) break;
    wanted -= got;
  }
  Decode(std::string_view(source_bytes_));
}

void TIdDecoder4to3::ConstructDecodeTable(std::string_view ACodingTable,
                                          TIdDecodeTable& ADecodeArray) {
  ADecodeArray.fill(kOutsideAlphabet);
  for (std::size_t i = 0; i < ACodingTable.size(); ++i) {
    const auto code = static_cast<unsigned char>(ACodingTable[i]);
    if (code != 0 && code < ADecodeArray.size()) ADecodeArray[code] = static_cast<std::uint8_t>(i);
  }
}

std::uint8_t TIdDecoder4to3::ValueOf(char c) const {
  const auto code = static_cast<unsigned char>(c);
  return code < FDecodeTable.size() ? FDecodeTable[code] : kOutsideAlphabet;
}

char* TIdDecoder4to3::OutputBuffer(std::size_t bytes) {
  if (output_.size() < bytes + 1) output_.resize(bytes + 1);
  return output_.data();
}

char* TIdDecoder4to3::DecodeGroups(const char* in, std::size_t groups, std::size_t out_offset) {
  char* const out = OutputBuffer(out_offset + groups * 3);
  const auto* src = reinterpret_cast<const unsigned char*>(in);
  char* dst = out + out_offset;
  const TIdGroupBits& bits = group_bits_;
  for (std::size_t g = 0; g < groups; ++g, src += 4, dst += 3) {
    StoreGroup(dst, bits[0][src[0]] | bits[1][src[1]] | bits[2][src[2]] | bits[3][src[3]]);
  }
  return out;
}

std::size_t TIdDecoder4to3::PaddingCut(const char* group) const {
  if (group[3] != FFillChar) return 0;
  return group[2] == FFillChar ? 2 : 1;
}

void TIdDecoder4to3::Decode(std::string_view AIn) {
  const std::size_t groups = AIn.size() / 4;
  if (groups == 0) return;
  const char* out = DecodeGroups(AIn.data(), groups);
  WriteOut({out, groups * 3 - PaddingCut(AIn.data() + (groups - 1) * 4)});
}

TIdDecoderMIME::TIdDecoderMIME() : TIdDecoder4to3(Base64Alphabet()) {}

void TIdDecoderMIMELineByLine::DecodeBegin(TIdStream* ADestStream) {
  left_count_ = 0;
  TIdDecoderMIME::DecodeBegin(ADestStream);
}

void TIdDecoderMIMELineByLine::Decode(std::string_view AIn) {
  const std::size_t carried = left_count_;
  if (carried + AIn.size() < 4) {
    std::copy(AIn.begin(), AIn.end(), FLeftFromLastTime.begin() + carried);
    left_count_ = carried + AIn.size();
    return;
  }
  // The carried characters and the first of this line make one group; the
  // rest of the line is decoded where it lies, so no line is copied.
  char head[4] = {};
  std::string_view rest = AIn;
  std::size_t offset = 0;
  if (carried > 0) {
    std::copy_n(FLeftFromLastTime.begin(), carried, head);
    std::copy_n(AIn.begin(), 4 - carried, head + carried);
    DecodeGroups(head, 1);
    rest.remove_prefix(4 - carried);
    offset = 3;
  }
  const std::size_t groups = rest.size() / 4;
  const char* out = DecodeGroups(rest.data(), groups, offset);
  const char* last_group = groups > 0 ? rest.data() + (groups - 1) * 4 : head;
  const std::size_t bytes = offset + groups * 3 - PaddingCut(last_group);
  rest.remove_prefix(groups * 4);
  std::copy(rest.begin(), rest.end(), FLeftFromLastTime.begin());
  left_count_ = rest.size();
  WriteOut({out, bytes});
}

void TIdDecoderMIMELineByLine::DecodeEnd() {
  if (left_count_ > 0) {
    char group[4];
    std::fill_n(group, 4, FillChar());
    std::copy_n(FLeftFromLastTime.begin(), left_count_, group);
    left_count_ = 0;
    const char* out = DecodeGroups(group, 1);
    WriteOut({out, 3 - PaddingCut(group)});
  }
  TIdDecoderMIME::DecodeEnd();
}

// The line's length character is trusted over the padding rule: a line whose
// data ends in zero bits ends in fill characters too, and the padding rule
// alone would drop those genuine zero bytes; and a line padded with spaces
// (value 0, not the fill character) would gain bytes it never carried.
void TIdDecoder00E::Decode(std::string_view AIn) {
  if (AIn.empty()) return;
  const std::uint8_t length = ValueOf(AIn.front());
  const std::string_view body = AIn.substr(1);
  std::size_t groups = body.size() / 4;
  if (length != kOutsideAlphabet) groups = std::min<std::size_t>(groups, (length + 2u) / 3u);
  if (groups == 0) return;
  const char* out = DecodeGroups(body.data(), groups);
  const std::size_t bytes = length != kOutsideAlphabet
                                ? std::min<std::size_t>(groups * 3, length)
                                : groups * 3 - PaddingCut(body.data() + (groups - 1) * 4);
  WriteOut({out, bytes});
}

TIdDecoderUUE::TIdDecoderUUE() : TIdDecoder00E(UUEAlphabet()) {}

TIdDecoderXXE::TIdDecoderXXE() : TIdDecoder00E(XXEAlphabet()) {}

TIdDecoderBinHex4::TIdDecoderBinHex4() : TIdDecoder4to3(BinHex4Alphabet()) {}

void TIdDecoderBinHex4::Decode(std::string_view AIn) {
  if (AIn.empty()) return;
  const std::size_t first = AIn.find(':');
  if (first == std::string_view::npos) throw EIdMissingColon(kMsgBinHexMissingStartingColon);
  const std::size_t second = AIn.find(':', first + 1);
  if (second == std::string_view::npos) {
    throw EIdMissingColon(kMsgBinHexMissingTerminatingColon);
  }
  collected_.clear();
  for (const char c : AIn.substr(first + 1, second - first - 1)) {
    if (!IsLineBreak(c)) collected_ += c;
  }
  const std::size_t groups = collected_.size() / 4;
  if (groups == 0) return;
  const char* decoded = DecodeGroups(collected_.data(), groups);
  RunLengthExpander expanded(
      {decoded, groups * 3 - PaddingCut(collected_.data() + (groups - 1) * 4)});

  // Header: name length L, name, version, type, creator, flags, data fork
  // length (offset L + 12), resource fork length (L + 16), check value; the
  // data fork follows at L + 22 with its own check value after it. A header
  // cut short leaves no fork byte to write.
  unsigned char name_length = 0;
  if (expanded.Read(reinterpret_cast<char*>(&name_length), 1) == 0) return;
  std::array<char, 255 + 21> header;
  const std::size_t header_rest = name_length + 21u;
  if (expanded.Read(header.data(), header_rest) < header_rest) return;
  const char* lengths = header.data() + name_length + 11;
  std::uint32_t fork_length = BigEndian32(lengths);
  if (fork_length == 0) {
    fork_length = BigEndian32(lengths + 4);
    char check[2];
    if (expanded.Read(check, 2) < 2) return;
  }

  // Streamed in pieces: a fork may expand to far more than the block's size.
  std::string piece(std::min<std::size_t>(fork_length, kSourceChunk), '\0');
  std::size_t left = fork_length;
  while (left > 0) {
    const std::size_t got = expanded.Read(piece.data(), std::min(left, piece.size()));
    if (got == 0) break;
    WriteOut({piece.data(), got});
    left -= got;
  }
}

void TIdDecoderQuotedPrintable::Decode(std::string_view AIn) {
  if (AIn.empty()) return;
  // Trailing spaces and TABs go, the CRs and LFs among them stay in order.
  std::size_t end = AIn.size();
  while (end > 0 && (AIn[end - 1] == ' ' || AIn[end - 1] == '\t' || IsLineBreak(AIn[end - 1]))) {
    --end;
  }
  std::string_view in = AIn;
  if (AIn.find_first_of(" \t", end) != std::string_view::npos) {
    input_.assign(AIn.data(), end);
    for (const char c : AIn.substr(end)) {
      if (IsLineBreak(c)) input_ += c;
    }
    in = input_;
  }

  // The output is never longer than the input ("=20" and its line break, four
  // bytes or more, give three), so it is written into a buffer sized once.
  const std::size_t n = in.size();
  if (output_.size() < n) output_.resize(n);
  char* const out = output_.data();
  std::size_t written = 0;
  std::size_t pos = 0;
  while (pos < n) {
    const void* hit = std::memchr(in.data() + pos, '=', n - pos);
    const std::size_t eq =
        hit != nullptr ? static_cast<std::size_t>(static_cast<const char*>(hit) - in.data()) : n;
    std::memcpy(out + written, in.data() + pos, eq - pos);
    written += eq - pos;
    std::size_t p = eq + 1;
    if (p >= n) break;  // no "=" left, or one at the very end, which is dropped
    int value = 0;
    int digits = 0;
    for (; digits < 2 && p < n; ++digits, ++p) {
      const int digit = HexDigitValue(in[p]);
      if (digit < 0) break;
      value = value * 16 + digit;
    }
    if (digits > 0 && !(value == ' ' && p < n && IsLineBreak(in[p]))) {
      out[written++] = static_cast<char>(value);
    } else {
      // An encoded space before a line break keeps the space; a soft line
      // break (or "=" before anything else) gives nothing. Either way the line
      // break after it is swallowed.
      if (digits > 0) {
        std::memcpy(out + written, " \r\n", 3);
        written += 3;
      }
      for (int skipped = 0; skipped < 2 && p < n && IsLineBreak(in[p]); ++skipped) ++p;
    }
    pos = p;
  }
  WriteOut({out, written});
}

}  // namespace kvmail
