// E-13B print by a fifth hand. Each character is an outline of whole 0.013 in squares (9 rows,
// 4 to 7 columns) whose vertical edges sit on grid places chosen so that the head meets rising
// ink (a positive pulse) or falling ink (a negative pulse) only where a reader of the 52-unit grid
// expects that character's pulses. The outline is cut into rectangles, one per horizontal run of
// squares that share their top and bottom exposure; printing then thins every exposed edge,
// moves edge pieces at random (edge irregularity), opens voids and places the character within
// the spacing tolerance. The same rectangles give the image (area coverage per pixel) and the
// waveform (each vertical rectangle edge is a step of ink height, seen through a Gaussian head
// aperture).
#include "e13b_fifth_hand/fifth_hand.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>

namespace e13b_fifth_hand {
namespace {

using kj::base::Status;
using kj::base::StatusKind;

constexpr double kSquare = 0.013;          // grid square, inches
constexpr int kRows = 9;                   // character height in squares (0.117 in)
constexpr double kPitch = 0.125;           // right edge to right edge
constexpr double kMargin = 0.25;           // blank strip at each end
constexpr double kRightGap = 0.017;        // from a place's right boundary to its right edge
constexpr double kImageHeight = 0.40;      // inches
constexpr double kApertureSigma = 0.0022;  // head aperture (Gaussian), inches
// Tolerances (inches, or a fraction of the nominal signal).
constexpr double kEdgeTolerance = 0.0015;    // average edge from its nominal place
constexpr double kBarEdgeTolerance = 0.001;  // horizontal bars keep 0.011 in at the thinnest
constexpr double kIrregularNear = 0.0015;    // most of an edge stays within this of its average
constexpr double kIrregularFar = 0.0035;     // a quarter of it may reach out to this
constexpr double kVoidMax = 0.008;           // a single void fits in this square
constexpr double kVoidMin = 0.002;
constexpr int kSidePieces = 5;             // ragged pieces along a square's open side
constexpr double kPlaceTolerance = 0.005;  // each right edge; neighbours stay within 0.010
constexpr double kAlignTolerance = 0.003;  // up and down (image only)
constexpr double kSignalTolerance = 0.5;   // the signal may fall to half of nominal

struct Glyph {
  char code;
  const char* rows[kRows];  // as printed: top row first, leftmost column first
};

// '#' ink. The head meets the rightmost column first; each glyph's edges are the grid places
// (squares from its right edge) where ink rises (+) or falls (-) under the head. No place has ink
// rising in one row and falling in another: thinning would pull the two apart into a stray pulse.
// clang-format off
constexpr Glyph kGlyphs[] = {
    {'0', {"#######",  // edges +0 -1 +6 -7
           "#.....#",
           "#.....#",
           "#.....#",
           "#.....#",
           "#.....#",
           "#.....#",
           "#.....#",
           "#######"}},
    {'1', {"##..",  // edges +0 +2 -4
           "##..",
           "##..",
           "##..",
           "##..",
           "##..",
           "####",
           "####",
           "####"}},
    {'2', {"####",  // edges +0 -1 +3 -4
           "...#",
           "...#",
           "...#",
           "####",
           "#...",
           "#...",
           "#...",
           "####"}},
    {'3', {"#####",  // edges +0 +1 -2 -5
           "#####",
           "...##",
           "...#.",
           "####.",
           "...#.",
           "...##",
           "#####",
           "#####"}},
    {'4', {"##....",  // edges +0 -2 +4 -6
           "##....",
           "##....",
           "##..##",
           "##..##",
           "######",
           "######",
           "....##",
           "....##"}},
    {'5', {"#####",  // edges +0 -1 +4 -5
           "#....",
           "#....",
           "#....",
           "#####",
           "....#",
           "....#",
           "....#",
           "#####"}},
    {'6', {"####..",  // edges +0 +2 -3 +5 -6
           "#.....",
           "#.....",
           "#.....",
           "####..",
           "####..",
           "#..###",
           "######",
           "######"}},
    {'7', {"#####",  // edges +0 -1 +2 -3 -5
           "#####",
           "###.#",
           "..#.#",
           "..#.#",
           "..#..",
           "..#..",
           "..#..",
           "..#.."}},
    {'8', {"######.",  // edges +0 +1 -2 +5 -7
           "##...#.",
           "##...#.",
           "######.",
           "#######",
           "##...##",
           "##...##",
           "##...##",
           "#######"}},
    {'9', {"######",  // edges +0 -2 +5 -6
           "######",
           "#...##",
           "#...##",
           "######",
           "#...##",
           "#...##",
           "....##",
           "....##"}},
    {'T', {"##..###",  // edges +0 -3 +5 -7
           "##..###",
           "##..###",
           "##.....",
           "##.....",
           "##.....",
           "##..###",
           "##..###",
           "##..###"}},
    {'A', {".....##",  // edges +0 -2 +3 -4 +5 -7
           ".....##",
           "##...##",
           "##.#.##",
           "##.#.##",
           "##.#.##",
           "##...##",
           "##.....",
           "##....."}},
    {'D', {".......",  // edges +0 -1 +2 -4 +5 -7
           ".......",
           "##.##.#",
           "##.##.#",
           "##.##.#",
           "##.##.#",
           "##.##.#",
           ".......",
           "......."}},
    {'O', {"#...###",  // edges +0 -3 +4 -5 +6 -7
           "#.#####",
           "#.#.###",
           "#.#....",
           "#.#....",
           "#.#....",
           "#.#.###",
           "#.#####",
           "#...###"}},
};
// clang-format on

const Glyph* FindGlyph(char code) {
  for (const Glyph& g : kGlyphs) {
    if (g.code == code) return &g;
  }
  return nullptr;
}

struct StyleTraits {
  double level_bias;      // where in the low signal band the style sits (0 top, 1 bottom)
  double level_spread;    // how much of the band random variation covers
  double thin_bias;       // share of the edge tolerance every stroke loses
  double far_share;       // share of edge pieces in the outer irregularity zone
  double voids_per_char;  // mean count at share 1
  double noise;           // head noise, share of the unit peak (standard deviation)
  double ink_grey;        // image grey of solid ink
};

StyleTraits Traits(Style style) {
  switch (style) {
    case Style::kMicrInkjet:
      return {0.45, 1.0, 0.4, 0.10, 1.0, 0.006, 30};
    case Style::kWornRibbon:
      return {0.65, 0.7, 0.6, 0.18, 2.0, 0.009, 70};
    case Style::kLowTonerLaser:
      return {0.30, 0.7, 0.75, 0.04, 1.5, 0.007, 100};
  }
  return {0.5, 1.0, 0.5, 0.1, 1.0, 0.007, 50};
}

// splitmix64: the one source of randomness, keyed by the seed and a place.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

class Random {
 public:
  Random(uint32_t seed, uint64_t stream)
      : state_(Mix(Mix(seed) ^ (stream * 0xD1B54A32D192ED03ull))) {}
  double Uniform() {  // [0, 1)
    state_ = Mix(state_);
    return static_cast<double>(state_ >> 11) * (1.0 / 9007199254740992.0);
  }
  double Signed() { return 2.0 * Uniform() - 1.0; }

 private:
  uint64_t state_;
};

// One ink (sign +1) or void (sign -1) rectangle; x from the strip's left, y from the image top.
struct Rect {
  double x0, x1, y0, y1;
  double sign;
  double level;  // magnetic level of the character it belongs to
};

struct Placed {
  PrintedCharacter character;
  double first_edge_x;  // rightmost ink
};

// Draws one character into rects. right_edge and top are the nominal outline's corner.
double DrawCharacter(const Glyph& glyph, double right_edge, double top, double level, double thin,
                     double bar_thin, const StyleTraits& traits, const LineRequest& req,
                     Random& rng, std::vector<Rect>& out) {
  const int width = static_cast<int>(std::char_traits<char>::length(glyph.rows[0]));
  const double left_edge = right_edge - width * kSquare;
  auto ink = [&](int row, int col) {
    if (row < 0 || row >= kRows || col < 0 || col >= width) return false;
    return glyph.rows[row][col] == '#';
  };
  const double spread = req.vary ? req.share * req.over : 0.0;
  auto irregular = [&]() {
    if (spread <= 0) return 0.0;
    if (rng.Uniform() < traits.far_share) {
      const double reach = kIrregularNear + rng.Uniform() * (kIrregularFar - kIrregularNear);
      return (rng.Uniform() < 0.5 ? -reach : reach) * spread;
    }
    return rng.Signed() * kIrregularNear * 0.6 * spread;
  };
  struct Run {
    Rect box;
    bool left_open, right_open;
  };
  std::vector<Run> runs;
  for (int row = 0; row < kRows; ++row) {
    int col = 0;
    while (col < width) {
      if (!ink(row, col)) {
        ++col;
        continue;
      }
      const bool top_open = !ink(row - 1, col);
      const bool bottom_open = !ink(row + 1, col);
      int end = col + 1;
      while (end < width && ink(row, end) && !ink(row - 1, end) == top_open &&
             !ink(row + 1, end) == bottom_open) {
        ++end;
      }
      Rect r{};
      r.sign = 1;
      r.level = level;
      r.x0 = left_edge + col * kSquare;
      r.x1 = left_edge + end * kSquare;
      r.y0 = top + row * kSquare;
      r.y1 = top + (row + 1) * kSquare;
      // An edge with blank beside it is thinned; an edge shared with the next run of the same
      // row is not an edge of the print. Tops and bottoms are made irregular here, the sides
      // below, piece by piece.
      const bool left_open = !ink(row, col - 1);
      const bool right_open = !ink(row, end);
      if (left_open) r.x0 += thin;
      if (right_open) r.x1 -= thin;
      if (top_open) r.y0 += bar_thin - irregular();
      if (bottom_open) r.y1 -= bar_thin - irregular();
      if (r.x1 - r.x0 > 1e-5 && r.y1 - r.y0 > 1e-5) runs.push_back({r, left_open, right_open});
      col = end;
    }
  }
  // Voids, at most one a run so that no ink is taken twice, and clear of the reach of the
  // irregular sides so that they always lie in ink.
  std::vector<Rect> holes;
  if (spread > 0 && !runs.empty()) {
    const double mean = traits.voids_per_char * req.share;
    int count = static_cast<int>(mean);
    if (rng.Uniform() < mean - count) ++count;
    std::vector<bool> used(runs.size(), false);
    const double reach = kIrregularFar * spread;
    for (int v = 0; v < count; ++v) {
      const size_t pick =
          static_cast<size_t>(rng.Uniform() * static_cast<double>(runs.size())) % runs.size();
      const double size =
          std::min(kVoidMax, kVoidMin + rng.Uniform() * (kVoidMax - kVoidMin)) * req.over;
      const double fx = rng.Uniform();
      const double fy = rng.Uniform();
      if (used[pick]) continue;
      used[pick] = true;
      const Run& host = runs[pick];
      const double x0 = host.box.x0 + (host.left_open ? reach : 0);
      const double x1 = host.box.x1 - (host.right_open ? reach : 0);
      const double w = x1 - x0;
      const double h = host.box.y1 - host.box.y0;
      if (w <= 0) continue;
      Rect hole = host.box;
      hole.sign = -1;
      hole.x0 = x0 + fx * std::max(0.0, w - size);
      hole.x1 = std::min(x1, hole.x0 + size);
      hole.y0 = host.box.y0 + fy * std::max(0.0, h - size);
      hole.y1 = std::min(host.box.y1, hole.y0 + size);
      if (hole.x1 > hole.x0 && hole.y1 > hole.y0) holes.push_back(hole);
    }
  }
  // Open sides are ragged in pieces a fifth of a square tall, each moved on its own.
  double rightmost = -1e9;
  for (const Run& run : runs) {
    const bool ragged = spread > 0 && (run.left_open || run.right_open);
    const int pieces = ragged ? kSidePieces : 1;
    const double h = (run.box.y1 - run.box.y0) / pieces;
    for (int k = 0; k < pieces; ++k) {
      Rect piece = run.box;
      piece.y0 = run.box.y0 + k * h;
      piece.y1 = k + 1 == pieces ? run.box.y1 : piece.y0 + h;
      if (run.left_open) piece.x0 -= irregular();
      if (run.right_open) piece.x1 += irregular();
      if (piece.x1 - piece.x0 > 1e-5) {
        out.push_back(piece);
        rightmost = std::max(rightmost, piece.x1);
      }
    }
  }
  out.insert(out.end(), holes.begin(), holes.end());
  return rightmost;
}

// Peak of one nominal stroke's leading pulse through the aperture, per unit height and gain.
double UnitStrokePeak() {
  double best = 0;
  for (int i = -2000; i <= 2000; ++i) {
    const double u = i * 1e-6;
    const double a = std::exp(-u * u / (2 * kApertureSigma * kApertureSigma));
    const double b =
        std::exp(-(u - kSquare) * (u - kSquare) / (2 * kApertureSigma * kApertureSigma));
    best = std::max(best, a - b);
  }
  return best * kRows * kSquare;
}

bool InRange(double v, double lo, double hi) { return v >= lo && v <= hi; }

Status Invalid(const std::string& what) {
  return Status(StatusKind::kInvalidArgument, 0, "e13b_fifth_hand", what);
}

}  // namespace

std::string_view StyleName(Style style) {
  switch (style) {
    case Style::kMicrInkjet:
      return "micr-inkjet";
    case Style::kWornRibbon:
      return "worn-ribbon";
    case Style::kLowTonerLaser:
      return "low-toner-laser";
  }
  return "unknown";
}

kj::base::StatusOr<PrintedLine> PrintLine(const LineRequest& req) {
  if (req.text.size() > static_cast<size_t>(kMaxPlaces)) return Invalid("more than 256 places");
  for (char c : req.text) {
    if (c != ' ' && c != '-' && FindGlyph(c) == nullptr) {
      return Invalid(std::string("no E-13B character for byte ") +
                     std::to_string(static_cast<unsigned char>(c)));
    }
  }
  if (static_cast<uint8_t>(req.style) > static_cast<uint8_t>(Style::kLowTonerLaser)) {
    return Invalid("unknown style");
  }
  if (!InRange(req.share, 0, 1)) return Invalid("share outside 0..1");
  if (!InRange(req.over, 0, 2)) return Invalid("over outside 0..2");
  if (!InRange(req.dpi, 50, 1200)) return Invalid("dpi outside 50..1200");
  if (!InRange(req.sample_rate_hz, 1000, 1e6)) return Invalid("sample rate outside 1000..1e6 Hz");
  if (!InRange(req.speed_ips, 1, 500)) return Invalid("speed outside 1..500 in/s");
  if (!(req.unit_peak > 0 && req.unit_peak <= 1e6)) return Invalid("unit peak outside (0, 1e6]");

  PrintedLine line;
  line.strip_width_in = 2 * kMargin + static_cast<double>(req.text.size()) * kPitch;
  const double step = req.speed_ips / req.sample_rate_hz;  // inches per sample
  const double sample_count = std::floor(line.strip_width_in / step) + 1;
  if (req.want_waveform && sample_count > static_cast<double>(kMaxSamples)) {
    return Status(StatusKind::kResourceExhausted, 0, "e13b_fifth_hand", "too many samples");
  }
  const double px_w = std::ceil(line.strip_width_in * req.dpi);
  const double px_h = std::ceil(kImageHeight * req.dpi);
  if (req.want_image && px_w * px_h > static_cast<double>(kMaxPixels)) {
    return Status(StatusKind::kResourceExhausted, 0, "e13b_fifth_hand", "too many pixels");
  }

  const StyleTraits traits = Traits(req.style);
  std::vector<Rect> rects;
  const double nominal_top = (kImageHeight - kRows * kSquare) / 2;
  for (size_t place = 0; place < req.text.size(); ++place) {
    const char code = req.text[place] == '-' ? 'D' : req.text[place];
    if (code == ' ') continue;
    const Glyph* glyph = FindGlyph(code);
    Random rng(req.seed, place + 1);
    const double spread = req.vary ? req.share * req.over : 0.0;
    // The signal band 50..56 % of nominal at over 1: the deviation from nominal is 88 to 100 %
    // of the tolerance, times over.
    const double r_level = req.vary
                               ? std::clamp(traits.level_bias + (rng.Uniform() - 0.5) *
                                                                    traits.level_spread * req.share,
                                            0.0, 1.0)
                               : traits.level_bias;
    const double level_dev = kSignalTolerance * req.over * (0.88 + 0.12 * r_level);
    const double level = std::max(0.02, 1.0 - level_dev);
    const double r_thin = req.vary ? rng.Uniform() : 0.5;
    const double thin_share =
        traits.thin_bias + (1 - traits.thin_bias) * (req.vary ? req.share : 1.0) * r_thin;
    const double thin = kEdgeTolerance * req.over * thin_share;
    const double bar_thin = kBarEdgeTolerance * req.over * thin_share;
    const double right_edge = kMargin + static_cast<double>(place + 1) * kPitch - kRightGap +
                              rng.Signed() * kPlaceTolerance * spread;
    const double top = nominal_top + rng.Signed() * kAlignTolerance * spread;
    const double rightmost =
        DrawCharacter(*glyph, right_edge, top, level, thin, bar_thin, traits, req, rng, rects);
    PrintedCharacter pc{};
    pc.code = code;
    pc.place = static_cast<int>(place);
    pc.right_edge_in = right_edge;
    pc.first_edge_sample = (line.strip_width_in - rightmost) / step;
    line.characters.push_back(pc);
  }

  if (req.want_waveform) {
    const size_t n = static_cast<size_t>(sample_count);
    line.samples.assign(n, 0.0);
    const double gain = req.unit_peak / UnitStrokePeak();
    // The aperture as a table over +-5 sigma, read with linear interpolation.
    constexpr int kTable = 4096;
    constexpr double kReach = 5 * kApertureSigma;
    static const std::vector<double> table = [] {
      std::vector<double> t(kTable + 2);
      for (int i = 0; i <= kTable + 1; ++i) {
        const double u = -kReach + 2 * kReach * i / kTable;
        t[i] = std::exp(-u * u / (2 * kApertureSigma * kApertureSigma));
      }
      return t;
    }();
    // Edges are summed on a grid no finer than a sixteenth of the aperture (the samples' own
    // when they are that far apart); finer samples are read from that grid by linear
    // interpolation, so the cost follows the strip's length and not the sample rate.
    const double grid = std::max(step, kApertureSigma / 16);
    const size_t points = grid == step ? n : static_cast<size_t>(line.strip_width_in / grid) + 2;
    std::vector<double> fine;
    std::vector<double>& acc = grid == step ? line.samples : fine;
    acc.assign(points, 0.0);
    auto add_edge = [&](double s, double amp) {
      const double lo = std::max(0.0, std::ceil((s - kReach) / grid));
      const double hi = std::min(static_cast<double>(points - 1), std::floor((s + kReach) / grid));
      for (double i = lo; i <= hi; i += 1) {
        const double pos = (i * grid - s + kReach) / (2 * kReach) * kTable;
        const int k = std::clamp(static_cast<int>(pos), 0, kTable);
        const double f = pos - k;
        acc[static_cast<size_t>(i)] += amp * (table[k] + f * (table[k + 1] - table[k]));
      }
    };
    for (const Rect& r : rects) {
      const double amp = gain * r.level * r.sign * (r.y1 - r.y0);
      add_edge(line.strip_width_in - r.x1, amp);  // the head reaches the right side first
      add_edge(line.strip_width_in - r.x0, -amp);
    }
    if (grid != step) {
      for (size_t i = 0; i < n; ++i) {
        const double pos = static_cast<double>(i) * step / grid;
        const size_t k = std::min(static_cast<size_t>(pos), points - 2);
        const double f = pos - static_cast<double>(k);
        line.samples[i] = fine[k] + f * (fine[k + 1] - fine[k]);
      }
    }
    if (req.vary) {
      const double sigma = traits.noise * req.unit_peak;
      Random noise(req.seed, 0);
      for (size_t i = 0; i + 1 < n; i += 2) {
        const double u1 = std::max(noise.Uniform(), 1e-300);
        const double u2 = noise.Uniform();
        const double radius = std::sqrt(-2 * std::log(u1)) * sigma;
        line.samples[i] += radius * std::cos(2 * std::numbers::pi * u2);
        line.samples[i + 1] += radius * std::sin(2 * std::numbers::pi * u2);
      }
    }
  }

  if (req.want_image) {
    GreyImage& img = line.image;
    img.width = static_cast<int>(px_w);
    img.height = static_cast<int>(px_h);
    img.dpi = req.dpi;
    std::vector<float> cover(static_cast<size_t>(img.width) * static_cast<size_t>(img.height), 0.f);
    const double px = 1.0 / req.dpi;
    for (const Rect& r : rects) {
      const int cx0 = std::max(0, static_cast<int>(std::floor(r.x0 / px)));
      const int cx1 = std::min(img.width - 1, static_cast<int>(std::floor(r.x1 / px)));
      const int cy0 = std::max(0, static_cast<int>(std::floor(r.y0 / px)));
      const int cy1 = std::min(img.height - 1, static_cast<int>(std::floor(r.y1 / px)));
      for (int y = cy0; y <= cy1; ++y) {
        const double oy = std::min(r.y1, (y + 1) * px) - std::max(r.y0, y * px);
        if (oy <= 0) continue;
        for (int x = cx0; x <= cx1; ++x) {
          const double ox = std::min(r.x1, (x + 1) * px) - std::max(r.x0, x * px);
          if (ox <= 0) continue;
          cover[static_cast<size_t>(y) * img.width + x] +=
              static_cast<float>(r.sign * ox * oy / (px * px));
        }
      }
    }
    img.pixels.resize(cover.size());
    Random paper(req.seed, 0xFFFFFFFFull);
    const double paper_grey = 240;
    for (size_t i = 0; i < cover.size(); ++i) {
      const double c = std::clamp(static_cast<double>(cover[i]), 0.0, 1.0);
      double v = paper_grey - (paper_grey - traits.ink_grey) * c;
      if (req.vary) v += paper.Signed() * 4;
      img.pixels[i] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    }
  }
  return line;
}

std::vector<int8_t> ToSignedBytes(const std::vector<double>& samples, double scale) {
  std::vector<int8_t> out;
  out.reserve(samples.size());
  for (double s : samples) {
    const double v = s * scale;
    long q = std::isfinite(v) ? std::lround(std::clamp(v, -127.0, 127.0)) : 0;
    out.push_back(static_cast<int8_t>(q));
  }
  return out;
}

bool WritePgm(const GreyImage& image, const std::string& path) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height)) {
    return false;
  }
  static std::atomic<unsigned> serial{0};
  const std::string temp =
      path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(serial.fetch_add(1));
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr) return false;
  const std::string header =
      "P5\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
  bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size() &&
            std::fwrite(image.pixels.data(), 1, image.pixels.size(), f) == image.pixels.size();
  ok = (std::fclose(f) == 0) && ok;
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace e13b_fifth_hand
