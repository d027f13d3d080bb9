// The device core's image request for a face, from the face's scan settings.
#pragma once

#include <array>
#include <cstdint>

#include "device_settings.h"

namespace chequeapi {

// The device core's format code of an imageFormat value (1-8).
std::uint32_t CoreImageFormat(std::uint8_t image_format);
// The file extension of an imageFormat value.
const char* ImageExtension(std::uint8_t image_format);
// The 64-byte image record: key (0: the document taken up last), face, format, resolution
// (100, 120 or other dpi) and, when given, a crop area in millimetres as tens of dots.
std::array<std::uint8_t, 64> BuildImageRequest(std::uint32_t key, int face,
                                               const FaceScanSettings& settings,
                                               std::uint16_t resolution,
                                               const std::array<std::uint16_t, 4>* crop);

}  // namespace chequeapi
