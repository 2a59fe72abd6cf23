// Reading Date values and address fields: the common forms, and long or hostile
// field values to show the readers stay linear in the length of the value.
#include <benchmark/benchmark.h>

#include <string>

#include "headers/email_address.h"
#include "headers/internet_date.h"

namespace kvmail {
namespace {

void BM_InternetDateToLocal(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(InternetDateToLocal("Tue, 15 Nov 1994 08:12:31 +0100 (CET)"));
  }
}
BENCHMARK(BM_InternetDateToLocal);

void BM_ParseDateTimeTextAsctime(benchmark::State& state) {
  for (auto _ : state) {
    std::string text = "Sun Nov  6 08:49:37 1994 EST";
    TDateTime value = 0;
    benchmark::DoNotOptimize(ParseDateTimeText(text, value));
    benchmark::DoNotOptimize(ZoneOffsetFromText(text));
  }
}
BENCHMARK(BM_ParseDateTimeTextAsctime);

void BM_AddressItemText(benchmark::State& state) {
  for (auto _ : state) {
    TIdEMailAddressItem item("\"Doe, John\" <john.doe@example.org>");
    benchmark::DoNotOptimize(item.Text());
  }
}
BENCHMARK(BM_AddressItemText);

// A To field of n addresses in mixed forms, read and written back.
void BM_AddressList(benchmark::State& state) {
  std::string value;
  for (int i = 0; i < state.range(0); ++i) {
    if (i > 0) value += ", ";
    const std::string n = std::to_string(i);
    switch (i % 3) {
      case 0:
        value.append("User ").append(n).append(" <user").append(n).append("@example.org>");
        break;
      case 1:
        value.append("\"Doe, J").append(n).append("\" <j").append(n).append("@x.test>");
        break;
      default:
        value.append("a").append(n).append("@b.c (comment)");
        break;
    }
  }
  for (auto _ : state) {
    TIdEMailAddressList list;
    list.SetEMailAddresses(value);
    benchmark::DoNotOptimize(list.EMailAddresses());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(value.size()));
}
BENCHMARK(BM_AddressList)->Arg(5)->Arg(100)->Arg(10000);

// One entry of n bytes made of quotes and blanks: no separator ever splits it.
void BM_AddressListHostileQuotes(benchmark::State& state) {
  std::string value;
  while (value.size() < static_cast<std::size_t>(state.range(0))) value += "\"a\" \"<b\" (c) ";
  value += "<x@y>";
  for (auto _ : state) {
    TIdEMailAddressList list;
    list.SetEMailAddresses(value);
    benchmark::DoNotOptimize(list.Count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(value.size()));
}
BENCHMARK(BM_AddressListHostileQuotes)->Arg(1 << 10)->Arg(1 << 16);

}  // namespace
}  // namespace kvmail
