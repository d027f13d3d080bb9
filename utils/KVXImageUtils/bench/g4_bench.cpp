// Group 4 coding speed, our codec against libtiff's Fax4 codec on the same check-sized bilevel
// images (200 and 300 dpi: a check's front clean and speckled, its back with a stamp, and blank
// paper), both directions. Each "Ratio" benchmark
// runs both codecs in every iteration, the first one alternating, libtiff's through one memory
// file opened once, and reports libtiff's time over ours as `ratio` (above 1: ours is faster).
// Before timing, each side's output is checked against the other's: decoded pixels against
// each other and the image, each encoder's stream through the other's decoder. Also: the
// local-threshold binarisation against a full 19 x 19 window sum.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "KVXImageUtils/KVXImageUtils.h"
#include "bench_support.h"
#include "libtiff_memory.h"
#include "check_images.h"

namespace {

using kvx::bench::Alternate;
using kvx::bench::MemFile;
using kvx::testimages::Bilevel;

TIFF* Open(MemFile& f, const char* mode) { return kvx::bench::OpenMemory(f, mode); }

std::vector<uint8_t> Packed(const Bilevel& img) {
  const size_t stride = (static_cast<size_t>(img.width) + 7) / 8;
  std::vector<uint8_t> out(stride * img.rows, 0);
  for (int32_t r = 0; r < img.rows; ++r)
    for (int32_t c = 0; c < img.width; ++c)
      if (img.pixels[static_cast<size_t>(r) * img.width + c]) out[r * stride + c / 8] |= 0x80 >> (c % 8);
  return out;
}

void SetFields(TIFF* t, const Bilevel& img) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, img.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, img.rows);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, img.rows);
}

// The conversions the reference needs to take and give the pixels in our interface's form (one
// byte per pixel, 0 white, anything else black on the way in, 255 black on the way out).
void PackRows(const Bilevel& img, std::vector<uint8_t>& out) {
  const size_t stride = (static_cast<size_t>(img.width) + 7) / 8;
  const size_t whole = static_cast<size_t>(img.width) / 8;
  for (int32_t r = 0; r < img.rows; ++r) {
    const uint8_t* in = img.pixels.data() + static_cast<size_t>(r) * img.width;
    uint8_t* row = out.data() + static_cast<size_t>(r) * stride;
    for (size_t b = 0; b < whole; ++b, in += 8) {
      row[b] = static_cast<uint8_t>((in[0] != 0) << 7 | (in[1] != 0) << 6 | (in[2] != 0) << 5 |
                                    (in[3] != 0) << 4 | (in[4] != 0) << 3 | (in[5] != 0) << 2 |
                                    (in[6] != 0) << 1 | (in[7] != 0));
    }
    if (whole < stride) {
      uint8_t last = 0;
      for (int32_t c = 0; c < img.width % 8; ++c) last |= static_cast<uint8_t>((in[c] != 0) << (7 - c));
      row[whole] = last;
    }
  }
}

// Eight output bytes per packed byte, from a table.
void UnpackRows(const std::vector<uint8_t>& packed, int32_t rows, int32_t width,
                std::vector<uint8_t>& out) {
  static const auto table = [] {
    std::array<uint64_t, 256> t{};
    for (int b = 0; b < 256; ++b)
      for (int i = 0; i < 8; ++i)
        if ((b >> (7 - i)) & 1) t[static_cast<size_t>(b)] |= uint64_t{0xFF} << (8 * i);
    return t;
  }();
  const size_t stride = (static_cast<size_t>(width) + 7) / 8;
  const size_t whole = static_cast<size_t>(width) / 8;
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* in = packed.data() + static_cast<size_t>(r) * stride;
    uint8_t* row = out.data() + static_cast<size_t>(r) * width;
    for (size_t b = 0; b < whole; ++b) std::memcpy(row + 8 * b, &table[in[b]], 8);
    for (int32_t c = static_cast<int32_t>(8 * whole); c < width; ++c)
      row[c] = static_cast<uint8_t>(-((in[c >> 3] >> (7 - (c & 7))) & 1));
  }
}

// One G4 TIFF written by libtiff (the decode side's input).
MemFile LibtiffEncode(const Bilevel& img, std::vector<uint8_t>& packed) {
  MemFile f;
  TIFF* t = Open(f, "w");
  SetFields(t, img);
  if (TIFFWriteEncodedStrip(t, 0, packed.data(), static_cast<tmsize_t>(packed.size())) < 0) {
    throw std::runtime_error("libtiff encode failed");
  }
  TIFFClose(t);
  return f;
}

// libtiff's codec as directly as its interface allows: one memory file opened once, its strip
// coded again per call (libtiff rewrites a strip in place when the new one fits), or read and
// decoded again per call. No open, directory or close inside the timing.
class LibtiffCodec {
 public:
  // Encoding into a new file.
  explicit LibtiffCodec(const Bilevel& img) : t_(Open(file_, "w")) { SetFields(t_, img); }
  // Decoding an existing file.
  explicit LibtiffCodec(const MemFile& coded) : file_{coded.data, 0}, t_(Open(file_, "r")) {}
  LibtiffCodec(const LibtiffCodec&) = delete;
  LibtiffCodec& operator=(const LibtiffCodec&) = delete;
  ~LibtiffCodec() { TIFFClose(t_); }

  void Encode(std::vector<uint8_t>& packed) {
    if (TIFFWriteEncodedStrip(t_, 0, packed.data(), static_cast<tmsize_t>(packed.size())) < 0)
      throw std::runtime_error("libtiff encode failed");
  }
  void Decode(std::vector<uint8_t>& out) {
    if (TIFFReadEncodedStrip(t_, 0, out.data(), static_cast<tmsize_t>(out.size())) < 0)
      throw std::runtime_error("libtiff decode failed");
  }

 private:
  MemFile file_;
  TIFF* t_;
};

// libtiff's decoding of a Group 4 stream: a memory file holding it as its one raw strip.
std::vector<uint8_t> LibtiffDecoded(const Bilevel& img, const uint8_t* coded, size_t size) {
  MemFile f;
  TIFF* t = Open(f, "w");
  SetFields(t, img);
  TIFFWriteRawStrip(t, 0, const_cast<uint8_t*>(coded), static_cast<tmsize_t>(size));
  TIFFClose(t);
  LibtiffCodec reader(f);
  std::vector<uint8_t> packed(((static_cast<size_t>(img.width) + 7) / 8) * img.rows);
  reader.Decode(packed);
  return packed;
}

// The raw strip of a one-page file.
std::vector<uint8_t> RawStrip(const MemFile& file) {
  MemFile f{file.data, 0};
  TIFF* t = Open(f, "r");
  std::vector<uint8_t> strip(static_cast<size_t>(TIFFRawStripSize(t, 0)));
  TIFFReadRawStrip(t, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
  TIFFClose(t);
  return strip;
}

// Our decoding of a Group 4 stream, as black (true) or white per pixel.
std::vector<bool> OursDecoded(kvx::ICCITTG4* g4, const Bilevel& img, const std::vector<uint8_t>& coded) {
  uint8_t* pixels = nullptr;
  g4->Decode(coded.data(), static_cast<uint32_t>(coded.size()), &pixels,
             static_cast<uint32_t>(img.rows), static_cast<uint32_t>(img.width));
  std::vector<bool> out(img.pixels.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = pixels != nullptr && pixels[i] != 0;
  std::free(pixels);
  return out;
}

std::vector<bool> Black(const Bilevel& img) {
  std::vector<bool> out(img.pixels.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = img.pixels[i] != 0;
  return out;
}

// ---- the cases

struct Case {
  Bilevel img;
  std::vector<uint8_t> packed;
  std::vector<uint8_t> ours_coded;
  MemFile libtiff_file;
};

// Kind 0 clean, 1 noisy (1% speckle), 2 blank paper, 3 a check's back (near-blank).
const Case& GetCase(int dpi, int kind) {
  const bool noisy = kind == 1;
  static std::map<std::pair<int, int>, Case> cases;
  auto key = std::make_pair(dpi, kind);
  auto it = cases.find(key);
  if (it != cases.end()) return it->second;
  Case c;
  c.img = kvx::testimages::CheckLike(dpi, noisy ? 0.01 : 0.0);
  if (kind == 2) c.img = kvx::testimages::Blank(c.img.width, c.img.rows);
  if (kind == 3) c.img = kvx::testimages::CheckBack(dpi);
  c.packed = Packed(c.img);
  kvx::ICCITTG4* g4 = GetG4();
  uint8_t* coded = nullptr;
  int32_t size = 0;
  g4->Encode(c.img.pixels.data(), c.img.rows, c.img.width, &coded, &size);
  c.ours_coded.assign(coded, coded + size);
  std::free(coded);
  g4->Release();
  c.libtiff_file = LibtiffEncode(c.img, c.packed);
  return cases.emplace(key, std::move(c)).first->second;
}

using Clock = std::chrono::steady_clock;

void OursEncode(kvx::ICCITTG4* g4, const Case& c) {
  uint8_t* coded = nullptr;
  int32_t size = 0;
  g4->Encode(c.img.pixels.data(), c.img.rows, c.img.width, &coded, &size);
  benchmark::DoNotOptimize(coded);
  std::free(coded);
}

void OursDecode(kvx::ICCITTG4* g4, const Case& c) {
  uint8_t* pixels = nullptr;
  g4->Decode(c.ours_coded.data(), static_cast<uint32_t>(c.ours_coded.size()), &pixels,
             static_cast<uint32_t>(c.img.rows), static_cast<uint32_t>(c.img.width));
  benchmark::DoNotOptimize(pixels);
  std::free(pixels);
}

void Label(benchmark::State& state, int dpi, int kind, size_t coded) {
  static const char* const kKinds[] = {"clean", "noisy", "blank", "back"};
  state.SetLabel(std::to_string(dpi) + " dpi " + kKinds[kind] + ", " + std::to_string(coded) +
                 " coded bytes");
}

// Encode: ours from its one-byte pixels; libtiff from the same pixels packed first (`ratio`),
// and its codec alone from bits packed beforehand (`codec_ratio`). Each side's stream is checked
// against the other's decoder before timing.
void BM_G4EncodeRatio(benchmark::State& state) {
  const int dpi = static_cast<int>(state.range(0));
  const int noisy = static_cast<int>(state.range(1));
  const Case& c = GetCase(dpi, noisy);
  kvx::ICCITTG4* g4 = GetG4();
  std::vector<uint8_t> packed(c.packed.size());
  PackRows(c.img, packed);
  if (packed != c.packed) throw std::runtime_error("packing differs");
  if (LibtiffDecoded(c.img, c.ours_coded.data(), c.ours_coded.size()) != c.packed) {
    state.SkipWithError("libtiff does not decode our stream to the image");
    g4->Release();
    return;
  }
  if (OursDecoded(g4, c.img, RawStrip(c.libtiff_file)) != Black(c.img)) {
    state.SkipWithError("we do not decode libtiff's stream to the image");
    g4->Release();
    return;
  }
  LibtiffCodec libtiff(c.img);
  double ours = 0, pack = 0, codec = 0;
  bool ours_first = true;
  for (auto _ : state) {
    double theirs = 0;
    Alternate(ours_first, ours, theirs, [&] { OursEncode(g4, c); }, [&] {
      const auto t0 = Clock::now();
      PackRows(c.img, packed);
      benchmark::DoNotOptimize(packed.data());
      const auto t1 = Clock::now();
      libtiff.Encode(packed);
      pack += std::chrono::duration<double>(t1 - t0).count();
      codec += std::chrono::duration<double>(Clock::now() - t1).count();
    });
    ours_first = !ours_first;
  }
  g4->Release();
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours / n * 1e3;
  state.counters["libtiff_ms"] = (pack + codec) / n * 1e3;
  state.counters["ratio"] = (pack + codec) / ours;
  state.counters["codec_ratio"] = codec / ours;
  Label(state, dpi, noisy, c.ours_coded.size());
}

// Decode: ours to one byte per pixel; libtiff to bits, then unpacked to the same bytes
// (`ratio`), and its codec alone (`codec_ratio`). Both results are checked against the image.
// `clear_ms` is what our interface costs before any decoding: a cleared block of a byte per
// pixel, allocated and freed (eight times the bytes libtiff's codec writes).
void BM_G4DecodeRatio(benchmark::State& state) {
  const int dpi = static_cast<int>(state.range(0));
  const int noisy = static_cast<int>(state.range(1));
  const Case& c = GetCase(dpi, noisy);
  kvx::ICCITTG4* g4 = GetG4();
  std::vector<uint8_t> out(c.packed.size()), pixels(c.img.pixels.size());
  LibtiffCodec libtiff(c.libtiff_file);
  {
    uint8_t* mine = nullptr;
    g4->Decode(c.ours_coded.data(), static_cast<uint32_t>(c.ours_coded.size()), &mine,
               static_cast<uint32_t>(c.img.rows), static_cast<uint32_t>(c.img.width));
    libtiff.Decode(out);
    UnpackRows(out, c.img.rows, c.img.width, pixels);
    for (size_t i = 0; i < pixels.size(); ++i)
      if (mine[i] != pixels[i] || (c.img.pixels[i] != 0) != (pixels[i] != 0))
        throw std::runtime_error("decoded pixels differ");
    std::free(mine);
  }
  double ours = 0, codec = 0, unpack = 0, clear = 0;
  bool ours_first = true;
  for (auto _ : state) {
    double theirs = 0;
    {
      const auto t0 = Clock::now();
      void* block = std::calloc(c.img.pixels.size(), 1);
      benchmark::DoNotOptimize(block);
      std::free(block);
      clear += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    Alternate(ours_first, ours, theirs, [&] { OursDecode(g4, c); }, [&] {
      const auto t0 = Clock::now();
      libtiff.Decode(out);
      const auto t1 = Clock::now();
      UnpackRows(out, c.img.rows, c.img.width, pixels);
      benchmark::DoNotOptimize(pixels.data());
      codec += std::chrono::duration<double>(t1 - t0).count();
      unpack += std::chrono::duration<double>(Clock::now() - t1).count();
    });
    ours_first = !ours_first;
  }
  g4->Release();
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours / n * 1e3;
  state.counters["libtiff_ms"] = (codec + unpack) / n * 1e3;
  state.counters["clear_ms"] = clear / n * 1e3;
  state.counters["ratio"] = (codec + unpack) / ours;
  state.counters["codec_ratio"] = codec / ours;
  Label(state, dpi, noisy, c.ours_coded.size());
}

void Cases(benchmark::internal::Benchmark* b) {
  for (int dpi : {200, 300})
    for (int kind : {0, 1, 2, 3}) b->Args({dpi, kind});
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_G4EncodeRatio)->Apply(Cases);
BENCHMARK(BM_G4DecodeRatio)->Apply(Cases);

// ---- binarisation: sliding sums against the full window

std::vector<uint8_t> GreyCheck(int dpi, int32_t* rows, int32_t* cols) {
  Bilevel ink = kvx::testimages::CheckLike(dpi, 0.0);
  *rows = ink.rows;
  *cols = ink.width;
  std::vector<uint8_t> grey(ink.pixels.size());
  uint32_t seed = 5;
  for (size_t i = 0; i < grey.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    grey[i] = static_cast<uint8_t>((ink.pixels[i] ? 40 : 200) + ((seed >> 24) & 15));
  }
  return grey;
}

void NaiveWindow(const std::vector<uint8_t>& img, int32_t rows, int32_t cols, std::vector<uint8_t>& out) {
  const int32_t n = cols - 19, stride = (n + 3) & ~3;
  for (int32_t i = 0; i < rows - 19; ++i)
    for (int32_t k = 0; k < n; ++k) {
      uint32_t sum = 0;
      for (int32_t r = i; r < i + 19; ++r)
        for (int32_t c = k; c < k + 19; ++c) sum += img[static_cast<size_t>(r) * cols + c];
      const uint32_t idx = sum >> 8;
      const uint8_t t = static_cast<uint8_t>(std::max<double>(37, std::floor(0.57 * idx + 0.365)));
      out[static_cast<size_t>(i) * stride + k] = img[static_cast<size_t>(i + 9) * cols + k + 9] > t ? 0 : 255;
    }
}

void BM_BinarizeLocal(benchmark::State& state) {
  const int dpi = static_cast<int>(state.range(0));
  int32_t rows = 0, cols = 0;
  std::vector<uint8_t> grey = GreyCheck(dpi, &rows, &cols);
  kvx::IImageUtil* iu = GetIU();
  double seconds = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    int32_t r = rows, c = cols;
    uint8_t* out = nullptr;
    iu->IU_BinarizeImage(0, grey.data(), &r, &c, 0, &out);
    benchmark::DoNotOptimize(out);
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    std::free(out);
  }
  iu->Release();
  // Constant per pixel at both resolutions: the cost does not grow with the window.
  state.counters["ns_per_pixel"] =
      seconds * 1e9 / (static_cast<double>(rows) * cols * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_BinarizeLocal)->Arg(200)->Arg(300)->Unit(benchmark::kMillisecond);

void BM_BinarizeVsFullWindow(benchmark::State& state) {
  int32_t rows = 0, cols = 0;
  std::vector<uint8_t> grey = GreyCheck(200, &rows, &cols);
  kvx::IImageUtil* iu = GetIU();
  std::vector<uint8_t> naive(static_cast<size_t>(rows) * cols, 0);
  double ours = 0, full = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    int32_t r = rows, c = cols;
    uint8_t* out = nullptr;
    iu->IU_BinarizeImage(0, grey.data(), &r, &c, 0, &out);
    benchmark::DoNotOptimize(out);
    auto t1 = Clock::now();
    NaiveWindow(grey, rows, cols, naive);
    benchmark::DoNotOptimize(naive.data());
    auto t2 = Clock::now();
    // The two must agree: the sliding sums are an optimisation, not an approximation.
    const int32_t stride = ((cols - 19) + 3) & ~3;
    if (std::memcmp(out, naive.data(), static_cast<size_t>(rows - 19) * stride) != 0) {
      state.SkipWithError("sliding and full window sums disagree");
    }
    std::free(out);
    ours += std::chrono::duration<double>(t1 - t0).count();
    full += std::chrono::duration<double>(t2 - t1).count();
  }
  iu->Release();
  state.counters["speedup"] = full / ours;
}
BENCHMARK(BM_BinarizeVsFullWindow)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
