// JPEG coding of check images, ours (IU_CompressJpeg, IU_DecompressJpeg) against libjpeg-turbo
// called directly with the same settings: quality 100, baseline tables, JFIF density in dots per
// inch, rows fed from the image's top in the DIB's own blue-green-red order, decoded back into a
// DIB's rows. Both sides start from the same DIB and end with the same bytes (checked before
// timing), take their output from the allocator, and run in turn, the first side alternating.
// `ratio` is the reference's time over ours: 1 or more means ours is as fast.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "KVXImageUtils/KVXImageUtils.h"
#include "bench_support.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Image {
  std::vector<uint8_t> dib;  // packed, bottom-up
  int32_t width = 0, height = 0, bits = 0, stride = 0;
  const uint8_t* rows() const { return dib.data() + 40 + (bits == 8 ? 1024 : 0); }
};

// A check-like scene: a light paper gradient, printed lines, handwriting strokes and sensor noise.
Image CheckScene(int dpi, bool colour) {
  kvx::IImageUtil* iu = GetIU();
  Image img;
  img.width = 6 * dpi + dpi / 4;
  img.height = 11 * dpi / 4;
  img.bits = colour ? 24 : 8;
  int32_t size = 0;
  uint8_t* dib = iu->IU_CreateDib(nullptr, img.width, img.height, img.bits, dpi, dpi, &size);
  img.stride = ((img.bits * img.width + 7) / 8 + 3) & ~3;
  uint8_t* rows = dib + 40 + (img.bits == 8 ? 1024 : 0);
  std::mt19937 rng(7);
  for (int32_t y = 0; y < img.height; ++y) {
    uint8_t* row = rows + static_cast<size_t>(y) * img.stride;
    for (int32_t x = 0; x < img.width; ++x) {
      int level = 200 + (x * 30) / img.width + static_cast<int>(rng() % 9) - 4;
      if (y % (dpi / 3) < 3 && x > dpi / 2) level = 40;                       // printed lines
      if ((x + 2 * y) % 97 < 3 && y > img.height / 3 && y < img.height / 2) level = 30;  // ink
      for (int c = 0; c < img.bits / 8; ++c) {
        const int tint = colour ? (c == 0 ? 10 : c == 1 ? -5 : 0) : 0;
        row[x * (img.bits / 8) + c] = static_cast<uint8_t>(std::clamp(level + tint, 0, 255));
      }
    }
  }
  img.dib.assign(dib, dib + size);
  iu->IU_FreeBuffer(&dib);
  iu->Release();
  return img;
}

// Each side's output as it hands it out: a malloc'd block; `from` is where the compared bytes
// start (a DIB's pixel rows).
struct Output {
  uint8_t* block = nullptr;
  size_t size = 0, from = 0;
  std::vector<uint8_t> Take() {
    std::vector<uint8_t> bytes(block + from, block + size);
    std::free(block);
    return bytes;
  }
};

Output OursCompress(kvx::IImageUtil* iu, const Image& img) {
  uint8_t* out = nullptr;
  int32_t size = 0;
  if (iu->IU_CompressJpeg(img.dib.data(), &out, &size) != 1) throw std::runtime_error("compress");
  return {out, static_cast<size_t>(size), 0};
}

Output DirectCompress(const Image& img, int dpi) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = static_cast<JDIMENSION>(img.width);
  cinfo.image_height = static_cast<JDIMENSION>(img.height);
  cinfo.input_components = img.bits / 8;
  cinfo.in_color_space = img.bits == 24 ? JCS_EXT_BGR : JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  cinfo.density_unit = 1;
  cinfo.X_density = cinfo.Y_density = static_cast<UINT16>(dpi);
  jpeg_set_quality(&cinfo, 100, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  for (int32_t n = 0; n < img.height; ++n) {
    JSAMPROW row = const_cast<uint8_t*>(img.rows()) + static_cast<size_t>(img.height - 1 - n) * img.stride;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return {out, static_cast<size_t>(size), 0};
}

Output OursDecompress(kvx::IImageUtil* iu, const std::vector<uint8_t>& jpeg) {
  uint8_t* dib = nullptr;
  int32_t x = 0, y = 0, size = 0;
  if (iu->IU_DecompressJpeg(jpeg.data(), static_cast<int32_t>(jpeg.size()), &dib, &x, &y, &size) != 1)
    throw std::runtime_error("decompress");
  kvx::BitmapInfoHeader h;
  std::memcpy(&h, dib, sizeof h);
  return {dib, static_cast<size_t>(size), 40 + size_t{h.biClrUsed} * 4};
}

// The same output form as ours: a packed DIB (header, grey table when grey, rows bottom-up); the
// rows' padding bytes are cleared as a DIB's are.
Output DirectDecompress(const std::vector<uint8_t>& jpeg) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  if (cinfo.out_color_space == JCS_RGB) cinfo.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&cinfo);
  const size_t data = size_t{cinfo.output_width} * cinfo.output_components;
  const size_t stride = (data + 3) & ~size_t{3};
  const size_t head = 40 + (cinfo.output_components == 1 ? 1024 : 0);
  const size_t size = head + stride * cinfo.output_height;
  auto* out = static_cast<uint8_t*>(std::malloc(size));
  std::memset(out, 0, head);
  uint8_t* bits = out + head;
  if (data < stride)
    for (size_t r = 0; r < cinfo.output_height; ++r) std::memset(bits + r * stride + data, 0, stride - data);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[16];
    const JDIMENSION first = cinfo.output_scanline;
    const JDIMENSION count = std::min<JDIMENSION>(16, cinfo.output_height - first);
    for (JDIMENSION k = 0; k < count; ++k)
      rows[k] = bits + (cinfo.output_height - 1 - first - k) * stride;
    jpeg_read_scanlines(&cinfo, rows, count);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return {out, size, head};
}

// Times both sides, the first alternating, each output freed at once.
template <typename Ours, typename Reference>
void Compare(benchmark::State& state, Ours&& ours, Reference&& reference) {
  double t_ours = 0, t_ref = 0;
  bool ours_first = true;
  Output mine{}, theirs{};
  for (auto _ : state) {
    kvx::bench::Alternate(ours_first, t_ours, t_ref, [&] { mine = ours(); },
                          [&] { theirs = reference(); });
    benchmark::DoNotOptimize(mine.block);
    benchmark::DoNotOptimize(theirs.block);
    std::free(mine.block);
    std::free(theirs.block);
    ours_first = !ours_first;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = t_ours / n * 1e3;
  state.counters["libjpeg_ms"] = t_ref / n * 1e3;
  state.counters["ratio"] = t_ref / t_ours;
}

std::string Label(int dpi, bool colour) {
  return std::string(colour ? "colour" : "grey") + " check " + std::to_string(dpi) + " dpi";
}

void BM_JpegCompressRatio(benchmark::State& state) {
  const int dpi = static_cast<int>(state.range(0));
  const bool colour = state.range(1) != 0;
  const Image img = CheckScene(dpi, colour);
  kvx::IImageUtil* iu = GetIU();
  if (OursCompress(iu, img).Take() != DirectCompress(img, dpi).Take()) {
    state.SkipWithError("outputs differ");
    iu->Release();
    return;
  }
  Compare(state, [&] { return OursCompress(iu, img); }, [&] { return DirectCompress(img, dpi); });
  state.SetLabel(Label(dpi, colour));
  iu->Release();
}

void BM_JpegDecompressRatio(benchmark::State& state) {
  const int dpi = static_cast<int>(state.range(0));
  const bool colour = state.range(1) != 0;
  const Image img = CheckScene(dpi, colour);
  kvx::IImageUtil* iu = GetIU();
  const std::vector<uint8_t> jpeg = OursCompress(iu, img).Take();
  if (OursDecompress(iu, jpeg).Take() != DirectDecompress(jpeg).Take()) {
    state.SkipWithError("outputs differ");
    iu->Release();
    return;
  }
  Compare(state, [&] { return OursDecompress(iu, jpeg); }, [&] { return DirectDecompress(jpeg); });
  state.SetLabel(Label(dpi, colour) + ", " + std::to_string(jpeg.size()) + " bytes");
  iu->Release();
}

void Cases(benchmark::internal::Benchmark* b) {
  for (int dpi : {200, 300})
    for (int colour : {0, 1}) b->Args({dpi, colour});
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_JpegCompressRatio)->Apply(Cases);
BENCHMARK(BM_JpegDecompressRatio)->Apply(Cases);

}  // namespace
