// Fuzz target for the Group 4 decoder: the first four bytes choose the image size, the rest is
// the coded stream. Whatever decodes must survive a round trip through the encoder.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "KVXImageUtils/KVXImageUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t rows = 1 + ((uint32_t{data[0]} << 8 | data[1]) % 512);
  const uint32_t width = 1 + ((uint32_t{data[2]} << 8 | data[3]) % 4096);
  static kvx::ICCITTG4* codec = GetG4();

  // An exact-size copy, so any read past the stream's end is caught by the sanitizer.
  const size_t coded_size = size - 4;
  auto* coded = static_cast<uint8_t*>(std::malloc(coded_size > 0 ? coded_size : 1));
  if (coded_size > 0) std::memcpy(coded, data + 4, coded_size);
  uint8_t* pixels = nullptr;
  const int32_t rc = codec->Decode(coded, static_cast<uint32_t>(coded_size), &pixels, rows, width);
  std::free(coded);
  if (rc != kvx::kG4Ok && rc != kvx::kG4DecodeFailed) std::abort();
  if (rc == kvx::kG4Ok) {
    uint8_t* again = nullptr;
    int32_t again_size = 0;
    if (codec->Encode(pixels, static_cast<int32_t>(rows), static_cast<int32_t>(width), &again,
                      &again_size) != kvx::kG4Ok) {
      std::abort();
    }
    uint8_t* back = nullptr;
    if (codec->Decode(again, static_cast<uint32_t>(again_size), &back, rows, width) != kvx::kG4Ok ||
        std::memcmp(back, pixels, size_t{rows} * width) != 0) {
      std::abort();
    }
    std::free(again);
    std::free(back);
  }
  std::free(pixels);
  return 0;
}
