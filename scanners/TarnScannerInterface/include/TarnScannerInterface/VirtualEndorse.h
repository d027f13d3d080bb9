// Virtual endorsement: a text drawn into the Group 4 page of a check's back inside the TIFF the
// scanner made, in the zone the application chose.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TarnXScannerInterface/VirtualEndorsement.h"
#include "platform/base/status.h"

namespace tarn {

// The options and the rectangle are those of both scanner families.
using tarnx::EndorsementOptions;
using tarnx::EndorsementRect;

// What one run learns of the page.
struct EndorsementPageInfo {
  std::uint32_t image_size = 0;
  std::int32_t x_dpi = 0;
  std::int32_t y_dpi = 0;
  std::uint8_t photometric = 0;
  std::int32_t height = 0;
  std::int32_t width = 0;
  std::int32_t byte_order = 0;
};

EndorsementRect ComputeEndorsementRect(const EndorsementPageInfo& page,
                                       const EndorsementOptions& options);

// The image-option bit that asks for the endorsement after an image read.
inline constexpr std::uint32_t kPostProcessBit = 0x1000000;
// Largest page a run decodes (pixels), and its largest side.
inline constexpr std::int64_t kMaxEndorsePixels = std::int64_t{1} << 25;
inline constexpr std::int32_t kMaxEndorseSide = 32767;

// Stamps the text into the TIFF (rewritten in place; unchanged on failure). `back_capable`: the
// device's capability 14, which forbids endorsing the only page of a one-page TIFF. Failures:
// 20014 (no memory for the raw rows), 20027 (anything else).
kj::base::Status ApplyVirtualEndorsement(std::vector<std::uint8_t>& tiff,
                                         const EndorsementOptions& options, bool back_capable);

}  // namespace tarn
