// Code lines printed by an independent hand (the third or the fourth: the same interface, each in
// its own namespace), laid out as the project's E-13B readers take them, with the same scales and
// places as another hand's (other_hand_input.h). The hands are measuring sticks only: nothing the
// readers learn or tune is drawn from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "other_hand_input.h"

namespace kvxrecog::outside {

// `request` holds the hand's own settings (text, style, seed, how far into or past the
// tolerances); the rest is set here as every hand is read: 200 dpi, `rate` samples a second at
// 10 in/s, the nominal edge at kNominalEdgeSteps. `print` is the hand's PrintLine, `toBytes` its
// ToSignedBytes. An empty Document when the hand cannot print it.
template <typename Request, typename Print, typename ToBytes>
Document PrintByHand(Request request, Print print, ToBytes toBytes, std::uint32_t rate,
                     bool waveform, bool image, int rightPaddingLines) {
  request.want_waveform = waveform;
  request.want_image = image;
  request.dpi = 200;
  request.sample_rate_hz = rate;
  request.speed_ips = 10;
  request.unit_peak = kNominalEdgeSteps;
  const auto printedLine = print(request);
  if (!printedLine.ok()) return Document{};
  const auto& p = *printedLine;
  std::vector<Placed> characters;
  for (const auto& c : p.characters) characters.push_back({c.code, c.right_edge_in, c.first_edge_sample});
  return Assemble(request.text, characters,
                  waveform ? toBytes(p.samples, 1.0) : std::vector<std::int8_t>{}, rate,
                  image ? p.image.pixels.data() : nullptr, p.image.width, p.image.height,
                  p.image.dpi, rightPaddingLines);
}

}  // namespace kvxrecog::outside
