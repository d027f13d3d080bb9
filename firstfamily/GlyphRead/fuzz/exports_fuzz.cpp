// Both recognition exports on hostile records and small images: the input picks the export,
// fills the record fields (near the limits that matter more often than a random word would be),
// the reference of the MICR area, the size of the registered pixel buffer, and the pixels.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "GlyphRead/Records.h"
#include "kj_fuzz_input.h"

namespace {

using kj::fuzz::Input;

constexpr std::int32_t kAnchors[] = {0,  1,   16,  24,   64,   102,  110,  126,
                                     160, 200, 300, 2040, 2143, 2200, 32767, -1};

std::int32_t Near(Input& in) { return in.Near(kAnchors, 220, 3); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const bool micr = in.Byte() % 2 == 0;
  // Small images keep each run quick: at most 400 x 400.
  const int width = static_cast<int>(in.Byte()) * 2 - 20 + (in.Byte() % 2 == 0 ? 0 : 150);
  const int height = static_cast<int>(in.Byte()) * 2 - 20 + (in.Byte() % 2 == 0 ? 0 : 150);
  const std::size_t area = width > 0 && height > 0 ? static_cast<std::size_t>(width) * height : 16;
  std::vector<std::uint8_t> pixels(area);
  // The pixels: the rest of the input, repeated, over a paper ground.
  const std::size_t n = in.left();
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = n == 0 ? 255 : static_cast<std::uint8_t>(in.rest()[i % n] | (i % 7 == 0 ? 0 : 0x80));
  const std::uint32_t registered =
      static_cast<std::uint32_t>(pixels.size()) - (in.Byte() % 4 == 0 ? 1 : 0);
  const std::uint32_t handle = kvx_handle_register(pixels.data(), registered);
  char text[128];
  CharacterResult results[128];
  std::uint8_t rejects = 0;
  if (micr) {
    MicrImageRecord image{handle, width, height, Near(in), static_cast<std::int16_t>(Near(in)), 0};
    MicrAreaRecord ar{};
    ar.startRow = Near(in);
    ar.endRow = ar.startRow + (Near(in) & 0x3FF);
    const int refLength = in.Byte() % 40;
    for (int i = 0; i < refLength; ++i) ar.referenceText[i] = static_cast<char>("0123456789TAOD ?x"[in.Byte() % 17]);
    for (int i = 0; i < refLength; ++i) ar.referenceAdvance[i] = Near(in) % 80;
    MICR_OCR_recognition(&image, &ar, text, results, &rejects);
  } else {
    OcrImageRecord image{handle, width, height};
    OcrAreaRecord ar{};
    ar.fontType = in.Byte() % 11;
    ar.direction = in.Byte() % 5;
    ar.x = Near(in);
    ar.y = Near(in);
    ar.areaWidth = Near(in);
    ar.areaHeight = Near(in);
    ar.insertSpaces = in.Byte();
    OCR_recognition(&image, &ar, text, results, &rejects);
  }
  kvx_handle_release(handle);
  return 0;
}
