// Base64 of a whole block, fed in pieces whose sizes the input's first bytes
// choose. Each call stands alone: it writes three bytes per whole group of
// four, less what the padding rule cuts from its last group, and drops the
// characters after that group. Cut at group boundaries, input without fill
// characters decodes the same as in one call.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "coders/transfer_decoders.h"
#include "fuzz/decoder_calls.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kvmail;
  fuzz::FuzzInput input(data, size);
  std::vector<std::size_t> sizes = input.Sizes(8);
  const std::string_view text = input.Rest();

  TIdDecoderMIME decoder;
  const std::vector<std::string_view> calls = fuzz::Cut(text, sizes);
  std::vector<std::size_t> written;
  fuzz::DecodeCalls(decoder, calls, &written);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const std::string_view call = calls[i];
    std::size_t expected = call.size() / 4 * 3;
    if (expected > 0) {
      const std::string_view last = call.substr(call.size() / 4 * 4 - 4, 4);
      if (last[3] == '=') expected -= last[2] == '=' ? 2 : 1;
    }
    FUZZ_CHECK(written[i] == expected);
  }

  std::string plain(text);
  std::erase(plain, '=');
  plain.resize(plain.size() / 4 * 4);
  for (std::size_t& n : sizes) n = (n + 3) / 4 * 4;
  FUZZ_CHECK(fuzz::DecodeCalls(decoder, fuzz::Cut(plain, sizes)) ==
             fuzz::DecodeCalls(decoder, {plain}));
  return 0;
}
