// Xxencode lines, cut where the input's first bytes choose: see
// length_prefixed_lines.h for what each line must give.
#include <cstddef>
#include <cstdint>

#include "coders/transfer_decoders.h"
#include "fuzz/length_prefixed_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kvmail::TIdDecoderXXE decoder;
  kvmail::fuzz::CheckLengthPrefixedLines(decoder, data, size);
  return 0;
}
