// Quoted-printable, fed in pieces whose sizes the input's first bytes choose
// (a part decoder calls it once per line; any cut must be safe). No call writes
// more bytes than it was given, and a call without "=" gives its bytes back
// with only the spaces and TABs of its trailing run of blanks and line breaks
// removed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "coders/transfer_decoders.h"
#include "fuzz/decoder_calls.h"
#include "fuzz/fuzz_input.h"

namespace {

std::string WithoutTrailingBlanks(std::string_view call) {
  std::size_t run = call.size();
  while (run > 0 && std::string_view(" \t\r\n").find(call[run - 1]) != std::string_view::npos) {
    --run;
  }
  std::string out(call.substr(0, run));
  for (const char c : call.substr(run)) {
    if (c == '\r' || c == '\n') out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kvmail;
  fuzz::FuzzInput input(data, size);
  const std::vector<std::size_t> sizes = input.Sizes(8);
  const std::vector<std::string_view> calls = fuzz::Cut(input.Rest(), sizes);

  TIdDecoderQuotedPrintable decoder;
  std::vector<std::size_t> written;
  const std::string bytes = fuzz::DecodeCalls(decoder, calls, &written);
  std::size_t offset = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    FUZZ_CHECK(written[i] <= calls[i].size());
    if (calls[i].find('=') == std::string_view::npos) {
      FUZZ_CHECK(bytes.substr(offset, written[i]) == WithoutTrailingBlanks(calls[i]));
    }
    offset += written[i];
  }
  return 0;
}
