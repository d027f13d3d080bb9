// The device core's image request for a face, from the face's scan settings.
#pragma once

#include <cstdint>
#include <vector>

#include "chequeapi/device_core.h"
#include "device_settings.h"

namespace chequeapi {

// The device core's format code of an imageFormat value (1-8).
std::uint32_t CoreImageFormat(std::uint8_t image_format);
// The file extension of an imageFormat value.
const char* ImageExtension(std::uint8_t image_format);

// What an image request carries besides the face's settings.
struct ImageRequestParts {
  int face = 0;                          // 0 front, 1 back
  std::uint16_t resolution = 0;          // of the scan record: 100, 120, anything else 200 dpi
  std::vector<std::uint8_t> extension;   // the scan record's extension bytes
  std::uint32_t printTiming = 0;         // of the mode's print record (back face only)
  const std::uint16_t* crop = nullptr;   // four values in millimetres (the image store), or none
};

// An image request whose global memory blocks (crop rectangle, extension bytes) live as long as
// the object; the image the device core hands back is the caller's.
class ImageRequest {
 public:
  ImageRequest(const FaceScanSettings& settings, const ImageRequestParts& parts);
  ~ImageRequest();
  ImageRequest(const ImageRequest&) = delete;
  ImageRequest& operator=(const ImageRequest&) = delete;

  CoreImageRequest& record() { return record_; }
  std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(&record_); }

 private:
  CoreImageRequest record_{};
};

// The scan record's extension bytes (at most the length it names and its block holds).
std::vector<std::uint8_t> ExtensionBytes(std::uint32_t block, std::uint8_t length);

}  // namespace chequeapi
