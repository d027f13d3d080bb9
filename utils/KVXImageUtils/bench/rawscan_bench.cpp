// The raw-scan steps a side goes through in the newer driver, each against a plain copy of the
// bytes it writes: the reductions against a cleared block of the result's size filled with
// `memcpy`, the interlacing, the shift, the local threshold, the quarter turn and the packing
// into bits against a `memcpy` of the whole side. A side is what the
// colour imager sends for a six-inch check (1800 rows of 1200 pixels, three planes of 1200 bytes
// a row) or the same in grey. Both sides of a case run in turn, the first alternating; in-place
// steps get a fresh copy of the side before each run, untimed. `ratio` is the copy's time over
// the step's: 1 would mean the step costs no more than moving its output once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "KVXImageUtils/KVXImageUtils.h"
#include "bench_support.h"

namespace {

constexpr int32_t kRows = 1800;
constexpr int32_t kPixels = 1200;

enum Step {
  kTo200From300, kTo100From300, kTo100From200, kInterlace, kShift, kBinarize, kReorient, kPack
};

const char* Name(int step) {
  switch (step) {
    case kTo200From300: return "300 to 200 dpi";
    case kTo100From300: return "300 to 100 dpi";
    case kTo100From200: return "200 to 100 dpi";
    case kInterlace: return "interlace";
    case kBinarize: return "local threshold";
    case kReorient: return "quarter turn";
    case kPack: return "pack to bits";
    default: return "shift (rows and columns)";
  }
}

// Track background around a brighter, noisy document, so the shift's edge searches stop where a
// real side makes them stop.
std::vector<uint8_t> Side(int32_t width) {
  std::vector<uint8_t> side(static_cast<size_t>(width) * kRows);
  std::mt19937 rng(3);
  for (int32_t r = 0; r < kRows; ++r) {
    for (int32_t c = 0; c < width; ++c) {
      const bool paper = r >= 90 && r < kRows - 60 && c >= 75 && c < width - 120;
      side[static_cast<size_t>(r) * width + c] =
          static_cast<uint8_t>(paper ? 150 + rng() % 100 : 40 + rng() % 20);
    }
  }
  return side;
}

void BM_RawScanStep(benchmark::State& state) {
  const int step = static_cast<int>(state.range(0));
  const int32_t bpp = static_cast<int32_t>(state.range(1));
  const int32_t width = step == kInterlace ? 3 * kPixels : bpp * kPixels;
  const std::vector<uint8_t> side = Side(width);
  const std::vector<uint8_t> background(static_cast<size_t>(width), 50);
  const kvx::EdgeSearchLimits limits{100, 100, 30, 30, 100, 100, 100, 100};
  kvx::IImageUtil* iu = GetIU();
  auto* work = static_cast<uint8_t*>(std::malloc(side.size()));
  auto* copy = static_cast<uint8_t*>(std::malloc(side.size()));
  int32_t result_size = 0;
  int32_t rc = 0;

  auto ours = [&] {
    int32_t size = width * kRows, w = width, h = kRows;
    if (step <= kTo100From200) {
      auto* out = static_cast<uint8_t*>(std::malloc(1));
      size = 1;
      rc = step == kTo200From300   ? iu->IU_Reduce300dpiTo200dpi(side.data(), &out, &size, &w, &h, bpp)
           : step == kTo100From300 ? iu->IU_Reduce300dpiTo100dpi(side.data(), &out, &size, &w, &h, bpp)
                                   : iu->IU_Reduce200dpiTo100dpi(side.data(), &out, &size, &w, &h, bpp);
      benchmark::DoNotOptimize(out);
      std::free(out);
      result_size = size;
    } else if (step == kInterlace) {
      rc = iu->IU_InterlaceRgb(&work, &size, &w, &h, bpp);
    } else if (step == kPack) {
      rc = iu->IU_PackBytesToBits(&work, &size, h, w, 0);
    } else if (step == kReorient) {
      rc = iu->IU_ReorientImage(&work, &size, &w, &h, bpp);
    } else if (step == kBinarize) {
      uint8_t* out = nullptr;
      rc = iu->IU_BinarizeImage(0, work, &h, &w, 1, &out);
      benchmark::DoNotOptimize(out);
      std::free(out);
    } else {
      rc = iu->IU_ShiftRawImage(limits, &work, &size, &w, &h, bpp, background.data(), 3);
    }
    benchmark::ClobberMemory();
  };
  auto reference = [&] {
    if (step <= kTo100From200) {
      auto* out = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(result_size), 1));
      std::memcpy(out, side.data(), static_cast<size_t>(result_size));
      benchmark::DoNotOptimize(out);
      std::free(out);
    } else if (step == kPack) {
      std::memcpy(copy, side.data(), side.size());  // the packing shrinks `work`
    } else {
      std::memcpy(copy, work, side.size());
    }
    benchmark::ClobberMemory();
  };

  // The packing gives back the end of its block; it gets a whole side again before each run.
  auto refill = [&] {
    if (step == kPack) work = static_cast<uint8_t*>(std::realloc(work, side.size()));
    std::memcpy(work, side.data(), side.size());
  };
  refill();
  ours();  // the result's size, for the reference
  if (rc != 0) state.SkipWithError("step failed");
  double t_ours = 0, t_ref = 0;
  bool ours_first = true;
  for (auto _ : state) {
    refill();
    kvx::bench::Alternate(ours_first, t_ours, t_ref, ours, reference);
    ours_first = !ours_first;
  }
  std::free(work);
  std::free(copy);
  iu->Release();
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = t_ours / n * 1e3;
  state.counters["copy_ms"] = t_ref / n * 1e3;
  state.counters["ratio"] = t_ref / t_ours;
  state.SetLabel(std::string(Name(step)) + (bpp == 3 ? ", colour" : ", grey"));
}

void Cases(benchmark::internal::Benchmark* b) {
  for (int step : {kTo200From300, kTo100From300, kTo100From200, kShift})
    for (int bpp : {1, 3}) b->Args({step, bpp});
  b->Args({kInterlace, 3});
  b->Args({kBinarize, 1});
  for (int bpp : {1, 3}) b->Args({kReorient, bpp});
  b->Args({kPack, 1});
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_RawScanStep)->Apply(Cases);

}  // namespace
