/*
 * Tests pure text helpers. BalloonText keeps at most 255 characters without splitting a UTF-8
 * sequence. StatusLogLine stamps one line in local time and turns control characters into blanks.
 * The status builders produce their fixed wording.
 */
#include "app/status_report.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/status_texts.h"

namespace kvmail {
namespace {

TEST(StatusReportTest, BalloonTakesTheFirst255CharactersWhole) {
  struct Row {
    const char* name;
    std::string text;
    std::size_t want_bytes;
  };
  const std::string l_stroke = "ł";           // 2 bytes
  const std::string grinning = "\U0001F600";  // 4 bytes
  const Row rows[] = {
      {"short", "abc", 3},
      {"exactly 255", std::string(255, 'a'), 255},
      {"256 ASCII", std::string(256, 'a'), 255},
      {"two-byte letters",
       [&] {
         std::string s;
         for (int i = 0; i < 300; ++i) s += l_stroke;
         return s;
       }(),
       510},
      {"four-byte character straddling the limit", std::string(254, 'a') + grinning + grinning,
       258},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(BalloonText(row.text), std::string_view(row.text).substr(0, row.want_bytes));
  }
}

TEST(StatusReportTest, LogLineIsOneStampedLine) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // TZ is set to UTC so the stamp doesn't depend on the machine. CR, LF, tab and DEL each become
  // one blank.
  EXPECT_EQ(StatusLogLine(1709251199, "Otwarty plik \"a.csv\"."),
            "2024-02-29 23:59:59 Otwarty plik \"a.csv\".\n");
  // A file name or server text with line breaks cannot split the line.
  EXPECT_EQ(StatusLogLine(0, "a\r\nb\tc\177d ł"), "1970-01-01 00:00:00 a  b c d ł\n");
}

TEST(StatusTextsTest, QuotedTextsHaveTheirShape) {
  EXPECT_EQ(QuotedStatus(kStatusJournalAccessErrorPrefix, "dziennik.csv"),
            "Błąd dostępu do pliku \"dziennik.csv\".");
  EXPECT_EQ(NewMessagesStatus("jan", 3), "Nowe wiadomości dla konta \"jan\" : 3.");
  EXPECT_EQ(NoNewMessagesStatus("jan"), "Brak nowych wiadomości dla konta \"jan\".");
}

}  // namespace
}  // namespace kvmail
