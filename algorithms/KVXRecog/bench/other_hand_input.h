// Code lines printed by another hand (algorithms/E13BOtherHand), turned into the inputs the
// project's E-13B readers take: the waveform as the recognition library's signed samples (and,
// through synth::InkBelowRest, the recognisers' unsigned ones), the strip's image in the
// library's line-image layout (and, through synth::AssistImage, the recognisers' assist
// layout). Only layouts and scales change here; the print is the other hand's.
//
// Scales and places: a full-height nominal edge peaks at 50 converter steps, as the project's
// generator draws it; the strip's lower edge lies at byte 799 of a line, one line per 0.005 inch
// from the strip's right edge, with 0.0625 inch of paper added before that edge (the clear right
// edge of a check is 5/16 inch, the strip's own 1/4 inch). Positions of the characters are the
// samples and lines at which the head and the scan meet each one's right edge.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "KVXRecog/Synth.h"
#include "e13b_other_hand/other_hand.h"

namespace kvxrecog::outside {

namespace other = ::e13b_other_hand;

inline constexpr double kNominalEdgeSteps = 50;
inline constexpr int kLineBytes = 800;
inline constexpr int kRightPaddingLines = 13;

struct Document {
  synth::Line line;        // the waveform (empty when not asked for)
  synth::BandImage band;   // the image (empty when not asked for)
  bool ok = false;
};

// Every tolerance across the whole of its limit (`over` past it); the waveform's noise at `snrDb`
// (the other hand's own default 30 dB: 1.6 steps rms beside a 50-step edge, three times the
// project's standard level; 40 dB is that level).
inline other::Variation Measuring(double over = 1.0, double snrDb = 30) {
  other::Variation v;
  v.over = over;
  v.snr_db = snrDb;
  return v;
}

// The print of either hand, laid out as the readers take it: `characters` left to right, each
// with its code, nominal right edge (inches from the strip's left edge) and the sample at which
// its first edge passes the head; `samples` the waveform (empty when not asked for); the image,
// row-major grey (0 black), `width` by `height` at `dpi` (no image when `pixels` is null).
struct Placed {
  char code;
  double rightEdgeIn;
  double firstEdgeSample;
};
inline Document Assemble(const std::string& printed, const std::vector<Placed>& characters,
                         std::vector<std::int8_t> samples, std::uint32_t rate,
                         const std::uint8_t* pixels, int width, int height, double dpi,
                         int rightPaddingLines) {
  Document d;
  std::string readOrder;
  for (auto it = characters.rbegin(); it != characters.rend(); ++it) readOrder.push_back(it->code);
  if (!samples.empty()) {
    d.line.samples = std::move(samples);
    d.line.printed = printed;
    d.line.readOrder = readOrder;
    d.line.pitchSamples = rate * 0.125 / 10.0;
    for (auto it = characters.rbegin(); it != characters.rend(); ++it)
      d.line.positions.push_back(static_cast<std::int32_t>(std::lround(it->firstEdgeSample)));
  }
  if (pixels != nullptr) {
    if (height > kLineBytes || width <= 0) return d;
    d.band.printed = printed;
    d.band.readOrder = readOrder;
    d.band.lineCount = width + rightPaddingLines;
    d.band.lines.assign(static_cast<std::size_t>(d.band.lineCount) * kLineBytes, 0);
    for (int x = 0; x < width; ++x) {
      const int l = rightPaddingLines + (width - 1 - x);
      if (l < 0) continue;
      for (int y = 0; y < height; ++y) {
        const int b = kLineBytes - height + y;
        d.band.lines[static_cast<std::size_t>(l) * kLineBytes + static_cast<std::size_t>(b)] =
            static_cast<std::uint8_t>(
                255 - pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                             static_cast<std::size_t>(x)]);
      }
    }
    for (auto it = characters.rbegin(); it != characters.rend(); ++it) {
      const double x = it->rightEdgeIn * dpi;
      d.band.firstLines.push_back(rightPaddingLines +
                                  (width - 1 - static_cast<std::int32_t>(std::floor(x))));
    }
  }
  d.ok = true;
  return d;
}

// `printed`: left to right, blanks for empty places; `rate`: samples a second at 10 in/s.
// `rightPaddingLines`: lines of paper added before the strip's right edge (negative: the strip's
// first lines left out, the code line nearer the document's right edge).
inline Document Print(const std::string& printed, other::Hand hand, std::uint32_t seed, std::uint32_t rate,
                      const other::Variation& variation, bool waveform = true, bool image = true,
                      int rightPaddingLines = kRightPaddingLines) {
  other::LineRequest request;
  request.text = printed;
  request.hand = hand;
  request.variation = variation;
  request.seed = seed;
  request.want_waveform = waveform;
  request.want_image = image;
  request.dpi = 200;
  request.sample_rate_hz = rate;
  request.speed_ips = 10;
  request.unit_peak = kNominalEdgeSteps;
  const auto printedLine = other::PrintLine(request);
  if (!printedLine.ok()) return Document{};
  const other::PrintedLine& p = *printedLine;
  std::vector<Placed> characters;
  for (const auto& c : p.characters) characters.push_back({c.code, c.right_edge_in, c.first_edge_sample});
  return Assemble(printed, characters,
                  waveform ? other::ToSignedBytes(p.waveform.samples, 1.0) : std::vector<std::int8_t>{},
                  rate, image ? p.image.pixels.data() : nullptr, p.image.width, p.image.height,
                  p.image.dpi, rightPaddingLines);
}

}  // namespace kvxrecog::outside
