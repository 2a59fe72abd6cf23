// The date reader over any Date field value, with the process in UTC so the
// result does not depend on the machine. A value that is read lies in the
// calendar in whole seconds, reads back the same when written out plainly, and
// gives InternetDateToLocal the value less its zone; one that is not read
// leaves its text alone and gives 0. Nothing raises.
#include "headers/internet_date.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"

namespace kvmail {
namespace {

// "DD Mon YYYY hh:mm:ss" of the date and time as written.
std::string FormatWall(const TDateTimeParts& parts) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  std::snprintf(text, sizeof text, "%02d %s %04d %02d:%02d:%02d", parts.Day,
                kMonths[parts.Month - 1], parts.Year, parts.Hour, parts.Minute, parts.Second);
  return text;
}

}  // namespace
}  // namespace kvmail

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kvmail;
  static const bool in_utc = [] {
    setenv("TZ", "UTC0", 1);
    tzset();
    return true;
  }();
  (void)in_utc;

  const std::string value(reinterpret_cast<const char*>(data), size);
  std::string text = value;
  TDateTime parsed = -1;
  if (!ParseDateTimeText(text, parsed)) {
    FUZZ_CHECK(parsed == 0.0);
    FUZZ_CHECK(text == value);
    FUZZ_CHECK(InternetDateToLocal(value) == 0.0);
    return 0;
  }
  const auto parts = DecodeDateTime(parsed);
  FUZZ_CHECK(parts.has_value());
  FUZZ_CHECK(parts->Millisecond == 0);
  std::string again = FormatWall(*parts);
  TDateTime reparsed = 0;
  FUZZ_CHECK(ParseDateTimeText(again, reparsed));
  FUZZ_CHECK(reparsed == parsed);
  FUZZ_CHECK(again.empty());

  const TDateTime zone = ZoneOffsetFromText(text);
  FUZZ_CHECK(std::abs(zone) <= 1.0);
  const TDateTime local = InternetDateToLocal(value);
  FUZZ_CHECK(std::isfinite(local));
  // A date read as exactly the zero value counts as no date.
  if (local != 0.0) FUZZ_CHECK(std::abs(local - (parsed - zone)) <= 1e-9);
  return 0;
}
