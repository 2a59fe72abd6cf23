// The check shared by the uuencode and xxencode targets: the rest of the input
// after the piece sizes is cut into lines, and each line decodes on its own to
// exactly what its length character says: that many of the bytes its whole
// groups give (fewer when the line is too short), or, for a length character
// outside the alphabet, all of them less the padding rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "coders/transfer_decoders.h"
#include "fuzz/decoder_calls.h"
#include "fuzz/fuzz_input.h"

namespace kvmail::fuzz {

inline void CheckLengthPrefixedLines(TIdDecoder4to3& decoder, const std::uint8_t* data,
                                     std::size_t size) {
  FuzzInput input(data, size);
  const std::vector<std::size_t> sizes = input.Sizes(8);
  const std::vector<std::string_view> lines = Cut(input.Rest(), sizes);
  std::vector<std::size_t> written;
  DecodeCalls(decoder, lines, &written);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::size_t group_bytes = (line.size() - 1) / 4 * 3;
    const auto first = static_cast<unsigned char>(line.front());
    const std::uint8_t length = first < 128 ? decoder.DecodeTable()[first] : kOutsideAlphabet;
    std::size_t expected;
    if (length != kOutsideAlphabet) {
      expected = std::min<std::size_t>(length, group_bytes);
    } else {
      expected = group_bytes;
      if (group_bytes > 0) {
        const std::string_view last = line.substr(1 + (line.size() - 1) / 4 * 4 - 4, 4);
        if (last[3] == decoder.FillChar()) expected -= last[2] == decoder.FillChar() ? 2 : 1;
      }
    }
    FUZZ_CHECK(written[i] == expected);
  }
}

}  // namespace kvmail::fuzz
