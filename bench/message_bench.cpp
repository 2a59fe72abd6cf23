// Cost of the message model per retrieved message: an attachment written into
// its temporary file one decoded line (57 bytes, what a 76-character base64
// line gives) at a time, with the buffered stream PrepareTempStream gives and
// with an unbuffered one for comparison; and the header cycle every message
// goes through (Clear, header lines, ProcessHeaders).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench/bench_directory.h"
#include "message/message.h"
#include "message/temp_file.h"

namespace kvmail {
namespace {

using bench::BenchDirectory;

constexpr std::size_t kAttachmentBytes = std::size_t{20} << 20;
constexpr std::size_t kLineBytes = 57;

void WriteLines(TIdStream& stream) {
  const std::string line(kLineBytes, 'a');
  for (std::size_t written = 0; written < kAttachmentBytes; written += kLineBytes) {
    stream.Write(line);
  }
}

void BM_AttachmentFileBuffered(benchmark::State& state) {
  TIdMessage message;
  message.SetAttachmentTempDirectory(BenchDirectory());
  for (auto _ : state) {
    TIdAttachmentFile& part = message.MessageParts().Add<TIdAttachmentFile>();
    WriteLines(part.PrepareTempStream());
    part.FinishTempStream();
    message.Clear();  // deletes the file
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAttachmentBytes));
}
BENCHMARK(BM_AttachmentFileBuffered)->Unit(benchmark::kMillisecond);

void BM_AttachmentFileUnbuffered(benchmark::State& state) {
  const std::string path = BenchDirectory() + "/unbuffered.tmp";
  for (auto _ : state) {
    {
      auto stream = TIdFileStream::Open(path, TIdFileMode::fmCreateNew);
      WriteLines(*stream);
    }
    std::filesystem::remove(path);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAttachmentBytes));
}
BENCHMARK(BM_AttachmentFileUnbuffered)->Unit(benchmark::kMillisecond);

void BM_HeaderCycle(benchmark::State& state) {
  const char* const lines[] = {
      "Return-Path: <sender@example.pl>",
      "Received: from mx.example.pl (mx.example.pl [192.0.2.1])",
      "\tby pop.example.pl with ESMTP id 1234; Tue, 15 Dec 2026 10:00:00 +0100",
      "Message-ID: <20261215100000.1234@example.pl>",
      "Date: Tue, 15 Dec 2026 10:00:00 +0100",
      "From: =?utf-8?Q?Pawe=C5=82_Nowak?= <pawel@example.pl>",
      "To: Biuro <biuro@example.pl>, kadry@example.pl",
      "Cc: ksiegowosc@example.pl",
      "Subject: =?utf-8?B?WmHFvMOzxYLEhyBnxJnFm2zEhSBqYcW6xYQ=?=",
      "MIME-Version: 1.0",
      "Content-Type: multipart/mixed;",
      "\tboundary=\"----=_Part_1234_5678.1700000000000\"",
      "X-Priority: 3 (Normal)",
      "Organization: Example",
  };
  TIdMessage message;
  for (auto _ : state) {
    message.Clear();
    for (const char* line : lines) message.AddHeader(line);
    message.ProcessHeaders();
    benchmark::DoNotOptimize(message.Subject().data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HeaderCycle);

}  // namespace
}  // namespace kvmail
