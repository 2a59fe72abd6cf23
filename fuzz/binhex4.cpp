// BinHex 4.0 blocks. The input's first bytes choose where the block is cut
// into lines, and the lines are joined again with CR LF, as a part decoder
// hands them over: the line breaks change nothing, since they are skipped. A
// non-empty block raises EIdMissingColon, with the message for the colon that
// is missing, exactly when it has fewer than two colons, and writes nothing
// then; otherwise it grows by at most 128 bytes per character (a run of 255
// from three packed bytes).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "coders/transfer_decoders.h"
#include "fuzz/decoder_calls.h"
#include "fuzz/fuzz_input.h"

namespace {

struct Outcome {
  std::string bytes;
  std::string error;
};

Outcome Run(std::string_view block) {
  kvmail::TIdDecoderBinHex4 decoder;
  kvmail::TIdMemoryStream out;
  decoder.DecodeBegin(&out);
  try {
    decoder.Decode(std::string(block));
  } catch (const kvmail::EIdMissingColon& e) {
    FUZZ_CHECK(out.Size() == 0);
    return {{}, e.what()};
  }
  decoder.DecodeEnd();
  return {out.Bytes(), {}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kvmail;
  fuzz::FuzzInput input(data, size);
  const std::vector<std::size_t> sizes = input.Sizes(8);
  const std::string_view block = input.Rest();

  const Outcome outcome = Run(block);
  const auto colons = std::count(block.begin(), block.end(), ':');
  if (block.empty()) {
    FUZZ_CHECK(outcome.bytes.empty() && outcome.error.empty());
  } else if (colons == 0) {
    FUZZ_CHECK(outcome.error == kMsgBinHexMissingStartingColon);
  } else if (colons == 1) {
    FUZZ_CHECK(outcome.error == kMsgBinHexMissingTerminatingColon);
  } else {
    FUZZ_CHECK(outcome.error.empty());
    FUZZ_CHECK(outcome.bytes.size() <= 128 * block.size());
  }

  std::string lines;
  for (const std::string_view line : fuzz::Cut(block, sizes)) {
    if (!lines.empty()) lines += "\r\n";
    lines += line;
  }
  const Outcome again = Run(lines);
  FUZZ_CHECK(again.bytes == outcome.bytes);
  FUZZ_CHECK(again.error == outcome.error);
  return 0;
}
