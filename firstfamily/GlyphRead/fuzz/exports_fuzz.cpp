// Both recognition exports on hostile records and small images: the input picks the export,
// fills the record fields (near the limits that matter more often than a random word would be),
// the reference of the MICR area, the size of the registered pixel buffer, and the pixels.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "GlyphRead/Records.h"

namespace {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::int32_t I32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
    return static_cast<std::int32_t>(v);
  }
  // A value near one of the limits, or any word.
  std::int32_t Near() {
    static constexpr std::int32_t kAnchors[] = {0,  1,   16,  24,   64,   102,  110,  126,
                                                160, 200, 300, 2040, 2143, 2200, 32767, -1};
    const std::uint8_t pick = Byte();
    if (pick < 220) return kAnchors[pick % std::size(kAnchors)] + (Byte() % 7) - 3;
    return I32();
  }
  std::size_t left() const { return pos_ < size_ ? size_ - pos_ : 0; }
  const std::uint8_t* rest() const { return data_ + pos_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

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
    MicrImageRecord image{handle, width, height, in.Near(), static_cast<std::int16_t>(in.Near()), 0};
    MicrAreaRecord ar{};
    ar.startRow = in.Near();
    ar.endRow = ar.startRow + (in.Near() & 0x3FF);
    const int refLength = in.Byte() % 40;
    for (int i = 0; i < refLength; ++i) ar.referenceText[i] = static_cast<char>("0123456789TAOD ?x"[in.Byte() % 17]);
    for (int i = 0; i < refLength; ++i) ar.referenceAdvance[i] = in.Near() % 80;
    MICR_OCR_recognition(&image, &ar, text, results, &rejects);
  } else {
    OcrImageRecord image{handle, width, height};
    OcrAreaRecord ar{};
    ar.fontType = in.Byte() % 11;
    ar.direction = in.Byte() % 5;
    ar.x = in.Near();
    ar.y = in.Near();
    ar.areaWidth = in.Near();
    ar.areaHeight = in.Near();
    ar.insertSpaces = in.Byte();
    OCR_recognition(&image, &ar, text, results, &rejects);
  }
  kvx_handle_release(handle);
  return 0;
}
