// Drives PrintLine with requests taken from the input: a header of parameter bytes, then the text.
// Values run a little past the accepted ranges so that the refusals are exercised too; the sizes
// stay small enough for many runs a second.
#include <cstddef>
#include <cstdint>
#include <string>

#include "e13b_fifth_hand/fifth_hand.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  e13b_fifth_hand::LineRequest req;
  req.style = static_cast<e13b_fifth_hand::Style>(data[0] % 4);
  req.seed = static_cast<uint32_t>(data[1]) | static_cast<uint32_t>(data[2]) << 8;
  req.share = data[3] / 240.0;
  req.over = data[4] / 120.0;
  req.vary = (data[5] & 1) != 0;
  req.want_image = (data[5] & 2) != 0;
  req.want_waveform = (data[5] & 4) != 0;
  req.dpi = 40 + data[6] * 1.2;
  req.sample_rate_hz = 900 + data[7] * 250.0;
  req.speed_ips = 10;
  req.text.assign(reinterpret_cast<const char*>(data + 8), size - 8 > 300 ? 300 : size - 8);
  auto line = e13b_fifth_hand::PrintLine(req);
  if (line.ok()) {
    const auto bytes = e13b_fifth_hand::ToSignedBytes(line->samples, 1.0);
    if (bytes.size() != line->samples.size()) __builtin_trap();
    if (req.want_image &&
        line->image.pixels.size() !=
            static_cast<size_t>(line->image.width) * static_cast<size_t>(line->image.height)) {
      __builtin_trap();
    }
    if (line->characters.size() > req.text.size()) __builtin_trap();
  }
  return 0;
}
