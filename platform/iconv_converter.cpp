#include "platform/iconv_converter.h"

#include <algorithm>
#include <cerrno>

#include "platform/strings.h"
#include "platform/utf8.h"

namespace kvmail {

std::unique_ptr<IconvConverter> IconvConverter::Open(const std::string& to,
                                                     const std::string& from) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
  const bool from_utf8 = SameText(from, "UTF-8") || SameText(from, "UTF8");
  // In fixed-width sources a bad unit is skipped whole, so the input stays aligned.
  std::size_t unit = 1;
  if (StartsText("UTF-16", from) || StartsText("UCS-2", from)) unit = 2;
  if (StartsText("UTF-32", from) || StartsText("UCS-4", from)) unit = 4;
  return std::unique_ptr<IconvConverter>(new IconvConverter(cd, from_utf8, unit));
}

IconvConverter::~IconvConverter() { iconv_close(cd_); }

std::string IconvConverter::Convert(std::string_view input, std::string_view replacement) const {
  iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state

  std::string out;
  out.resize(input.size() * 2 + 16);
  std::size_t used = 0;
  char* in = const_cast<char*>(input.data());  // iconv's signature is not const-correct
  std::size_t in_left = input.size();

  const auto grow = [&] { out.resize(out.size() * 2); };
  const auto append = [&](std::string_view s) {
    while (out.size() - used < s.size()) grow();
    out.replace(used, s.size(), s);
    used += s.size();
  };

  bool flushed = false;
  while (!flushed) {
    char* dst = out.data() + used;
    std::size_t dst_left = out.size() - used;
    // With no input left, the call writes the sequence that ends a shift state.
    const bool flushing = in_left == 0;
    const std::size_t rc = flushing ? iconv(cd_, nullptr, nullptr, &dst, &dst_left)
                                    : iconv(cd_, &in, &in_left, &dst, &dst_left);
    used = out.size() - dst_left;
    if (rc != static_cast<std::size_t>(-1)) {
      flushed = flushing;
      continue;
    }
    if (errno == E2BIG) {
      grow();
    } else if (!flushing && (errno == EILSEQ || errno == EINVAL)) {
      // EINVAL: an incomplete sequence at the end of the input.
      std::size_t skip = std::min(unit_, in_left);
      if (from_utf8_ && errno == EILSEQ) {
        std::size_t pos = 0;
        NextCodePoint(std::string_view(in, in_left), pos);
        skip = pos;
      }
      // The replacement is written in the initial shift state, so a stateful
      // target (ISO-2022-JP, UTF-7) first leaves whatever state it is in. Only
      // from UTF-8: a reset would also forget a stateful source's shift state.
      while (from_utf8_) {
        char* dst = out.data() + used;
        std::size_t dst_left = out.size() - used;
        const std::size_t reset = iconv(cd_, nullptr, nullptr, &dst, &dst_left);
        used = out.size() - dst_left;
        if (reset != static_cast<std::size_t>(-1) || errno != E2BIG) break;
        grow();
      }
      append(replacement);
      in += skip;
      in_left -= skip;
    } else {
      break;  // no other error is documented; keep what was converted
    }
  }
  out.resize(used);
  return out;
}

}  // namespace kvmail
