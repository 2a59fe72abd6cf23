// A whole poll through the settings window, offscreen, against a private
// Dovecot: a mailbox of varied messages, as mailers send them, is logged into
// the journal exactly, emptied, and leaves no temporary file behind.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/tmails.h"
#include "platform/iconv_converter.h"
#include "tests/support/dovecot_fixture_env.h"
#include "tests/support/test_files.h"

namespace kvmail {
namespace {

using Fixture = testing::DovecotFixtureEnv;

// Encodes bytes as Base64 with "=" padding, three input bytes to four output characters; for
// example, two bytes "Ma" give three characters and one "=". Empty input gives an empty string.
std::string Base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 3; ++j) {
      // Packs up to three bytes into the low 24 bits of group, with the missing bytes taken as
      // zero.
      group = group << 8 | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0);
    }
    for (std::size_t j = 0; j < 4; ++j) {
      // n bytes fill n+1 six-bit groups, and the rest of the four are "="; so a final single byte
      // gives two characters and "==".
      out += j <= n ? kAlphabet[group >> (18 - 6 * j) & 63] : '=';
    }
  }
  return out;
}

// `text` (UTF-8) as one B encoded word in `charset`.
std::string BWord(std::string_view text, const std::string& charset) {
  // When Open yields nothing, the UTF-8 bytes are encoded unconverted.
  const auto to = IconvConverter::Open(charset, "UTF-8");
  return "=?" + charset + "?B?" + Base64(to ? to->Convert(text, "?") : std::string(text)) + "?=";
}

// One delivered message paired with the journal lines it must produce.
struct Sample {
  std::string message;              // LF line ends
  std::vector<std::string> pieces;  // its journal lines, in order
};

// n gives each message its own Date minute and Message-ID. Minutes under 10 get a leading zero, so
// n=7 gives "10:07:00".
std::string Headers(const std::string& subject, int n) {
  return "From: Nadawca <nadawca@example.test>\nTo: poll@example.test\nSubject: " + subject +
         "\nDate: Tue, 15 Dec 2026 10:" + (n < 10 ? "0" : "") + std::to_string(n) +
         ":00 +0100\nMessage-ID: <poll-" + std::to_string(n) + "@example.test>\n";
}

// Messages are built in delivery order, and their pieces are concatenated in that order to make
// the expected journal.
std::vector<Sample> Mailbox() {
  std::vector<Sample> samples;
  int n = 0;
  const auto add = [&](const std::string& subject, std::vector<std::string> pieces,
                       const std::string& more_headers = "",
                       const std::string& body = "Treść.\n") {
    // n counts from 1. An empty line separates the header block from the body.
    samples.push_back({Headers(subject, ++n) + more_headers + "\n" + body, std::move(pieces)});
  };
  std::string attachment;
  // The byte values i*7 wrap into 300 varied bytes. These encode to 400 Base64 characters, wrapped
  // at 76: five full lines and one of 20.
  for (int i = 0; i < 300; ++i) attachment += static_cast<char>(i * 7);
  std::string attachment_lines;
  const std::string encoded = Base64(attachment);
  for (std::size_t i = 0; i < encoded.size(); i += 76) attachment_lines += encoded.substr(i, 76) + "\n";

  add("Raport tygodniowy", {"Raport tygodniowy"});
  // Each ";" in the Subject starts a new journal piece.
  add("a;b;c", {"a", "b", "c"});
  // Bytes above 127 in a header line read as "?": only encoded words carry letters.
  // A byte above 127 in a header line reads as "?": letters come in encoded words.
  add(";pierwszy pusty;;i w środku;", {"", "pierwszy pusty", "", "i w ??rodku"});
  // An empty Subject still yields one empty journal line.
  add("", {""});
  add(BWord("Zażółć gęślą jaźń", "UTF-8"), {"Zażółć gęślą jaźń"});
  add(BWord("Spotkanie w środę", "ISO-8859-2"), {"Spotkanie w środę"});
  // The decoded "=3B" also splits the Subject, and the second piece keeps its leading space.
  add("=?ISO-8859-2?Q?Pilne=3A_=BFadanie_zmiany=3B_dzi=B6?=", {"Pilne: żadanie zmiany", " dziś"});
  add("=?windows-1250?Q?Faktura_za_us=B3ugi?=", {"Faktura za usługi"});
  add(BWord("Счёт на оплату", "KOI8-R"), {"Счёт на оплату"});
  add(BWord("会議のお知らせ", "ISO-2022-JP"), {"会議のお知らせ"});
  // A Subject folded across two encoded words is expected as one line. The "_" in the second word
  // supplies the space.
  add("=?UTF-8?Q?Zam=C3=B3wienie?=\n =?UTF-8?Q?_nr_12?= [pilne]", {"Zamówienie nr 12 [pilne]"});
  add("Re: " + BWord("Łódź", "UTF-8") + " - " + BWord("Kraków", "ISO-8859-2"),
      {"Re: Łódź - Kraków"});
  // The encoded CR LF is expected as two spaces inside the line.
  add("=?UTF-8?Q?dwie=0D=0Alinie?=", {"dwie  linie"});
  // "ść" is four UTF-8 bytes, so it is expected as four "?".
  add("Treść wprost", {"Tre???? wprost"});
  // "łą" is spelled as escaped bytes (two each), expected as four "?".
  add("Plik w za\xc5\x82\xc4\x85" "czniku", {"Plik w za????czniku"});
  // A multipart body with a quoted-printable text part and a Base64 attachment. Only the Subject
  // is logged.
  add("Wiadomość wieloczęściowa",
      {"Wiadomo???? wielocz????ciowa"},
      "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"gr\"\n",
      "Preambuła.\n\n--gr\nContent-Type: text/plain; charset=utf-8\n"
      "Content-Transfer-Encoding: quoted-printable\n\nTre=C5=9B=C4=87 cz=C4=99=C5=9Bci.\n\n"
      "--gr\nContent-Type: application/octet-stream; name=\"dane.bin\"\n"
      "Content-Disposition: attachment; filename=\"dane.bin\"\n"
      "Content-Transfer-Encoding: base64\n\n" + attachment_lines + "--gr--\nEpilog.\n");
  add(BWord("Alternatywa", "UTF-8"), {"Alternatywa"},
      "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=out\n",
      "--out\nContent-Type: multipart/alternative; boundary=in\n\n--in\n"
      "Content-Type: text/plain\n\nzwykły\n--in\nContent-Type: text/html\n\n<p>html</p>\n"
      "--in--\n--out\nContent-Type: image/gif; name=x.gif\nContent-Transfer-Encoding: base64\n\n"
      "R0lGODlhAQABAAAAACw=\n--out--\n");
  add("Plik uuencode", {"Plik uuencode"}, "",
      "Przed blokiem.\nbegin 644 dane.txt\n#86)C\n`\nend\nPo bloku.\n");
  add("=?ISO-8859-2?Q?=A3=F3d=BC?=", {"Łódź"},
      "MIME-Version: 1.0\nContent-Type: text/plain; charset=iso-8859-2\n"
      "Content-Transfer-Encoding: quoted-printable\n",
      "=A3=F3d=BC to miasto.\n");
  add("Dokument", {"Dokument"},
      "MIME-Version: 1.0\nContent-Type: application/pdf; name=doc.pdf\n"
      "Content-Transfer-Encoding: base64\n",
      "JVBERi0xLjQK\n");
  // Body lines begin with dots, which POP3 byte-stuffs in transfer.
  add("Kropki", {"Kropki"}, "", ".\n..\n.kropka\n");
  add("Za duża", {}, "", std::string(5000, 'x') + "\n");
  add("BinHex", {"BinHex"},
      "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n",
      "--b\nContent-Type: application/mac-binhex40\n\nbez dwukropk\xc3\xb3w\n--b--\n");
  // A trailing ";" adds no empty last piece, unlike the leading and inner empties in the third
  // message.
  add("Ostatnia;", {"Ostatnia"});
  return samples;
}

class PollDovecotTest : public ::testing::Test {
 protected:
  // Sets every locale category to "C" before the fixture members are built.
  PollDovecotTest() { std::setlocale(LC_ALL, "C"); }

  // Writes each sample into tmp/ completely, then renames it into new/, so the server never sees a
  // partly written file.
  void Deliver(const std::vector<Sample>& samples) {
    const std::string maildir = fixture_.dir + "/mail/poll/Maildir";
    const passwd* nobody = ::getpwnam("nobody");
    int n = 0;
    for (const Sample& sample : samples) {
      ++n;
      // Written in tmp/ and moved to new/, as a delivery agent does.
      const std::string name = std::to_string(1200000000 + n) + ".M" + std::to_string(n) + "P1.poll";
      std::string crlf;
      // The delivered files use CRLF line ends in place of each LF.
      for (const char c : sample.message) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
      test::WriteFile(maildir + "/tmp/" + name, crlf);
      // Ownership passes to "nobody" only when that account exists.
      if (nobody != nullptr) {
        ::chown((maildir + "/tmp/" + name).c_str(), nobody->pw_uid, nobody->pw_gid);
      }
      std::filesystem::rename(maildir + "/tmp/" + name, maildir + "/new/" + name);
    }
  }
  std::size_t MailboxFiles() const {
    return testing::MaildirFiles(fixture_.dir + "/mail/poll/Maildir").size();
  }

  Fixture fixture_ = Fixture::Read(KVMAIL_DOVECOT_STATE);
  test::TempWorkDir dir_;
  // Points XDG_CONFIG_HOME into the temporary folder for the test's lifetime.
  test::ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() / "config").c_str()};
};

TEST_F(PollDovecotTest, AWholePollThroughTheWindowLogsEveryMessageExactly) {
  ASSERT_NE(fixture_.port, 0) << "the Dovecot fixture did not run (" KVMAIL_DOVECOT_STATE "/env)";
  const std::vector<Sample> samples = Mailbox();
  Deliver(samples);
  ASSERT_EQ(MailboxFiles(), samples.size());

  test::WriteFile("KalVintMail.cnf", "127.0.0.1\r\npoll\r\npoll-secret\r\n" +
                                         std::to_string(fixture_.port) +
                                         "\r\n3600\r\ndziennik.csv\r\nFalse\r\nTrue\r\n;\r\n;\r\n");
  std::filesystem::create_directory("tmp");
  TMails mails(true);
  mails.IdMessage1.SetAttachmentTempDirectory((dir_.path() / "tmp").string());
  // One direct timer tick runs the whole poll before the checks below.
  mails.Timer1Timer();

  // The expected journal is every piece followed by CRLF, in delivery order.
  std::string expected;
  for (const Sample& sample : samples) {
    for (const std::string& piece : sample.pieces) expected += piece + "\r\n";
  }
  EXPECT_EQ(test::ReadFile("dziennik.csv"), expected);
  EXPECT_EQ(mails.StaticText1.text().toStdString(),
            "Nowe wiadomości dla konta \"poll\" : " + std::to_string(samples.size()) + ".");
  // Every delivered message is gone, including the oversized one that was never logged.
  EXPECT_EQ(MailboxFiles(), 0u);
  EXPECT_TRUE(mails.Timer1.isActive()) << "the timer is on again";
  // A finished poll leaves no poll state file.
  EXPECT_FALSE(std::filesystem::exists(kPollStateFileName));

  // The last message's parts live until the next retrieval; then nothing is left.
  mails.IdMessage1.Clear();
  // Clear releases the last message's parts, after which the attachments' folder must hold
  // nothing.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path() / "tmp"));
}

}  // namespace
}  // namespace kvmail
