// The first stage of a side on hostile raw scans as an agent might deliver them: the first
// bytes choose the geometry (bytes a pixel, row width, colour, the scanner type and mode of the
// edge limits, the 300-dpi reduction of the recognition image); the rest is the scan, of any
// length (ragged rows, fewer rows than the background bands need).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "TarnXScannerInterface/TarnXScanner.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  static kvx::IImageUtil* iu = GetIU();
  tarnx::RawSideGeometry g;
  g.bytes_per_pixel = 1 + data[0] % 3;
  g.bytes_per_row = g.bytes_per_pixel * (1 + data[1] % 64);
  g.colour = (data[0] & 0x80) != 0;
  const std::int32_t types[] = {0, 4, 5, 6, 7};
  g.limits = tarnx::EdgeLimitsFor(types[data[2] % 5], (data[2] & 0x40) ? 't' : 's',
                                  (data[2] & 0x80) != 0, 10 + data[3] % 50, 10 + data[3] % 30);
  const bool reduce = (data[3] & 0x80) != 0;
  tarnx::ImageRecord raw;
  const std::size_t n = size - 4;
  if (n > 0) {
    auto* block = static_cast<std::uint8_t*>(std::malloc(n));
    std::memcpy(block, data + 4, n);
    raw.data.Adopt(block, n);
  }
  const float weights[3] = {0.30f, 0.59f, 0.11f};
  tarnx::RecognitionImage recognition;
  (void)tarnx::PrepareRawSide(*iu, g, raw, [&](const tarnx::ImageRecord& r) {
    (void)tarnx::BuildRecognitionImage(r, weights, reduce, recognition);
  });
  return 0;
}
