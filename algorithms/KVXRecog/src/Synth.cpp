#include "KVXRecog/Synth.h"

#include "E13BDrawing/E13BDrawing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace kvxrecog::synth {

namespace {

constexpr double kSpeedMmPerS = 254.0;  // 10 inches per second
constexpr double kPitchMm = 3.175;      // 0.125 inch
constexpr double kLeadMm = 2.5;         // clear paper before the first and after the last place
// A scanned document keeps the code line's clear right edge of 5/16 inch; positions measured from
// the left edge are those of the waveform.
constexpr double kImageRightEdgeMm = 0.3125 * 25.4;
constexpr double kGapSigmaMm = 0.03;    // the read gap's spread
constexpr double kNoiseBandHz = 4000;   // the read amplifier's band limit

// CMC-7 geometry: seven strokes 0.15 mm wide; from one stroke's first edge to the next the head
// travels 0.30 mm over a short gap and 0.50 mm over a long one.
constexpr double kStrokeMm = 0.15;
constexpr double kShortPeriodMm = 0.30;
constexpr double kLongPeriodMm = 0.50;
constexpr std::string_view kCmc7Set = "0123456789/#=>^";
// The two long gaps of each character, numbered from the first stroke the head meets.
constexpr std::array<std::array<int, 2>, 15> kCmc7LongGaps{{{2, 3}, {1, 5}, {3, 4}, {3, 5},
                                                           {2, 5}, {1, 2}, {1, 3}, {4, 5},
                                                           {1, 4}, {2, 4}, {0, 5}, {0, 4},
                                                           {0, 3}, {0, 2}, {0, 1}}};

// E-13B: columns of 0.013 inch (the readers' 52-unit slot), the characters as the one drawing of
// the printed font has them (E13BDrawing), heights as fractions of the full 0.117 inch.
constexpr double kE13BColumnMm = e13b::kGridInch * 25.4;
// E-13B edges are sharper than the converter's rate resolves and lose about half their height in
// the reader's low-pass filter; the head's gain is set for that, so a full-height edge reads at
// 1.6 times the level's nominal pulse before the filter.
constexpr double kE13BGain = 1.6;

constexpr E13BGlyph FromDrawing(const e13b::Character& ch) {
  E13BGlyph g{ch.code, {}, {}};
  for (std::size_t c = 0; c < 7; ++c) {
    g.extent[c] = ch.Extent(static_cast<int>(c)) / e13b::kRows;
    for (std::size_t r = 0; r < 3; ++r) {
      const e13b::Run& run = ch.columns[c][r];
      g.pieces[c][r] = InkPiece{run.top / e13b::kRows, run.bottom / e13b::kRows};
    }
  }
  return g;
}
constexpr std::array<E13BGlyph, 14> FromDrawing() {
  std::array<E13BGlyph, 14> glyphs{};
  for (std::size_t i = 0; i < glyphs.size(); ++i) glyphs[i] = FromDrawing(e13b::kFont[i]);
  return glyphs;
}
constexpr std::array<E13BGlyph, 14> kE13B = FromDrawing();

struct Edge {
  double at;      // mm of travel from the start of the waveform
  double height;  // positive where ink begins, negative where it ends
};

Line Render(std::string_view printed, const std::vector<Edge>& sortedEdges, double lengthMm,
            const std::vector<double>& charStartsMm, const Conditions& k, std::mt19937& rng) {
  Line line;
  line.printed = std::string(printed);
  line.pitchSamples = kPitchMm / kSpeedMmPerS * k.rate;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> gauss(0.0, 1.0);
  const double gain = 1.0 + k.gainSpread * (2 * unit(rng) - 1);
  const double speedPhase = 2 * M_PI * unit(rng);
  const double speedHz = 3 + 4 * unit(rng);
  const double driftPhase = 2 * M_PI * unit(rng);
  const double driftHz = 5 + 10 * unit(rng);
  const double dt = 1.0 / k.rate;

  // The amplifier's noise, band-limited by the read channel (two poles at kNoiseBandHz) and
  // scaled to the level's standard deviation.
  const auto count = static_cast<std::size_t>(lengthMm / kSpeedMmPerS * k.rate * 1.1) + 16;
  std::vector<double> noise(count);
  {
    const double a = std::exp(-2 * M_PI * kNoiseBandHz / k.rate);
    double y1 = 0, y2 = 0, energy = 0;
    for (double& n : noise) {
      y1 = a * y1 + (1 - a) * gauss(rng);
      y2 = a * y2 + (1 - a) * y1;
      n = y2;
      energy += n * n;
    }
    const double rms = std::sqrt(energy / static_cast<double>(count));
    for (double& n : noise) n = rms > 0 ? n / rms * k.noise : 0;
  }
  std::size_t nextChar = 0;
  std::size_t firstEdge = 0;
  double u = 0;
  for (std::size_t n = 0; u < lengthMm; ++n) {
    const double t = static_cast<double>(n) * dt;
    while (nextChar < charStartsMm.size() && charStartsMm[nextChar] <= u) {
      line.positions.push_back(static_cast<std::int32_t>(n));
      ++nextChar;
    }
    while (firstEdge < sortedEdges.size() && sortedEdges[firstEdge].at < u - 6 * kGapSigmaMm) {
      ++firstEdge;
    }
    double s = 0;
    for (std::size_t e = firstEdge;
         e < sortedEdges.size() && sortedEdges[e].at < u + 6 * kGapSigmaMm; ++e) {
      const double x = (u - sortedEdges[e].at) / kGapSigmaMm;
      s += sortedEdges[e].height * std::exp(-0.5 * x * x);
    }
    double v = gain * k.peak * s + k.drift * std::sin(2 * M_PI * driftHz * t + driftPhase) +
               (n < noise.size() ? noise[n] : 0);
    v = std::clamp(std::round(v), -128.0, 127.0);
    line.samples.push_back(static_cast<std::int8_t>(v));
    const double speed =
        kSpeedMmPerS * (1 + k.speedJitter * std::sin(2 * M_PI * speedHz * t + speedPhase));
    u += speed * dt;
  }
  return line;
}

}  // namespace

namespace {

Conditions Level(std::uint32_t seed, double gain, double noise, double speed, double drift,
                 double ink, double edgeMm) {
  Conditions c;
  c.seed = seed;
  c.gainSpread = gain;
  c.noise = noise;
  c.speedJitter = speed;
  c.drift = drift;
  c.inkSpread = ink;
  c.edgeErrorMm = edgeMm;
  return c;
}

}  // namespace

//                                        gain noise speed drift  ink   edge
Conditions LowNoise(std::uint32_t s) { return Level(s, 0.1, 0.3, 0.01, 0.3, 0.1, 0.005); }
Conditions StandardNoise(std::uint32_t s) { return Level(s, 0.3, 0.5, 0.03, 0.5, 0.2, 0.01); }
Conditions HighNoise(std::uint32_t s) { return Level(s, 0.4, 1.0, 0.05, 1.0, 0.3, 0.02); }

// A character's signal is the line's level times its own ink; the head's gain is part of the
// line's level. The measuring range puts every character within 50 to 200 % of nominal, its
// edges anywhere in that range; the training range stops short of both ends.
Conditions TrainingPrint(std::uint32_t s) {
  Conditions c = StandardNoise(s);
  c.gainSpread = 0;
  c.inkSpread = 0.08;
  c.print = {true, 0.6, 1.7, 0.008, 0.10, 0.04, 0.10, 0.08, 1.0};
  return c;
}

Conditions MeasuringPrint(std::uint32_t s) {
  Conditions c = StandardNoise(s);
  c.gainSpread = 0;
  c.inkSpread = 0.1;
  c.print = {true, 0.5 / 0.9, 2.0 / 1.1, 0.010, 0.15, 0.05, 0.15, 0.10, 1.5};
  return c;
}

const std::array<E13BGlyph, 14>& E13BGlyphs() { return kE13B; }

namespace {

// Lays the printed places out along the travel (the rightmost first), lets the font put each
// character's ink edges, and renders the line.
template <class PlaceEdges>
Line Compose(std::string_view printed, const Conditions& k, PlaceEdges placeEdges) {
  std::mt19937 rng(k.seed);
  std::vector<Edge> edges;
  std::vector<double> starts;
  std::string readOrder;
  const std::size_t places = printed.size();
  for (std::size_t r = 0; r < places; ++r) {
    const char ch = printed[places - 1 - r];
    const double start = kLeadMm + static_cast<double>(r) * kPitchMm;
    if (!placeEdges(ch, start, rng, edges)) continue;
    starts.push_back(start);
    readOrder.push_back(ch);
  }
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.at < b.at; });
  const double length = 2 * kLeadMm + static_cast<double>(places) * kPitchMm;
  Line line = Render(printed, edges, length, starts, k, rng);
  line.readOrder = readOrder;
  return line;
}

}  // namespace

Line GenerateE13BShapes(std::span<const E13BGlyph> shapes, const Conditions& conditions) {
  std::string printed;
  for (const E13BGlyph& g : shapes) printed.push_back(g.character);
  std::size_t place = shapes.size();
  const PrintTolerances& tol = conditions.print;
  // The tolerances' own stream: a line drawn without them keeps every other draw it had.
  std::mt19937 print(conditions.seed ^ 0x9E3779B9u);
  std::uniform_real_distribution<double> unitPrint(0.0, 1.0);
  std::normal_distribution<double> gaussPrint(0.0, 1.0);
  Conditions k = conditions;
  double slant = 0;  // mm of travel over the full height
  if (tol.on) {
    k.peak *= tol.signalLow + (tol.signalHigh - tol.signalLow) * unitPrint(print);
    slant = std::tan(tol.skewDegrees * (2 * unitPrint(print) - 1) * M_PI / 180) *
            e13b::kHeightInch * 25.4;
  }
  return Compose(printed, k, [&](char, double start, std::mt19937& rng, std::vector<Edge>& edges) {
    const E13BGlyph& glyph = shapes[--place];
    if (glyph.character == ' ') return false;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> gauss(0.0, 1.0);
    const double ink = 1 + k.inkSpread * (2 * unit(rng) - 1);
    std::array<double, 9> columns{};
    for (std::size_t c = 0; c < glyph.extent.size(); ++c) columns[c] = glyph.extent[c];
    double widen = 0;
    if (tol.on) {
      widen = tol.strokeWidthMm * gaussPrint(print);
      for (std::size_t c = 0; c < glyph.extent.size(); ++c) {
        if (unitPrint(print) < tol.voidChance) {
          columns[c] = std::max(0.0, columns[c] - tol.voidDepth * unitPrint(print));
        }
      }
      // A spot lands in the clear space left of the character, within its place.
      if (unitPrint(print) < tol.spotChance) {
        std::size_t width = 0;
        for (std::size_t c = 0; c < glyph.extent.size(); ++c) {
          if (glyph.extent[c] > 0) width = c + 1;
        }
        const std::size_t c = std::min<std::size_t>(columns.size() - 1, width + 1);
        columns[c] = tol.spotHeight * (0.3 + 0.7 * unitPrint(print));
      }
    }
    double previous = 0;
    for (std::size_t column = 0; column <= columns.size(); ++column) {
      const double extent = column < columns.size() ? columns[column] * ink * kE13BGain : 0;
      if (extent != previous) {
        const double rise = extent - previous;
        const double at = start + static_cast<double>(column) * kE13BColumnMm +
                          (rise > 0 ? -widen / 2 : widen / 2) + k.edgeErrorMm * gauss(rng);
        if (slant == 0) {
          edges.push_back({at, rise});
        } else {
          // A slanted edge is met a little at a time: the change in ink spread over its slant.
          const double spread = std::abs(slant) * std::min(1.0, std::abs(rise) / kE13BGain);
          for (int part = -1; part <= 1; ++part) edges.push_back({at + part * spread / 3, rise / 3});
        }
      }
      previous = extent;
    }
    return true;
  });
}

namespace {

// The slots each character must show an edge on, the first (0) included, in order.
std::vector<int> RequiredSlots(const e13b::SlotRule& rule) {
  std::vector<int> slots{0};
  for (int r : rule.required) {
    if (r != 0) slots.push_back(r);
  }
  std::sort(slots.begin(), slots.end());
  return slots;
}

}  // namespace

E13BGlyph E13BShape(char code, std::span<const double> extents) {
  E13BGlyph g{code, {}, {}};
  for (std::size_t c = 0; c < extents.size() && c < g.extent.size(); ++c) {
    g.extent[c] = extents[c];
    g.pieces[c][0] = {0.5 - extents[c] / 2, 0.5 + extents[c] / 2};
  }
  return g;
}

E13BGlyph E13BLeastShape(char code) {
  // The "6" keeps the rise at slot 2 that the hook's end gives it: its right bowl is lower than
  // the bars beside the hook.
  if (code == '6') return E13BShape('6', std::array{0.4, 0.4, 0.52, 0.52, 0.52, 0.92});
  const e13b::Character* ch = e13b::Find(code);
  const e13b::SlotRule* rule = e13b::RuleOf(code);
  if (ch == nullptr || rule == nullptr) return E13BGlyph{' ', {}, {}};
  const std::vector<int> slots = RequiredSlots(*rule);
  std::vector<double> extents(static_cast<std::size_t>(ch->width));
  for (std::size_t s = 0; s + 1 < slots.size(); ++s) {
    for (int c = slots[s]; c < slots[s + 1]; ++c) {
      extents[static_cast<std::size_t>(c)] = ch->Extent(slots[s]) / e13b::kRows;
    }
  }
  return E13BShape(code, extents);
}

Line GenerateE13B(std::string_view printed, const Conditions& k) {
  std::vector<E13BGlyph> shapes;
  for (char ch : printed) {
    const auto glyph = std::find_if(kE13B.begin(), kE13B.end(),
                                    [ch](const E13BGlyph& g) { return g.character == ch; });
    shapes.push_back(glyph != kE13B.end() ? *glyph : E13BGlyph{' ', {}, {}});
  }
  Line line = GenerateE13BShapes(shapes, k);
  line.printed = std::string(printed);
  return line;
}

namespace {

// Whether a point of a glyph holds ink: x in mm from its right edge, y as a fraction of the
// height from its top. Printed strokes spread a little beyond their grid columns (ink bleed).
bool Inked(const E13BGlyph& glyph, double x, double fromTop) {
  constexpr double kBleedMm = 0.06;
  const auto column = static_cast<int>(std::floor(x / kE13BColumnMm));
  for (int c = std::max(0, column - 1); c <= std::min(6, column + 1); ++c) {
    const double left = c * kE13BColumnMm - kBleedMm;
    const double right = (c + 1) * kE13BColumnMm + kBleedMm;
    if (x < left || x >= right) continue;
    for (const InkPiece& piece : glyph.pieces[static_cast<std::size_t>(c)]) {
      if (piece.top < piece.bottom && fromTop >= piece.top && fromTop < piece.bottom) return true;
    }
  }
  return false;
}

}  // namespace

AssistScan AssistImage(const BandImage& band, std::uint32_t rows) {
  constexpr std::uint32_t kWidth = 808, kLead = 37, kShift = 6, kLine = 800;
  AssistScan scan;
  scan.rows = rows != 0 ? rows : static_cast<std::uint32_t>(band.lineCount) + kLead;
  scan.pixels.assign(static_cast<std::size_t>(scan.rows) * kWidth, 255);
  for (std::uint32_t r = kLead; r < scan.rows; ++r) {
    const std::uint32_t l = r - kLead;
    if (l >= static_cast<std::uint32_t>(band.lineCount)) break;
    for (std::uint32_t c = 0; c + kShift < kLine; ++c) {
      scan.pixels[static_cast<std::size_t>(r) * kWidth + c] =
          static_cast<std::uint8_t>(255 - band.lines[static_cast<std::size_t>(l) * kLine + c + kShift]);
    }
  }
  return scan;
}

namespace {

// Renders the places of a line, left to right; a null glyph leaves its place empty.
BandImage RenderBand(std::string_view printed, std::span<const E13BGlyph* const> glyphs,
                     const Conditions& k) {
  constexpr double kDotMm = 25.4 / 200;
  constexpr double kHeightMm = 0.117 * 25.4;
  constexpr double kBaselineMm = 0.1875 * 25.4;  // the characters' lower edge above the document's
  constexpr int kLine = 800;
  constexpr int kSuper = 4;
  std::mt19937 rng(k.seed ^ 0x1A6Eu);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> gauss(0.0, 1.0);
  BandImage image;
  image.printed = std::string(printed);
  const std::size_t places = printed.size();
  const double lengthMm = kImageRightEdgeMm + kLeadMm + static_cast<double>(places) * kPitchMm;
  image.lineCount = static_cast<std::int32_t>(std::ceil(lengthMm / kDotMm));
  const double paper = 12 + 6 * unit(rng);
  const double lift = 2 * (2 * unit(rng) - 1) * kDotMm;  // the line's height on the document

  // The print's tolerances, from their own stream (an image drawn without them is the one it
  // was): contrast, skew of the line, and per character its stroke width, voids and a spot.
  const PrintTolerances& tol = k.print;
  std::mt19937 print(k.seed ^ 0x51A7E5u);
  std::uniform_real_distribution<double> unitPrint(0.0, 1.0);
  std::normal_distribution<double> gaussPrint(0.0, 1.0);
  double contrast = 1, shear = 0;
  if (tol.on) {
    contrast = std::sqrt(tol.signalLow + (tol.signalHigh - tol.signalLow) * unitPrint(print));
    shear = std::tan(tol.skewDegrees * (2 * unitPrint(print) - 1) * M_PI / 180);
  }
  struct Hole {
    double xMm, fromTop, radiusMm;
  };
  struct Placed {
    const E13BGlyph* glyph;
    double rightMm, bottomMm, darkness;
    double widenMm = 0;
    std::vector<Hole> voids;
    std::optional<Hole> spot;
  };
  std::vector<Placed> placed;
  for (std::size_t r = 0; r < places; ++r) {
    const char ch = printed[places - 1 - r];
    const E13BGlyph* glyph = glyphs[places - 1 - r];
    if (glyph == nullptr) continue;
    const double right =
        kImageRightEdgeMm + static_cast<double>(r) * kPitchMm + 4 * k.edgeErrorMm * gauss(rng);
    const double bottom = kBaselineMm + lift + 2 * k.edgeErrorMm * gauss(rng);
    const double darkness = 200 * (1 + k.inkSpread * (2 * unit(rng) - 1) / 2);
    Placed p{glyph, right, bottom, std::min(250.0, darkness * contrast), 0, {}, std::nullopt};
    if (tol.on) {
      p.widenMm = tol.strokeWidthMm * gaussPrint(print);
      // A void 0.008 inch across takes about 0.03 of the height from its column.
      const double voidMm = std::max(0.05, tol.voidDepth / 0.03 * 0.1);
      for (std::size_t c = 0; c < glyph->extent.size(); ++c) {
        if (glyph->extent[c] > 0 && unitPrint(print) < tol.voidChance) {
          p.voids.push_back({(static_cast<double>(c) + unitPrint(print)) * kE13BColumnMm, unitPrint(print),
                             voidMm * (0.5 + 0.5 * unitPrint(print))});
        }
      }
      if (unitPrint(print) < tol.spotChance) {
        std::size_t width = 0;
        for (std::size_t c = 0; c < glyph->extent.size(); ++c) {
          if (glyph->extent[c] > 0) width = c + 1;
        }
        p.spot = Hole{(static_cast<double>(width) + 1.5) * kE13BColumnMm, unitPrint(print),
                      tol.spotHeight * kHeightMm / 2 * (0.3 + 0.7 * unitPrint(print))};
      }
    }
    placed.push_back(std::move(p));
    image.readOrder.push_back(ch);
    image.firstLines.push_back(static_cast<std::int32_t>(right / kDotMm));
  }
  // A stroke printed wider (or narrower) reaches half the error further (less far) on each side;
  // voids clear ink and a spot adds it.
  auto near = [&](const Hole& h, double x, double fromTop) {
    const double dx = x - h.xMm, dy = (fromTop - h.fromTop) * kHeightMm;
    return dx * dx + dy * dy < h.radiusMm * h.radiusMm;
  };
  auto InkedWithTolerances = [&](const Placed& p, double x, double fromTop) {
    if (p.spot && near(*p.spot, x, fromTop)) return true;
    for (const Hole& h : p.voids) {
      if (near(h, x, fromTop)) return false;
    }
    const double d = std::abs(p.widenMm) / 2, dy = d / kHeightMm;
    const bool at = Inked(*p.glyph, x, fromTop);
    if (d == 0) return at;
    const bool around[] = {Inked(*p.glyph, x - d, fromTop), Inked(*p.glyph, x + d, fromTop),
                           Inked(*p.glyph, x, fromTop - dy), Inked(*p.glyph, x, fromTop + dy)};
    if (p.widenMm > 0) return at || around[0] || around[1] || around[2] || around[3];
    return at && around[0] && around[1] && around[2] && around[3];
  };
  image.lines.assign(static_cast<std::size_t>(image.lineCount) * kLine,
                     static_cast<std::uint8_t>(paper));
  const double noise = 12 * k.noise;
  std::size_t first = 0;
  for (std::int32_t l = 0; l < image.lineCount; ++l) {
    const double x0 = l * kDotMm;
    while (first < placed.size() && placed[first].rightMm + 8 * kE13BColumnMm < x0) ++first;
    for (int b = 700; b < kLine; ++b) {
      const double y0 = (kLine - 1 - b) * kDotMm;  // height of the pixel's lower edge
      double ink = 0;
      for (std::size_t g = first; g < placed.size() && placed[g].rightMm <= x0 + 2 * kDotMm; ++g) {
        const Placed& p = placed[g];
        if (y0 > p.bottomMm + 1.05 * kHeightMm || y0 + 2 * kDotMm < p.bottomMm - 0.05 * kHeightMm) continue;
        int covered = 0;
        for (int sx = 0; sx < kSuper; ++sx) {
          for (int sy = 0; sy < kSuper; ++sy) {
            const double y = y0 + (sy + 0.5) * kDotMm / kSuper;
            const double x = x0 + (sx + 0.5) * kDotMm / kSuper - p.rightMm - shear * (y - p.bottomMm);
            const double fromTop = (p.bottomMm + kHeightMm - y) / kHeightMm;
            if (tol.on ? InkedWithTolerances(p, x, fromTop) : Inked(*p.glyph, x, fromTop)) ++covered;
          }
        }
        ink = std::max(ink, p.darkness * covered / (kSuper * kSuper));
      }
      const double v = paper + ink * (1 - paper / 255) + noise * gauss(rng);
      image.lines[static_cast<std::size_t>(l) * kLine + static_cast<std::size_t>(b)] =
          static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
    }
  }
  return image;
}

}  // namespace

BandImage RenderE13BBand(std::string_view printed, const Conditions& k) {
  std::vector<const E13BGlyph*> glyphs;
  for (char ch : printed) {
    const auto glyph = std::find_if(kE13B.begin(), kE13B.end(),
                                    [ch](const E13BGlyph& g) { return g.character == ch; });
    glyphs.push_back(glyph != kE13B.end() ? &*glyph : nullptr);
  }
  return RenderBand(printed, glyphs, k);
}

BandImage RenderE13BShapesBand(std::span<const E13BGlyph> shapes, const Conditions& k) {
  std::string printed;
  std::vector<const E13BGlyph*> glyphs;
  for (const E13BGlyph& g : shapes) {
    printed.push_back(g.character);
    glyphs.push_back(g.character != ' ' ? &g : nullptr);
  }
  return RenderBand(printed, glyphs, k);
}

bool RoutingCheckDigitValid(std::string_view routing) {
  if (routing.size() != 9) return false;
  static constexpr int kWeights[] = {3, 7, 1, 3, 7, 1, 3, 7, 1};
  int sum = 0;
  for (std::size_t i = 0; i < 9; ++i) {
    if (routing[i] < '0' || routing[i] > '9') return false;
    sum += kWeights[i] * (routing[i] - '0');
  }
  return sum % 10 == 0;
}

std::string RandomE13BLine(std::mt19937& rng) {
  std::uniform_int_distribution<int> digit(0, 9);
  auto digits = [&](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + digit(rng)));
    return s;
  };
  std::string routing = digits(8);
  static constexpr int kWeights[] = {3, 7, 1, 3, 7, 1, 3, 7};
  int sum = 0;
  for (std::size_t i = 0; i < 8; ++i) sum += kWeights[i] * (routing[i] - '0');
  routing.push_back(static_cast<char>('0' + (10 - sum % 10) % 10));
  // Printed left to right: transit field, on-us field (account, on-us, serial), amount field.
  std::string account = digits(4 + static_cast<std::size_t>(digit(rng) % 6));
  if (digit(rng) < 3) account.insert(account.size() / 2, "D");
  const std::string serial = digits(4);
  const std::string amount = digits(10);
  return "T" + routing + "T " + account + "O " + serial + "  A" + amount + "A";
}

Line GenerateCmc7(std::string_view printed, const Conditions& k) {
  return Compose(printed, k, [&k](char ch, double start, std::mt19937& rng, std::vector<Edge>& edges) {
    const std::size_t code = kCmc7Set.find(ch);
    if (code == std::string_view::npos) return false;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> gauss(0.0, 1.0);
    double at = start;
    for (int stroke = 0; stroke < 7; ++stroke) {
      const double height = 1 + k.inkSpread * (2 * unit(rng) - 1);
      const double lead = at + k.edgeErrorMm * gauss(rng);
      const double trail = at + kStrokeMm + k.edgeErrorMm * gauss(rng);
      edges.push_back({lead, height});
      edges.push_back({std::max(trail, lead + kStrokeMm / 3), -height});
      if (stroke < 6) {
        const bool isLong = kCmc7LongGaps[code][0] == stroke || kCmc7LongGaps[code][1] == stroke;
        at += isLong ? kLongPeriodMm : kShortPeriodMm;
      }
    }
    return true;
  });
}

std::string RandomCmc7Text(std::mt19937& rng, std::size_t length) {
  std::string text;
  std::uniform_int_distribution<int> pick(0, 99);
  for (std::size_t i = 0; i < length; ++i) {
    const int p = pick(rng);
    if (p < 6 && i > 0 && i + 1 < length) {
      text.push_back(' ');
    } else if (p < 16) {
      text.push_back(kCmc7Set[10 + static_cast<std::size_t>(p % 5)]);
    } else {
      text.push_back(static_cast<char>('0' + p % 10));
    }
  }
  return text;
}

std::vector<std::uint8_t> InkBelowRest(const Line& line) {
  std::vector<std::uint8_t> out(line.samples.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(127 - static_cast<int>(line.samples[i]));
  }
  return out;
}

void ScoreReading(const Line& line, std::span<const char> characters,
                  std::span<const std::int32_t> positions, Score& score) {
  const std::size_t printed = line.readOrder.size();
  score.printed += static_cast<long>(printed);
  std::vector<bool> used(printed, false);
  for (std::size_t i = 0; i < characters.size() && i < positions.size(); ++i) {
    std::size_t best = printed;
    double bestDistance = line.pitchSamples / 2;
    for (std::size_t j = 0; j < printed; ++j) {
      const double d = std::abs(static_cast<double>(positions[i] - line.positions[j]));
      if (!used[j] && d < bestDistance) {
        best = j;
        bestDistance = d;
      }
    }
    if (best == printed) {
      if (characters[i] != '?') ++score.substituted;  // a character added
      continue;
    }
    used[best] = true;
    if (characters[i] == '?') {
      ++score.rejected;
    } else if (characters[i] == line.readOrder[best]) {
      ++score.read;
    } else {
      ++score.substituted;
    }
  }
  for (std::size_t j = 0; j < printed; ++j) {
    if (!used[j]) ++score.substituted;  // a character dropped
  }
}

}  // namespace kvxrecog::synth
