#include "GlyphRead/Synth.h"

#include "GlyphRead/Engine.h"
#include "Shape.h"

#include "E13BDrawing/E13BDrawing.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>

namespace glyphread::synth {

Rng::Rng(std::uint64_t seed) : state_(seed) {
  // Neighbouring seeds must not give shifted copies of one stream.
  state_ = Next() ^ 0xD1B54A32D192ED03ull;
}

std::uint64_t Rng::Next() {
  // splitmix64
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
double Rng::Uniform(double lo, double hi) {
  return lo + (hi - lo) * static_cast<double>(Next() >> 11) / 9007199254740992.0;
}
double Rng::Normal() {
  const double u = Uniform(1e-12, 1.0), v = Uniform(0.0, 1.0);
  return std::sqrt(-2 * std::log(u)) * std::cos(6.283185307179586 * v);
}
int Rng::Int(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<std::uint64_t>(hi - lo + 1)); }

const char* LevelName(Level level) {
  switch (level) {
    case Level::kLow: return "low";
    case Level::kStandard: return "standard";
    case Level::kHigh: return "high";
    default: return "training";
  }
}

Degradation Draw(Level level, Rng& rng) {
  Degradation d{};
  auto pm = [&](double a) { return rng.Uniform(-a, a); };
  switch (level) {
    case Level::kLow:
      d = {0.45, pm(0.002), 0.0, pm(0.2), 12, 3, rng.Int(25, 45), rng.Int(230, 245)};
      break;
    case Level::kStandard:
      d = {rng.Uniform(0.6, 0.9), pm(0.006), 0.0004, pm(0.45), 30, 6, rng.Int(30, 70),
           rng.Int(215, 240)};
      break;
    case Level::kHigh:
      d = {rng.Uniform(0.9, 1.2), pm(0.01), 0.0015, pm(0.7), 50, 10, rng.Int(40, 90),
           rng.Int(200, 235)};
      break;
    case Level::kTraining:
      d = {rng.Uniform(0.3, 1.0), pm(0.005), rng.Uniform(0, 0.0005), pm(0.5), rng.Uniform(0, 45),
           rng.Uniform(2, 7), rng.Int(20, 70), rng.Int(200, 248)};
      break;
  }
  return d;
}

// E-13B takes its ranges from the print limits: the training share of each, or the whole. How
// often a character has a void and a field spots is the generator's choice; so is the print
// contrast, which the magnetic limits leave open.
PrintTolerances TolerancesOf(Print print) {
  switch (print) {
    case Print::kTraining:
      return {true, e13b::TrainingLimits(), 0.15, 0.4, 0.62, 0.90};
    case Print::kMeasuring:
      return {true, e13b::MeasuringLimits(), 0.20, 0.6, 0.60, 0.95};
    default:
      return {};
  }
}

// OCR-A and OCR-B: place error, voids and spots up to 0.007 inch in training and 0.008 inch when
// measuring, print contrast from 0.62 and 0.6.
OcrPrintTolerances OcrTolerancesOf(Print print) {
  switch (print) {
    case Print::kTraining:
      return {0.008, 0.15, 0.007, 0.10, 0.007, 0.62, 0.90};
    case Print::kMeasuring:
      return {0.010, 0.20, 0.008, 0.15, 0.008, 0.60, 0.95};
    default:
      return {};
  }
}

namespace {

// The rows [from, to) where the ink of the columns either side of column line `line` (column
// `line - 1` right of it, column `line` left of it) differs: the edges on that line (a column
// outside the character has no ink).
std::vector<std::pair<double, double>> EdgesOnLine(const e13b::Character& g, int line) {
  std::vector<double> ends{0, static_cast<double>(e13b::kRows)};
  for (int c : {line - 1, line})
    if (c >= 0 && c < g.width)
      for (const e13b::Run& r : g.columns[static_cast<std::size_t>(c)])
        if (r.top < r.bottom) {
          ends.push_back(r.top);
          ends.push_back(r.bottom);
        }
  std::sort(ends.begin(), ends.end());
  std::vector<std::pair<double, double>> edges;
  for (std::size_t i = 0; i + 1 < ends.size(); ++i) {
    const double y0 = ends[i], y1 = ends[i + 1], mid = (y0 + y1) / 2;
    if (y1 <= y0) continue;
    if (g.Inked(line - 0.5, mid) == g.Inked(line + 0.5, mid)) continue;
    if (!edges.empty() && edges.back().second == y0) edges.back().second = y1;
    else edges.emplace_back(y0, y1);
  }
  return edges;
}

constexpr double kIrregularChance = 0.3;  // share of a character's edges with an irregular stretch

}  // namespace

int E13BOutlines() { return DrawingCount(); }

const e13b::Character* E13BGlyph(int outline, char code) { return DrawingOf(outline, code); }

PrintedE13B PrintE13B(char code, const PrintTolerances& tol, Rng& rng, int outline) {
  return PrintE13B(E13BGlyph(outline, code), tol, rng);
}

PrintedE13B PrintE13B(const e13b::Character* character, const PrintTolerances& tol, Rng& rng) {
  PrintedE13B p;
  p.character = character;
  if (p.character == nullptr || !tol.printed) return p;
  const e13b::Character& g = *p.character;
  const e13b::PrintLimits& limits = tol.limits;
  const double average = limits.averageEdgeInch / e13b::kGridInch;
  const double irregular = limits.irregularEdgeInch / e13b::kGridInch;
  p.thinnestRun = limits.minHorizontalBarInch / e13b::kGridInch;
  // An irregular stretch covers a share of its edge up to the limit's and takes the edge beyond
  // the average limit, up to the irregularity's reach; `base` is the edge's average shift there.
  // The edge's average, stretch included, stays within the average limit: a stretch on the side
  // the edge already leans to would carry it past, and goes the other way.
  auto stretch = [&](double from, double to, double base, PrintedE13B::Stretch s) {
    const double share = rng.Uniform(0.1, 1.0) * limits.irregularShare;
    const double length = share * (to - from);
    s.from = from + rng.Uniform(0, to - from - length);
    s.to = s.from + length;
    double reach = rng.Uniform(average, irregular);
    if (rng.Int(0, 1) == 0) reach = -reach;
    if (std::abs(base + share * (reach - base)) > average) reach = -reach;
    s.shift = reach - base;
    p.stretches.push_back(s);
  };
  for (int c = 0; c <= g.width; ++c) p.line[static_cast<std::size_t>(c)] = rng.Uniform(-average, average);
  for (int c = 0; c <= g.width; ++c)
    for (const auto& [from, to] : EdgesOnLine(g, c))
      if (rng.Uniform(0, 1) < kIrregularChance)
        stretch(from, to, p.line[static_cast<std::size_t>(c)], {true, c, 0, 0, false, 0, 0, 0});
  for (int c = 0; c < g.width; ++c)
    for (const e13b::Run& r : g.columns[static_cast<std::size_t>(c)]) {
      if (r.top >= r.bottom) continue;
      for (const bool top : {true, false}) {
        const double at = top ? r.top : r.bottom;
        auto same = [&](const PrintedE13B::EndShift& e) { return e.at == at && e.top == top; };
        auto found = std::find_if(p.ends.begin(), p.ends.end(), same);
        if (found == p.ends.end()) {
          p.ends.push_back({at, top, rng.Uniform(-average, average)});
          found = p.ends.end() - 1;
        }
        if (rng.Uniform(0, 1) < kIrregularChance)
          stretch(0, 1, found->shift, {false, 0, c, at, top, 0, 0, 0});
      }
    }
  if (rng.Uniform(0, 1) < tol.voidChance) {
    // A void fits the single void's square, or is a hairline of any length up to the share of a
    // row or column that all voids may take; it lies on the ink.
    double w = rng.Uniform(0.5, 1.0) * limits.singleVoidInch / e13b::kGridInch;
    double h = rng.Uniform(0.5, 1.0) * limits.singleVoidInch / e13b::kGridInch;
    if (rng.Int(0, 2) == 0) {
      const double thin = rng.Uniform(0.5, 1.0) * limits.hairlineVoidInch / e13b::kGridInch;
      if (rng.Int(0, 1) == 0) {
        w = thin;
        h = rng.Uniform(0.5, 1.0) * limits.combinedVoidShare * e13b::kRows;
      } else {
        h = thin;
        w = rng.Uniform(0.5, 1.0) * limits.combinedVoidShare * g.width;
      }
    }
    double x = 0, y = 0;
    for (int tries = 0; tries < 32; ++tries) {
      x = rng.Uniform(0, g.width);
      y = rng.Uniform(0, e13b::kRows);
      if (g.Inked(x, y)) break;
    }
    p.voidX0 = x - w / 2;
    p.voidX1 = x + w / 2;
    p.voidY0 = y - h / 2;
    p.voidY1 = y + h / 2;
  }
  p.slantDegrees = rng.Uniform(-limits.skewDegrees, limits.skewDegrees);
  return p;
}

bool PrintedE13B::Inked(double x, double y) const {
  if (character == nullptr) return false;
  const e13b::Character& g = *character;
  if (slantDegrees != 0) {
    const double angle = slantDegrees * 3.141592653589793 / 180;
    const double cx = g.width / 2.0, cy = e13b::kRows / 2.0;
    const double dx = x - cx, dy = y - cy;
    x = cx + dx * std::cos(angle) - dy * std::sin(angle);
    y = cy + dx * std::sin(angle) + dy * std::cos(angle);
  }
  if (voidX1 > voidX0 && x >= voidX0 && x < voidX1 && y >= voidY0 && y < voidY1) return false;
  auto lineAt = [&](int c) {
    double at = c + line[static_cast<std::size_t>(c)];
    for (const Stretch& s : stretches)
      if (s.vertical && s.line == c && y >= s.from && y < s.to) at += s.shift;
    return at;
  };
  double lo = lineAt(0);
  if (x < lo) return false;
  int c = 0;
  double hi = 0;
  for (; c < g.width; ++c) {
    hi = lineAt(c + 1);
    if (x < hi) break;
    lo = hi;
  }
  if (c == g.width) return false;
  // A run end's irregular stretch keeps its place on the paper when the column's lines move.
  const double across = x - c;
  auto endAt = [&](double at, bool top) {
    double shifted = at;
    for (const EndShift& e : ends)
      if (e.at == at && e.top == top) shifted += e.shift;
    for (const Stretch& s : stretches)
      if (!s.vertical && s.column == c && s.at == at && s.top == top && across >= s.from &&
          across < s.to)
        shifted += s.shift;
    return shifted;
  };
  for (const e13b::Run& r : g.columns[static_cast<std::size_t>(c)]) {
    if (r.top >= r.bottom) continue;
    double top = endAt(r.top, true), bottom = endAt(r.bottom, false);
    const double least = std::min(r.length(), thinnestRun);
    if (bottom - top < least) {
      const double middle = (top + bottom) / 2;
      top = middle - least / 2;
      bottom = middle + least / 2;
    }
    if (y >= top && y < bottom) return true;
  }
  return false;
}

namespace {

constexpr double kDpi = 200;

// A line's print contrast sets the ink's grey against the paper's.
void ApplyContrast(Degradation& d, double low, double high, Rng& print) {
  if (high <= 0) return;
  const double contrast = print.Uniform(low, high);
  d.ink = static_cast<int>(std::lround(d.paper * (1 - contrast)));
}

// A round blot of diameter `size` pixels at (cx, cy): coverage of pixel (x, y), sampled 4 x 4.
float DiscCover(double cx, double cy, double size, int x, int y) {
  int hits = 0;
  const double r2 = size * size / 4;
  for (int sy = 0; sy < 4; ++sy)
    for (int sx = 0; sx < 4; ++sx) {
      const double dx = x + (sx + 0.5) / 4 - cx, dy = y + (sy + 0.5) / 4 - cy;
      hits += dx * dx + dy * dy <= r2;
    }
  return hits / 16.0f;
}

void DrawSpot(std::vector<float>& cover, int w, int h, double cx, double cy, double size) {
  for (int y = static_cast<int>(cy - size) - 1; y <= cy + size + 1; ++y)
    for (int x = static_cast<int>(cx - size) - 1; x <= cx + size + 1; ++x) {
      if (x < 0 || x >= w || y < 0 || y >= h) continue;
      float& c = cover[static_cast<std::size_t>(y) * w + x];
      c = std::max(c, DiscCover(cx, cy, size, x, y));
    }
}

// E-13B as the one drawing of the printed font has it (E13BDrawing), on its 0.013-inch grid.
constexpr double kUnit = e13b::kGridInch * 200;  // pixels per grid cell at 200 dpi
constexpr int kPitch = 25;

// Gaussian blur of a float canvas, in place.
void Blur(std::vector<float>& img, int w, int h, double sigma) {
  if (sigma <= 0.05) return;
  const int radius = static_cast<int>(std::ceil(sigma * 3));
  std::vector<float> k(2 * radius + 1);
  float total = 0;
  for (int i = -radius; i <= radius; ++i) total += k[i + radius] = std::exp(-i * i / (2 * sigma * sigma));
  for (float& v : k) v /= total;
  std::vector<float> tmp(img.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float s = 0;
      for (int i = -radius; i <= radius; ++i) s += k[i + radius] * img[y * w + std::clamp(x + i, 0, w - 1)];
      tmp[y * w + x] = s;
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float s = 0;
      for (int i = -radius; i <= radius; ++i) s += k[i + radius] * tmp[std::clamp(y + i, 0, h - 1) * w + x];
      img[y * w + x] = s;
    }
}

// Ink coverage to grey, with background print, specks and noise.
std::vector<std::uint8_t> Compose(std::vector<float>& cover, int w, int h, const Degradation& d,
                                  Level level, Rng& rng) {
  Blur(cover, w, h, d.blur);
  const double phase = rng.Uniform(0, 6.28), f1 = rng.Uniform(0.05, 0.12), f2 = rng.Uniform(0.02, 0.05);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h);
  // The straight hatching is the same along each diagonal, the wavy lines' bend the same along
  // each row: worked out once for each.
  const bool hatching = level == Level::kTraining;
  std::vector<double> diagonal, bend;
  if (hatching) {
    diagonal.resize(static_cast<std::size_t>(w + h));
    for (int k = 0; k < w + h; ++k) diagonal[k] = std::pow(0.5 + 0.5 * std::cos(k * f1 * 2 + phase), 6);
  } else {
    bend.resize(static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) bend[y] = 3 * std::sin(y * f2 + phase);
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double c = std::clamp((cover[y * w + x] - 0.5) * 1.6 + 0.5 + d.stroke * 0.2, 0.0, 1.0);
      const double bg = hatching ? diagonal[x + y]  // straight hatching
                                 : std::pow(0.5 + 0.5 * std::cos(x * f1 + bend[y]), 8);  // wavy
      double v = d.paper - d.background * bg;
      v = v - (v - d.ink) * c + d.noise * rng.Normal();
      out[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    }
  const long specks = static_cast<long>(d.speckle * w * h);
  for (long i = 0; i < specks; ++i) {
    const int x = rng.Int(0, w - 2), y = rng.Int(0, h - 2), s = rng.Int(1, 2);
    for (int dy = 0; dy < s; ++dy)
      for (int dx = 0; dx < s; ++dx) out[(y + dy) * w + x + dx] = static_cast<std::uint8_t>(d.ink);
  }
  return out;
}

}  // namespace

std::string RandomCodeLine(Rng& rng) {
  auto digits = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng.Int(0, 9));
    return s;
  };
  std::string routing = digits(8);
  static constexpr int kWeights[8] = {3, 7, 1, 3, 7, 1, 3, 7};
  int sum = 0;
  for (int i = 0; i < 8; ++i) sum += (routing[i] - '0') * kWeights[i];
  routing += static_cast<char>('0' + (10 - sum % 10) % 10);
  std::string account = digits(rng.Int(3, 5)) + (rng.Int(0, 2) == 0 ? "D" : "") + digits(rng.Int(3, 6));
  return "T" + routing + "T " + account + "O " + digits(4) + "  A" + digits(10) + "A";
}

MicrSample MakeMicrCheck(const std::string& line, std::uint64_t seed, Level level, bool usable,
                         Print print, int outline) {
  return MakeMicrCheck(line, seed, level, usable, print,
                       e13b::OutlineFont(std::clamp(outline, 0, E13BOutlines() - 1)));
}

MicrSample MakeMicrCheck(const std::string& line, std::uint64_t seed, Level level, bool usable,
                         Print print, const e13b::Font& font) {
  auto glyph = [&](char code) -> const e13b::Character* {
    for (const e13b::Character& ch : font)
      if (ch.code == code) return &ch;
    return nullptr;
  };
  Rng rng(seed);
  Degradation d = Draw(level, rng);
  const PrintTolerances tol = TolerancesOf(print);
  Rng printRng(seed ^ 0x5052494E54ull);  // the tolerances' own stream
  ApplyContrast(d, tol.contrastLow, tol.contrastHigh, printRng);
  MicrSample s;
  s.truth = line;
  // Only the lower part of the check is drawn: the code line and the clear band above it.
  const int checkHeight = 280, margin = rng.Int(4, 16);
  const int length = 40 + 120 + kPitch * static_cast<int>(line.size()) + 120;
  // The upright check: x along the code line (reading order), y downward.
  const int startX = rng.Int(40, 120);
  const double baseY = checkHeight - rng.Uniform(36, 40);  // lower edge of the characters
  const int W = length, H = checkHeight;
  std::vector<float> cover(static_cast<std::size_t>(W) * H, 0.0f);
  struct Placed {
    char c;
    double x, y;
    double grow;        // the level's stroke width change, half on each side, pixels
    PrintedE13B print;  // the character as printed (no character: the drawing as it stands)
  };
  struct Spot {
    double x, y, size;
  };
  std::vector<Placed> placed;
  std::vector<Spot> spots;
  std::size_t fieldStart = 0;
  for (std::size_t k = 0; k < line.size(); ++k) {
    if (line[k] == ' ') continue;
    // Characters are placed by their right edges, each at the right of its 7-column box.
    double x = startX + kPitch * static_cast<double>(k) + rng.Uniform(-0.5, 0.5);
    const double y = baseY - 9 * kUnit + d.skew * x + rng.Uniform(-0.4, 0.4);
    Placed p{line[k], x, y, d.stroke * 0.5, {}};
    if (tol.printed) {
      p.x += printRng.Uniform(-tol.limits.spacingInch, tol.limits.spacingInch) * kDpi;
      p.print = PrintE13B(glyph(line[k]), tol, printRng);
    }
    placed.push_back(p);
    // Spots of a field (a run of characters between blanks): at most one in each eighth of a
    // place, up to the limit's count, anywhere in the characters' height.
    if (k == 0 || line[k - 1] == ' ') fieldStart = placed.size() - 1;
    const bool fieldEnds = k + 1 == line.size() || line[k + 1] == ' ';
    if (tol.printed && fieldEnds && printRng.Uniform(0, 1) < tol.spotChance) {
      const int eighths = 8 * static_cast<int>(placed.size() - fieldStart);
      const int count = std::min(printRng.Int(1, tol.limits.spotsPerField), eighths);
      std::vector<int> taken;
      while (static_cast<int>(taken.size()) < count) {
        const int e = printRng.Int(0, eighths - 1);
        if (std::find(taken.begin(), taken.end(), e) != taken.end()) continue;
        taken.push_back(e);
        const Placed& owner = placed[fieldStart + static_cast<std::size_t>(e / 8)];
        const double left = owner.x + 7 * kUnit - kPitch;  // the place's left end
        spots.push_back({left + kPitch / 8.0 * (e % 8 + printRng.Uniform(0, 1)),
                         owner.y + printRng.Uniform(0, 9 * kUnit),
                         printRng.Uniform(0.5, 1.0) * tol.limits.spotInch * kDpi});
      }
    }
  }
  for (const Placed& p : placed) {
    const e13b::Character* g = glyph(p.c);
    if (g == nullptr) continue;
    int minX = 1 << 30, maxX = -1, minY = 1 << 30, maxY = -1;
    // The drawing counts its columns from the character's right edge.
    auto inkAt = [&](double uu, double vv) {
      const double gx = e13b::kMaxColumns - uu / kUnit, gy = vv / kUnit;
      return p.print.character != nullptr ? p.print.Inked(gx, gy) : g->Inked(gx, gy);
    };
    const double grow = p.grow;
    for (int y = static_cast<int>(p.y) - 3; y < p.y + 9 * kUnit + 4; ++y)
      for (int x = static_cast<int>(p.x) - 3; x < p.x + 7 * kUnit + 4; ++x) {
        if (x < 0 || x >= W || y < 0 || y >= H) continue;
        int hits = 0;
        for (int sy = 0; sy < 4; ++sy)
          for (int sx = 0; sx < 4; ++sx) {
            const double u = (x + (sx + 0.5) / 4 - p.x), v = (y + (sy + 0.5) / 4 - p.y);
            bool ink;
            if (grow >= 0)
              ink = inkAt(u, v) || inkAt(u - grow, v) || inkAt(u + grow, v) || inkAt(u, v - grow) ||
                    inkAt(u, v + grow);
            else
              ink = inkAt(u, v) && inkAt(u + grow, v) && inkAt(u - grow, v) &&
                    inkAt(u, v + grow) && inkAt(u, v - grow);
            hits += ink;
          }
        if (hits == 0) continue;
        cover[static_cast<std::size_t>(y) * W + x] = std::max(cover[static_cast<std::size_t>(y) * W + x], hits / 16.0f);
        if (hits >= 8) {
          minX = std::min(minX, x);
          maxX = std::max(maxX, x);
          minY = std::min(minY, y);
          maxY = std::max(maxY, y);
        }
      }
    // Image coordinates: the upright check turned so that its top lies to the left.
    s.glyphs.push_back({p.c, minY, length - 1 - maxX, maxY - minY + 1, maxX - minX + 1});
  }
  for (const Spot& spot : spots) DrawSpot(cover, W, H, spot.x, spot.y, spot.size);
  const std::vector<std::uint8_t> upright = Compose(cover, W, H, d, level, rng);
  const int imageWidth = checkHeight + margin;
  s.pixels.assign(static_cast<std::size_t>(imageWidth) * length, 60);  // the transport's belt
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      s.pixels[static_cast<std::size_t>(length - 1 - x) * imageWidth + y] = upright[static_cast<std::size_t>(y) * W + x];
  s.image = {0, imageWidth, length, 0, static_cast<std::int16_t>(margin), 0};
  // The device's reading: rows of the first and last character, offset as the device reports.
  int smallest = length, largest = 0;
  for (const GlyphBox& b : s.glyphs) {
    smallest = std::min(smallest, b.row);
    largest = std::max(largest, b.row + b.height - 1);
  }
  s.area.startRow = smallest - 80 + rng.Int(-3, 3);
  s.area.endRow = largest - 81 + rng.Int(-3, 3);
  std::string reference = line;
  if (!usable) reference[static_cast<std::size_t>(rng.Int(0, static_cast<int>(line.size()) - 1))] = '?';
  std::memcpy(s.area.referenceText, reference.data(), std::min<std::size_t>(reference.size(), 128));
  // Advances from the character nearest startRow (the last in reading order).
  std::vector<int> positions;
  for (int k = static_cast<int>(line.size()) - 1; k >= 0; --k)
    if (line[k] != ' ') positions.push_back(k);
  for (std::size_t i = 0; i + 1 < positions.size() && i < 127; ++i)
    s.area.referenceAdvance[i] = kPitch * (positions[i] - positions[i + 1]);
  long sum = 0;
  for (int r = std::max(0, s.area.startRow + 64); r < std::min(length, s.area.endRow + 121); ++r)
    for (int c = imageWidth - margin - 126; c < imageWidth - margin - 24; ++c)
      sum += s.pixels[static_cast<std::size_t>(r) * imageWidth + c];
  s.bright = sum / std::max(1L, static_cast<long>(102) * (s.area.endRow + 121 - s.area.startRow - 64)) >= 200;
  return s;
}

namespace {

// Each outline is a face of the font that Debian ships, printed at a height of its own: every
// printer's font is its own drawing of the characters, and at 200 dots per inch a character's
// pixels fall differently at each print size. The heights are those of the letter H in pixels.
struct OcrOutline {
  const char* face;
  int height;
};
constexpr OcrOutline kOcrAOutlines[] = {
    {"/usr/share/fonts/truetype/ocr-a/OCRA.ttf", 22},
    {"/usr/share/fonts/truetype/ocr-a/OCRACondensed.ttf", 21},
    {"/usr/share/fonts/truetype/ocr-a/OCRABold.ttf", 22},
    {"/usr/share/fonts/truetype/ocr-a/OCRA.ttf", 20},
};
constexpr OcrOutline kOcrBOutlines[] = {
    {"/usr/share/fonts/opentype/ocr-b/OCRB.otf", 22},
    {"/usr/share/fonts/opentype/ocr-b/OCRBS.otf", 21},
    {"/usr/share/fonts/opentype/ocr-b/OCRB.otf", 23},
    {"/usr/share/fonts/opentype/ocr-b/OCRBS.otf", 20},
};

OcrOutline OutlineOf(OcrFont font, int outline) {
  return font == OcrFont::kA ? kOcrAOutlines[outline] : kOcrBOutlines[outline];
}

std::uint32_t CodePoint(OcrFont font, char c) {
  if (font == OcrFont::kA) {
    if (c == 'c') return 0x2441;  // chair
    if (c == 'f') return 0x2442;  // fork
    if (c == 'h') return 0x2440;  // hook
  }
  return static_cast<unsigned char>(c);
}

struct Bitmap {
  int left = 0, top = 0, width = 0, rows = 0;
  std::vector<std::uint8_t> cover;
  bool present = false;
};

constexpr int kOcrAdvance = 21;  // 10 characters an inch at about 200 dpi

// Rendered glyphs of an outline: its face at the size whose 'H' is the outline's height.
class Face {
 public:
  Face(OcrFont font, int which) {
    const OcrOutline outline = OutlineOf(font, which);
    if (FT_Init_FreeType(&library_) != 0) return;
    if (FT_New_Face(library_, outline.face, 0, &face_) != 0) return;
    FT_Set_Pixel_Sizes(face_, 0, 32);
    if (FT_Load_Char(face_, 'H', FT_LOAD_RENDER) == 0 && face_->glyph->bitmap.rows > 0)
      FT_Set_Pixel_Sizes(face_, 0, 32 * outline.height / face_->glyph->bitmap.rows);
    for (char c : std::string(font == OcrFont::kA ? kOcrAClasses : kOcrBClasses)) {
      Bitmap b;
      const FT_UInt index = FT_Get_Char_Index(face_, CodePoint(font, c));
      if (index != 0 && FT_Load_Glyph(face_, index, FT_LOAD_RENDER) == 0) {
        const FT_Bitmap& bm = face_->glyph->bitmap;
        b.left = face_->glyph->bitmap_left;
        b.top = face_->glyph->bitmap_top;
        b.width = static_cast<int>(bm.width);
        b.rows = static_cast<int>(bm.rows);
        b.cover.resize(static_cast<std::size_t>(b.width) * b.rows);
        for (int r = 0; r < b.rows; ++r)
          std::memcpy(&b.cover[static_cast<std::size_t>(r) * b.width], bm.buffer + r * bm.pitch, b.width);
        b.present = b.width > 0 && b.rows > 0 && b.width <= kOcrAdvance - 4;
      }
      glyphs_[c] = b;
    }
    ok_ = true;
  }
  ~Face() {
    if (face_ != nullptr) FT_Done_Face(face_);
    if (library_ != nullptr) FT_Done_FreeType(library_);
  }
  bool ok() const { return ok_; }
  const Bitmap* Glyph(char c) const {
    auto it = glyphs_.find(c);
    return it == glyphs_.end() || !it->second.present ? nullptr : &it->second;
  }

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
  std::map<char, Bitmap> glyphs_;
  bool ok_ = false;
};

const Face& FaceOf(OcrFont font, int outline) {
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  static std::map<std::pair<int, int>, std::unique_ptr<Face>> faces;
  outline = std::clamp(outline, 0, OcrOutlines(font) - 1);
  std::unique_ptr<Face>& face = faces[{font == OcrFont::kA ? 0 : 1, outline}];
  if (!face) face = std::make_unique<Face>(font, outline);
  return *face;
}

}  // namespace

int OcrOutlines(OcrFont font) {
  return font == OcrFont::kA ? static_cast<int>(std::size(kOcrAOutlines))
                             : static_cast<int>(std::size(kOcrBOutlines));
}

std::string OcrCharacters(OcrFont font) {
  std::string out;
  const Face& face = FaceOf(font, 0);
  for (char c : std::string(font == OcrFont::kA ? kOcrAClasses : kOcrBClasses))
    if (face.Glyph(c) != nullptr) out += c;
  return out;
}

std::string RandomOcrText(OcrFont font, Rng& rng, int length, bool words) {
  const std::string set = OcrCharacters(font);
  std::string s;
  for (int i = 0; i < length; ++i) {
    if (words && i > 0 && i + 1 < length && rng.Int(0, 6) == 0 && s.back() != ' ') {
      s += ' ';
      continue;
    }
    s += set[static_cast<std::size_t>(rng.Int(0, static_cast<int>(set.size()) - 1))];
  }
  return s;
}

bool MakeOcrLine(OcrFont font, const std::string& text, std::uint64_t seed, Level level,
                 int direction, OcrSample& out, Print print, int outline) {
  const Face& face = FaceOf(font, outline);
  if (!face.ok()) return false;
  Rng rng(seed);
  Degradation d = Draw(level, rng);
  const OcrPrintTolerances tol = OcrTolerancesOf(print);
  Rng printRng(seed ^ 0x5052494E54ull);  // the tolerances' own stream
  ApplyContrast(d, tol.contrastLow, tol.contrastHigh, printRng);
  const int margin = 12, baseline = margin + 24;
  const int W = margin * 2 + kOcrAdvance * static_cast<int>(text.size()) + 8, H = baseline + 12;
  std::vector<float> cover(static_cast<std::size_t>(W) * H, 0.0f);
  out = OcrSample{};
  out.truth = text;
  std::vector<GlyphBox> upright;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] == ' ') continue;
    const Bitmap* b = face.Glyph(text[k]);
    if (b == nullptr) continue;
    int x0 = margin + kOcrAdvance * static_cast<int>(k) + (kOcrAdvance - b->width) / 2 + rng.Int(-1, 1);
    int y0 = baseline - b->top + static_cast<int>(std::lround(d.skew * x0)) + rng.Int(0, 1);
    double voidX = 0, voidY = 0, voidSize = 0, spotX = 0, spotY = 0, spotSize = 0;
    if (print != Print::kNone) {
      // The face's glyphs are whole pixels: the place error is rounded to them. OCR print
      // places its characters on a 0.1-inch pitch, more closely than the code line's spacing
      // tolerance allows: half of it.
      x0 += static_cast<int>(std::lround(printRng.Uniform(-tol.pitch, tol.pitch) * kDpi / 2));
      if (printRng.Uniform(0, 1) < tol.voidChance) {
        voidX = x0 + printRng.Uniform(0, b->width);
        voidY = y0 + printRng.Uniform(0, b->rows);
        voidSize = printRng.Uniform(0.5, 1.0) * tol.voidSize * kDpi;
      }
      if (printRng.Uniform(0, 1) < tol.spotChance) {
        spotX = margin + kOcrAdvance * static_cast<double>(k) + printRng.Uniform(0, kOcrAdvance);
        spotY = y0 + printRng.Uniform(0, b->rows);
        spotSize = printRng.Uniform(0.5, 1.0) * tol.spotSize * kDpi;
      }
    }
    for (int r = 0; r < b->rows; ++r)
      for (int c = 0; c < b->width; ++c) {
        const int x = x0 + c, y = y0 + r;
        if (x < 0 || x >= W || y < 0 || y >= H) continue;
        float ink = b->cover[static_cast<std::size_t>(r) * b->width + c] / 255.0f;
        if (voidSize > 0) ink *= 1 - DiscCover(voidX, voidY, voidSize, x, y);
        cover[static_cast<std::size_t>(y) * W + x] = std::max(cover[static_cast<std::size_t>(y) * W + x], ink);
      }
    if (spotSize > 0) DrawSpot(cover, W, H, spotX, spotY, spotSize);
    upright.push_back({text[k], x0, y0, b->width, b->rows});
  }
  const std::vector<std::uint8_t> grey = Compose(cover, W, H, d, level, rng);
  // Turn the upright line into its reading direction.
  const bool turned = direction == 1 || direction == 3;
  const int iw = turned ? H : W, ih = turned ? W : H;
  out.pixels.assign(static_cast<std::size_t>(iw) * ih, 0);
  auto map = [&](int y, int x, int& row, int& col) {
    switch (direction) {
      case 0: row = y; col = x; break;
      case 1: row = x; col = H - 1 - y; break;
      case 2: row = H - 1 - y; col = W - 1 - x; break;
      default: row = W - 1 - x; col = y; break;
    }
  };
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      int row, col;
      map(y, x, row, col);
      out.pixels[static_cast<std::size_t>(row) * iw + col] = grey[static_cast<std::size_t>(y) * W + x];
    }
  for (const GlyphBox& g : upright) {
    int r0, c0, r1, c1;
    map(g.row, g.column, r0, c0);
    map(g.row + g.height - 1, g.column + g.width - 1, r1, c1);
    out.glyphs.push_back({g.character, std::min(c0, c1), std::min(r0, r1), std::abs(c1 - c0) + 1,
                          std::abs(r1 - r0) + 1});
  }
  out.image = {0, iw, ih};
  out.area = {};
  out.area.fontType = font == OcrFont::kA ? 1 : 3;
  out.area.direction = static_cast<std::uint8_t>(direction);
  out.area.x = 0;
  out.area.y = 0;
  out.area.areaWidth = iw;
  out.area.areaHeight = ih;
  out.area.insertSpaces = 1;
  return true;
}

std::vector<Aligned> Align(const std::string& truthIn, const std::string& readingIn) {
  std::string truth, reading;
  std::vector<int> at;  // position of each reading character in readingIn
  for (char c : truthIn)
    if (c != ' ') truth += c;
  for (std::size_t k = 0; k < readingIn.size(); ++k)
    if (readingIn[k] != ' ') {
      reading += readingIn[k];
      at.push_back(static_cast<int>(k));
    }
  const std::size_t n = truth.size(), m = reading.size();
  std::vector<std::vector<int>> cost(n + 1, std::vector<int>(m + 1, 0));
  for (std::size_t i = 0; i <= n; ++i) cost[i][0] = static_cast<int>(i);
  for (std::size_t j = 0; j <= m; ++j) cost[0][j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= n; ++i)
    for (std::size_t j = 1; j <= m; ++j)
      cost[i][j] = std::min({cost[i - 1][j] + 1, cost[i][j - 1] + 1,
                             cost[i - 1][j - 1] + (truth[i - 1] == reading[j - 1] ? 0 : 1)});
  std::vector<Aligned> out;
  std::size_t i = n, j = m;
  while (i > 0 || j > 0) {
    if (i > 0 && j > 0 &&
        cost[i][j] == cost[i - 1][j - 1] + (truth[i - 1] == reading[j - 1] ? 0 : 1)) {
      out.push_back({truth[i - 1], reading[j - 1], at[j - 1]});
      --i;
      --j;
    } else if (i > 0 && cost[i][j] == cost[i - 1][j] + 1) {
      out.push_back({truth[i - 1], 0, -1});  // dropped
      --i;
    } else {
      out.push_back({0, reading[j - 1], at[j - 1]});  // added
      --j;
    }
  }
  std::reverse(out.begin(), out.end());
  return out;
}

Score ScoreReading(const std::string& truth, const std::string& reading) {
  Score s;
  for (const Aligned& a : Align(truth, reading)) {
    if (a.truth != 0) ++s.characters;
    if (a.truth != 0 && a.truth == a.reading) ++s.read;
    else if (a.reading == '?') ++s.rejected;
    else ++s.substituted;  // wrong, dropped or added
  }
  return s;
}

}  // namespace glyphread::synth
