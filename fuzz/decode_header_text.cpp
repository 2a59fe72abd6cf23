// DecodeHeaderText and the encoded-word pieces it is built from, over any
// header value: nothing raises or reads outside the value, text without an
// encoded word passes through unchanged, valid UTF-8 stays valid, every word
// found lies inside the window asked for, and each encoding's output stays
// within its bound. Slow inputs show as time-outs (scripts/fuzz sets one).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "headers/encoded_words.h"
#include "platform/strings.h"
#include "platform/utf8.h"

namespace kvmail {
namespace {

void CheckWords(std::string_view value) {
  const int size = static_cast<int>(value.size());
  for (int start = 1; start <= size;) {
    const auto word = FindEncodedWord(value, start, size);
    if (!word) break;
    FUZZ_CHECK(word->WordStart >= start && word->WordEnd <= size);
    FUZZ_CHECK(value.substr(static_cast<std::size_t>(word->WordStart - 1), 2) == "=?");
    FUZZ_CHECK(value.substr(static_cast<std::size_t>(word->WordEnd - 2), 2) == "?=");
    const std::size_t parts = word->CharSet.size() + word->Encoding.size() + word->Data.size();
    FUZZ_CHECK(parts + 6 == static_cast<std::size_t>(word->WordEnd - word->WordStart + 1));

    if (const auto bytes = DecodeWordData(word->Encoding, word->Data)) {
      // Q and 8 give at most a byte per character, B three per group of four.
      const std::size_t bound =
          SameText(word->Encoding, "B") ? word->Data.size() / 4 * 3 : word->Data.size();
      FUZZ_CHECK(bytes->size() <= bound);
      DecodeCharsetBytes(word->CharSet, *bytes);
    } else {
      FUZZ_CHECK(!SameText(word->Encoding, "Q") && !SameText(word->Encoding, "B") &&
                 word->Encoding != "8");
    }
    start = word->WordEnd + 1;
  }
}

}  // namespace
}  // namespace kvmail

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kvmail;
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  const std::string decoded = DecodeHeaderText(value);
  if (value.find("=?") == std::string_view::npos) FUZZ_CHECK(decoded == value);
  if (IsValidUtf8(value)) FUZZ_CHECK(IsValidUtf8(decoded));
  CheckWords(value);
  return 0;
}
