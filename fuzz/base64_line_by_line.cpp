// Base64 line by line, fed in pieces whose sizes the input's first bytes
// choose. Any input gives at most three bytes per four characters in all.
// Without fill characters the cut does not matter (what a line leaves over is
// carried to the next), and the result begins with what the whole-block
// decoder makes of the whole groups.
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
  const std::vector<std::size_t> sizes = input.Sizes(8);
  const std::string_view text = input.Rest();

  TIdDecoderMIMELineByLine decoder;
  const std::string cut = fuzz::DecodeCalls(decoder, fuzz::Cut(text, sizes));
  FUZZ_CHECK(cut.size() <= (text.size() + 3) / 4 * 3);

  std::string plain(text);
  std::erase(plain, '=');
  const std::string whole = fuzz::DecodeCalls(decoder, {plain});
  FUZZ_CHECK(fuzz::DecodeCalls(decoder, fuzz::Cut(plain, sizes)) == whole);
  TIdDecoderMIME block;
  const std::string groups = fuzz::DecodeCalls(block, {plain});
  FUZZ_CHECK(groups.size() == plain.size() / 4 * 3);
  FUZZ_CHECK(whole.starts_with(groups));
  // One to three characters left over give one or two bytes more.
  const std::size_t left = plain.size() % 4;
  FUZZ_CHECK(whole.size() == groups.size() + (left == 0 ? 0 : left == 3 ? 2 : 1));
  return 0;
}
