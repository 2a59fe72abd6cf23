// Message dates: the date-time value with its calendar helpers, the reader of
// Date field values (RFC 822 form, asctime form and the common deviations of
// real mailers) and its tables of month names and zone names.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvmail {

// A date-time value: days since 30 December 1899 00:00, the fraction being the
// time of day. Days before that date are negative and the scale runs on
// continuously (the day is the floor of the value), so offsets are added and
// subtracted as plain numbers. An offset is a difference on the same scale:
// one hour is 1/24. The value 0 stands for "no date".
using TDateTime = double;

inline constexpr TDateTime kOneHour = 1.0 / 24.0;
inline constexpr TDateTime kOneMinute = 1.0 / (24.0 * 60.0);

// Calendar fields of a date-time value; Month and Day count from 1.
struct TDateTimeParts {
  int Year = 0;
  int Month = 0;
  int Day = 0;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;
  friend bool operator==(const TDateTimeParts&, const TDateTimeParts&) = default;
};

// Gregorian calendar throughout, years 1 to 9999.
bool IsLeapYear(int year);
// Number of days in the month; 0 when month is not 1 to 12.
int DaysInMonth(int year, int month);

// The value of midnight at the start of that day; nullopt when the date does
// not exist (month or day out of range, year outside 1 to 9999).
std::optional<TDateTime> TryEncodeDate(int year, int month, int day);
// The time of day as a fraction of a day; nullopt when it does not exist
// (hour above 23, minute or second above 59, millisecond above 999, or any
// part negative).
std::optional<TDateTime> TryEncodeTime(int hour, int minute, int second, int millisecond = 0);
// The calendar fields of value, rounded to the nearest millisecond; nullopt
// when value is not finite or lies outside the years 1 to 9999.
std::optional<TDateTimeParts> DecodeDateTime(TDateTime value);

// Conversions to and from seconds since 1 January 1970 UTC; the date-time side
// carries no zone of its own, so the value is the UTC date and time.
TDateTime UnixTimeToDateTime(std::int64_t seconds);
// Rounded to the nearest second; nullopt under the same rule as DecodeDateTime.
std::optional<std::int64_t> DateTimeToUnixTime(TDateTime value);

// Month names in several languages: entry m - 1 of any row names month m, and
// empty entries never match. Names are upper case; the accented ones are UTF-8.
inline constexpr std::array<std::array<std::string_view, 12>, 8> MonthNames = {{
    {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"},
    {"", "", "", "", "", "JUNE", "JULY", "", "SEPT", "", "", ""},
    {"", "", "MRZ", "", "MAI", "", "", "", "", "OKT", "", "DEZ"},
    {"ENO", "FBRO", "MZO", "AB", "", "", "", "AGTO", "SBRE", "OBRE", "NBRE", "DBRE"},
    {"", "", "MRT", "", "MEI", "", "", "", "", "OKT", "", ""},
    {"JANV", "FÉV", "MARS", "AVR", "MAI", "JUIN", "JUIL", "AOÛ", "SEPT", "", "", "DÉC"},
    {"", "FÉVR", "", "", "", "", "JUI", "AOÛT", "", "", "", ""},
    {"", "", "", "", "MAJ", "", "", "", "AVG", "", "", ""},
}};

// One zone name and its offset east of Greenwich, written as a sign and four
// digits (hours and minutes).
struct TZoneOffset {
  std::string_view Name;
  std::string_view Offset;
};

// Zone names and their offsets; every name occurs once. The single letters are
// the military zones, "A" to "M" east and "N" to "Y" west of Greenwich. EST,
// EDT, CST and CDT are the North American zones RFC 822 defines.
inline constexpr auto ZoneOffsets = std::to_array<TZoneOffset>({
    {"Y", "-1200"},
    {"X", "-1100"},
    {"HAST", "-1000"}, {"W", "-1000"},
    {"AKST", "-0900"}, {"HADT", "-0900"}, {"HNY", "-0900"}, {"V", "-0900"},
    {"AKDT", "-0800"}, {"HAY", "-0800"}, {"HNP", "-0800"}, {"PST", "-0800"}, {"U", "-0800"},
    {"HAP", "-0700"}, {"HNR", "-0700"}, {"MST", "-0700"}, {"PDT", "-0700"}, {"T", "-0700"},
    {"CST", "-0600"}, {"HAR", "-0600"}, {"HNC", "-0600"}, {"MDT", "-0600"}, {"S", "-0600"},
    {"CDT", "-0500"}, {"EST", "-0500"}, {"HAC", "-0500"}, {"HNE", "-0500"}, {"R", "-0500"},
    {"AST", "-0400"}, {"EDT", "-0400"}, {"HAE", "-0400"}, {"HNA", "-0400"}, {"Q", "-0400"},
    {"HNT", "-0330"}, {"NST", "-0330"},
    {"ADT", "-0300"}, {"HAA", "-0300"}, {"P", "-0300"},
    {"HAT", "-0230"}, {"NDT", "-0230"},
    {"O", "-0200"},
    {"N", "-0100"},
    {"GMT", "+0000"}, {"UT", "+0000"}, {"UTC", "+0000"}, {"WET", "+0000"}, {"Z", "+0000"},
    {"A", "+0100"}, {"BST", "+0100"}, {"CET", "+0100"}, {"IST", "+0100"}, {"MEZ", "+0100"},
    {"WEDT", "+0100"}, {"WEST", "+0100"},
    {"B", "+0200"}, {"CEDT", "+0200"}, {"CEST", "+0200"}, {"EET", "+0200"}, {"MESZ", "+0200"},
    {"C", "+0300"}, {"EEDT", "+0300"}, {"EEST", "+0300"}, {"MEHSZ", "+0300"}, {"MSK", "+0300"},
    {"D", "+0400"}, {"MSD", "+0400"},
    {"E", "+0500"},
    {"F", "+0600"},
    {"CXT", "+0700"}, {"G", "+0700"},
    {"AWST", "+0800"}, {"H", "+0800"},
    {"AWDT", "+0900"}, {"I", "+0900"}, {"WDT", "+0900"}, {"WST", "+0900"},
    {"ACST", "+0930"},
    {"AEST", "+1000"}, {"K", "+1000"},
    {"ACDT", "+1030"},
    {"AEDT", "+1100"}, {"L", "+1100"},
    {"NFT", "+1130"},
    {"M", "+1200"},
});

// The Date field value as a local date-time: the date and time as written,
// moved to UTC by the zone that follows them, then to local time by the offset
// in force now (not the one in force at the message's date). 0 when the value
// cannot be read (a date read as exactly 30 December 1899 00:00 UTC reads as
// no date too). Near the ends of the calendar the zone shift may carry the
// result just outside the years 1 to 9999. Never raises for any value; raises
// EIdFailedToRetreiveTimeZoneInfo only when the system cannot report its zone.
TDateTime InternetDateToLocal(std::string_view value);

// Reads a date and an optional time of day from the front of text. On success
// dateTime is the date plus the time as written, with no zone correction, and
// text is left holding what followed them (normally the zone), left-trimmed.
// On failure dateTime is 0 and text is unchanged. Never raises.
bool ParseDateTimeText(std::string& text, TDateTime& dateTime);

// The offset east of Greenwich of the zone that is the first word of text: a
// sign and four digits, or a name of ZoneOffsets. 0 when it cannot be read.
TDateTime ZoneOffsetFromText(std::string_view text);

// The offset text of a zone name (letter case ignored); "-0000" for a name not
// in ZoneOffsets. The text is static and never dangles.
std::string_view ZoneNameToOffsetText(std::string_view name);

// 1 to 7 for "SUN" to "SAT" (letter case ignored), 0 for anything else.
int DayNameIndex(std::string_view text);

// 1 to 12 for a name of MonthNames (letter case ignored, accented letters
// included), 0 when text is empty or names no month.
int MonthNameIndex(std::string_view text);

}  // namespace kvmail
