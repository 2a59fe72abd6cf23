// Helpers shared by the fuzz targets: a reader that lets the first bytes of an
// input choose how the rest is cut into pieces, and a check that aborts with a
// message, so that a broken property counts as a crash under libFuzzer and as
// a failure when the corpus is replayed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace kvmail::fuzz {

[[noreturn]] inline void CheckFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, condition);
  std::abort();
}

// An input read from its front: single bytes that steer the target, then the
// rest as the payload.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  // The next byte, or 0 when none is left.
  std::uint8_t Byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }

  // A count byte (taken modulo `max_count` + 1) followed by that many bytes:
  // the sizes of the pieces, each at least 1 (a zero byte gives 1). Cycled
  // over the payload by Cut.
  std::vector<std::size_t> Sizes(std::size_t max_count) {
    const std::size_t count = Byte() % (max_count + 1);
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < count && !rest_.empty(); ++i) {
      sizes.push_back(std::max<std::size_t>(1, Byte()));
    }
    return sizes;
  }

  std::string_view Rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// `text` cut into pieces whose sizes cycle through `sizes` (one piece of all
// of it when `sizes` is empty). An empty text gives no piece.
inline std::vector<std::string_view> Cut(std::string_view text,
                                         const std::vector<std::size_t>& sizes) {
  std::vector<std::string_view> pieces;
  for (std::size_t i = 0; !text.empty(); ++i) {
    const std::size_t n =
        sizes.empty() ? text.size() : std::min(text.size(), sizes[i % sizes.size()]);
    pieces.push_back(text.substr(0, n));
    text.remove_prefix(n);
  }
  return pieces;
}

}  // namespace kvmail::fuzz

// Aborts with the condition's text when it does not hold.
#define FUZZ_CHECK(condition)                                                      \
  do {                                                                             \
    if (!(condition)) ::kvmail::fuzz::CheckFailed(#condition, __FILE__, __LINE__); \
  } while (false)
