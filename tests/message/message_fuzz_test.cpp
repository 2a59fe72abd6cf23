// Random and mutated whole messages through the in-memory entry, which runs
// the reading code of a poll. Deterministic (fixed seeds) and bounded; under
// the sanitizers it finds reads outside a buffer, leaks and non-termination,
// and it checks what every input must keep: no failure outside the
// EIdException family, one temporary file per attachment while the message
// is loaded, and none left once it is cleared.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "message/message.h"
#include "platform/io_handler.h"
#include "tests/coders/test_encoders.h"
#include "tests/support/test_files.h"

namespace kvmail {
namespace {

constexpr int kRounds = 1200;

// Lines that steer reception: field lines, boundaries of the two boundaries
// in use, block starts and ends, end and stuffed lines, encoded data.
const std::vector<std::string>& Pool() {
  static const std::vector<std::string> pool = [] {
    std::vector<std::string> lines = {
        "MIME-Version: 1.0",
        "Content-Type: multipart/mixed; boundary=b1",
        "Content-Type: multipart/alternative; boundary=\"b2\"",
        "Content-Type: multipart/digest",
        "Content-Type: text/plain; charset=iso-8859-2",
        "Content-Type: text/plain; charset=utf-8; boundary=b1",
        "Content-Type: application/mac-binhex40; name=x.hqx",
        "Content-Type: application/pdf; name=\"=?utf-8?Q?a=2Fb?=\"",
        "Content-Type:",
        "Content-Transfer-Encoding: base64",
        "Content-Transfer-Encoding: quoted-printable",
        "Content-Transfer-Encoding: 8bit",
        "Content-Transfer-Encoding: binhex40",
        "Content-Disposition: attachment; filename=\"../f.bin\"",
        "Subject: =?utf-8?B?xbzDs8WCdw==?=",
        "\tcontinued",
        "",
        "",
        "--b1",
        "--b1--",
        "--b2",
        "--B2--",
        "--",
        "begin 644 file.txt",
        "begin 600 x",
        "end",
        "`",
        "M86)C9&5F9VAI:FML;6YO<'%R<W1U=G=X>7HP,3(S-#4V-S@Y04)#1$5&1TA)",
        "h0123",
        ".",
        "..",
        "...x",
        ":",
        "(This file must be converted with BinHex 4.0)",
        "aGVsbG8gd29ybGQ=",
        "=C5=BC=",
        "plain text line",
    };
    for (const std::string& line : testing::Base64Lines(testing::FixtureBytes().substr(0, 400))) {
      lines.push_back(line);
    }
    lines.push_back(std::string(kMaxLineLength + 10, 'L'));
    return lines;
  }();
  return pool;
}

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  std::size_t Pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }

  // A header block and a body of pool lines and now and then random bytes.
  std::string Message() {
    std::string out;
    const std::size_t header_lines = Pick(6);
    for (std::size_t i = 0; i < header_lines; ++i) out += HeaderLine() + LineEnd();
    out += LineEnd();
    const std::size_t body_lines = Pick(40);
    for (std::size_t i = 0; i < body_lines; ++i) out += BodyLine() + LineEnd();
    return out;
  }

  // `s` with a few lines or bytes changed, inserted, deleted or repeated, or
  // cut short.
  std::string Mutate(std::string s) {
    const std::size_t edits = 1 + Pick(4);
    for (std::size_t e = 0; e < edits && !s.empty(); ++e) {
      const std::size_t at = Pick(s.size());
      switch (Pick(5)) {
        case 0:
          s[at] = static_cast<char>(Pick(256));
          break;
        case 1:
          s.insert(at, BodyLine() + LineEnd());
          break;
        case 2:
          s.erase(at, Pick(40));
          break;
        case 3:
          s.insert(at, s.substr(at, Pick(200)));
          break;
        default:
          s.resize(at);
          break;
      }
    }
    return s;
  }

 private:
  std::string LineEnd() { return Pick(8) == 0 ? "\n" : "\r\n"; }
  std::string HeaderLine() {
    const std::vector<std::string>& pool = Pool();
    // The field lines lead the pool.
    return pool[Pick(16)];
  }
  std::string BodyLine() {
    if (Pick(12) == 0) {
      std::string bytes(Pick(60), '\0');
      for (char& c : bytes) c = static_cast<char>(Pick(256));
      return bytes;
    }
    const std::vector<std::string>& pool = Pool();
    // The over-long line, last in the pool, only now and then.
    return pool[Pick(Pick(20) == 0 ? pool.size() : pool.size() - 1)];
  }

  std::mt19937 rng_;
};

std::size_t FileCount(const std::string& dir) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++count;
  return count;
}

std::size_t AttachmentFiles(const TIdMessage& message) {
  std::size_t count = 0;
  for (int i = 0; i < message.MessageParts().Count(); ++i) {
    const auto* file = dynamic_cast<const TIdAttachmentFile*>(&message.MessageParts().Items(i));
    if (file != nullptr && file->FileIsTempFile()) ++count;
  }
  return count;
}

// Loads `stored` both ways and checks the files; true when loading raised.
bool LoadAndCheck(TIdMessage& message, const std::string& dir, const std::string& stored) {
  bool raised = false;
  for (const TIdLineEnds line_ends : {TIdLineEnds::leAsStored, TIdLineEnds::leCRLF}) {
    TIdMemoryStream stream(stored);
    try {
      message.LoadFromStream(stream, false, line_ends);
    } catch (const EIdException&) {
      raised = true;
    }
    EXPECT_EQ(FileCount(dir), AttachmentFiles(message));
    message.Clear();
    EXPECT_EQ(FileCount(dir), 0u);
  }
  return raised;
}

TEST(MessageFuzz, RandomMessagesLoadOrFailCleanly) {
  test::TempDir dir;
  TIdMessage message;
  message.SetAttachmentTempDirectory(dir.path());
  Generator generator(20261215);
  int raised = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string stored = generator.Message();
    SCOPED_TRACE("round " + std::to_string(round));
    if (LoadAndCheck(message, dir.path(), stored)) ++raised;
    if (::testing::Test::HasFailure()) break;
  }
  // Both ways out are taken; a generator that only ever failed would test
  // little.
  EXPECT_GT(raised, 0);
  EXPECT_LT(raised, kRounds);
}

TEST(MessageFuzz, MutatedWellFormedMessagesLoadOrFailCleanly) {
  const std::string binhex = testing::BinHexText(
      testing::PackRuns(testing::BinHexStream("f", testing::FixtureBytes().substr(0, 500), "")));
  std::string base64;
  for (const std::string& line : testing::Base64Lines(testing::FixtureBytes())) {
    base64 += line + "\r\n";
  }
  const std::vector<std::string> seeds = {
      "MIME-Version: 1.0\r\nSubject: s\r\nContent-Type: multipart/mixed; boundary=b1\r\n\r\n"
      "pre\r\n\r\n--b1\r\nContent-Type: multipart/alternative; boundary=b2\r\n\r\n--b2\r\n"
      "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n"
      "\r\nZa=C5=BC=\r\nx\r\n--b2--\r\n\r\n--b1\r\nContent-Type: application/octet-stream\r\n"
      "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=f.bin\r\n"
      "\r\n" +
          base64 + "--b1\r\nContent-Type: application/mac-binhex40\r\n\r\n" + binhex +
          "--b1--\r\nepilogue\r\n",
      "Subject: uu\r\n\r\ntext\r\nbegin 644 a.txt\r\n,:&5L;&\\@=V]R;&0*\r\n`\r\nend\r\nmore\r\n",
      "MIME-Version: 1.0\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n"
      "\r\n" +
          base64,
  };
  test::TempDir dir;
  TIdMessage message;
  message.SetAttachmentTempDirectory(dir.path());
  Generator generator(7);
  for (int round = 0; round < kRounds; ++round) {
    const std::string stored =
        generator.Mutate(seeds[static_cast<std::size_t>(round) % seeds.size()]);
    SCOPED_TRACE("round " + std::to_string(round));
    LoadAndCheck(message, dir.path(), stored);
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace kvmail
