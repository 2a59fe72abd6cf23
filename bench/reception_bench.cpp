// Whole messages through the in-memory entry, which runs the reading code of a
// poll (the stream connection under the buffered connection, reception, the
// decoders): every message parsed and every part decoded, attachments written
// to their temporary files. The corpus is the one of bench-data's
// gen-mailbox.py with --eml (CR LF files); bench/reception-bench.sh makes it
// and passes its folder in KVMAIL_BENCH_CORPUS. The 20 MiB attachment message
// is made here.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_directory.h"
#include "message/message.h"

namespace kvmail {
namespace {

using bench::BenchDirectory;

// A read-only stream over bytes held elsewhere, so a benchmark iteration
// copies nothing before the reader does.
class ViewStream final : public TIdStream {
 public:
  explicit ViewStream(std::string_view bytes) : bytes_(bytes) {}
  std::size_t Read(char* buffer, std::size_t count) override {
    const std::size_t n = std::min(count, bytes_.size() - position_);
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    return n;
  }
  void Write(std::string_view) override { throw EIdException("read-only"); }
  std::int64_t Position() const override { return static_cast<std::int64_t>(position_); }
  void SetPosition(std::int64_t position) override {
    position_ = std::min(static_cast<std::size_t>(position), bytes_.size());
  }
  std::int64_t Size() const override { return static_cast<std::int64_t>(bytes_.size()); }

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
};

struct Corpus {
  std::vector<std::string> all;
  std::vector<std::string> small;  // at most 4096 bytes: the ones a poll retrieves
  std::int64_t all_bytes = 0;
  std::int64_t small_bytes = 0;
};

const Corpus& LoadCorpus() {
  static const Corpus corpus = [] {
    Corpus c;
    const char* dir = std::getenv("KVMAIL_BENCH_CORPUS");
    if (dir == nullptr) return c;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(dir) + "/eml")) {
      files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      c.all_bytes += static_cast<std::int64_t>(bytes.size());
      if (bytes.size() <= 4096) {
        c.small_bytes += static_cast<std::int64_t>(bytes.size());
        c.small.push_back(bytes);
      }
      c.all.push_back(std::move(bytes));
    }
    return c;
  }();
  return corpus;
}

void LoadEach(benchmark::State& state, const std::vector<std::string>& messages,
              std::int64_t bytes) {
  if (messages.empty()) {
    state.SkipWithError("no corpus: set KVMAIL_BENCH_CORPUS (see bench/reception-bench.sh)");
    return;
  }
  TIdMessage message;  // cleared, not rebuilt, between messages
  message.SetAttachmentTempDirectory(BenchDirectory());
  std::size_t parts = 0;
  for (auto _ : state) {
    for (const std::string& stored : messages) {
      ViewStream stream(stored);
      message.LoadFromStream(stream);
      parts += static_cast<std::size_t>(message.MessageParts().Count());
    }
  }
  message.Clear();
  benchmark::DoNotOptimize(parts);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(messages.size()));
  state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_SmallMessages(benchmark::State& state) {
  LoadEach(state, LoadCorpus().small, LoadCorpus().small_bytes);
}
BENCHMARK(BM_SmallMessages)->Unit(benchmark::kMillisecond);

void BM_AllMessages(benchmark::State& state) {
  LoadEach(state, LoadCorpus().all, LoadCorpus().all_bytes);
}
BENCHMARK(BM_AllMessages)->Unit(benchmark::kMillisecond);

// One message with a 20 MiB attachment in base64 lines of 76 characters.
const std::string& AttachmentMessage() {
  static const std::string message = [] {
    std::string data(std::size_t{20} << 20, '\0');
    std::mt19937 rng(20);
    for (char& c : data) c = static_cast<char>(rng());
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out =
        "From: bench@example.test\r\nSubject: big\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=big\r\n\r\n--big\r\n"
        "Content-Type: text/plain\r\n\r\nThe attachment.\r\n--big\r\n"
        "Content-Type: application/octet-stream; name=big.bin\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n";
    std::string line;
    for (std::size_t i = 0; i < data.size(); i += 3) {
      const auto b = [&](std::size_t k) {
        return i + k < data.size() ? static_cast<unsigned char>(data[i + k]) : 0u;
      };
      const unsigned word = (b(0) << 16) | (b(1) << 8) | b(2);
      line += kAlphabet[(word >> 18) & 63];
      line += kAlphabet[(word >> 12) & 63];
      line += i + 1 < data.size() ? kAlphabet[(word >> 6) & 63] : '=';
      line += i + 2 < data.size() ? kAlphabet[word & 63] : '=';
      if (line.size() == 76) {
        out += line + "\r\n";
        line.clear();
      }
    }
    if (!line.empty()) out += line + "\r\n";
    return out + "--big--\r\n";
  }();
  return message;
}

void BM_Attachment20MiB(benchmark::State& state) {
  const std::string& stored = AttachmentMessage();
  TIdMessage message;
  message.SetAttachmentTempDirectory(BenchDirectory());
  for (auto _ : state) {
    ViewStream stream(stored);
    message.LoadFromStream(stream);
    benchmark::DoNotOptimize(message.MessageParts().Count());
  }
  message.Clear();
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stored.size()));
}
BENCHMARK(BM_Attachment20MiB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvmail
