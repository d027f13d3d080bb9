/*
 * Turns one face's scan settings into the numeric request record for the device core. Crop and
 * extension data travel as global memory blocks whose handles sit in the record. The ImageRequest
 * owns those blocks, so the record's handles are good only during its lifetime.
 */
#include "image_request.h"

#include <algorithm>
#include <cstring>

#include "platform/win/global_memory.h"

namespace chequeapi {
namespace {
// Millimetres to dots at 200 per inch, rounded down for a start and up for an end.
std::uint32_t Dots(std::uint32_t mm, bool end) {
  // One inch is 25.4 mm, hence 2000/254: 10 mm is 78.7 dots, giving 78 as a start and 79 as an
  // end. The 64-bit product cannot overflow.
  const std::uint64_t scaled = static_cast<std::uint64_t>(mm) * 2000;
  return static_cast<std::uint32_t>(end ? (scaled + 253) / 254 : scaled / 254);
}

std::uint32_t Block(const void* bytes, std::size_t size) {
  const platform::win::HGLOBAL block = platform::win::GlobalAlloc(0, size);
  if (block != 0 && size > 0) std::memcpy(platform::win::GlobalLock(block).data(), bytes, size);
  return block;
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

ImageRequest::ImageRequest(const FaceScanSettings& settings, const ImageRequestParts& parts) {
  CoreImageRequest& r = record_;
  r.face = parts.face == 1 ? 1 : 0;
  r.format = CoreImageFormat(settings.imageFormat);
  r.color = settings.imageColor != 0x30 ? 1 : 0;
  r.depth = settings.imageDepth == 1 ? 1 : 8;
  // Codes 0x31 to 0x34 become indexes 0 to 3; others become 52.
  r.resolutionIndex = settings.imageResolution >= 0x31 && settings.imageResolution <= 0x34
                          ? settings.imageResolution - 0x31u
                          : 52u;
  r.qualityExtra = settings.imageQualityExtra + 128u;
  // A start of 10 mm becomes 7 and an end of 10 mm becomes 8, so rounding never cuts into the
  // requested area.
  if (parts.crop != nullptr) {
    // Tens of dots: starts rounded down, ends rounded up.
    const std::uint32_t rect[4] = {Dots(parts.crop[0], false) / 10, Dots(parts.crop[1], false) / 10,
                                   (Dots(parts.crop[2], true) + 9) / 10,
                                   (Dots(parts.crop[3], true) + 9) / 10};
    r.crop = Block(rect, sizeof rect);
  }
  // Stored in tenths: 100 gives 1000, 120 gives 1200, and other values fall back to 2000.
  const std::uint32_t dpi = parts.resolution == 100 ? 1000 : parts.resolution == 120 ? 1200 : 2000;
  r.resolutionX = dpi;
  r.resolutionY = dpi;
  if (!parts.extension.empty()) {
    r.extension = Block(parts.extension.data(), parts.extension.size());
    r.extensionLength = static_cast<std::uint32_t>(parts.extension.size());
  }
  if (parts.face == 1) r.printTiming = parts.printTiming == 4 ? 1 : parts.printTiming == 2 ? 2 : 0;
}

ImageRequest::~ImageRequest() {
  if (record_.crop != 0) platform::win::GlobalFree(record_.crop);
  if (record_.extension != 0) platform::win::GlobalFree(record_.extension);
}

std::vector<std::uint8_t> ExtensionBytes(std::uint32_t block, std::uint8_t length) {
  if (block == 0 || length == 0) return {};
  const std::span<std::uint8_t> data = platform::win::GlobalLock(block);
  // A length beyond the block is cut to the block's size.
  const std::size_t n = std::min<std::size_t>(length, data.size());
  return {data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n)};
}

}  // namespace chequeapi
