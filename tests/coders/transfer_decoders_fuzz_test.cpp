// Random and mutated input through every transfer decoder. Deterministic (fixed
// seeds) and bounded; under the sanitizers it finds reads outside a buffer,
// overflow and non-termination, and it checks the properties every input must
// keep: no error but BinHex 4.0's two colon errors, output within the bound of
// the input's length, valid encodings of random bytes decoded back exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "coders/transfer_decoders.h"
#include "tests/coders/test_encoders.h"

namespace kvmail {
namespace {

constexpr int kRounds = 1500;
constexpr std::size_t kMaxBytes = 400;

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  std::size_t Pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }

  std::string RandomBytes(std::size_t max_length) {
    std::string out(Pick(max_length + 1), '\0');
    for (char& c : out) c = static_cast<char>(Pick(256));
    return out;
  }

  // Characters drawn mostly from `alphabet`, with the bytes that steer the
  // decoders (fill characters, "=", ":", line breaks, the BinHex marker) and
  // now and then any byte.
  std::string Text(std::string_view alphabet, std::size_t max_length) {
    static constexpr std::string_view kSpecial{"==:: \t\r\n`+\x90\0", 12};
    std::string out(Pick(max_length + 1), '\0');
    for (char& c : out) {
      const std::size_t kind = Pick(10);
      if (kind < 7) {
        c = alphabet[Pick(alphabet.size())];
      } else if (kind < 9) {
        c = kSpecial[Pick(kSpecial.size())];
      } else {
        c = static_cast<char>(Pick(256));
      }
    }
    return out;
  }

  // `s` with a few bytes flipped, inserted, deleted or repeated, or cut short.
  std::string Mutate(std::string s) {
    const std::size_t edits = 1 + Pick(4);
    for (std::size_t i = 0; i < edits; ++i) {
      const std::size_t at = Pick(s.size() + 1);
      switch (Pick(5)) {
        case 0:
          if (at < s.size()) s[at] = static_cast<char>(s[at] ^ (1u << Pick(8)));
          break;
        case 1:
          s.insert(at, 1, static_cast<char>(Pick(256)));
          break;
        case 2:
          if (at < s.size()) s.erase(at, 1 + Pick(3));
          break;
        case 3:
          if (at < s.size()) s.insert(at, s.substr(at, 1 + Pick(8)));
          break;
        default:
          s.resize(at);
          break;
      }
    }
    return s;
  }

  // `text` cut into calls at random points, some of them empty.
  std::vector<std::string> Cut(std::string_view text) {
    std::vector<std::string> pieces;
    while (!text.empty()) {
      const std::size_t n = std::min(text.size(), Pick(90));
      pieces.emplace_back(text.substr(0, n));
      text.remove_prefix(n);
    }
    return pieces;
  }

 private:
  std::mt19937 rng_;
};

std::string Joined(const std::vector<std::string>& lines, std::string_view separator = "") {
  std::string out;
  for (const std::string& line : lines) out += line + std::string(separator);
  return out;
}

// Decodes `calls` and returns the bytes written, checking each call's output
// against `bound(call)`.
std::string DecodeChecked(TIdDecoder& decoder, const std::vector<std::string>& calls,
                          const std::function<std::size_t(const std::string&)>& bound) {
  TIdMemoryStream out;
  decoder.DecodeBegin(&out);
  for (const std::string& call : calls) {
    const std::int64_t before = out.Size();
    decoder.Decode(call);
    EXPECT_LE(static_cast<std::size_t>(out.Size() - before), bound(call)) << call;
  }
  decoder.DecodeEnd();
  return out.Bytes();
}

TEST(TransferDecodersFuzz, Base64LineByLine) {
  Generator gen(1);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Valid encodings in lines of any width, each line cut again: the bytes
    // come back whatever the cuts.
    const std::string bytes = gen.RandomBytes(kMaxBytes);
    std::vector<std::string> calls;
    for (const std::string& line : testing::Base64Lines(bytes, 1 + gen.Pick(100))) {
      const std::size_t at = gen.Pick(line.size() + 1);
      calls.push_back(line.substr(0, at));
      calls.push_back(line.substr(at));
    }
    TIdDecoderMIMELineByLine decoder;
    const auto no_bound = [](const std::string&) { return SIZE_MAX; };
    ASSERT_EQ(DecodeChecked(decoder, calls, no_bound), bytes);

    // Anything: at most three bytes per four characters in all, and without
    // fill characters the cuts do not matter.
    std::string text = gen.Pick(2) == 0 ? gen.Text(testing::kBase64Alphabet, kMaxBytes)
                                        : gen.Mutate(Joined(testing::Base64Lines(bytes)));
    const std::string cut = DecodeChecked(decoder, gen.Cut(text), no_bound);
    EXPECT_LE(cut.size(), (text.size() + 3) / 4 * 3);
    std::erase(text, '=');
    EXPECT_EQ(DecodeChecked(decoder, gen.Cut(text), no_bound),
              DecodeChecked(decoder, {text}, no_bound));
  }
}

TEST(TransferDecodersFuzz, Base64WholeBlock) {
  Generator gen(2);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string bytes = gen.RandomBytes(kMaxBytes);
    TIdDecoderMIME decoder;
    const auto bound = [](const std::string& call) { return call.size() / 4 * 3; };
    ASSERT_EQ(DecodeChecked(decoder, {Joined(testing::Base64Lines(bytes))}, bound), bytes);
    const std::string text = gen.Pick(2) == 0 ? gen.Text(testing::kBase64Alphabet, kMaxBytes)
                                              : gen.Mutate(Joined(testing::Base64Lines(bytes)));
    DecodeChecked(decoder, gen.Cut(text), bound);
  }
}

TEST(TransferDecodersFuzz, QuotedPrintable) {
  Generator gen(3);
  const auto bound = [](const std::string& call) { return call.size(); };
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string bytes = gen.RandomBytes(kMaxBytes);
    std::vector<std::string> lines = testing::QuotedPrintableLines(bytes);
    for (std::string& line : lines) line += "\r\n";
    TIdDecoderQuotedPrintable decoder;
    ASSERT_EQ(DecodeChecked(decoder, lines, bound), bytes);
    const std::string text = gen.Pick(2) == 0 ? gen.Text("=0123456789ABCDEFabcdefGz \t", kMaxBytes)
                                              : gen.Mutate(Joined(lines));
    DecodeChecked(decoder, gen.Cut(text), bound);
  }
}

void FuzzLengthPrefixed(TIdDecoder00E& decoder, std::string_view alphabet, std::uint32_t seed) {
  Generator gen(seed);
  // At most three bytes per whole group after the length character, and no
  // more than a length character in the alphabet says.
  const auto bound = [&decoder](const std::string& call) {
    if (call.empty()) return std::size_t{0};
    const std::size_t groups = (call.size() - 1) / 4 * 3;
    const std::uint8_t length = decoder.DecodeTable()[static_cast<unsigned char>(call[0]) & 127];
    const bool in_alphabet =
        static_cast<unsigned char>(call[0]) < 128 && length != kOutsideAlphabet;
    return in_alphabet ? std::min<std::size_t>(groups, length) : groups;
  };
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string bytes = gen.RandomBytes(kMaxBytes);
    const std::vector<std::string> lines = testing::LengthPrefixedLines(bytes, alphabet);
    ASSERT_EQ(DecodeChecked(decoder, lines, bound), bytes);
    std::vector<std::string> calls;
    if (gen.Pick(2) == 0) {
      calls = gen.Cut(gen.Text(alphabet, kMaxBytes));
    } else {
      for (const std::string& line : lines) calls.push_back(gen.Mutate(line));
    }
    DecodeChecked(decoder, calls, bound);
  }
}

TEST(TransferDecodersFuzz, Uuencode) {
  TIdDecoderUUE decoder;
  FuzzLengthPrefixed(decoder, testing::kUUEAlphabet, 4);
}

TEST(TransferDecodersFuzz, Xxencode) {
  TIdDecoderXXE decoder;
  FuzzLengthPrefixed(decoder, testing::kXXEAlphabet, 5);
}

TEST(TransferDecodersFuzz, BinHex4) {
  Generator gen(6);
  // A run of 255 from three packed bytes, then 254 more per two: the most a
  // block can grow by.
  const auto bound = [](const std::string& call) { return 128 * call.size(); };
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Bytes with long runs and markers, so the packing has work to do.
    std::string bytes = gen.RandomBytes(kMaxBytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (gen.Pick(8) == 0) bytes[i] = '\x90';
      if (gen.Pick(16) == 0) {
        const std::size_t run = gen.Pick(600);
        bytes.insert(i, run, bytes[i]);
        i += run;
      }
    }
    const bool data_fork = gen.Pick(2) == 0;
    const std::string block = testing::BinHexText(
        testing::PackRuns(data_fork ? testing::BinHexStream(gen.RandomBytes(63), bytes, "xyz")
                                    : testing::BinHexStream("r", "", bytes)));
    TIdDecoderBinHex4 decoder;
    // An empty data fork gives way to the resource fork.
    ASSERT_EQ(DecodeChecked(decoder, {block}, bound), data_fork && bytes.empty() ? "xyz" : bytes);

    const std::string text =
        gen.Pick(2) == 0 ? gen.Text(testing::kBinHex4Alphabet, kMaxBytes) : gen.Mutate(block);
    const auto colons = std::count(text.begin(), text.end(), ':');
    try {
      DecodeChecked(decoder, {text}, bound);
      EXPECT_TRUE(text.empty() || colons >= 2);
    } catch (const EIdMissingColon& e) {
      EXPECT_EQ(e.what(),
                colons == 0 ? kMsgBinHexMissingStartingColon : kMsgBinHexMissingTerminatingColon);
      EXPECT_LT(colons, 2);
    }
  }
}

}  // namespace
}  // namespace kvmail
