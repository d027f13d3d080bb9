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
  Document d;
  const auto printedLine = other::PrintLine(request);
  if (!printedLine.ok()) return d;
  const other::PrintedLine& p = *printedLine;
  std::string readOrder;
  for (auto it = p.characters.rbegin(); it != p.characters.rend(); ++it) readOrder.push_back(it->code);
  if (waveform) {
    d.line.samples = other::ToSignedBytes(p.waveform.samples, 1.0);
    d.line.printed = printed;
    d.line.readOrder = readOrder;
    d.line.pitchSamples = rate * other::kPitchIn / 10.0;
    for (auto it = p.characters.rbegin(); it != p.characters.rend(); ++it) {
      d.line.positions.push_back(static_cast<std::int32_t>(std::lround(it->first_edge_sample)));
    }
  }
  if (image) {
    const other::GreyImage& g = p.image;
    if (g.height > kLineBytes || g.width <= 0) return d;
    d.band.printed = printed;
    d.band.readOrder = readOrder;
    d.band.lineCount = g.width + rightPaddingLines;
    d.band.lines.assign(static_cast<std::size_t>(d.band.lineCount) * kLineBytes, 0);
    for (int x = 0; x < g.width; ++x) {
      const int l = rightPaddingLines + (g.width - 1 - x);
      if (l < 0) continue;
      for (int y = 0; y < g.height; ++y) {
        const int b = kLineBytes - g.height + y;
        d.band.lines[static_cast<std::size_t>(l) * kLineBytes + static_cast<std::size_t>(b)] =
            static_cast<std::uint8_t>(255 - g.At(x, y));
      }
    }
    for (auto it = p.characters.rbegin(); it != p.characters.rend(); ++it) {
      const double x = it->right_edge_in * g.dpi;
      d.band.firstLines.push_back(rightPaddingLines + (g.width - 1 - static_cast<std::int32_t>(std::floor(x))));
    }
  }
  d.ok = true;
  return d;
}

}  // namespace kvxrecog::outside
