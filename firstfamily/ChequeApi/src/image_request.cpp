#include "image_request.h"

#include <cstring>

#include "chequeapi/device_core.h"

namespace chequeapi {
namespace {
void Put(std::array<std::uint8_t, 64>& r, int at, std::uint32_t v) { std::memcpy(&r[at], &v, 4); }

// Millimetres to dots at 200 per inch, rounded down for a start and up for an end.
std::uint32_t Dots(std::uint32_t mm, bool end) {
  const std::uint64_t scaled = static_cast<std::uint64_t>(mm) * 2000;
  return static_cast<std::uint32_t>(end ? (scaled + 253) / 254 : scaled / 254);
}
}  // namespace

std::uint32_t CoreImageFormat(std::uint8_t f) {
  switch (f) {
    case 2: return 0;
    case 3: return 256;
    case 4: return 512;
    case 5: return 1028;
    case 6: return 1026;
    case 7: return 1025;
    case 8: return 1537;
    default: return 513;
  }
}

const char* ImageExtension(std::uint8_t f) {
  switch (f) {
    case 2: return ".raw";
    case 3: return ".bmp";
    case 5: case 6: case 7: return ".jpg";
    default: return ".tif";
  }
}

std::array<std::uint8_t, 64> BuildImageRequest(std::uint32_t key, int face,
                                               const FaceScanSettings& settings,
                                               std::uint16_t resolution,
                                               const std::array<std::uint16_t, 4>* crop) {
  std::array<std::uint8_t, 64> r{};
  Put(r, CORE_IMAGE_SIZE, CORE_IMAGE_RECORD_SIZE);
  Put(r, CORE_IMAGE_KEY, key);
  Put(r, CORE_IMAGE_FACE, face == 1 ? 1 : 0);
  Put(r, CORE_IMAGE_FORMAT, CoreImageFormat(settings.imageFormat));
  Put(r, CORE_IMAGE_RESOLUTION, resolution == 100 ? 1000 : resolution == 120 ? 1200 : 2000);
  if (crop != nullptr) {
    // Tens of dots: starts rounded down, ends rounded up.
    Put(r, CORE_IMAGE_CROP, Dots((*crop)[0], false) / 10);
    Put(r, CORE_IMAGE_CROP + 4, Dots((*crop)[1], false) / 10);
    Put(r, CORE_IMAGE_CROP + 8, (Dots((*crop)[2], true) + 9) / 10);
    Put(r, CORE_IMAGE_CROP + 12, (Dots((*crop)[3], true) + 9) / 10);
  }
  return r;
}

}  // namespace chequeapi
