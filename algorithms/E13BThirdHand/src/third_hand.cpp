// A printed line: the characters' tiles laid into the strip's image and into the ink-height
// profile a read head sums, then the scanner's blur and noise and the head's pulses.
#include "e13b_third_hand/third_hand.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "internal.h"

namespace e13b_third_hand {
namespace {

using kj::base::Status;
using kj::base::StatusKind;
using namespace internal;

constexpr char kSource[] = "E13BThirdHand";
// The scanner's optics: a Gaussian blur of this deviation, whatever the resolution.
constexpr double kScanBlurIn = 0.0022;
// The head's aperture: a Gaussian of this deviation along the document.
constexpr double kHeadApertureIn = 0.004;
// White noise 30 dB below a nominal stroke's peak.
constexpr double kWaveNoiseRatio = 0.0316227766;

Status Invalid(const std::string& what) {
  return Status(StatusKind::kInvalidArgument, -1, kSource, what);
}

// Both bounds are allowed. The finiteness test turns away NaN and infinities, so no later size or
// division has to deal with them.
bool InRange(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }

// Gives the first broken rule as a status. dpi, sample rate, speed and unit peak are checked only
// when the output that uses them is wanted. PrintCharacter relies on the text check here, as it
// dereferences FindGlyph's result without a null test.
Status Validate(const LineRequest& r) {
  if (r.text.size() > static_cast<std::size_t>(kMaxPlaces)) return Invalid("more than 256 places");
  for (char c : r.text) {
    if (CodeOf(c) < 0) return Invalid("a character E-13B does not have");
  }
  bool known_style = false;
  // An enum can hold a number that is none of its named values. The style later indexes
  // CleanField's cache, so only the listed ones may pass.
  for (Style s : kAllStyles) known_style = known_style || s == r.style;
  if (!known_style) return Invalid("no such style");
  if (!InRange(r.share, 0.0, 1.0)) return Invalid("share outside 0..1");
  if (!InRange(r.over, 0.0, 2.0)) return Invalid("over outside 0..2");
  if (r.want_image && !InRange(r.dpi, 50.0, 1200.0)) return Invalid("dpi outside 50..1200");
  // These limits also keep PrintLine's step, speed over rate, finite and above zero. The unit peak
  // need only be finite: zero or a negative value is accepted.
  if (r.want_waveform) {
    if (!InRange(r.sample_rate_hz, 1000.0, 1'000'000.0))
      return Invalid("rate outside 1 kHz..1 MHz");
    if (!InRange(r.speed_ips, 1.0, 500.0)) return Invalid("speed outside 1..500 in/s");
    if (!std::isfinite(r.unit_peak)) return Invalid("unit peak not finite");
  }
  return Status::Ok();
}

// Adds a tile into the strip's coverage image, each fine cell's area shared among the pixels it
// overlaps: at most two either way, as a cell is no larger than a pixel at the finest resolution.
static_assert(kCellIn * 1200.0 <= 1.0, "a fine cell must not outgrow a 1200-dpi pixel");
void DepositImage(const CharacterTile& tile, double dpi, int width, int height,
                  std::vector<float>& coverage) {
  const double cell_px = kCellIn * dpi;
  for (int r = 0; r < tile.rows; ++r) {
    // Rows of the image run downwards from the strip's upper edge.
    const double top_px = (kStripHeightIn - (tile.y0_in + (r + 1) * kCellIn)) * dpi;
    // Tile rows count upwards and image rows downwards, so the cell's upper edge, at r + 1,
    // decides the first pixel row it touches.
    const int row_a = static_cast<int>(std::floor(top_px));
    // The part of the cell's height that lies in row_a; the rest goes to the row below. With cells
    // 0.4 px high and top_px 10.8, only 0.2 px is left in row 10, so the split is 0.5. A cell
    // wholly inside the row gives more than 1 and is cut to 1.
    const double row_split = std::min(1.0, (row_a + 1 - top_px) / cell_px);
    for (int c = 0; c < tile.cols; ++c) {
      const float v = tile.At(c, r);
      if (v <= 0.0f) continue;
      const double left_px = (tile.x0_in + c * kCellIn) * dpi;
      const int col_a = static_cast<int>(std::floor(left_px));
      const double col_split = std::min(1.0, (col_a + 1 - left_px) / cell_px);
      // Measured in pixels, so fully inked cells that fill a pixel add up to 1 there.
      const double area = v * cell_px * cell_px;
      const double parts[2][2] = {{row_split * col_split, row_split * (1 - col_split)},
                                  {(1 - row_split) * col_split, (1 - row_split) * (1 - col_split)}};
      for (int dr = 0; dr < 2; ++dr) {
        const int y = row_a + dr;
        // Ink that falls outside the strip is dropped, not moved to the border.
        if (y < 0 || y >= height) continue;
        for (int dc = 0; dc < 2; ++dc) {
          const int x = col_a + dc;
          if (x < 0 || x >= width || parts[dr][dc] <= 0) continue;
          coverage[static_cast<std::size_t>(y) * width + x] +=
              static_cast<float>(area * parts[dr][dc]);
        }
      }
    }
  }
}

// Adds a tile's ink heights (inches, times its ink's strength) into the strip's fine profile.
void DepositProfile(const CharacterTile& tile, double origin_in, std::vector<double>& profile) {
  for (int c = 0; c < tile.cols; ++c) {
    double height = 0;
    // The sum is in cells of coverage; the factor kCellIn below makes it inches.
    for (int r = 0; r < tile.rows; ++r) height += tile.At(c, r);
    if (height <= 0) continue;
    height *= kCellIn * tile.magnetic;
    // A column seldom lands exactly on a profile cell, so its height is shared linearly between
    // two. At pos 12.25, cell 12 gets 0.75 of it and cell 13 gets 0.25, which keeps both the total
    // and the sub-cell position. A half that falls outside the profile is dropped.
    const double pos = (tile.x0_in + c * kCellIn - origin_in) / kCellIn;
    const int a = static_cast<int>(std::floor(pos));
    const double frac = pos - a;
    if (a >= 0 && a < static_cast<int>(profile.size())) profile[a] += height * (1 - frac);
    if (a + 1 >= 0 && a + 1 < static_cast<int>(profile.size())) profile[a + 1] += height * frac;
  }
}

// Weights out to four deviations, at least one cell each way, with the reach handed back in
// radius. A sigma of 1.32 gives radius 6 and 13 weights. Dividing by the sum makes up for the cut
// tails, so flat areas keep their level. Sigma must be above zero.
std::vector<double> GaussianKernel(double sigma, int& radius) {
  radius = std::max(1, static_cast<int>(std::ceil(4.0 * sigma)));
  std::vector<double> k(2 * radius + 1);
  double sum = 0;
  for (int i = -radius; i <= radius; ++i) {
    k[i + radius] = std::exp(-0.5 * (i / sigma) * (i / sigma));
    sum += k[i + radius];
  }
  for (double& v : k) v /= sum;
  return k;
}

// A two-dimensional Gaussian is the product of two one-dimensional ones, so blurring rows and then
// columns gives the same result for far less work. Pixels beyond the image count as no ink, and
// the weights are not rescaled there.
void BlurImage(std::vector<float>& img, int width, int height, double sigma_px) {
  int radius = 0;
  const std::vector<double> k = GaussianKernel(sigma_px, radius);
  std::vector<float> line(std::max(width, height));
  for (int y = 0; y < height; ++y) {
    float* row = &img[static_cast<std::size_t>(y) * width];
    for (int x = 0; x < width; ++x) {
      double s = 0;
      for (int i = -radius; i <= radius; ++i) {
        const int xx = x + i;
        if (xx >= 0 && xx < width) s += k[i + radius] * row[xx];
      }
      line[x] = static_cast<float>(s);
    }
    // Written back only once the row is finished, because each sum needs its neighbours' values
    // from before this pass.
    std::copy(line.begin(), line.begin() + width, row);
  }
  for (int x = 0; x < width; ++x) {
    for (int y = 0; y < height; ++y) {
      double s = 0;
      for (int i = -radius; i <= radius; ++i) {
        const int yy = y + i;
        if (yy >= 0 && yy < height)
          s += k[i + radius] * img[static_cast<std::size_t>(yy) * width + x];
      }
      line[y] = static_cast<float>(s);
    }
    for (int y = 0; y < height; ++y) img[static_cast<std::size_t>(y) * width + x] = line[y];
  }
}

// The head's signal on the fine grid: k * d/du of the profile smoothed by the aperture, u running
// from the strip's right edge leftwards (so -d/dx).
std::vector<double> HeadSignal(const std::vector<double>& profile) {
  const double sigma = kHeadApertureIn / kCellIn;
  // Five deviations of 0.004 in make a reach of 0.02 in, within the 0.05 in that PrintLine's
  // profile adds at each end.
  const int radius = static_cast<int>(std::ceil(5.0 * sigma));
  std::vector<double> kernel(2 * radius + 1);
  for (int i = -radius; i <= radius; ++i) {
    // d/dx of a unit Gaussian in cells; the profile is already in inches of ink height per cell.
    const double g =
        std::exp(-0.5 * (i / sigma) * (i / sigma)) / (sigma * std::sqrt(2 * std::numbers::pi));
    // The slope of the Gaussian: odd about the centre, so a flat stretch of profile cancels to
    // nothing and only changes in height give a signal. Dividing by kCellIn turns a slope per cell
    // into one per inch.
    kernel[i + radius] = -(i / (sigma * sigma)) * g / kCellIn;
  }
  const int n = static_cast<int>(profile.size());
  std::vector<double> out(profile.size(), 0.0);
  for (int x = 0; x < n; ++x) {
    double s = 0;
    for (int i = -radius; i <= radius; ++i) {
      const int j = x - i;
      // Skipping empty cells saves work on the gaps and leaves the sum unchanged.
      if (j >= 0 && j < n && profile[j] != 0.0) s += kernel[i + radius] * profile[j];
    }
    // With this sign a stroke's right edge, which the head meets first, gives a positive pulse and
    // its left edge a negative one. The result is still indexed from left to right.
    out[x] = -s;  // d/du = -d/dx
  }
  return out;
}

// The peak of a nominal stroke (0.013 x 0.117 in, clean, full strength) through the same steps.
double NominalStrokePeak() {
  // Worked out on the first call and kept; initialising a function's static is thread-safe.
  // PrintLine divides by this peak, so HeadSignal's own scale cancels out.
  static const double peak = [] {
    const int margin = 200;
    std::vector<double> profile(2 * margin + kCellsPerSquare, 0.0);
    for (int c = 0; c < kCellsPerSquare; ++c) {
      profile[margin + c] = kGlyphSquaresHigh * kSquareIn;
    }
    const std::vector<double> s = HeadSignal(profile);
    return *std::max_element(s.begin(), s.end());
  }();
  return peak;
}

}  // namespace

std::string_view StyleName(Style style) {
  switch (style) {
    case Style::kThermal240:
      return "thermal240";
    case Style::kLaser600:
      return "laser600";
    case Style::kImpact:
      return "impact";
  }
  // Reached only by a value outside the enum.
  return "unknown";
}

// Checks the request and the output sizes, prints one tile at a time into the coverage image and
// the profile, then turns each into its finished output. Any refusal returns a status and no
// partial line. An empty text still gives a strip as long as its two leads.
kj::base::StatusOr<PrintedLine> PrintLine(const LineRequest& request) {
  if (Status s = Validate(request); !s.ok()) return s;
  const int places = static_cast<int>(request.text.size());
  PrintedLine line;
  line.strip_width_in = 2 * kLeadIn + places * kPitchIn;
  const double strip_w = line.strip_width_in;

  // Sizes first, refused before anything is allocated.
  int width = 0, height = 0;
  if (request.want_image) {
    width = static_cast<int>(std::lround(strip_w * request.dpi));
    height = static_cast<int>(std::lround(kStripHeightIn * request.dpi));
    // Multiplied in 64 bits, so a product too large for int is still compared correctly.
    if (static_cast<std::uint64_t>(width) * height > kMaxPixels) {
      return Status(StatusKind::kResourceExhausted, -1, kSource, "image over 16 million pixels");
    }
  }
  double step_in = 0;
  std::uint64_t sample_count = 0;
  if (request.want_waveform) {
    step_in = request.speed_ips / request.sample_rate_hz;
    // One sample sits at the very start, hence the added 1: 2 in at 0.001 in a step makes 2001.
    // The tiny term stops a quotient just under a whole number from losing the last sample. The
    // limit is tested while n is still a double, before the conversion.
    const double n = std::floor(strip_w / step_in + 1e-9) + 1;
    if (n > static_cast<double>(kMaxSamples)) {
      return Status(StatusKind::kResourceExhausted, -1, kSource, "waveform over 4 million samples");
    }
    sample_count = static_cast<std::uint64_t>(n);
  }

  std::vector<float> coverage;
  if (request.want_image) coverage.assign(static_cast<std::size_t>(width) * height, 0.0f);
  // The fine profile reaches past both ends of the strip by the aperture's reach.
  const double profile_origin_in = -0.05;
  std::vector<double> profile;
  if (request.want_waveform) {
    // The 0.1 covers 0.05 in at either end; the two extra cells make up for the truncation.
    profile.assign(static_cast<std::size_t>((strip_w + 0.1) / kCellIn) + 2, 0.0);
  }

  for (int place = 0; place < places; ++place) {
    // Code 0 keeps its pitch on the strip but prints nothing and gets no entry in characters.
    // PrintCharacter seeds its numbers from the place, so skipping one leaves the others
    // unchanged.
    if (CodeOf(request.text[static_cast<std::size_t>(place)]) == 0) continue;
    const CharacterTile tile = PrintCharacter(request, place);
    PrintedCharacter pc{};
    pc.code = tile.code;
    pc.place = place;
    pc.right_edge_in = tile.right_edge_in;
    // Samples start at the strip's right edge, so the distance is taken from there and may be
    // fractional. With a 2 in strip, an edge at 1.7 in and a step of 0.001 in, it is 300. The
    // character's random shift is not included.
    pc.first_edge_sample = request.want_waveform ? (strip_w - tile.right_edge_in) / step_in : 0.0;
    line.characters.push_back(pc);
    if (request.want_image) DepositImage(tile, request.dpi, width, height, coverage);
    if (request.want_waveform) DepositProfile(tile, profile_origin_in, profile);
  }

  const double share = request.vary ? request.share : 0.0;
  // Characters draw from stream 1, these picks from 2, image noise from 3 and waveform noise from
  // 4. All three picks are made whatever is wanted, so asking for one output never changes the
  // random numbers of the other.
  Rng line_rng(request.seed, 2, 0);
  const double paper_pick = line_rng.Uniform();
  const double ink_pick = line_rng.Uniform();
  const double level_pick = line_rng.Uniform(-1.0, 1.0);

  if (request.want_image) {
    BlurImage(coverage, width, height, kScanBlurIn * request.dpi);
    // Paper grey lies in 225 to 250 and ink in 0 to 50. These and the noise depend on vary alone,
    // not on share.
    const double paper = request.vary ? 225.0 + 25.0 * paper_pick : 240.0;
    const double ink = request.vary ? 50.0 * ink_pick : 16.0;
    const double noise = request.vary ? 3.0 : 0.0;
    Rng noise_rng(request.seed, 3, 0);
    line.image.width = width;
    line.image.height = height;
    line.image.dpi = request.dpi;
    line.image.pixels.resize(coverage.size());
    for (std::size_t i = 0; i < coverage.size(); ++i) {
      // Neighbouring tiles can add up to more than full ink, so coverage is limited before mixing.
      // Without variation, half coverage gives 240 - 224 * 0.5 = 128.
      const double c = std::clamp<double>(coverage[i], 0.0, 1.0);
      double v = paper - (paper - ink) * c;
      if (noise > 0) v += noise * noise_rng.Normal();
      // Noise can push a value past either end; without the clamp the narrowing to a byte would
      // wrap it round.
      line.image.pixels[i] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    }
  }

  if (request.want_waveform) {
    const std::vector<double> signal = HeadSignal(profile);
    // At full share the level runs from half to double, evenly in octaves.
    const double level = request.vary ? std::exp2(share * level_pick) : 1.0;
    const double k = request.unit_peak * level / NominalStrokePeak();
    // Scaled by the level too, so the ratio of noise to signal holds for weak and strong lines.
    // The absolute value serves a negative unit peak, which turns the pulses over.
    const double noise = request.vary ? std::abs(request.unit_peak) * level * kWaveNoiseRatio : 0.0;
    Rng noise_rng(request.seed, 4, 0);
    line.samples.resize(sample_count);
    for (std::uint64_t i = 0; i < sample_count; ++i) {
      // Time runs from right to left across the strip, so later samples read the signal at smaller
      // x.
      const double x_in = strip_w - static_cast<double>(i) * step_in;
      const double pos = (x_in - profile_origin_in) / kCellIn - 0.5;  // cell centres
      // Stopping at the last cell but one keeps signal[a + 1] inside the array.
      const int a =
          std::clamp(static_cast<int>(std::floor(pos)), 0, static_cast<int>(signal.size()) - 2);
      const double f = std::clamp(pos - a, 0.0, 1.0);
      double v = k * (signal[a] * (1 - f) + signal[a + 1] * f);
      if (noise > 0) v += noise * noise_rng.Normal();
      line.samples[i] = v;
    }
  }
  return line;
}

// Rounds halves away from zero and limits to -127..127, so -128 never appears and both signs have
// the same range. At scale 100, 0.756 becomes 76 and 2.0 becomes 127. NaN becomes 0, as converting
// it to an integer is undefined.
std::vector<std::int8_t> ToSignedBytes(const std::vector<double>& samples, double scale) {
  std::vector<std::int8_t> out(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double v = samples[i] * scale;
    const double r = std::isnan(v) ? 0.0 : std::clamp(std::round(v), -127.0, 127.0);
    out[i] = static_cast<std::int8_t>(r);
  }
  return out;
}

// Writes an 8-bit binary PGM under a temporary name and renames it when complete, so path never
// shows a half-written image. Returns false on any failure, including an empty image or a pixel
// count that does not match its size.
bool WritePgm(const GreyImage& image, const std::string& path) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height) {
    return false;
  }
  const std::string temp = path + ".part";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr) return false;
  const std::string header =
      "P5\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
  bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size() &&
            std::fwrite(image.pixels.data(), 1, image.pixels.size(), f) == image.pixels.size();
  // The order matters: fflush hands the buffered bytes to the system, fsync puts them on disk, and
  // only then is the file closed and renamed. Each call stands left of && so that it runs even
  // after an earlier failure; otherwise the file could stay open.
  ok = std::fflush(f) == 0 && ok;
  ok = ::fsync(fileno(f)) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  // After a failed write the rename is not tried, so a file already at path stays as it was.
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace e13b_third_hand
