// The virtual endorsement of both scanner families: the options SI_VIRTUAL_ENDORSEMENT stores, as
// unpacked from the client's record, and the rectangle of the text on an image.
#pragma once

#include <cstdint>
#include <string>

#include "kvxcommon/KVXScannerLib.h"

namespace tarnx {

// Zone in thousandths of an inch; reference edge 0: x from the image's left edge, else from its
// right edge; y from its bottom. The text holds at most 1023 characters, the font name 255.
struct EndorsementOptions {
  bool text_enable = false;
  std::int32_t x = 0, y = 0, cx = 0, cy = 0;
  std::string text;
  std::string font;
  std::int32_t font_size = 0;
  std::int32_t orientation = 0;
  std::int32_t reference_edge = 0;
};

// The options of a client's record (texts up to their NUL or the end of their fields).
EndorsementOptions EndorsementOptionsOf(const KVXScannerLib::stVirtualEndorsementOpts& record);

struct EndorsementRect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const EndorsementRect&) const = default;
};

// The text's rectangle on an image of `width` x `height` pixels at the given resolutions: the
// zone measured from the reference edge and the bottom, cut to the image (never below 0).
EndorsementRect EndorsementRectOf(std::int32_t width, std::int32_t height, std::int32_t x_dpi,
                                  std::int32_t y_dpi, const EndorsementOptions& options);

}  // namespace tarnx
