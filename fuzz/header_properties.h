// Predicates that the header and address fuzz targets share with the seeded
// fuzz-style tests of the same code, so both judge inputs alike.
#pragma once

#include <string>
#include <string_view>

#include "headers/email_address.h"

namespace kvmail::fuzz {

// `s` without control characters and blanks: what folding and unfolding must
// keep, whatever white space they add or take away.
inline std::string WithoutControlsAndBlanks(std::string_view s) {
  std::string out;
  for (const char c : s) {
    if (static_cast<unsigned char>(c) > 32) out += c;
  }
  return out;
}

inline bool HasControlOtherThanTab(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) < 32 && c != '\t') return true;
  }
  return false;
}

// Whether every domain can be written as it stands: one that picked up
// specials from the garbage would split or join entries when read again.
inline bool PlainDomains(const TIdEMailAddressList& list) {
  constexpr std::string_view kSpecials = "\"(),:;<>@[]\\";
  for (int i = 0; i < list.Count(); ++i) {
    for (const char c : list.GetItem(i).Domain()) {
      if (static_cast<unsigned char>(c) <= 32 || kSpecials.find(c) != std::string_view::npos) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace kvmail::fuzz
