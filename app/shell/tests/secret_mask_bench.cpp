// The card-number scrub that every log line and error box passes through, over a 1 MB request
// dump: digit-rich text (a hex-like dump of numbers with single blanks between them, amounts,
// ids) with a card number now and then. The scrub runs on the window's thread, so it must stay
// linear in the text's length; the second benchmark shows the growth with the size.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "app/shell/secret_mask.h"

namespace {

std::string DigitRichDump(std::size_t size) {
  std::mt19937 rng(7);
  std::string dump;
  dump.reserve(size + 64);
  while (dump.size() < size) {
    switch (rng() % 4) {
      case 0: dump += "<CardNumber>4111111111111111</CardNumber>\r\n"; break;
      case 1: dump += "<Amount>" + std::to_string(rng() % 100000) + ".25</Amount>"; break;
      default:
        for (int i = 0; i < 64; ++i) dump += std::to_string(rng() % 100) + ' ';
    }
  }
  return dump;
}

void BM_ScrubOneMegabyteDump(benchmark::State& state) {
  const std::string dump = DigitRichDump(1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(kj::ScrubCardNumbers(dump));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * dump.size()));
}
BENCHMARK(BM_ScrubOneMegabyteDump)->Unit(benchmark::kMillisecond);

// One run of single digits and blanks, the worst case for joining groups.
void BM_ScrubOneRun(benchmark::State& state) {
  std::string dump;
  while (dump.size() < static_cast<std::size_t>(state.range(0))) dump += "7 ";
  for (auto _ : state) benchmark::DoNotOptimize(kj::ScrubCardNumbers(dump));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ScrubOneRun)->RangeMultiplier(4)->Range(1 << 14, 1 << 20)->Complexity()
    ->Unit(benchmark::kMillisecond);

}  // namespace
