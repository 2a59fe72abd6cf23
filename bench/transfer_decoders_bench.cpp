// Throughput of the transfer decoders, called as the part decoders call them:
// base64 line by line (one Decode per 76-character line) over a 20 MiB
// payload, quoted-printable per line over 1 MiB of mixed text, uuencode per
// line over a 20 MiB payload. For comparison, in the same run, the system's
// `base64 -d` decodes the same base64 text from a temporary file.
//
// Bytes per second count input: the encoded characters handed to Decode (for
// quoted-printable with the CR LF each line gets). The `base64 -d` figure
// counts the same base64 characters, not the LFs of its file.
//
// Destinations: "sink" is a TIdStream that only counts what it is given, so the
// figure is the decoder's own; "memory" is a TIdMemoryStream cleared per
// iteration, which adds copying the output into memory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "coders/transfer_decoders.h"
#include "tests/coders/test_encoders.h"

extern char** environ;

namespace kvmail {
namespace {

constexpr std::size_t kPayloadBytes = std::size_t{20} << 20;
constexpr std::size_t kMixedTextBytes = std::size_t{1} << 20;

class CountingSink final : public TIdStream {
 public:
  std::size_t Read(char*, std::size_t) override { return 0; }
  void Write(std::string_view bytes) override { count_ += static_cast<std::int64_t>(bytes.size()); }
  std::int64_t Position() const override { return count_; }
  void SetPosition(std::int64_t) override { throw EIdException("The sink cannot seek."); }
  std::int64_t Size() const override { return count_; }

 private:
  std::int64_t count_ = 0;
};

// Lines as views into one buffer, the way the line reader hands them out.
struct Lines {
  std::string text;
  std::vector<std::string_view> views;
  std::int64_t bytes = 0;  // the characters of all views
};

Lines Join(const std::vector<std::string>& lines, std::string_view kept_terminator = "") {
  Lines out;
  std::vector<std::size_t> starts;
  for (const std::string& line : lines) {
    starts.push_back(out.text.size());
    out.text += line;
    out.text += kept_terminator.empty() ? "\n" : kept_terminator;
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out.views.emplace_back(out.text.data() + starts[i], lines[i].size() + kept_terminator.size());
    out.bytes += static_cast<std::int64_t>(out.views.back().size());
  }
  return out;
}

const std::string& Payload() {
  static const std::string payload = [] {
    std::string bytes(kPayloadBytes, '\0');
    std::mt19937 rng(20);
    for (char& c : bytes) c = static_cast<char>(rng());
    return bytes;
  }();
  return payload;
}

const Lines& Base64Text() {
  static const Lines lines = Join(testing::Base64Lines(Payload()));
  return lines;
}

const Lines& UUEText() {
  static const Lines lines = Join(testing::LengthPrefixedLines(Payload(), testing::kUUEAlphabet));
  return lines;
}

// Lines of Polish and English text with "=" signs, tabs, long lines broken
// softly and lines that end in an encoded space, each line with its CR LF.
const Lines& QuotedPrintableText() {
  static const Lines lines = [] {
    const std::string_view words[] = {
        "Zaz=C3=B3=C5=82=C4=87",
        "g=C4=99=C5=9Bl=C4=85",
        "ja=C5=BA=C5=84",
        "poll",
        "mailbox",
        "journal",
        "a=3Db",
        "subject",
        "wiadomo=C5=9B=C4=87",
        "=E2=80=94",
        "\tindent",
        "message",
    };
    std::mt19937 rng(3);
    std::vector<std::string> out;
    std::size_t size = 0;
    std::string line;
    while (size < kMixedTextBytes) {
      line += words[rng() % std::size(words)];
      const std::size_t roll = rng() % 16;
      if (line.size() > 70 || roll == 0) {
        // A soft break, an encoded space at the end, or a plain end of line.
        line += roll == 0 ? "=20" : (line.size() > 70 ? "=" : "");
        size += line.size() + 2;
        out.push_back(std::move(line));
        line.clear();
      } else {
        line += ' ';
      }
    }
    return Join(out, "\r\n");
  }();
  return lines;
}

template <class Decoder>
void DecodeAll(Decoder& decoder, TIdStream& destination, const Lines& lines) {
  decoder.DecodeBegin(&destination);
  for (const std::string_view line : lines.views) decoder.Decode(line);
  decoder.DecodeEnd();
}

void BM_Base64LineByLine(benchmark::State& state) {
  const Lines& lines = Base64Text();
  const bool to_memory = state.range(0) != 0;
  TIdMemoryStream memory;
  for (auto _ : state) {
    CountingSink sink;
    memory.Clear();
    TIdDecoderMIMELineByLine decoder;
    DecodeAll(decoder, to_memory ? static_cast<TIdStream&>(memory) : sink, lines);
    benchmark::DoNotOptimize(to_memory ? memory.Size() : sink.Size());
  }
  state.SetLabel(to_memory ? "memory" : "sink");
  state.SetBytesProcessed(state.iterations() * lines.bytes);
}
BENCHMARK(BM_Base64LineByLine)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QuotedPrintable(benchmark::State& state) {
  const Lines& lines = QuotedPrintableText();
  for (auto _ : state) {
    CountingSink sink;
    TIdDecoderQuotedPrintable decoder;
    DecodeAll(decoder, sink, lines);
    benchmark::DoNotOptimize(sink.Size());
  }
  state.SetLabel("sink");
  state.SetBytesProcessed(state.iterations() * lines.bytes);
}
BENCHMARK(BM_QuotedPrintable)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Uuencode(benchmark::State& state) {
  const Lines& lines = UUEText();
  for (auto _ : state) {
    CountingSink sink;
    TIdDecoderUUE decoder;
    DecodeAll(decoder, sink, lines);
    benchmark::DoNotOptimize(sink.Size());
  }
  state.SetLabel("sink");
  state.SetBytesProcessed(state.iterations() * lines.bytes);
}
BENCHMARK(BM_Uuencode)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same base64 text through the system's decoder, as a process per
// iteration reading a temporary file and writing to /dev/null.
void BM_Base64Tool(benchmark::State& state) {
  const Lines& lines = Base64Text();
  const char* tmp = std::getenv("TMPDIR");
  std::string path =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kvmail-base64-bench-XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd < 0) {
    state.SkipWithError("cannot create the temporary file");
    return;
  }
  bool written = true;
  for (std::string_view rest = lines.text; written && !rest.empty();) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    written = n > 0;
    if (written) rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  char arg0[] = "base64";
  char arg1[] = "-d";
  char* argv[] = {arg0, arg1, path.data(), nullptr};
  for (auto _ : state) {
    if (!written) {
      state.SkipWithError("cannot write the temporary file");
      break;
    }
    pid_t pid = 0;
    int status = 0;
    if (posix_spawnp(&pid, "base64", &actions, nullptr, argv, environ) != 0 ||
        ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("base64 -d failed");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  ::unlink(path.c_str());
  state.SetLabel("base64 -d file > /dev/null");
  state.SetBytesProcessed(state.iterations() * lines.bytes);
}
BENCHMARK(BM_Base64Tool)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kvmail
