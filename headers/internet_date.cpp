/*
 * Converts between calendar dates, the day-count date-time scale and Unix seconds, and reads Date
 * field values. ParseDateTimeText cuts the text into weekday, day, month, year and time words with
 * Fetch and LeftTrim, checks them through TryEncodeDate and TryEncodeTime, and leaves the zone
 * text behind. ZoneOffsetFromText turns that zone into an offset, and InternetDateToLocal combines
 * it with the current local offset. Decoding goes through ToMilliseconds, which rejects values
 * outside the years 1 to 9999 before any integer arithmetic.
 */
#include "headers/internet_date.h"

#include <cmath>

#include "platform/local_time.h"
#include "platform/strings.h"

namespace kvmail {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;
constexpr std::int64_t kUnixEpoch = 25'569;      // 1 January 1970
constexpr std::int64_t kFirstDay = -693'593;     // 1 January 0001
constexpr std::int64_t kLastDay = 2'958'465;     // 31 December 9999

// Days between 1 January 1970 and the given Gregorian date, for any year.
std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
  // Counting years from March puts the leap day at the end of the year. Trace for 1 January 1970:
  // year 1969, era 4, yearOfEra 369, dayOfYear 306 and dayOfEra 135080, so 4 × 146097 + 135080 −
  // 719468 = 0.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146'097 + dayOfEra - 719'468;
}

// Inverse of DaysFromCivil, using the same March-based year; days counts from 1 January 1970, so
// -25570 gives 29 December 1899.
void CivilFromDays(std::int64_t days, int& year, int& month, int& day) {
  days += 719'468;
  const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  const std::int64_t dayOfEra = days - era * 146'097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t mp = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

// The value as whole milliseconds since the epoch of the scale, or nullopt
// outside the years 1 to 9999.
std::optional<std::int64_t> ToMilliseconds(TDateTime value) {
  // NaN would pass both comparisons below, so it is rejected here.
  if (!std::isfinite(value)) return std::nullopt;
  // Bound before converting, so the product always fits.
  if (value < static_cast<double>(kFirstDay) - 1 || value > static_cast<double>(kLastDay) + 2) {
    return std::nullopt;
  }
  const std::int64_t ms = std::llround(value * static_cast<double>(kMsPerDay));
  // The margins above only keep llround in range, and this exact check decides. kLastDay + 1
  // rounds to exactly (kLastDay + 1) × kMsPerDay and is refused.
  if (ms < kFirstDay * kMsPerDay || ms >= (kLastDay + 1) * kMsPerDay) return std::nullopt;
  return ms;
}

// Rounds toward minus infinity: FloorDiv(-1, 1000) is -1 where -1 / 1000 is 0, so a negative value
// lands on the earlier day.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// ASCII letters and the Latin-1 letters À to Þ (UTF-8 C3 80 to C3 9E, without
// the multiplication sign) folded to lower case, for the accented month names.
std::string FoldCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // A pair starting with C3 is copied as a unit, so its second byte never reaches AsciiLower; É
    // (C3 89) becomes é (C3 A9).
    if (c == 0xC3 && i + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      out += s[i];
      out += static_cast<char>(next >= 0x80 && next <= 0x9E && next != 0x97 ? next + 0x20 : next);
      ++i;
    } else {
      out += AsciiLower(s[i]);
    }
  }
  return out;
}

// The word of text before the first sep (all of it when there is none); text
// becomes what follows that sep (empty when there is none).
std::string Fetch(std::string& text, char sep) {
  const std::size_t at = text.find(sep);
  std::string word;
  if (at == std::string::npos) {
    word.swap(text);
  } else {
    word = text.substr(0, at);
    text.erase(0, at + 1);
  }
  return word;
}

// Removes from the front as many characters as TrimLeft dropped, trimming text in place.
void LeftTrim(std::string& text) { text.erase(0, text.size() - TrimLeft(text).size()); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

std::optional<TDateTime> TryEncodeDate(int year, int month, int day) {
  // DaysInMonth returns 0 for a month outside 1 to 12, so this day test also rejects such a month.
  if (year < 1 || year > 9999 || day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
  return static_cast<TDateTime>(DaysFromCivil(year, month, day) + kUnixEpoch);
}

std::optional<TDateTime> TryEncodeTime(int hour, int minute, int second, int millisecond) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      millisecond < 0 || millisecond > 999) {
    return std::nullopt;
  }
  const std::int64_t ms = ((hour * 60LL + minute) * 60 + second) * 1000 + millisecond;
  return static_cast<TDateTime>(ms) / static_cast<TDateTime>(kMsPerDay);
}

std::optional<TDateTimeParts> DecodeDateTime(TDateTime value) {
  const auto ms = ToMilliseconds(value);
  if (!ms) return std::nullopt;
  // A negative value still yields its calendar day. For -0.25: -21,600,000 ms, day -1 and rest
  // 64,800,000, which is 18:00 on 29 December 1899.
  const std::int64_t day = FloorDiv(*ms, kMsPerDay);
  std::int64_t rest = *ms - day * kMsPerDay;
  TDateTimeParts parts;
  CivilFromDays(day - kUnixEpoch, parts.Year, parts.Month, parts.Day);
  parts.Millisecond = static_cast<int>(rest % 1000);
  rest /= 1000;
  parts.Second = static_cast<int>(rest % 60);
  rest /= 60;
  parts.Minute = static_cast<int>(rest % 60);
  parts.Hour = static_cast<int>(rest / 60);
  return parts;
}

TDateTime UnixTimeToDateTime(std::int64_t seconds) {
  return static_cast<TDateTime>(kUnixEpoch) + static_cast<TDateTime>(seconds) / 86'400.0;
}

std::optional<std::int64_t> DateTimeToUnixTime(TDateTime value) {
  const auto ms = ToMilliseconds(value);
  if (!ms) return std::nullopt;
  // Adding 500 before the floor division rounds to the nearest second, halves upward: 1,500 ms
  // after the epoch gives 2, and -1,500 gives -1.
  return FloorDiv(*ms - kUnixEpoch * kMsPerDay + 500, 1000);
}

int DayNameIndex(std::string_view text) {
  static constexpr std::string_view kDays[7] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
  for (int i = 0; i < 7; ++i) {
    if (SameText(text, kDays[i])) return i + 1;
  }
  return 0;
}

int MonthNameIndex(std::string_view text) {
  if (text.empty()) return 0;
  // Built once, on the first call with non-empty text. Because both sides are folded, "okt", "OKT"
  // and "Okt" all give 10.
  static const auto kFolded = [] {
    std::array<std::array<std::string, 12>, MonthNames.size()> folded;
    for (std::size_t row = 0; row < MonthNames.size(); ++row) {
      for (std::size_t m = 0; m < 12; ++m) folded[row][m] = FoldCase(MonthNames[row][m]);
    }
    return folded;
  }();
  const std::string folded = FoldCase(text);
  for (const auto& row : kFolded) {
    for (std::size_t m = 0; m < 12; ++m) {
      if (!row[m].empty() && row[m] == folded) return static_cast<int>(m) + 1;
    }
  }
  return 0;
}

std::string_view ZoneNameToOffsetText(std::string_view name) {
  for (const auto& zone : ZoneOffsets) {
    if (SameText(zone.Name, name)) return zone.Offset;
  }
  return "-0000";
}

TDateTime ZoneOffsetFromText(std::string_view text) {
  const std::string_view trimmed = Trim(text);
  // Only the first word counts, so "-0500 (EST)" reads as "-0500".
  const std::string_view word = Trim(trimmed.substr(0, trimmed.find(' ')));
  if (word.empty()) return 0;
  std::string_view offset = word;
  // A name is replaced by its offset text; an unknown name gives "-0000", which reads as offset 0.
  if (word[0] != '+' && word[0] != '-') offset = ZoneNameToOffsetText(word);
  if (offset.size() != 5 || (offset[0] != '+' && offset[0] != '-')) return 0;
  for (std::size_t i = 1; i < 5; ++i) {
    if (!IsDigit(offset[i])) return 0;
  }
  const int hours = (offset[1] - '0') * 10 + (offset[2] - '0');
  const int minutes = (offset[3] - '0') * 10 + (offset[4] - '0');
  // Example: "-0530" gives 330 minutes, returned as -330 × kOneMinute. Hours above 23 or minutes
  // above 59 give 0, the same as unreadable text.
  if (hours > 23 || minutes > 59) return 0;
  const TDateTime value = static_cast<TDateTime>(hours * 60 + minutes) * kOneMinute;
  return offset[0] == '-' ? -value : value;
}

bool ParseDateTimeText(std::string& text, TDateTime& dateTime) {
  dateTime = 0;
  // Works on a copy, so text stays unchanged on every failure return.
  std::string t(Trim(text));
  if (t.empty()) return false;

  // A leading weekday is dropped; "Tue,15" is split at the comma first.
  if (DayNameIndex(std::string_view(t).substr(0, 3)) != 0) {
    // "Tue,15 Nov" becomes "Tue, 15 Nov", so the Fetch at the first space drops only "Tue,".
    if (t.size() > 4 && t[3] == ',' && t[4] != ' ') t.insert(4, 1, ' ');
    Fetch(t, ' ');
    LeftTrim(t);
  }

  // "15-Nov-1994" separates with "-"; a "-" after the first space belongs to a
  // zone and does not count.
  const std::size_t dash = t.find('-');
  const std::size_t space = t.find(' ');
  // In "15-Nov-1994 08:12 GMT" the dash at 2 comes before the space at 11, giving '-'. In "15 Nov
  // 1994 08:12 -0500" the dash comes after a space, giving ' '.
  const char sep = (dash != std::string::npos && dash > 0 && space != std::string::npos && dash < space)
                       ? '-'
                       : ' ';

  int day = 1;
  int month = 0;
  const auto readDay = [&] {
    day = StrToIntDef(Trim(Fetch(t, sep)), 1);
    LeftTrim(t);
  };
  const auto readMonth = [&] {
    month = MonthNameIndex(Trim(Fetch(t, sep)));
    LeftTrim(t);
  };
  // The month comes first when the first word is a month name: "Nov 15 1994" reads month 11, then
  // day 15.
  if (MonthNameIndex(Trim(std::string_view(t).substr(0, t.find(sep)))) != 0) {
    readMonth();
    readDay();
  } else {
    readDay();
    readMonth();
  }

  std::string yearWord = Fetch(t, ' ');
  // 65535, the default passed in, marks a year word that did not read as a number.
  int year = StrToIntDef(Trim(yearWord), 65535);
  if (year == 65535) {
    // asctime form: the time stands before the year.
    std::string timeWord = std::move(yearWord);
    // Trace for "Tue Nov 15 08:12:31 1994": the year word is "08:12:31", so it becomes the time
    // word, "1994" is fetched as the year, and t becomes "08:12:31" followed by whatever came
    // after the year.
    yearWord = Fetch(t, ' ');
    t = std::string(TrimRight(timeWord + ' ' + t));
    const auto parsed = TryStrToInt(Trim(yearWord));
    if (!parsed) return false;
    year = *parsed;
  }
  const std::size_t yearDigits = Trim(yearWord).size();
  // "94" gives 1994 and "05" gives 2005; the count is of characters, so "0094" stays year 94.
  if (yearDigits == 2) {
    if (year >= 0 && year <= 49) {
      year += 2000;
    } else if (year >= 50 && year <= 99) {
      year += 1900;
    }
  } else if (yearDigits == 3) {
    year += 1900;  // a year counted from 1900: 101 is 2001
  }
  const auto date = TryEncodeDate(year, month, day);
  // This also fails when no month name was recognised, because month stays 0.
  if (!date) return false;

  // White space runs are folding white space; more than one blank before the
  // time must not make the time word empty.
  LeftTrim(t);

  enum class Half { kNone, kAM, kPM } half = Half::kNone;
  // The marker and everything after it are cut off.
  if (const std::size_t at = t.find("AM"); at != std::string::npos) {
    half = Half::kAM;
    t.resize(at);
  } else if (const std::size_t pm = t.find("PM"); pm != std::string::npos) {
    half = Half::kPM;
    t.resize(pm);
  }

  const char timeSep = t.find('.') != std::string::npos ? '.' : ':';
  TDateTime timeOfDay = 0;
  // With no separator there is no time: the date stands at midnight, and the rest is kept for the
  // zone.
  if (t.find(timeSep) != std::string::npos) {
    std::string timeWord = Fetch(t, ' ');
    LeftTrim(t);
    int hour = StrToIntDef(Trim(Fetch(timeWord, timeSep)), 0);
    const int minute = StrToIntDef(Trim(Fetch(timeWord, timeSep)), 0);
    const int second = StrToIntDef(Trim(Fetch(timeWord, ' ')), 0);
    if (hour < 0) return false;  // before the 12-hour shift could make it valid
    // 12 AM becomes hour 0, 12 PM stays 12, and 1 PM becomes 13.
    if (half == Half::kAM && hour == 12) hour = 0;
    if (half == Half::kPM && hour < 12) hour += 12;
    const auto time = TryEncodeTime(hour, minute, second);
    if (!time) return false;
    timeOfDay = *time;
  }

  LeftTrim(t);
  text = std::move(t);
  dateTime = *date + timeOfDay;
  return true;
}

TDateTime InternetDateToLocal(std::string_view value) {
  std::string rest(value);
  TDateTime dateTime = 0;
  if (!ParseDateTimeText(rest, dateTime)) return 0;
  // Subtracting the zone offset gives UTC; adding the current local offset gives local time. "15
  // Nov 1994 08:12:31 -0500" is 13:12:31 UTC, or 14:12:31 at +0100.
  return dateTime - ZoneOffsetFromText(rest) + LocalOffsetFromUtc();
}

}  // namespace kvmail
