#include "KVXRecog/Synth.h"

#include "E13BDrawing/E13BDrawing.h"
#include "E13BDrawing/PrintLimits.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>

namespace kvxrecog::synth {

namespace {

constexpr double kSpeedMmPerS = 254.0;  // 10 inches per second
constexpr double kPitchMm = 3.175;      // 0.125 inch
constexpr double kLeadMm = 2.5;         // clear paper before the first and after the last place
// A scanned document keeps the code line's clear right edge of 5/16 inch; positions measured from
// the left edge are those of the waveform.
constexpr double kImageRightEdgeMm = 0.3125 * 25.4;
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
constexpr std::array<E13BGlyph, 14> FromDrawing(int outline) {
  std::array<E13BGlyph, 14> glyphs{};
  for (std::size_t i = 0; i < glyphs.size(); ++i) glyphs[i] = FromDrawing(e13b::OutlineFont(outline)[i]);
  return glyphs;
}
constexpr std::array<E13BGlyph, 14> kE13B = FromDrawing(0);
constexpr std::array<std::array<E13BGlyph, 14>, e13b::kOutlineCount> kOutlines = [] {
  std::array<std::array<E13BGlyph, 14>, e13b::kOutlineCount> all{};
  for (int o = 0; o < e13b::kOutlineCount; ++o) all[static_cast<std::size_t>(o)] = FromDrawing(o);
  return all;
}();
const std::array<E13BGlyph, 14>& GlyphsOf(int outline) {
  return outline >= 0 && outline < e13b::kOutlineCount ? kOutlines[static_cast<std::size_t>(outline)] : kE13B;
}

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
    while (firstEdge < sortedEdges.size() && sortedEdges[firstEdge].at < u - 6 * k.gapSigmaMm) {
      ++firstEdge;
    }
    double s = 0;
    for (std::size_t e = firstEdge;
         e < sortedEdges.size() && sortedEdges[e].at < u + 6 * k.gapSigmaMm; ++e) {
      const double x = (u - sortedEdges[e].at) / k.gapSigmaMm;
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

namespace {

// The print's tolerances at a set of limits. A character's signal is the line's level times its
// own ink (1 +- inkSpread), so the line's level stops short of the limits by the ink's spread and
// every character stays within them. How often a column has a void and a place a spot is the
// generator's choice; their sizes are the limits'.
PrintTolerances TolerancesOf(const e13b::PrintLimits& l, double inkSpread, double voidChance,
                             double spotChance) {
  PrintTolerances t;
  t.on = true;
  t.signalLow = l.signalLow / (1 - inkSpread);
  t.signalHigh = l.signalHigh / (1 + inkSpread);
  t.edgeInch = l.averageEdgeInch;
  t.irregularInch = l.irregularEdgeInch;
  t.irregularShare = l.irregularShare;
  t.irregularChance = 0.5;
  t.minBarInch = l.minHorizontalBarInch;
  t.voidInch = l.singleVoidInch;
  t.hairlineInch = l.hairlineVoidInch;
  t.voidShare = l.combinedVoidShare;
  t.voidChance = voidChance;
  t.spotInch = l.spotInch;
  t.spotChance = spotChance;
  t.spotsPerLine = l.spotsPerField;
  t.spacingInch = l.spacingInch;
  t.skewDegrees = l.skewDegrees;
  return t;
}

}  // namespace

Conditions TrainingPrint(std::uint32_t s) {
  Conditions c = StandardNoise(s);
  c.gainSpread = 0;
  c.inkSpread = 0.08;
  c.print = TolerancesOf(e13b::TrainingLimits(), c.inkSpread, 0.10, 0.10);
  return c;
}

Conditions MeasuringPrint(std::uint32_t s) {
  Conditions c = StandardNoise(s);
  c.gainSpread = 0;
  c.inkSpread = 0.1;
  c.print = TolerancesOf(e13b::MeasuringLimits(), c.inkSpread, 0.15, 0.15);
  return c;
}

const std::array<E13BGlyph, 14>& E13BGlyphs() { return kE13B; }
const std::array<E13BGlyph, 14>& E13BGlyphs(int outline) { return GlyphsOf(outline); }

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

namespace {

constexpr double kInchMm = 25.4;

double UniformIn(std::mt19937& rng, double low, double high) {
  return low + (high - low) * std::uniform_real_distribution<double>(0.0, 1.0)(rng);
}

bool Covers(const std::vector<InkRun>& runs, double y) {
  return std::any_of(runs.begin(), runs.end(), [y](const InkRun& r) { return r.top <= y && y < r.bottom; });
}

double InkOf(const std::vector<InkRun>& runs) {
  double sum = 0;
  for (const InkRun& r : runs) sum += r.bottom - r.top;
  return sum;
}

// The heights that `b` inks and `a` does not, as maximal runs.
std::vector<InkRun> OnlyIn(const std::vector<InkRun>& a, const std::vector<InkRun>& b) {
  std::vector<double> cuts;
  for (const auto* runs : {&a, &b}) {
    for (const InkRun& r : *runs) {
      cuts.push_back(r.top);
      cuts.push_back(r.bottom);
    }
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  std::vector<InkRun> out;
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    const double mid = (cuts[i] + cuts[i + 1]) / 2;
    if (!Covers(b, mid) || Covers(a, mid)) continue;
    if (!out.empty() && out.back().bottom == cuts[i]) {
      out.back().bottom = cuts[i + 1];
    } else {
      out.push_back({cuts[i], cuts[i + 1]});
    }
  }
  return out;
}

}  // namespace

PrintedE13B DrawPrinted(const E13BGlyph& glyph, const PrintTolerances& t, std::mt19937& rng,
                        PrintedLine& line) {
  PrintedE13B p;
  // The place moves by a step from the last one's, and stays within the limit of its nominal
  // place: so both the pitch from the character before and the place keep to the spacing limit.
  const double spacingMm = t.spacingInch * kInchMm;
  p.shiftMm = line.shiftMm = std::clamp(line.shiftMm + UniformIn(rng, -1, 1) * spacingMm, -spacingMm, spacingMm);
  // Horizontal edges: all ink edges at one nominal height are one edge of the character (a bar's
  // top runs across its columns) and move together. They are drawn straight: their
  // irregularities would only shift a column's extent by a share of a thousandth of an inch.
  const double edgeShare = t.edgeInch / e13b::kHeightInch;
  const double minBar = t.minBarInch / e13b::kHeightInch;
  std::map<long, double> moved;
  auto move = [&](double y) {
    auto [it, fresh] = moved.try_emplace(std::lround(y * 1e6), 0.0);
    if (fresh) it->second = UniformIn(rng, -1, 1) * edgeShare;
    return y + it->second;
  };
  for (std::size_t c = 0; c < 7; ++c) {
    for (const InkPiece& piece : glyph.pieces[c]) {
      if (!(piece.top < piece.bottom)) continue;
      InkRun r{move(piece.top), move(piece.bottom)};
      // A run of ink is a horizontal bar's height in its column: it never prints thinner than the
      // thinnest bar allowed (nor than it was drawn). The waveform sees it only as its share of
      // the column's extent.
      const double least = std::min(minBar, piece.bottom - piece.top);
      if (r.bottom - r.top < least) {
        const double mid = (r.top + r.bottom) / 2;
        r = {mid - least / 2, mid + least / 2};
      }
      p.ink[c].push_back(r);
    }
  }
  // Vertical edges: each stroke edge at a column boundary has its own average place; some carry
  // an irregularity, a stretch of at most the irregular share of the edge reaching at most the
  // irregular limit from the nominal edge, and small enough that the edge's average stays
  // within its limit.
  int edgeNumber = 0;
  const double edgeMm = t.edgeInch * kInchMm, irregularMm = t.irregularInch * kInchMm;
  for (std::size_t b = 0; b <= 7; ++b) {
    static const std::vector<InkRun> kNone;
    const std::vector<InkRun>& before = b > 0 ? p.ink[b - 1] : kNone;
    const std::vector<InkRun>& after = b < 7 ? p.ink[b] : kNone;
    for (const bool rising : {true, false}) {
      for (const InkRun& run : rising ? OnlyIn(before, after) : OnlyIn(after, before)) {
        const double average = UniformIn(rng, -1, 1) * edgeMm;
        auto add = [&](double top, double bottom, double offset) {
          if (bottom > top) p.edges[b].push_back({top, bottom, offset, rising, edgeNumber});
        };
        if (t.irregularShare > 0 && UniformIn(rng, 0, 1) < t.irregularChance) {
          const double share = UniformIn(rng, 0.05, 1) * t.irregularShare;
          const double low = std::max(-irregularMm - average, (-edgeMm - average) / share);
          const double high = std::min(irregularMm - average, (edgeMm - average) / share);
          const double reach = UniformIn(rng, low, high);
          const double length = run.bottom - run.top, stretch = share * length;
          const double from = run.top + UniformIn(rng, 0, 1) * (length - stretch);
          add(run.top, from, average);
          add(from, from + stretch, average + reach);
          add(from + stretch, run.bottom, average);
        } else {
          add(run.top, run.bottom, average);
        }
        ++edgeNumber;
      }
    }
  }
  // Voids: at most one to a column, either a single void within its square or a hairline, and
  // never more than the combined share of the column's ink; each lies within one run of ink.
  const double columnMm = kE13BColumnMm;
  for (std::size_t c = 0; c < 7; ++c) {
    if (p.ink[c].empty() || !(UniformIn(rng, 0, 1) < t.voidChance)) continue;
    const InkRun& run = p.ink[c][static_cast<std::size_t>(UniformIn(rng, 0, 1) * 0.999 * p.ink[c].size())];
    const double cap = t.voidShare * InkOf(p.ink[c]);
    InkPatch v;
    if (UniformIn(rng, 0, 1) < 0.3) {
      v.widthMm = UniformIn(rng, 0.5, 1) * t.hairlineInch * kInchMm;
      v.height = UniformIn(rng, 0.3, 1) * cap;
    } else {
      v.widthMm = UniformIn(rng, 0.3, 1) * t.voidInch * kInchMm;
      v.height = std::min(UniformIn(rng, 0.3, 1) * t.voidInch / e13b::kHeightInch, cap);
    }
    v.height = std::min(v.height, run.bottom - run.top);
    v.xMm = (static_cast<double>(c) + UniformIn(rng, 0, 1) * (1 - v.widthMm / columnMm)) * columnMm;
    v.top = run.top + UniformIn(rng, 0, 1) * (run.bottom - run.top - v.height);
    p.voids.push_back(v);
  }
  // A spot of stray ink anywhere in the character's place.
  if (line.spotsLeft > 0 && UniformIn(rng, 0, 1) < t.spotChance) {
    InkPatch s;
    s.widthMm = UniformIn(rng, 0.3, 1) * t.spotInch * kInchMm;
    s.height = UniformIn(rng, 0.3, 1) * t.spotInch / e13b::kHeightInch;
    s.xMm = UniformIn(rng, 0, 1) * (e13b::kPitchInch * kInchMm - s.widthMm);
    s.top = UniformIn(rng, 0, 1) * (1 - s.height);
    p.spots.push_back(s);
    --line.spotsLeft;
  }
  return p;
}

Line GenerateE13BShapes(std::span<const E13BGlyph> shapes, const Conditions& conditions) {
  std::string printed;
  for (const E13BGlyph& g : shapes) printed.push_back(g.character);
  std::size_t place = shapes.size();
  const PrintTolerances& tol = conditions.print;
  // The tolerances' own stream: a line drawn without them keeps every other draw it had.
  std::mt19937 print(conditions.seed ^ 0x9E3779B9u);
  std::uniform_real_distribution<double> unitPrint(0.0, 1.0);
  Conditions k = conditions;
  double slant = 0;  // mm of travel over the full height
  if (tol.on) {
    k.peak *= tol.signalLow + (tol.signalHigh - tol.signalLow) * unitPrint(print);
    slant = std::tan(tol.skewDegrees * (2 * unitPrint(print) - 1) * M_PI / 180) *
            e13b::kHeightInch * 25.4;
  }
  PrintedLine printedLine{tol.spotsPerLine, 0};
  return Compose(printed, k, [&](char, double start, std::mt19937& rng, std::vector<Edge>& edges) {
    const E13BGlyph& glyph = shapes[--place];
    if (glyph.character == ' ') return false;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> gauss(0.0, 1.0);
    const double ink = 1 + k.inkSpread * (2 * unit(rng) - 1);
    // A slanted edge is met a little at a time: the change in ink spread over its slant.
    auto emit = [&](double at, double rise) {
      if (slant == 0) {
        edges.push_back({at, rise});
        return;
      }
      const double spread = std::abs(slant) * std::min(1.0, std::abs(rise) / kE13BGain);
      for (int part = -1; part <= 1; ++part) edges.push_back({at + part * spread / 3, rise / 3});
    };
    if (tol.on) {
      const PrintedE13B p = DrawPrinted(glyph, tol, print, printedLine);
      const double right = start + p.shiftMm;
      for (std::size_t b = 0; b < p.edges.size(); ++b) {
        for (const PrintedEdge& e : p.edges[b]) {
          const double rise = (e.bottom - e.top) * ink * kE13BGain * (e.rising ? 1 : -1);
          emit(right + static_cast<double>(b) * kE13BColumnMm + e.offsetMm + k.edgeErrorMm * gauss(rng), rise);
        }
      }
      for (const InkPatch& v : p.voids) {
        const double depth = v.height * ink * kE13BGain;
        emit(right + v.xMm, -depth);
        emit(right + v.xMm + v.widthMm, depth);
      }
      for (const InkPatch& s : p.spots) {
        // Only the part of the spot beside the column's ink adds to its extent.
        const auto c = static_cast<std::size_t>((s.xMm + s.widthMm / 2) / kE13BColumnMm);
        double added = s.height;
        if (c < p.ink.size()) {
          for (const InkRun& r : p.ink[c]) {
            added -= std::max(0.0, std::min(r.bottom, s.top + s.height) - std::max(r.top, s.top));
          }
        }
        if (added <= 0) continue;
        emit(right + s.xMm, added * ink * kE13BGain);
        emit(right + s.xMm + s.widthMm, -added * ink * kE13BGain);
      }
      return true;
    }
    std::array<double, 9> columns{};
    for (std::size_t c = 0; c < glyph.extent.size(); ++c) columns[c] = glyph.extent[c];
    double previous = 0;
    for (std::size_t column = 0; column <= columns.size(); ++column) {
      const double extent = column < columns.size() ? columns[column] * ink * kE13BGain : 0;
      if (extent != previous) {
        emit(start + static_cast<double>(column) * kE13BColumnMm + k.edgeErrorMm * gauss(rng), extent - previous);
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

std::vector<E13BProbe> E13BProbeShapes(char code, std::span<const double> strengths) {
  std::vector<E13BProbe> probes;
  const e13b::SlotRule* rule = e13b::RuleOf(code);
  if (rule == nullptr) return probes;
  // The edge sets: the required slots alone, and with every slot the rule allows besides.
  std::vector<int> required{0};
  std::vector<int> all{0};
  for (int a : rule->allowed) {
    if (a == 0) continue;
    all.push_back(a);
    if (std::find(rule->required.begin(), rule->required.end(), std::abs(a)) != rule->required.end()) {
      required.push_back(a);
    }
  }
  auto byPlace = [](int x, int y) { return std::abs(x) < std::abs(y); };
  std::sort(required.begin(), required.end(), byPlace);
  std::sort(all.begin(), all.end(), byPlace);
  std::vector<std::vector<int>> sets{required};
  if (all != required) sets.push_back(all);
  for (const std::vector<int>& edges : sets) {
    // Inner edges: all but the first rise and the last fall, each swept in turn while the others
    // stay at half the first rise's strength.
    for (std::size_t swept = 1; swept + 1 < edges.size(); ++swept) {
      for (double f : strengths) {
        std::array<double, 7> extent{};
        double e = 0;
        bool feasible = true;
        for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
          const double strength = i == 0 ? 1.0 : (i == swept ? f : 0.5);
          e += edges[i] >= 0 ? strength : -strength;
          if (e < 0.05 - 1e-9) feasible = false;
          const int from = std::abs(edges[i]);
          const int to = std::abs(edges[i + 1]);
          for (int c = from; c < to && c < 7; ++c) extent[static_cast<std::size_t>(c)] = e;
        }
        if (!feasible) continue;
        double top = 0;
        for (double x : extent) top = std::max(top, x);
        double strongest = 0;
        double sweptStrength = 0;
        double previous = 0;
        for (std::size_t c = 0; c <= extent.size(); ++c) {
          const double x = c < extent.size() ? extent[c] / top : 0;
          if (c < extent.size()) extent[c] = x;
          const double change = std::abs(x - previous);
          strongest = std::max(strongest, change);
          if (static_cast<int>(c) == std::abs(edges[swept])) sweptStrength = change;
          previous = x;
        }
        probes.push_back({E13BShape(code, extent), edges[swept], sweptStrength / strongest, edges.size()});
      }
    }
  }
  return probes;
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
  const auto& font = GlyphsOf(k.outline);
  for (char ch : printed) {
    const auto glyph = std::find_if(font.begin(), font.end(),
                                    [ch](const E13BGlyph& g) { return g.character == ch; });
    shapes.push_back(glyph != font.end() ? *glyph : E13BGlyph{' ', {}, {}});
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
  // was): contrast, skew of the line, and per character its place, stroke edges, voids and spots
  // as DrawPrinted gives them.
  const PrintTolerances& tol = k.print;
  std::mt19937 print(k.seed ^ 0x51A7E5u);
  std::uniform_real_distribution<double> unitPrint(0.0, 1.0);
  double contrast = 1, shear = 0;
  if (tol.on) {
    contrast = std::sqrt(tol.signalLow + (tol.signalHigh - tol.signalLow) * unitPrint(print));
    shear = std::tan(tol.skewDegrees * (2 * unitPrint(print) - 1) * M_PI / 180);
  }
  struct Placed {
    const E13BGlyph* glyph;
    double rightMm, bottomMm, darkness;
    PrintedE13B printed;
  };
  std::vector<Placed> placed;
  PrintedLine printedLine{tol.spotsPerLine, 0};
  for (std::size_t r = 0; r < places; ++r) {
    const char ch = printed[places - 1 - r];
    const E13BGlyph* glyph = glyphs[places - 1 - r];
    if (glyph == nullptr) continue;
    double right =
        kImageRightEdgeMm + static_cast<double>(r) * kPitchMm + 4 * k.edgeErrorMm * gauss(rng);
    const double bottom = kBaselineMm + lift + 2 * k.edgeErrorMm * gauss(rng);
    const double darkness = 200 * (1 + k.inkSpread * (2 * unit(rng) - 1) / 2);
    Placed p{glyph, right, bottom, std::min(250.0, darkness * contrast), {}};
    if (tol.on) {
      p.printed = DrawPrinted(*glyph, tol, print, printedLine);
      p.rightMm = right += p.printed.shiftMm;
    }
    placed.push_back(std::move(p));
    image.readOrder.push_back(ch);
    image.firstLines.push_back(static_cast<std::int32_t>(right / kDotMm));
  }
  // Under the tolerances a point holds ink when a spot covers it, or, outside the voids, when a
  // column inks its height and the point lies between the column's edges as printed there (each
  // boundary where an edge lies at that height moved by the edge's offset), with the ink's bleed.
  auto inside = [](const InkPatch& h, double x, double fromTop) {
    return x >= h.xMm && x < h.xMm + h.widthMm && fromTop >= h.top && fromTop < h.top + h.height;
  };
  auto InkedWithTolerances = [&](const Placed& p, double x, double fromTop) {
    constexpr double kBleedMm = 0.06;
    const PrintedE13B& pr = p.printed;
    for (const InkPatch& s : pr.spots) {
      if (inside(s, x, fromTop)) return true;
    }
    for (const InkPatch& v : pr.voids) {
      if (inside(v, x, fromTop)) return false;
    }
    auto boundary = [&](std::size_t b) {
      double at = static_cast<double>(b) * kE13BColumnMm;
      for (const PrintedEdge& e : pr.edges[b]) {
        if (fromTop >= e.top && fromTop < e.bottom) return at + e.offsetMm;
      }
      return at;
    };
    const auto column = static_cast<int>(std::floor(x / kE13BColumnMm));
    for (int c = std::max(0, column - 1); c <= std::min(6, column + 1); ++c) {
      const auto cc = static_cast<std::size_t>(c);
      if (!Covers(pr.ink[cc], fromTop)) continue;
      if (x >= boundary(cc) - kBleedMm && x < boundary(cc + 1) + kBleedMm) return true;
    }
    return false;
  };
  image.lines.assign(static_cast<std::size_t>(image.lineCount) * kLine,
                     static_cast<std::uint8_t>(paper));
  const double noise = 12 * k.noise;
  std::size_t first = 0;
  for (std::int32_t l = 0; l < image.lineCount; ++l) {
    const double x0 = l * kDotMm;
    // A spot may lie anywhere in its character's place.
    while (first < placed.size() && placed[first].rightMm + 10 * kE13BColumnMm < x0) ++first;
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
  const auto& font = GlyphsOf(k.outline);
  for (char ch : printed) {
    const auto glyph = std::find_if(font.begin(), font.end(),
                                    [ch](const E13BGlyph& g) { return g.character == ch; });
    glyphs.push_back(glyph != font.end() ? &*glyph : nullptr);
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
  ++score.lines;
  const long substitutedBefore = score.substituted;
  bool marked = false;
  for (const char c : characters) marked = marked || c == '?';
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
    if (used[j]) continue;
    ++score.substituted;  // a character dropped
    ++score.dropped;
  }
  if (score.substituted > substitutedBefore && !marked) ++score.unmarkedWrongLines;
}

}  // namespace kvxrecog::synth
