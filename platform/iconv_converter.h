// A reusable iconv conversion between two charsets that never fails on bad
// input: bytes that are ill-formed in the source charset, and characters the
// target charset cannot hold, are replaced and the conversion goes on.
#pragma once

#include <iconv.h>

#include <memory>
#include <string>
#include <string_view>

namespace kvmail {

class IconvConverter {
 public:
  // nullptr when iconv cannot convert between the two charsets (iconv names).
  static std::unique_ptr<IconvConverter> Open(const std::string& to, const std::string& from);

  ~IconvConverter();
  IconvConverter(const IconvConverter&) = delete;
  IconvConverter& operator=(const IconvConverter&) = delete;

  // Converts the whole input, starting from the initial shift state. Every
  // ill-formed source byte and every source character the target lacks is
  // replaced by `replacement`, which must already be in the target charset
  // (one replacement per source character; per byte when the source is not
  // UTF-8, since then no character boundary is known, and per 2- or 4-byte
  // unit for UTF-16 and UTF-32 sources). From UTF-8, a stateful target is
  // returned to its initial shift state before each replacement.
  std::string Convert(std::string_view input, std::string_view replacement) const;

 private:
  IconvConverter(iconv_t cd, bool from_utf8, std::size_t unit)
      : cd_(cd), from_utf8_(from_utf8), unit_(unit) {}

  iconv_t cd_;
  bool from_utf8_;
  std::size_t unit_;
};

}  // namespace kvmail
