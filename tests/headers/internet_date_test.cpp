/*
 * Tests the date-time value, the name tables, date-text parsing and conversion of mail dates to
 * local time. The date-time value is a double that counts days from 30 December 1899, with the
 * time of day as the fraction. Wall turns a value into fixed text so each expectation reads as a
 * calendar time. ParseDateTimeText gives the wall time written in the text and leaves the zone
 * text behind. InternetDateToLocal also removes the written zone offset and then adds the
 * process's local offset, so its tests first set the time zone with ScopedTimeZone.
 */
#include "headers/internet_date.h"
#include "tests/support/scoped_time_zone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <set>
#include <string>

namespace kvmail {
namespace {

// "YYYY-MM-DD hh:mm:ss", or "out of range".
std::string Wall(TDateTime value) {
  // DecodeDateTime gives an empty optional for values that are not finite or fall outside years 1
  // to 9999. Wall maps that case to a fixed text so EXPECT_EQ can still compare it as a string.
  const auto parts = DecodeDateTime(value);
  if (!parts) return "out of range";
  char text[32];
  // %04d keeps the year four digits wide, so year 1 prints as 0001; the longest output is 19
  // characters, well inside 32.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", parts->Year, parts->Month,
                parts->Day, parts->Hour, parts->Minute, parts->Second);
  return text;
}

// ---- The date-time value ---------------------------------------------------

TEST(DateTimeValueTest, EncodeDateCountsDaysFrom30December1899) {
  // Each row is checked both ways: the date encodes to the serial, and the serial decodes back to
  // the date at midnight.
  struct Row {
    int year, month, day;
    double serial;
  };
  // 1970-01-01 is 25569, the offset the Unix conversions use. 1900-02-28 is 60 and 1900-03-01 is
  // 61, so no 29 February 1900 is counted between them.
  const Row rows[] = {
      {1899, 12, 30, 0},       {1899, 12, 29, -1},     {1900, 2, 28, 60},
      {1900, 3, 1, 61},        {1970, 1, 1, 25569},    {1994, 11, 15, 34653},
      {2000, 1, 1, 36526},     {2024, 2, 29, 45351},   {1, 1, 1, -693593},
      {9999, 12, 31, 2958465},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.year << '-' << row.month << '-' << row.day);
    const auto value = TryEncodeDate(row.year, row.month, row.day);
    ASSERT_TRUE(value.has_value());
    // Exact equality holds because a whole day count is an integer, which a double represents
    // exactly.
    EXPECT_EQ(*value, row.serial);
    const auto parts = DecodeDateTime(row.serial);
    ASSERT_TRUE(parts.has_value());
    // The seven fields are year, month, day, hour, minute, second and millisecond; a whole serial
    // has all time fields zero.
    EXPECT_EQ(*parts, (TDateTimeParts{row.year, row.month, row.day, 0, 0, 0, 0}));
  }
}

TEST(DateTimeValueTest, DatesThatDoNotExistAreRefused) {
  struct Row {
    int year, month, day;
  };
  // The rows cover month and day bounds, years 0 and 10000 just outside 1..9999, and the largest
  // int as a day, which must be refused like any day past the month's end.
  const Row rows[] = {
      {2023, 2, 29}, {1900, 2, 29},  // 1900 is not a leap year
      {2024, 4, 31}, {2024, 1, 0},  {2024, 0, 1}, {2024, 13, 1},
      {0, 12, 31},   {10000, 1, 1}, {2024, 1, std::numeric_limits<int>::max()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.year << '-' << row.month << '-' << row.day);
    EXPECT_FALSE(TryEncodeDate(row.year, row.month, row.day).has_value());
  }
  // 2000 is divisible by 400, so unlike 1900 it keeps its leap day.
  EXPECT_TRUE(TryEncodeDate(2000, 2, 29).has_value());  // 2000 is
}

TEST(DateTimeValueTest, TimeOfDayIsTheFraction) {
  // Twelve hours is half a day; 0.5 and 0.25 are exact in binary, so EXPECT_EQ needs no tolerance.
  EXPECT_EQ(TryEncodeTime(12, 0, 0), 0.5);
  EXPECT_EQ(TryEncodeTime(6, 0, 0), 0.25);
  // A time alone lies on day 0, so it decodes as 30 December 1899; the milliseconds survive the
  // round trip.
  EXPECT_EQ(DecodeDateTime(*TryEncodeTime(23, 59, 59, 999)),
            (TDateTimeParts{1899, 12, 30, 23, 59, 59, 999}));
  // Each field is refused at its first invalid value (24 hours, 60 minutes, 60 seconds, 1000
  // milliseconds), and so is a negative hour.
  EXPECT_FALSE(TryEncodeTime(24, 0, 0).has_value());
  EXPECT_FALSE(TryEncodeTime(0, 60, 0).has_value());
  EXPECT_FALSE(TryEncodeTime(0, 0, 60).has_value());
  EXPECT_FALSE(TryEncodeTime(0, 0, 0, 1000).has_value());
  EXPECT_FALSE(TryEncodeTime(-1, 0, 0).has_value());
}

TEST(DateTimeValueTest, DecodeRoundsToTheMillisecondAndRunsOnBeforeTheEpoch) {
  // Just short of midnight by less than half a millisecond is midnight.
  EXPECT_EQ(Wall(34653.0 - 1e-9), "1994-11-15 00:00:00");
  // The scale is continuous: a quarter of a day before 28 December 18:00 is
  // 28 December 12:00, not a mirrored time of day.
  EXPECT_EQ(Wall(-1.25), "1899-12-28 18:00:00");
  // -1.5 is read as day -2 (28 December) plus 0.5 of a day, which is noon.
  EXPECT_EQ(Wall(-1.5), "1899-12-28 12:00:00");
  // NaN, infinity and a huge finite value are all refused rather than decoded.
  EXPECT_FALSE(DecodeDateTime(std::nan("")).has_value());
  EXPECT_FALSE(DecodeDateTime(std::numeric_limits<double>::infinity()).has_value());
  EXPECT_FALSE(DecodeDateTime(1e300).has_value());
  // 2958465 is 9999-12-31, so one day more is out of range.
  EXPECT_FALSE(DecodeDateTime(2958466.0).has_value());  // 1 January 10000
  // -693593 is 0001-01-01; half a day before it falls in year 0.
  EXPECT_FALSE(DecodeDateTime(-693593.5).has_value());  // before year 1
}

TEST(DateTimeValueTest, UnixTimeConversions) {
  EXPECT_EQ(UnixTimeToDateTime(0), 25569.0);
  // 784887151 s is 9084 days plus 29551 s. Day 25569 + 9084 = 34653, which is 15 November 1994,
  // and 29551 s is 8 h 12 min 31 s.
  EXPECT_EQ(Wall(UnixTimeToDateTime(784887151)), "1994-11-15 08:12:31");
  // Negative Unix times work too: one day before the epoch is serial 25568.
  EXPECT_EQ(Wall(UnixTimeToDateTime(-86400)), "1969-12-31 00:00:00");
  EXPECT_EQ(DateTimeToUnixTime(*TryEncodeDate(1994, 11, 15) + *TryEncodeTime(8, 12, 31)),
            784887151);
  EXPECT_EQ(DateTimeToUnixTime(*TryEncodeDate(1969, 12, 31)), -86400);
  // DateTimeToUnixTime returns an optional that is empty for a value that is not a number.
  EXPECT_FALSE(DateTimeToUnixTime(std::nan("")).has_value());
}

// ---- Name tables -----------------------------------------------------------

TEST(DateNamesTest, DayNameIndex) {
  // The index is 1-based from Sunday and ignores case. Anything but an exact three-letter name,
  // including a whole day name, gives 0.
  EXPECT_EQ(DayNameIndex("SUN"), 1);
  EXPECT_EQ(DayNameIndex("wed"), 4);
  EXPECT_EQ(DayNameIndex("Sat"), 7);
  EXPECT_EQ(DayNameIndex("Sunday"), 0);
  EXPECT_EQ(DayNameIndex("SU"), 0);
  EXPECT_EQ(DayNameIndex(""), 0);
}

TEST(DateNamesTest, MonthNameIndexSearchesEveryRowIgnoringCase) {
  struct Row {
    const char* name;
    int month;
  };
  // "fév" matching "FÉV" shows that case is folded for accented letters too. "FEV" without the
  // accent, "JA" and "January" match no row, so the table is not searched by prefix.
  const Row rows[] = {
      {"JAN", 1},  {"jan", 1},   {"Dec", 12}, {"June", 6}, {"SEPT", 9},  // English
      {"mrz", 3},  {"Mai", 5},   {"OKT", 10}, {"DEZ", 12},               // German
      {"ENO", 1},  {"AB", 4},    {"dbre", 12},                           // Spanish
      {"MRT", 3},  {"mei", 5},                                           // Dutch
      {"JANV", 1}, {"FÉV", 2},   {"fév", 2},  {"AOÛ", 8},  {"Déc", 12},  // French
      {"FÉVR", 2}, {"août", 8},  {"JUI", 7},                             // French, longer
      {"MAJ", 5},  {"avg", 9},                                           // Slavic
      {"", 0},     {"JA", 0},    {"January", 0}, {"FEV", 0}, {"15", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // SCOPED_TRACE tags any failure with the row's name, so a failing row can be told apart inside
    // the loop.
    EXPECT_EQ(MonthNameIndex(row.name), row.month);
  }
}

TEST(DateNamesTest, ZoneNamesOfRfc822ReadAsRfc822DefinesThem) {
  // RFC 822 section 5.1 defines EST, EDT, CST and CDT as North American zones.
  EXPECT_EQ(ZoneNameToOffsetText("EST"), "-0500");
  EXPECT_EQ(ZoneNameToOffsetText("EDT"), "-0400");
  EXPECT_EQ(ZoneNameToOffsetText("CST"), "-0600");
  EXPECT_EQ(ZoneNameToOffsetText("CDT"), "-0500");
  // MST and PDT share -0700: the standard time of one zone equals the daylight time of the next
  // zone west.
  EXPECT_EQ(ZoneNameToOffsetText("MST"), "-0700");
  EXPECT_EQ(ZoneNameToOffsetText("PDT"), "-0700");
  // Lookup ignores case, so "ut" finds UT.
  EXPECT_EQ(ZoneNameToOffsetText("ut"), "+0000");
  EXPECT_EQ(ZoneNameToOffsetText("Z"), "+0000");
  // Military letters: east of Greenwich from A, west from N.
  EXPECT_EQ(ZoneNameToOffsetText("A"), "+0100");
  EXPECT_EQ(ZoneNameToOffsetText("M"), "+1200");
  EXPECT_EQ(ZoneNameToOffsetText("N"), "-0100");
  EXPECT_EQ(ZoneNameToOffsetText("Y"), "-1200");
  // Rows kept as they were.
  EXPECT_EQ(ZoneNameToOffsetText("WST"), "+0900");
  EXPECT_EQ(ZoneNameToOffsetText("ACDT"), "+1030");
  EXPECT_EQ(ZoneNameToOffsetText("AEDT"), "+1100");
  EXPECT_EQ(ZoneNameToOffsetText("NFT"), "+1130");
  EXPECT_EQ(ZoneNameToOffsetText("NST"), "-0330");
  EXPECT_EQ(ZoneNameToOffsetText("MEHSZ"), "+0300");
  // An unknown name and an empty name both give "-0000", not "+0000".
  EXPECT_EQ(ZoneNameToOffsetText("XYZ"), "-0000");
  EXPECT_EQ(ZoneNameToOffsetText(""), "-0000");
}

TEST(DateNamesTest, EveryZoneNameHasOneWellFormedOffset) {
  std::set<std::string> seen;
  // For every table row: names are unique, so no row hides another; lookup by name returns that
  // row's offset text; a row other than +0000 reads as a nonzero offset; and no offset exceeds 12
  // hours. The 1e-12 tolerance allows for rounding in day fractions.
  for (const auto& zone : ZoneOffsets) {
    SCOPED_TRACE(std::string(zone.Name));
    // std::set::insert reports false in .second for a name already present.
    EXPECT_TRUE(seen.insert(std::string(zone.Name)).second) << "listed twice";
    EXPECT_EQ(ZoneNameToOffsetText(zone.Name), zone.Offset);
    const TDateTime offset = ZoneOffsetFromText(zone.Name);
    if (zone.Offset != "+0000") {
      EXPECT_NE(offset, 0.0);
    }
    EXPECT_LE(std::abs(offset), 12 * kOneHour + 1e-12);
  }
}

TEST(DateNamesTest, ZoneOffsetFromText) {
  struct Row {
    const char* text;
    double minutes;  // east of Greenwich
  };
  // Offsets are minutes east, scaled by kOneMinute to a day fraction. Text after the offset, such
  // as a comment in parentheses, and surrounding blanks are ignored. Any malformed offset, a
  // sign-less "0100" included, reads as 0 with no error. "+2359" is the largest offset accepted.
  const Row rows[] = {
      {"+0100", 60},         {"-0330", -210},      {"+2359", 1439},  {"-0000", 0},
      {"EST", -300},         {"est", -300},        {"EDT", -240},    {"CST", -360},
      {"CDT", -300},         {"GMT", 0},           {"WST", 540},     {"ACDT", 630},
      {"+0100 (CET)", 60},   {"  -0500  ", -300},  {"EST (x)", -300},
      // Not readable: 0, the time taken as UTC.
      {"+0160", 0},          {"+2400", 0},         {"+01", 0},       {"+01000", 0},
      {"++100", 0},          {"+01a0", 0},         {"+ 100", 0},     {"XYZ", 0},
      {"", 0},               {"   ", 0},           {"0100", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_NEAR(ZoneOffsetFromText(row.text), row.minutes * kOneMinute, 1e-12);
  }
}

// ---- Parsing ---------------------------------------------------------------

TEST(ParseDateTimeTextTest, LeavesTheZoneBehindAndAppliesNoCorrection) {
  struct Row {
    const char* text;
    const char* wall;
    const char* rest;
  };
  // After a successful parse the text keeps only what follows the date and time, trimmed of
  // blanks. When AM or PM is present, the rest comes back empty, so a zone written after PM is
  // dropped.
  const Row rows[] = {
      {"Tue, 15 Nov 1994 08:12:31 +0100", "1994-11-15 08:12:31", "+0100"},
      {"  Sun Nov  6 08:49:37 1994 GMT  ", "1994-11-06 08:49:37", "GMT"},
      {"15 Nov 1994 08:12   +0100 (CET)", "1994-11-15 08:12:00", "+0100 (CET)"},
      {"15 Nov 1994", "1994-11-15 00:00:00", ""},
      {"15 Nov 1994 +0100", "1994-11-15 00:00:00", "+0100"},
      {"15 Nov 1994 08:12:31 PM +0100", "1994-11-15 20:12:31", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    std::string text = row.text;
    // The value is seeded with -1 so that a parse which never writes its result would show up.
    TDateTime value = -1;
    ASSERT_TRUE(ParseDateTimeText(text, value));
    EXPECT_EQ(Wall(value), row.wall);
    EXPECT_EQ(text, row.rest);
  }
}

TEST(ParseDateTimeTextTest, FailureGivesZeroAndLeavesTheText) {
  std::string text = "15 Foo 1994 08:12";
  TDateTime value = 123;
  EXPECT_FALSE(ParseDateTimeText(text, value));
  // On failure the value is overwritten with 0 instead of keeping 123, and the text is left
  // untouched.
  EXPECT_EQ(value, 0.0);
  EXPECT_EQ(text, "15 Foo 1994 08:12");
}

class InternetDateToLocalTest : public testing::Test {
 protected:
  // "UTC0" is a POSIX TZ string with offset zero, so every expected local time in this fixture
  // equals UTC.
  ScopedTimeZone zone_{"UTC0"};
};

// Well-formed and tolerated forms, read in a process whose local time is UTC.
TEST_F(InternetDateToLocalTest, ReadsDatesInUtc) {
  struct Row {
    const char* source;
    const char* value;
    const char* utc;
  };
  // The expected UTC is the written time minus the zone's offset. For example, +0100 turns
  // 08:12:31 into 07:12:31, and +0530 turns 08:12 into 02:42. Two-digit years below 50 go to 20xx
  // and the others to 19xx; a three-digit year has 1900 added, so 101 is 2001. Unreadable zones
  // count as UTC.
  const Row rows[] = {
      {"RFC 822 5.1", "Tue, 15 Nov 1994 08:12:31 +0100", "1994-11-15 07:12:31"},
      {"RFC 822, lower case names", "tue, 15 nov 1994 08:12:31 +0000", "1994-11-15 08:12:31"},
      {"no space after the comma", "Tue,15 Nov 1994 08:12:31 GMT", "1994-11-15 08:12:31"},
      {"whole weekday name", "Tuesday, 15 Nov 1994 08:12:31 +0100", "1994-11-15 07:12:31"},
      {"'-' separates the date", "15-Nov-1994 08:12:31 -0500", "1994-11-15 13:12:31"},
      {"'-' only in the zone", "15 Nov 1994 08:12:31 -0500", "1994-11-15 13:12:31"},
      {"month first", "Nov 15 1994 08:12:31", "1994-11-15 08:12:31"},
      {"asctime", "Sun Nov  6 08:49:37 1994", "1994-11-06 08:49:37"},
      {"asctime with a zone", "Sun Nov  6 08:49:37 1994 +0200", "1994-11-06 06:49:37"},
      {"two-digit year, EST (RFC 822)", "15 Nov 94 08:12 EST", "1994-11-15 13:12:00"},
      {"EDT (RFC 822)", "15 Nov 1994 08:12 EDT", "1994-11-15 12:12:00"},
      {"CST (RFC 822)", "15 Nov 1994 08:12 CST", "1994-11-15 14:12:00"},
      {"CDT (RFC 822)", "15 Nov 1994 08:12 CDT", "1994-11-15 13:12:00"},
      {"PST", "15 Nov 1994 08:12 PST", "1994-11-15 16:12:00"},
      {"military Z", "15 Nov 1994 08:12 Z", "1994-11-15 08:12:00"},
      {"military A is east", "15 Nov 1994 08:12 A", "1994-11-15 07:12:00"},
      {"military Y is west", "15 Nov 1994 08:12 Y", "1994-11-15 20:12:00"},
      {"half-hour zone", "15 Nov 1994 08:12 +0530", "1994-11-15 02:42:00"},
      {"half-hour zone west", "15 Nov 1994 08:12 -0330", "1994-11-15 11:42:00"},
      {"two-digit year below 50", "15 Nov 49 08:12", "2049-11-15 08:12:00"},
      {"two-digit year from 50", "15 Nov 50 08:12", "1950-11-15 08:12:00"},
      {"two-digit year 00", "15 Nov 00 08:12", "2000-11-15 08:12:00"},
      {"three-digit year", "15 Nov 101 08:12", "2001-11-15 08:12:00"},
      {"German month", "15 Mai 1994", "1994-05-15 00:00:00"},
      {"German month, lower case", "15 mrz 1994", "1994-03-15 00:00:00"},
      {"French month", "15 AOÛT 1994", "1994-08-15 00:00:00"},
      {"French month, lower case", "15 août 1994", "1994-08-15 00:00:00"},
      {"12 AM is midnight", "15 Nov 1994 12:30 AM", "1994-11-15 00:30:00"},
      {"PM", "15 Nov 1994 01:30 PM", "1994-11-15 13:30:00"},
      {"12 PM is noon", "15 Nov 1994 12:30 PM", "1994-11-15 12:30:00"},
      {"zone after PM is dropped", "15 Nov 1994 08:12:31 PM +0100", "1994-11-15 20:12:31"},
      {"'.' in the time", "Tue, 15 Nov 1994 08.12.31 +0100", "1994-11-15 07:12:31"},
      {"'.' in a comment spoils the time", "15 Nov 1994 08:12:31 -0500 (Std. Time)",
       "1994-11-15 05:00:00"},
      {"two blanks before the time", "15 Nov 1994  08:12:31 +0100", "1994-11-15 07:12:31"},
      {"zone moves across the year", "Mon, 31 Dec 2012 23:30:00 -0100", "2013-01-01 00:30:00"},
      {"leap day", "Thu, 29 Feb 2024 10:00:00 +0000", "2024-02-29 10:00:00"},
      {"unknown zone is UTC", "15 Nov 1994 08:12 XYZ", "1994-11-15 08:12:00"},
      {"minutes above 59 in the zone", "15 Nov 1994 08:12 +0160", "1994-11-15 08:12:00"},
      {"hours above 23 in the zone", "15 Nov 1994 08:12 +2400", "1994-11-15 08:12:00"},
      {"short zone", "15 Nov 1994 08:12 +01", "1994-11-15 08:12:00"},
      {"day not a number reads as 1", "xx Nov 1994 08:12", "1994-11-01 08:12:00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.source << ": " << row.value);
    // Wall makes a mismatch print as readable date text rather than as a raw serial.
    EXPECT_EQ(Wall(InternetDateToLocal(row.value)), row.utc);
  }
}

TEST_F(InternetDateToLocalTest, UnreadableDatesGiveZero) {
  struct Row {
    const char* source;
    const char* value;
  };
  // Each row is refused for a different reason: a bad month, a nonexistent date, a time field out
  // of range, a missing year, or a year outside 1..9999 or beyond the range of int.
  const Row rows[] = {
      {"empty", ""},
      {"blank", "   "},
      {"one word, month unreadable", "15.11.1994"},
      {"ISO 8601", "1994-11-15T08:12:31Z"},
      {"unknown month", "15 Foo 1994 08:12"},
      {"31 February", "31 Feb 1994"},
      {"29 February 1900", "29 Feb 1900 10:00"},
      {"hour 25", "15 Nov 1994 25:00"},
      {"minute 60", "15 Nov 1994 08:60"},
      {"second 60", "15 Nov 1994 08:12:60"},
      {"negative hour made valid by PM", "15 Nov 1994 -5:00 PM"},
      {"weekday only", "Tue,"},
      {"no year", "Tue, 15 Nov"},
      {"asctime with no year", "Sun Nov  6 08:49:37"},
      {"asctime, year not a number", "Sun Nov  6 08:49:37 xyz"},
      {"year 10000", "15 Nov 10000 08:12"},
      {"year 0", "15 Nov 0 08:12"},
      {"year beyond the integers", "15 Nov 99999999999 08:12"},
      {"negative day", "-5 Nov 1994"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.source << ": " << row.value);
    // 0.0 is the only failure signal; no exception is expected.
    EXPECT_EQ(InternetDateToLocal(row.value), 0.0);
  }
}

TEST(InternetDateToLocalZoneTest, ShiftsToTheLocalOffset) {
  {
    // In POSIX TZ syntax a negative offset lies east, so this zone is 5:30 ahead of UTC. 08:12:31
    // +0100 is 07:12:31 UTC, and 07:12:31 plus 5:30 gives 12:42:31.
    ScopedTimeZone zone("<+0530>-5:30");
    EXPECT_EQ(Wall(InternetDateToLocal("Tue, 15 Nov 1994 08:12:31 +0100")),
              "1994-11-15 12:42:31");
  }
  {
    // Ten hours west: 07:12:31 UTC minus 10 hours lands on 21:12:31 of the day before.
    ScopedTimeZone zone("<-10>10");
    EXPECT_EQ(Wall(InternetDateToLocal("Tue, 15 Nov 1994 08:12:31 +0100")),
              "1994-11-14 21:12:31");
  }
}

}  // namespace
}  // namespace kvmail
