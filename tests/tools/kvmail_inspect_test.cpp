// kvmail-inspect run as a process over message files of our own: its JSON
// (read back with a small JSON reader), its text output, its exit codes, and
// that no temporary file outlives it, also when it is ended by a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/utf8.h"
#include "tests/support/message_dump.h"
#include "tests/support/test_files.h"

// Environment copies the test's own variables from here into the child, so only TMPDIR differs.
extern char** environ;

namespace kvmail {
namespace {

// A JSON value, as far as the tool's output needs: null, booleans, numbers,
// strings, arrays and objects (keys in order).
struct Json {
  // Only the member that matches kind carries a value; the others keep their defaults.
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<Json> array;
  // A vector of pairs rather than a map keeps the keys in output order, which the tests compare
  // through Keys.
  std::vector<std::pair<std::string, Json>> object;

  bool IsNull() const { return kind == Kind::kNull; }
  // Linear search that returns the first match. A missing key throws, so a test that reads an
  // absent field fails with an exception instead of reading a null.
  const Json& operator[](std::string_view key) const {
    for (const auto& [name, value] : object) {
      if (name == key) return value;
    }
    throw std::runtime_error("no key " + std::string(key));
  }
  std::vector<std::string> Keys() const {
    std::vector<std::string> keys;
    for (const auto& entry : object) keys.push_back(entry.first);
    return keys;
  }
};

// Recursive descent over text_, with at_ as the only cursor; each method leaves at_ just past what
// it consumed.
class JsonReader {
 public:
  // Raises std::runtime_error unless `text` is exactly one JSON value.
  static Json Parse(std::string_view text) {
    JsonReader reader(text);
    Json value = reader.Value();
    reader.SkipBlanks();
    // Blanks after the value are allowed, but anything else fails. For example, "{} x" fails at
    // offset 3.
    if (reader.at_ != text.size()) reader.Fail("text after the value");
    return value;
  }

 private:
  explicit JsonReader(std::string_view text) : text_(text) {}

  // The message carries the byte offset where reading stopped, to locate the fault in the tool's
  // output line.
  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error(what + " at " + std::to_string(at_));
  }
  void SkipBlanks() {
    while (at_ < text_.size() &&
           std::string_view(" \t\r\n").find(text_[at_]) != std::string_view::npos)
      ++at_;
  }
  // Throws rather than return a sentinel, so every loop that calls it ends on truncated input.
  char Next() {
    if (at_ >= text_.size()) Fail("end of text");
    return text_[at_++];
  }
  void Expect(std::string_view word) {
    // substr clips at the end of text_, so a truncated word such as "nu" differs from "null" and
    // fails.
    if (text_.substr(at_, word.size()) != word) Fail("expected " + std::string(word));
    at_ += word.size();
  }

  // Chooses the kind from the first non-blank character. Anything that is not {, [, ", n, t or f
  // is taken as a number.
  Json Value() {
    SkipBlanks();
    Json value;
    if (at_ >= text_.size()) Fail("no value");
    const char c = text_[at_];
    if (c == '{') {
      value.kind = Json::Kind::kObject;
      ++at_;
      SkipBlanks();
      // Handles "{}" separately; otherwise the loop would demand a key.
      if (text_[at_] == '}') return ++at_, value;
      for (;;) {
        SkipBlanks();
        if (Next() != '"') Fail("expected a key");
        std::string key = String();
        SkipBlanks();
        if (Next() != ':') Fail("expected :");
        // The nested Value call parses objects and arrays to any depth.
        value.object.emplace_back(std::move(key), Value());
        SkipBlanks();
        const char end = Next();
        // Next has already consumed the '}', so returning leaves at_ just past the object.
        if (end == '}') return value;
        if (end != ',') Fail("expected , or }");
      }
    }
    if (c == '[') {
      value.kind = Json::Kind::kArray;
      ++at_;
      SkipBlanks();
      // Handles "[]" separately, as "{}" is handled above.
      if (text_[at_] == ']') return ++at_, value;
      for (;;) {
        value.array.push_back(Value());
        SkipBlanks();
        const char end = Next();
        if (end == ']') return value;
        if (end != ',') Fail("expected , or ]");
      }
    }
    if (c == '"') {
      ++at_;
      value.kind = Json::Kind::kString;
      value.string = String();
      return value;
    }
    // The comma returns value still at kNull once Expect has consumed all four letters.
    if (c == 'n') return Expect("null"), value;
    if (c == 't' || c == 'f') {
      value.kind = Json::Kind::kBool;
      value.boolean = c == 't';
      Expect(c == 't' ? "true" : "false");
      return value;
    }
    // used receives the count of characters stod consumed.
    std::size_t used = 0;
    value.kind = Json::Kind::kNumber;
    // stod parses the longest numeric prefix from at most 32 characters. For "14,\"sha256\"" it
    // gives 14 with used 2, so at_ lands on the comma. Text that starts no number makes stod throw
    // std::invalid_argument.
    value.number = std::stod(std::string(text_.substr(at_, 32)), &used);
    at_ += used;
    return value;
  }

  // After the opening quote.
  std::string String() {
    // Builds the decoded string until the closing quote, which is consumed but not stored.
    std::string out;
    for (;;) {
      const char c = Next();
      if (c == '"') return out;
      // JSON requires control characters inside a string to be escaped, so a raw one shows the
      // writer broke that rule.
      if (static_cast<unsigned char>(c) < 0x20) Fail("control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      const char e = Next();
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'u': {
          const unsigned code = std::stoul(std::string(text_.substr(at_, 4)), nullptr, 16);
          at_ += 4;
          AppendUtf8(out, static_cast<char32_t>(code));
          break;
        }
        default:
          Fail("bad escape");
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// status stays -1 unless the child exited normally.
struct RunResult {
  int status = -1;  // exit status
  std::string out;
  std::string err;
  // Splits on '\n', and text after the last newline is dropped. For example, "a\nb" gives {"a"},
  // and each JSON report is one complete line.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    for (std::size_t end; (end = out.find('\n', begin)) != std::string::npos; begin = end + 1) {
      lines.push_back(out.substr(begin, end - begin));
    }
    return lines;
  }
};

// Removes every existing TMPDIR entry and then appends the given one, so the child sees exactly
// one TMPDIR.
std::vector<std::string> Environment(const std::string& tmpdir) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("TMPDIR=")) env.emplace_back(*e);
  }
  env.push_back("TMPDIR=" + tmpdir);
  return env;
}

// The pointers point into strings, so strings must outlive them and stay unchanged. The trailing
// nullptr ends argv and envp as exec requires.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Reads until end of file (read returns 0) or an error (-1), whichever comes first.
std::string ReadAll(int fd) {
  std::string bytes;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// Runs the tool with `args` and TMPDIR, in `cwd`, and waits for it.
RunResult RunInspect(std::vector<std::string> args, const std::string& tmpdir,
                     const std::string& cwd) {
  // argv[0] is also the path handed to posix_spawn, which does not search PATH.
  args.insert(args.begin(), KVMAIL_INSPECT_PATH);
  std::vector<std::string> env = Environment(tmpdir);
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child writes its stdout and stderr into the pipes' write ends; the read ends are closed in
  // the child so only the parent holds them.
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  // The chdir runs in the child before exec, so relative file names in args resolve inside cwd.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  // The argument and environment arrays stay alive until posix_spawn returns, because args and env
  // outlive this call.
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // Both write ends are already closed in the parent here. Without that, ReadAll would never see
  // end of file.
  if (spawned != 0) throw std::runtime_error("posix_spawn failed");
  RunResult run;
  // The outputs are small; stderr is read after stdout closes.
  run.out = ReadAll(out_pipe[0]);
  // ReadAll on stdout returns only once the child's stdout is closed, usually at exit, so stderr
  // is collected afterwards.
  run.err = ReadAll(err_pipe[0]);
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  // A run ended by a signal reports -1, which matches no exit code the tests expect.
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return run;
}

// std::filesystem::is_empty throws when the folder is missing, so tmp_ must exist; SetUp creates
// it.
bool IsEmptyDirectory(const std::string& dir) { return std::filesystem::is_empty(dir); }

// A multipart message with LF line ends, encoded-word headers, a UTF-8 text part and a base64
// attachment. The first test expects the decoded values.
const char kMixed[] =
    "From: =?UTF-8?Q?Ksi=C4=99gowo=C5=9B=C4=87?= <ksiegowosc@example.test>\n"
    "Subject: =?UTF-8?B?RmFrdHVyYSB6YSB1c8WCdWdp?= =?ISO-8859-2?Q?;_marzec;?=\n"
    "Date: Tue, 5 Mar 2024 09:14:00 +0100\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=b\n"
    "\n"
    "--b\n"
    "Content-Type: text/plain; charset=utf-8\n"
    "\n"
    "Dzie\xC5\x84 dobry\n"
    "--b\n"
    "Content-Type: application/pdf; name=\"faktura.pdf\"\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "aGVsbG8A/w==\n"
    "--b--\n";

// Each test gets a fresh folder of message files; the tool runs inside it with TMPDIR set to its
// empty tmp subfolder.
class Inspect : public ::testing::Test {
 protected:
  void SetUp() override {
    // tmp_ is empty at the start, so each IsEmptyDirectory(tmp_) check shows the tool removed
    // every temporary file it made there.
    std::filesystem::create_directory(tmp_);
    test::WriteFile(files_ / "mixed-lf.eml", kMixed);
    std::string crlf;
    // Puts a '\r' before each '\n', giving the same message with CRLF line ends.
    for (const char c : std::string(kMixed)) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    test::WriteFile(files_ / "mixed-crlf.eml", crlf);
    // No Date header, and a subject that ends in the split mark ';'.
    test::WriteFile(files_ / "plain.eml", "Subject: no date;\n\nline\n");
    // A begin line opens a UUE block whose content line cannot be decoded.
    test::WriteFile(files_ / "bad-uue.eml", "Subject: broken block\n\nbegin 644 x.bin\nzzz\nend\n");
  }
  // Runs with files_ as the working directory, so bare names like "plain.eml" resolve there.
  RunResult Inspect_(std::vector<std::string> args) {
    return RunInspect(std::move(args), tmp_, files_.path());
  }

  test::TempDir files_;
  // Declared after files_, so files_ is already constructed when this initializer uses it.
  std::string tmp_ = files_ / "tmp";
};

TEST_F(Inspect, JsonGivesOneObjectPerFileWithTheDecodedFields) {
  // Passes the split mark as a separate argument; TextOutputIsForPeople covers the --split=; form.
  const RunResult run =
      Inspect_({"--json", "--split", ";", "mixed-lf.eml", "mixed-crlf.eml", "plain.eml"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> lines = run.Lines();
  ASSERT_EQ(lines.size(), 3u);
  // Both the LF and CRLF files must give identical reports, so line ends in the file do not change
  // the result.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const Json report = JsonReader::Parse(lines[static_cast<std::size_t>(i)]);
    EXPECT_EQ(report.Keys(), (std::vector<std::string>{"file", "subject", "from", "date",
                                                       "body_lines", "parts", "pieces", "error"}));
    EXPECT_EQ(report["file"].string, i == 0 ? "mixed-lf.eml" : "mixed-crlf.eml");
    EXPECT_EQ(report["subject"].string, "Faktura za us\u0142ugi; marzec;");
    EXPECT_EQ(report["from"].string, "\"Ksi\u0119gowo\u015B\u0107\" <ksiegowosc@example.test>");
    EXPECT_EQ(report["date"].string, "2024-03-05T08:14:00Z");
    EXPECT_TRUE(report["error"].IsNull());
    const Json& parts = report["parts"];
    ASSERT_EQ(parts.array.size(), 2u);
    EXPECT_EQ(parts.array[0]["kind"].string, "text");
    EXPECT_EQ(parts.array[0]["content_type"].string, "text/plain");
    // Text parts are hashed line by line with CR LF added. "Dzień dobry" is 12 bytes because ń
    // takes 2, plus 2 gives 14.
    EXPECT_EQ(parts.array[0]["bytes"].number, 14);  // "Dzień dobry" in UTF-8 and CR LF
    EXPECT_EQ(parts.array[0]["sha256"].string, testing::Sha256Hex("Dzie\xC5\x84 dobry\r\n"));
    EXPECT_EQ(parts.array[1]["kind"].string, "attachment");
    EXPECT_EQ(parts.array[1]["content_type"].string, "application/pdf");
    EXPECT_EQ(parts.array[1]["filename"].string, "faktura.pdf");
    EXPECT_EQ(parts.array[1]["bytes"].number, 7);
    // The expected attachment content is seven bytes, including a NUL and a 0xFF, so the hash
    // covers binary data.
    EXPECT_EQ(parts.array[1]["sha256"].string, testing::Sha256Hex(std::string("hello\0\xFF", 7)));
    std::vector<std::string> pieces;
    for (const Json& piece : report["pieces"].array) pieces.push_back(piece.string);
    // No empty piece follows the final ';', and the second piece keeps its leading space.
    EXPECT_EQ(pieces, (std::vector<std::string>{"Faktura za us\u0142ugi", " marzec"}));
  }
  const Json plain = JsonReader::Parse(lines[2]);
  // A missing Date header gives a JSON null, not an empty string.
  EXPECT_TRUE(plain["date"].IsNull());
  EXPECT_EQ(plain["body_lines"].number, 1);
  EXPECT_TRUE(plain["parts"].array.empty());
  EXPECT_EQ(plain["pieces"].array.size(), 1u);
  EXPECT_TRUE(IsEmptyDirectory(tmp_));
}

TEST_F(Inspect, AFileThatFailsIsAnErrorLineAndExitOne) {
  // Each file gets its own line even after an earlier one fails, and any failure makes the exit
  // status 1.
  const RunResult run = Inspect_({"--json", "missing.eml", "bad-uue.eml", "plain.eml"});
  EXPECT_EQ(run.status, 1);
  const std::vector<std::string> lines = run.Lines();
  ASSERT_EQ(lines.size(), 3u);
  const Json missing = JsonReader::Parse(lines[0]);
  EXPECT_EQ(missing["file"].string, "missing.eml");
  // Class names have their namespace stripped by ClassName in the tool, leaving only the last
  // component.
  EXPECT_EQ(missing["error"]["class"].string, "EIdFileError");
  EXPECT_NE(missing["error"]["message"].string.find("missing.eml"), std::string::npos);
  const Json bad = JsonReader::Parse(lines[1]);
  EXPECT_EQ(bad["error"]["class"].string, "EIdException");
  EXPECT_EQ(bad["error"]["message"].string, "Unrecognized UUE encoding scheme.");
  // The subject was read before decoding failed, so it is still reported alongside the error.
  EXPECT_EQ(bad["subject"].string, "broken block");  // read before the failure
  EXPECT_TRUE(bad["pieces"].array.empty());          // nothing goes to the journal
  EXPECT_TRUE(JsonReader::Parse(lines[2])["error"].IsNull());
  EXPECT_TRUE(IsEmptyDirectory(tmp_));
}

TEST_F(Inspect, TextOutputIsForPeople) {
  // The subject's encoded word carries an escape byte, which the expected output shows printed as
  // \x1B.
  test::WriteFile(files_ / "escape.eml", "Subject: =?UTF-8?Q?red=1B[31m?=\n\n");
  const RunResult run = Inspect_({"--split=;", "plain.eml", "escape.eml"});
  EXPECT_EQ(run.status, 0);
  // Neither message has parts, so no Part lines appear; an empty From still gets its label.
  EXPECT_EQ(run.out,
            "plain.eml\n"
            "  Subject: no date;\n"
            "  From:    \n"
            "  Date:    (none)\n"
            "  Body:    1 lines\n"
            "  Pieces:  \"no date\"\n"
            "escape.eml\n"
            "  Subject: red\\x1B[31m\n"
            "  From:    \n"
            "  Date:    (none)\n"
            "  Body:    0 lines\n"
            "  Pieces:  \"red\\x1B[31m\"\n");
}

TEST_F(Inspect, BadUsageIsExitTwo) {
  // Four misuses: no arguments, an option without files, an unknown option, and --split with no
  // value. Each must exit 2 with usage on stderr and nothing on stdout.
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"--json"},
                                               {"--frobnicate", "plain.eml"},
                                               {"plain.eml", "--split"}}) {
    SCOPED_TRACE(args.empty() ? "(nothing)" : args.front());
    const RunResult run = Inspect_(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("usage: kvmail-inspect"), std::string::npos);
  }
  // Asking for help is no error: the usage goes to stdout with exit 0.
  const RunResult help = Inspect_({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: kvmail-inspect"), std::string::npos);
}

TEST_F(Inspect, EndedByASignalItLeavesNoTemporaryFile) {
  // The message comes through a FIFO, so the run can be caught in the middle
  // of an attachment.
  const std::string fifo = files_ / "pipe.eml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::vector<std::string> args = {KVMAIL_INSPECT_PATH, fifo};
  std::vector<std::string> env = Environment(tmp_);
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Output is discarded, and stderr stays shared with the test.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  // Opening a FIFO for writing blocks until the child opens it for reading.
  const int writer = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  const std::string start =
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
      "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "AAAA\r\n";
  // The data stops inside the attachment with no closing boundary, so the tool keeps waiting for
  // more.
  ASSERT_EQ(::write(writer, start.data(), start.size()), static_cast<ssize_t>(start.size()));

  // Wait (bounded) until the attachment's file exists.
  bool seen = false;
  // Polls at most 500 times with 10 ms sleeps, about five seconds in all.
  for (int i = 0; i < 500 && !seen; ++i) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp_)) {
      // Files whose names start with KVMail are taken to be the tool's temporary attachment files.
      if (entry.path().filename().string().starts_with("KVMail")) seen = true;
    }
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(seen);
  ::kill(pid, SIGTERM);
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  ::close(writer);
  // The child must end by SIGTERM itself, not by an exit, and must still leave tmp_ empty.
  EXPECT_TRUE(WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGTERM);
  EXPECT_TRUE(IsEmptyDirectory(tmp_));
}

}  // namespace
}  // namespace kvmail
