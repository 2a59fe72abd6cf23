// Throughput of the buffered connection: line reads and dot-terminated capture
// over an in-memory transport (no sockets, so the figure is the parser's own),
// and POP3 reply-line parsing.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/message_data.h"
#include "platform/io_handler.h"
#include "pop3/reply_pop3.h"

namespace kvmail {
namespace {

using bench::MessageData;

class MemoryTransport final : public TIdTransport {
 public:
  explicit MemoryTransport(const std::string& bytes) : bytes_(bytes) {}
  std::optional<std::size_t> Receive(char* buffer, std::size_t capacity, int) override {
    const std::size_t n = std::min(capacity, bytes_.size() - offset_);
    std::memcpy(buffer, bytes_.data() + offset_, n);
    offset_ += n;
    return n;
  }
  void Send(std::string_view) override {}
  void Close() override {}

 private:
  const std::string& bytes_;
  std::size_t offset_ = 0;
};

std::unique_ptr<TIdIOHandler> OpenOver(const std::string& bytes) {
  auto io = std::make_unique<TIdIOHandler>(
      [&bytes](const std::string&, std::uint16_t, int) -> std::unique_ptr<TIdTransport> {
        return std::make_unique<MemoryTransport>(bytes);
      });
  io->Open("memory", 1, 0);
  return io;
}

// Lines as text in the 8-bit encoding: one string per line.
void BM_ReadLn(benchmark::State& state) {
  const std::string& data = MessageData();
  for (auto _ : state) {
    auto io = OpenOver(data);
    std::size_t lines = 0;
    bool end = false;
    while (!end) {
      benchmark::DoNotOptimize(io->ReadLnRFC(end, &EightBitEncoding()));
      ++lines;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ReadLn);

// What the message decoders do: look at each line once, in the read buffer.
void BM_ReadLnView(benchmark::State& state) {
  const std::string& data = MessageData();
  for (auto _ : state) {
    auto io = OpenOver(data);
    std::size_t bytes = 0;
    bool end = false;
    while (!end) bytes += io->ReadLnRFCView(end).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ReadLnView);

void BM_CaptureToStream(benchmark::State& state) {
  const std::string& data = MessageData();
  for (auto _ : state) {
    auto io = OpenOver(data);
    TIdMemoryStream out;
    io->Capture(out, &EightBitEncoding());
    benchmark::DoNotOptimize(out.Size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_CaptureToStream);

void BM_ParsePOP3Reply(benchmark::State& state) {
  const std::vector<std::string> lines = {"-ERR [IN-USE] mailbox locked by another session"};
  auto reply = TIdReplyPOP3::Create();
  for (auto _ : state) {
    reply->SetFormattedReply(lines);
    benchmark::DoNotOptimize(reply->Text().data());
  }
}
BENCHMARK(BM_ParsePOP3Reply);

}  // namespace
}  // namespace kvmail
