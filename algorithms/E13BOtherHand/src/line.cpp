// Printing a code line: characters placed on a fine ink field, the field turned by the skew, then
// read two ways: by area coverage into a grey image, and by column sums into the head's waveform.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <memory>

#include "character.h"
#include "e13b_other_hand/other_hand.h"
#include "random.h"

namespace e13b_other_hand {
namespace {

using kj::base::Status;
using kj::base::StatusKind;
using kj::base::StatusOr;
using internal::Rng;

constexpr const char* kSource = "e13b_other_hand";
constexpr double kPi = 3.14159265358979323846;
constexpr std::size_t kMaxText = 256;
constexpr double kMaxSamples = 20e6;
constexpr double kMaxPixels = 64e6;
// The field keeps this much paper above and below the characters (edges, spots).
constexpr double kFieldPadIn = 0.02;

Status Invalid(const std::string& what) {
  return Status(StatusKind::kInvalidArgument, -1, kSource, what);
}

bool Printable(char c) { return c == ' ' || c == '-' || kCharacters.find(c) != std::string_view::npos; }

char Canonical(char c) { return c == '-' ? 'D' : c; }

bool IsSymbol(char c) { return c == 'T' || c == 'D' || c == 'A' || c == 'O'; }

Status CheckRequest(const LineRequest& r) {
  if (r.text.size() > kMaxText) return Invalid("text longer than 256 places");
  for (char c : r.text) {
    if (!Printable(c)) return Invalid(std::string("no E-13B character for '") + c + "'");
  }
  const Variation& v = r.variation;
  if (!(v.share >= 0 && v.share <= 1)) return Invalid("share outside 0..1");
  if (!(v.over >= 0 && v.over <= 2)) return Invalid("over outside 0..2");
  if (!(v.voids_per_character >= 0 && v.voids_per_character <= 10)) return Invalid("voids rate");
  if (!(v.spot_chance >= 0 && v.spot_chance <= 1)) return Invalid("spot chance");
  if (!(v.snr_db > -20 && v.snr_db < 200)) return Invalid("snr_db outside -20..200");
  if (!(v.blur_px_max >= 0.3 && v.blur_px_max <= 5)) return Invalid("blur outside 0.3..5");
  if (!(v.grey_noise_max >= 0 && v.grey_noise_max <= 64)) return Invalid("grey noise outside 0..64");
  if (r.want_image && !(r.dpi >= 50 && r.dpi <= 1200)) return Invalid("dpi outside 50..1200");
  if (r.want_waveform) {
    if (!(r.sample_rate_hz >= 1000 && r.sample_rate_hz <= 1e6)) return Invalid("sample rate");
    if (!(r.speed_ips >= 1 && r.speed_ips <= 500)) return Invalid("speed outside 1..500 in/s");
    if (!(r.unit_peak > 0 && r.unit_peak < 1e9)) return Invalid("unit peak");
    if (!(r.head.sigma_in > 0.0001 && r.head.sigma_in <= 0.02)) return Invalid("head sigma");
  }
  return Status::Ok();
}

// The line's ink before the skew: a fine grid over the strip's width and the characters' rows.
struct Field {
  int width = 0;
  int height = 0;
  double top_in = 0;  // strip coordinate of row 0's upper edge
  std::vector<std::uint8_t> ink;
  std::uint8_t& At(int x, int y) {
    return ink[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
               static_cast<std::size_t>(x)];
  }
  bool Ink(int x, int y) const {
    return x >= 0 && y >= 0 && x < width && y < height &&
           ink[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
               static_cast<std::size_t>(x)] != 0;
  }
};

void FillSquare(Field& field, double x0_in, double y0_in, double side_in) {
  const int n = std::max(1, static_cast<int>(side_in / kFineIn));
  const int fx = static_cast<int>(std::floor(x0_in / kFineIn));
  const int fy = static_cast<int>(std::floor((y0_in - field.top_in) / kFineIn));
  for (int y = fy; y < fy + n; ++y) {
    for (int x = fx; x < fx + n; ++x) {
      if (x >= 0 && y >= 0 && x < field.width && y < field.height) field.At(x, y) = 1;
    }
  }
}

// Gaussian blur of a float image, separable, radius 3 sigma.
void Blur(std::vector<double>& img, int width, int height, double sigma) {
  if (sigma <= 0) return;
  const int r = std::max(1, static_cast<int>(std::ceil(3 * sigma)));
  std::vector<double> k(static_cast<std::size_t>(2 * r + 1));
  double sum = 0;
  for (int i = -r; i <= r; ++i) {
    k[static_cast<std::size_t>(i + r)] = std::exp(-0.5 * i * i / (sigma * sigma));
    sum += k[static_cast<std::size_t>(i + r)];
  }
  for (double& v : k) v /= sum;
  std::vector<double> tmp(img.size());
  const std::size_t w = static_cast<std::size_t>(width);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double acc = 0;
      for (int i = -r; i <= r; ++i) {
        const int xx = std::clamp(x + i, 0, width - 1);
        acc += k[static_cast<std::size_t>(i + r)] * img[y * w + static_cast<std::size_t>(xx)];
      }
      tmp[y * w + static_cast<std::size_t>(x)] = acc;
    }
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double acc = 0;
      for (int i = -r; i <= r; ++i) {
        const int yy = std::clamp(y + i, 0, height - 1);
        acc += k[static_cast<std::size_t>(i + r)] * tmp[static_cast<std::size_t>(yy) * w +
                                                         static_cast<std::size_t>(x)];
      }
      img[y * w + static_cast<std::size_t>(x)] = acc;
    }
  }
}

// -d/dX of the profile smoothed by a Gaussian of sigma (cells): the head's signal along X, in
// inches of ink height per inch, positive where ink begins as X decreases.
std::vector<double> HeadSignal(const std::vector<double>& profile, double sigma) {
  const int r = static_cast<int>(std::ceil(5 * sigma));
  std::vector<double> k(static_cast<std::size_t>(2 * r + 1));
  for (int j = -r; j <= r; ++j) {
    // d/dx G(x) = -x / sigma^2 G(x); G normalised to unit area over cells.
    const double g = std::exp(-0.5 * j * j / (sigma * sigma)) / (sigma * std::sqrt(2 * kPi));
    k[static_cast<std::size_t>(j + r)] = -static_cast<double>(j) / (sigma * sigma) * g;
  }
  const int n = static_cast<int>(profile.size());
  std::vector<double> out(profile.size(), 0.0);
  for (int i = 0; i < n; ++i) {
    double acc = 0;
    for (int j = -r; j <= r; ++j) {
      const int src = i - j;
      if (src < 0 || src >= n) continue;
      acc += profile[static_cast<std::size_t>(src)] * k[static_cast<std::size_t>(j + r)];
    }
    // acc is d/dX per cell; per inch divide by the cell; the signal is its negative.
    out[static_cast<std::size_t>(i)] = -acc / kFineIn;
  }
  return out;
}

// The peak of the leading-edge pulse of one isolated nominal stroke through the same model.
double UnitStrokePeak(double sigma_cells) {
  const int stroke = static_cast<int>(std::lround(kSquareIn / kFineIn));
  const int pad = static_cast<int>(std::ceil(8 * sigma_cells)) + 4;
  std::vector<double> profile(static_cast<std::size_t>(stroke + 2 * pad), 0.0);
  for (int i = pad; i < pad + stroke; ++i) profile[static_cast<std::size_t>(i)] = kCharHeightIn;
  const std::vector<double> s = HeadSignal(profile, sigma_cells);
  return *std::max_element(s.begin(), s.end());
}

}  // namespace

StatusOr<InkGrid> DrawCharacter(char code, Hand hand) {
  const std::optional<Outline> outline = NominalOutline(code);
  if (!outline) return Invalid(std::string("no E-13B character for '") + code + "'");
  internal::Rng unused({0});
  return internal::PrintCharacter(internal::CachedHandDrawing(outline->code, hand),
                                  Variation::None(), unused, nullptr);
}

StatusOr<InkGrid> DrawCharacter(char code, Hand hand, const Variation& variation,
                                std::uint32_t seed) {
  const std::optional<Outline> outline = NominalOutline(code);
  if (!outline) return Invalid(std::string("no E-13B character for '") + code + "'");
  if (!(variation.share >= 0 && variation.share <= 1) ||
      !(variation.over >= 0 && variation.over <= 2))
    return Invalid("share or over out of range");
  internal::Rng rng({seed, 0x63686172u});
  return internal::PrintCharacter(internal::CachedHandDrawing(outline->code, hand), variation,
                                  rng, nullptr);
}

StatusOr<PrintedLine> PrintLine(const LineRequest& request) {
  if (Status s = CheckRequest(request); !s.ok()) return s;
  const Variation& var = request.variation;
  const double f = internal::Scale(var);
  const std::size_t places = request.text.size();

  PrintedLine line;
  line.strip_width_in = 2 * kStripMarginIn + static_cast<double>(places) * kPitchIn;
  const double char_top = kStripHeightIn - kBottomAboveStripIn - kCharHeightIn;
  if (request.want_waveform &&
      line.strip_width_in / request.speed_ips * request.sample_rate_hz > kMaxSamples)
    return Status(StatusKind::kResourceExhausted, -1, kSource, "waveform too long");
  if (request.want_image && line.strip_width_in * kStripHeightIn * request.dpi * request.dpi >
                                kMaxPixels)
    return Status(StatusKind::kResourceExhausted, -1, kSource, "image too large");

  // Line-wide draws, always in this order so a seed gives the same line whatever is asked for.
  Rng rng({request.seed, 0x6c696e65u});
  const double skew_draw = rng.Symmetric(1.0);
  const double level_draw = rng.Symmetric(1.0);
  const double blur_draw = rng.Unit();
  const double paper_draw = rng.Unit();
  const double ink_draw = rng.Unit();
  const double grey_noise_draw = rng.Unit();
  line.skew_deg = var.skew ? skew_draw * Limits::kSkewDeg * f : 0.0;
  line.signal_level = var.signal_level ? std::pow(2.0, level_draw * f) : 1.0;

  // The ink is only laid down when an output needs it; the draws are the same either way.
  const bool ink_needed = request.want_image || request.want_waveform;
  Field field;
  field.top_in = char_top - kFieldPadIn;
  if (ink_needed) {
    field.width = static_cast<int>(std::ceil(line.strip_width_in / kFineIn));
    field.height = static_cast<int>(std::ceil((kCharHeightIn + 2 * kFieldPadIn) / kFineIn));
    field.ink.assign(
        static_cast<std::size_t>(field.width) * static_cast<std::size_t>(field.height), 0);
  }

  int spots_in_field = 0;
  for (std::size_t i = 0; i < places; ++i) {
    const char c = Canonical(request.text[i]);
    // Each place draws the same numbers whether it holds a character or not.
    const double jitter = rng.Symmetric(1.0);
    const std::uint32_t char_seed = rng.Fork();
    std::array<double, 8> spot_chance{};
    std::array<double, 8> spot_size{};
    std::array<double, 8> spot_x{};
    std::array<double, 8> spot_y{};
    for (std::size_t e = 0; e < 8; ++e) {
      spot_chance[e] = rng.Unit();
      spot_size[e] = rng.Uniform(0.5, 1.0);
      spot_x[e] = rng.Unit();
      spot_y[e] = rng.Unit();
    }
    if (c == ' ') continue;
    if (IsSymbol(c)) spots_in_field = 0;

    const double place_left = kStripMarginIn + static_cast<double>(i) * kPitchIn;
    const double right = place_left + kRightEdgeInPlaceIn +
                         (var.spacing ? jitter * Limits::kSpacingIn * f : 0.0);
    if (ink_needed) {
      const internal::HandDrawing& drawing = internal::CachedHandDrawing(c, request.hand);
      Rng char_rng({char_seed, 0x63686172u});
      const InkGrid grid = internal::PrintCharacter(drawing, var, char_rng, nullptr);
      const int fx0 =
          static_cast<int>(std::lround((right - drawing.width_in + grid.left_in) / kFineIn));
      const int fy0 =
          static_cast<int>(std::lround((char_top + grid.top_in - field.top_in) / kFineIn));
      for (int y = 0; y < grid.height; ++y) {
        const int fy = fy0 + y;
        if (fy < 0 || fy >= field.height) continue;
        const std::uint8_t* row = grid.ink.data() + static_cast<std::size_t>(y) * grid.width;
        std::uint8_t* out = &field.At(0, fy);
        for (int x = 0; x < grid.width; ++x) {
          const int fx = fx0 + x;
          if (row[x] && fx >= 0 && fx < field.width) out[fx] = 1;
        }
      }
    }

    if (var.spots && f > 0) {
      // The place: the pitch around the character, the characters' height; eighths 2 x 4.
      const double px0 = right - kRightEdgeInPlaceIn;
      const double ew = kPitchIn / 2;
      const double eh = kCharHeightIn / 4;
      for (std::size_t e = 0; e < 8; ++e) {
        if (spots_in_field >= Limits::kSpotsPerField) break;
        if (spot_chance[e] >= var.spot_chance) continue;
        const double side = std::max(kFineIn, spot_size[e] * Limits::kSpotIn * f);
        const double ex = px0 + static_cast<double>(e % 2) * ew;
        const double ey = char_top + static_cast<double>(e / 2) * eh;
        Spot spot;
        spot.place = static_cast<int>(i);
        spot.eighth = static_cast<int>(e);
        spot.x_in = ex + spot_x[e] * std::max(0.0, ew - side);
        spot.y_in = ey + spot_y[e] * std::max(0.0, eh - side);
        spot.side_in = side;
        FillSquare(field, spot.x_in, spot.y_in, side);
        line.spots.push_back(spot);
        ++spots_in_field;
      }
    }

    PrintedCharacter pc;
    pc.code = c;
    pc.place = static_cast<int>(i);
    pc.right_edge_in = right;
    line.characters.push_back(pc);
  }

  const double theta = line.skew_deg * kPi / 180.0;
  const double cos_t = std::cos(theta);
  const double sin_t = std::sin(theta);
  const double cx = line.strip_width_in / 2;
  const double cy = char_top + kCharHeightIn / 2;

  if (request.want_waveform) {
    // Column sums of the turned ink, by sending every ink cell to where the skew puts it.
    const int pad = 200;
    std::vector<double> profile(static_cast<std::size_t>(field.width + 2 * pad), 0.0);
    for (int y = 0; y < field.height; ++y) {
      const double dy = field.top_in + (y + 0.5) * kFineIn - cy;
      for (int x = 0; x < field.width; ++x) {
        if (!field.Ink(x, y)) continue;
        const double dx = (x + 0.5) * kFineIn - cx;
        const double xr = cx + dx * cos_t + dy * sin_t;
        const double pos = xr / kFineIn - 0.5 + pad;
        const int i0 = static_cast<int>(std::floor(pos));
        const double t = pos - i0;
        if (i0 < 0 || i0 + 1 >= static_cast<int>(profile.size())) continue;
        profile[static_cast<std::size_t>(i0)] += (1 - t) * kFineIn;
        profile[static_cast<std::size_t>(i0) + 1] += t * kFineIn;
      }
    }
    const double sigma_cells = request.head.sigma_in / kFineIn;
    const std::vector<double> signal = HeadSignal(profile, sigma_cells);
    const double gain = request.unit_peak / UnitStrokePeak(sigma_cells) * line.signal_level;

    Waveform& wf = line.waveform;
    wf.sample_rate_hz = request.sample_rate_hz;
    wf.speed_ips = request.speed_ips;
    wf.unit_peak = request.unit_peak;
    const double in_per_sample = request.speed_ips / request.sample_rate_hz;
    const std::size_t count =
        static_cast<std::size_t>(std::floor(line.strip_width_in / in_per_sample)) + 1;
    wf.samples.resize(count);
    for (std::size_t n = 0; n < count; ++n) {
      const double x = line.strip_width_in - static_cast<double>(n) * in_per_sample;
      const double pos = x / kFineIn - 0.5 + pad;
      const int i0 = static_cast<int>(std::floor(pos));
      const double t = pos - i0;
      double v = 0;
      if (i0 >= 0 && i0 + 1 < static_cast<int>(signal.size())) {
        v = (1 - t) * signal[static_cast<std::size_t>(i0)] +
            t * signal[static_cast<std::size_t>(i0) + 1];
      }
      wf.samples[n] = v * gain;
    }
    if (var.waveform_noise) {
      line.noise_rms = request.unit_peak / std::pow(10.0, var.snr_db / 20.0);
      Rng noise({request.seed, 0x6e6f6973u});
      for (double& s : wf.samples) s += line.noise_rms * noise.Normal();
    }
    for (PrintedCharacter& pc : line.characters) {
      const double xr = cx + (pc.right_edge_in - cx) * cos_t;
      pc.first_edge_sample = (line.strip_width_in - xr) / in_per_sample;
    }
  }

  if (request.want_image) {
    GreyImage& img = line.image;
    img.dpi = request.dpi;
    img.width = static_cast<int>(std::lround(line.strip_width_in * request.dpi));
    img.height = static_cast<int>(std::lround(kStripHeightIn * request.dpi));
    const double px_in = 1.0 / request.dpi;
    const int k = std::clamp(static_cast<int>(std::ceil(px_in / kFineIn)), 2, 8);
    std::vector<double> cover(static_cast<std::size_t>(img.width) *
                                  static_cast<std::size_t>(img.height),
                              0.0);
    const double field_bottom = field.top_in + field.height * kFineIn;
    for (int py = 0; py < img.height; ++py) {
      for (int px = 0; px < img.width; ++px) {
        const double X = (px + 0.5) * px_in - cx;
        const double Y = (py + 0.5) * px_in - cy;
        // Back to the unturned field: quick rejection of pixels far from the characters' rows.
        const double uy = X * sin_t + Y * cos_t + cy;
        if (uy < field.top_in - 2 * px_in || uy > field_bottom + 2 * px_in) continue;
        int hits = 0;
        for (int sy = 0; sy < k; ++sy) {
          const double Ys = (py + (sy + 0.5) / k) * px_in - cy;
          for (int sx = 0; sx < k; ++sx) {
            const double Xs = (px + (sx + 0.5) / k) * px_in - cx;
            const double ux = Xs * cos_t - Ys * sin_t + cx;
            const double vy = Xs * sin_t + Ys * cos_t + cy;
            const int fx = static_cast<int>(std::floor(ux / kFineIn));
            const int fy = static_cast<int>(std::floor((vy - field.top_in) / kFineIn));
            if (field.Ink(fx, fy)) ++hits;
          }
        }
        cover[static_cast<std::size_t>(py) * static_cast<std::size_t>(img.width) +
              static_cast<std::size_t>(px)] = static_cast<double>(hits) / (k * k);
      }
    }
    double paper = 255;
    double ink = 0;
    double grey_sigma = 0;
    if (var.image_noise) {
      Blur(cover, img.width, img.height, 0.3 + blur_draw * (var.blur_px_max - 0.3));
      paper = 250 - 25 * paper_draw;
      ink = 50 * ink_draw;
      grey_sigma = grey_noise_draw * var.grey_noise_max;
    }
    Rng grain({request.seed, 0x67726579u});
    img.pixels.resize(cover.size());
    for (std::size_t i = 0; i < cover.size(); ++i) {
      double v = paper - cover[i] * (paper - ink);
      if (grey_sigma > 0) v += grey_sigma * grain.Normal();
      img.pixels[i] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    }
  }
  return line;
}

std::vector<std::int8_t> ToSignedBytes(const std::vector<double>& samples, double scale) {
  std::vector<std::int8_t> out(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const long v = std::lround(samples[i] * scale);
    out[i] = static_cast<std::int8_t>(std::clamp(v, -127L, 127L));
  }
  return out;
}

bool WritePgm(const GreyImage& image, const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) return false;
  if (std::fprintf(file.get(), "P5\n%d %d\n255\n", image.width, image.height) < 0) return false;
  if (!image.pixels.empty() &&
      std::fwrite(image.pixels.data(), 1, image.pixels.size(), file.get()) != image.pixels.size())
    return false;
  return std::fflush(file.get()) == 0;
}

}  // namespace e13b_other_hand
