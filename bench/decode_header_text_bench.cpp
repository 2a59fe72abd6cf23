// DecodeHeaderText over typical Subjects. It runs once per retrieved message.
#include <benchmark/benchmark.h>

#include <string>

#include "headers/encoded_words.h"
#include "headers/header_list.h"

namespace kvmail {
namespace {

void DecodeSubject(benchmark::State& state, const std::string& subject) {
  for (auto _ : state) {
    std::string text = DecodeHeaderText(subject);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(subject.size()));
}

void BM_PlainAscii(benchmark::State& state) {
  DecodeSubject(state, "Re: Quarterly report for the board meeting on Thursday, 10:00");
}
BENCHMARK(BM_PlainAscii);

void BM_OneUtf8BWord(benchmark::State& state) {
  DecodeSubject(state, "=?utf-8?B?WmHFvMOzxYLEhyBnxJnFm2zEhSBqYcW6xYQ=?=");
}
BENCHMARK(BM_OneUtf8BWord);

void BM_FiveIso88592QWords(benchmark::State& state) {
  DecodeSubject(state,
                "=?ISO-8859-2?Q?Za=BF=F3=B3=E6?= =?ISO-8859-2?Q?g=EA=B6l=B1?= "
                "=?ISO-8859-2?Q?ja=BC=F1?= =?ISO-8859-2?Q?Pchn=B1=E6?= "
                "=?ISO-8859-2?Q?w_t=EA_=B3=F3d=BC?=");
}
BENCHMARK(BM_FiveIso88592QWords);

// A long Subject as it arrives folded over several lines, read back unfolded
// the way the message object reads it.
void BM_LongFoldedSubject(benchmark::State& state) {
  TIdHeaderList headers(TIdHeaderQuotingType::QuoteRFC822);
  headers.Add("Subject: Fwd: [kalvint-users] =?utf-8?Q?Spotkanie_zespo=C5=82u_w_?=");
  headers.Add(" =?utf-8?Q?=C5=9Brod=C4=99_o_godzinie_10:00_-_prosz=C4=99_o_?=");
  headers.Add("\t=?utf-8?Q?potwierdzenie_obecno=C5=9Bci_i_przes=C5=82anie_?=");
  headers.Add(" =?utf-8?B?dXdhZyBkbyBwcm90b2tvxYJ1IHogcG9wcnplZG5pZWdvIHR5Z29kbmlh?=");
  headers.Add(" =?utf-8?Q?_(wa=C5=BCne!)?= [ticket #4711]");
  DecodeSubject(state, headers.Values("Subject"));
}
BENCHMARK(BM_LongFoldedSubject);

// Many words: the cost must grow linearly, not with the square of the count.
void BM_ManyWords(benchmark::State& state) {
  std::string subject;
  for (std::int64_t i = 0; i < state.range(0); ++i) subject += "=?ISO-8859-2?Q?=B3=F3d=BC?= ";
  DecodeSubject(state, subject);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ManyWords)->RangeMultiplier(8)->Range(8, 4096)->Complexity(benchmark::oN);

// Words glued into one token without white space between them.
void BM_GluedWords(benchmark::State& state) {
  std::string subject;
  for (std::int64_t i = 0; i < state.range(0); ++i) subject += "=?utf-8?q?a?=";
  DecodeSubject(state, subject);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_GluedWords)->RangeMultiplier(8)->Range(8, 64 << 10)->Complexity(benchmark::oN);

}  // namespace
}  // namespace kvmail
