// Check images the simulated device core renders when a scripted document brings none: a
// personal check (216 x 76 mm) with a frame, ruled lines and its code line printed in E-13B in
// the clear band along its bottom, as a check printer places it, encoded in the format the image
// request names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim::vorla {

// Format codes of the image request: 0 raw 8-bit grey rows, 256 BMP (8-bit grey), 512 and 1537
// TIFF 8-bit grey, 513 TIFF bilevel, 1025 to 1028 JPEG (falling quality). Nothing for any other
// code. `dpi` is 100, 120 or 200; the back face carries no code line.
std::optional<std::vector<std::uint8_t>> RenderCheckImage(std::uint32_t format, int dpi, bool back,
                                                          const std::string& micr);

}  // namespace sim::vorla
