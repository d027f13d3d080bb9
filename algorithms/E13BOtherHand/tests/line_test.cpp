// A printed line: refusals, the strip's geometry at each resolution, the image's darkness against
// the ink drawn, the line-wide variation within its limits, skew, the waveform's scale, level
// and noise, determinism, and the PGM read back by ImageMagick.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e13b_other_hand/other_hand.h"
#include "pulses.h"

namespace e13b_other_hand {
namespace {

using kj::base::StatusKind;

LineRequest Clean(const std::string& text) {
  LineRequest r;
  r.text = text;
  return r;
}

TEST(LineTest, RefusesWhatItCannotPrint) {
  struct Case {
    const char* what;
    void (*change)(LineRequest&);
  };
  const Case cases[] = {
      {"a letter", [](LineRequest& r) { r.text = "12B4"; }},
      {"a control byte", [](LineRequest& r) { r.text = std::string("1\n2"); }},
      {"257 places", [](LineRequest& r) { r.text = std::string(257, '1'); }},
      {"dpi 49", [](LineRequest& r) { r.dpi = 49; }},
      {"dpi NaN", [](LineRequest& r) { r.dpi = std::nan(""); }},
      {"rate 999", [](LineRequest& r) { r.sample_rate_hz = 999; }},
      {"speed 0", [](LineRequest& r) { r.speed_ips = 0; }},
      {"share 1.5", [](LineRequest& r) { r.variation.share = 1.5; }},
      {"over -1", [](LineRequest& r) { r.variation.over = -1; }},
      {"over 2.5", [](LineRequest& r) { r.variation.over = 2.5; }},
      {"head sigma 0", [](LineRequest& r) { r.head.sigma_in = 0; }},
      {"unit peak 0", [](LineRequest& r) { r.unit_peak = 0; }},
  };
  for (const Case& c : cases) {
    LineRequest r = Clean("0123");
    c.change(r);
    auto line = PrintLine(r);
    EXPECT_TRUE(line.status().Is(StatusKind::kInvalidArgument)) << c.what;
  }
  // Limits of the image or the waveform are not checked when that output is not asked for.
  LineRequest r = Clean("0123");
  r.want_image = false;
  r.dpi = 0;
  EXPECT_TRUE(PrintLine(r).ok());
  // Too long a waveform is refused, not allocated.
  r = Clean(std::string(256, '0'));
  r.want_image = false;
  r.speed_ips = 1;
  r.sample_rate_hz = 1e6;
  EXPECT_TRUE(PrintLine(r).status().Is(StatusKind::kResourceExhausted));
}

struct InkBox {
  int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
};

InkBox DarkBox(const GreyImage& img, int x0, int x1, int threshold) {
  InkBox b;
  for (int y = 0; y < img.height; ++y) {
    for (int x = std::max(0, x0); x < std::min(img.width, x1); ++x) {
      if (img.At(x, y) >= threshold) continue;
      b.left = std::min(b.left, x);
      b.right = std::max(b.right, x);
      b.top = std::min(b.top, y);
      b.bottom = std::max(b.bottom, y);
    }
  }
  return b;
}

// Clean print at the readers' resolutions: the strip's size, the characters' bottom 3/16 in above
// the strip's lower edge and their top 0.117 in higher, each right edge where the line says, and
// nothing but paper elsewhere.
TEST(LineTest, StripGeometryAtEachResolution) {
  for (double dpi : {200.0, 240.0, 300.0}) {
    SCOPED_TRACE("dpi " + std::to_string(dpi));
    LineRequest r = Clean("T0123456789TD A O");
    r.dpi = dpi;
    r.want_waveform = false;
    auto line = PrintLine(r);
    ASSERT_TRUE(line.ok());
    const GreyImage& img = line->image;
    EXPECT_EQ(img.width, std::lround((2 * 0.25 + 17 * 0.125) * dpi));
    EXPECT_EQ(img.height, std::lround(0.625 * dpi));
    ASSERT_EQ(img.pixels.size(), static_cast<std::size_t>(img.width) * img.height);
    const InkBox all = DarkBox(img, 0, img.width, 128);
    EXPECT_NEAR(all.bottom + 1, (0.625 - 0.1875) * dpi, 1.0);
    EXPECT_NEAR(all.top, (0.625 - 0.1875 - 0.117) * dpi, 1.0);
    for (const PrintedCharacter& c : line->characters) {
      const int centre = static_cast<int>((c.right_edge_in - 0.05) * dpi);
      const InkBox b = DarkBox(img, centre - static_cast<int>(0.06 * dpi),
                               centre + static_cast<int>(0.06 * dpi), 128);
      EXPECT_NEAR(b.right + 1, c.right_edge_in * dpi, 1.0) << c.code;
    }
    EXPECT_EQ(line->characters.size(), 15u);  // the two blanks print nothing
    // Paper above and below the characters' rows is untouched.
    for (int y = 0; y < img.height; ++y) {
      if (y >= all.top - 1 && y <= all.bottom + 1) continue;
      for (int x = 0; x < img.width; ++x) ASSERT_EQ(img.At(x, y), 255) << x << "," << y;
    }
  }
}

// The image's darkness is the area of the ink drawn: the clean line's summed darkness equals the
// summed ink of its characters as drawn alone, whatever the resolution.
TEST(LineTest, ImageDarknessIsTheInkArea) {
  const std::string text = "0123456789TDAO";
  double drawn_in2 = 0;
  for (char c : text) {
    auto g = DrawCharacter(c, Hand::kRound);
    ASSERT_TRUE(g.ok());
    drawn_in2 += static_cast<double>(std::count(g->ink.begin(), g->ink.end(), 1)) * kFineIn * kFineIn;
  }
  for (double dpi : {200.0, 300.0}) {
    LineRequest r = Clean(text);
    r.hand = Hand::kRound;
    r.dpi = dpi;
    r.want_waveform = false;
    auto line = PrintLine(r);
    ASSERT_TRUE(line.ok());
    double dark = 0;
    for (std::uint8_t p : line->image.pixels) dark += (255 - p) / 255.0;
    EXPECT_NEAR(dark / (dpi * dpi), drawn_in2, 0.01 * drawn_in2) << dpi;
  }
}

// Over many seeds at the full limits, the line-wide draws stay inside them; a quarter past the
// limits they are seen outside.
TEST(LineTest, LineVariationStaysWithinTheLimits) {
  double max_skew = 0, min_level = 1, max_level = 1, max_shift = 0;
  std::size_t spots_seen = 0;
  for (double over : {1.0, 1.25}) {
    max_skew = 0;
    min_level = max_level = 1;
    max_shift = 0;
    for (std::uint32_t seed = 1; seed <= 16; ++seed) {
      LineRequest r = Clean("T12O456A-78T");
      r.variation = Variation{};
      r.variation.over = over;
      r.variation.spot_chance = 0.5;
      r.seed = seed;
      r.want_image = false;
      r.want_waveform = false;
      auto line = PrintLine(r);
      ASSERT_TRUE(line.ok());
      max_skew = std::max(max_skew, std::fabs(line->skew_deg));
      min_level = std::min(min_level, line->signal_level);
      max_level = std::max(max_level, line->signal_level);
      for (const PrintedCharacter& c : line->characters) {
        const double nominal = 0.25 + c.place * 0.125 + 0.108;
        max_shift = std::max(max_shift, std::fabs(c.right_edge_in - nominal));
      }
      // Spots: in their eighth of their place, of the right size, one an eighth, five a field
      // (a field starts at each symbol).
      std::vector<int> per_place_eighth(12 * 8, 0);
      std::vector<int> per_field(13, 0);
      for (const Spot& s : line->spots) {
        ASSERT_GE(s.place, 0);
        ASSERT_LT(s.place, 12);
        EXPECT_LE(s.side_in, Limits::kSpotIn * over + 1e-12);
        EXPECT_EQ(++per_place_eighth[static_cast<std::size_t>(s.place * 8 + s.eighth)], 1);
        const auto& ch = *std::find_if(line->characters.begin(), line->characters.end(),
                                       [&](const PrintedCharacter& c) { return c.place == s.place; });
        const double place_left = ch.right_edge_in - 0.108;
        const double ex = place_left + (s.eighth % 2) * 0.0625;
        const double ey = 0.625 - 0.1875 - 0.117 + (s.eighth / 2) * (0.117 / 4);
        EXPECT_GE(s.x_in, ex - 1e-12);
        EXPECT_LE(s.x_in + s.side_in, ex + 0.0625 + 1e-12);
        EXPECT_GE(s.y_in, ey - 1e-12);
        EXPECT_LE(s.y_in + s.side_in, ey + 0.117 / 4 + 1e-12);
        std::size_t field = 0;
        for (int p = 0; p <= s.place; ++p) {
          const char code = r.text[static_cast<std::size_t>(p)];
          if (code == 'T' || code == 'O' || code == 'A' || code == '-') ++field;
        }
        EXPECT_LE(++per_field[field], 5) << "field " << field;
      }
      spots_seen += line->spots.size();
    }
    if (over == 1.0) {
      EXPECT_LE(max_skew, 1.5);
      EXPECT_GE(min_level, 0.5);
      EXPECT_LE(max_level, 2.0);
      EXPECT_LE(max_shift, 0.010 + 1e-12);
      // ... and they use the room they have.
      EXPECT_GT(max_skew, 1.2);
      EXPECT_GT(max_shift, 0.008);
    } else {
      EXPECT_GT(max_skew, 1.5);
      EXPECT_TRUE(min_level < 0.5 || max_level > 2.0);
      EXPECT_GT(max_shift, 0.010);
    }
  }
  EXPECT_GT(spots_seen, 100u);  // the spot rules were exercised
}

// The skew turns the printed line: the ink's bottom edge rises or falls across the strip by the
// tangent of the line's angle.
TEST(LineTest, SkewTurnsThePrint) {
  for (std::uint32_t seed : {3u, 4u}) {
    LineRequest r = Clean("0000000000000000000000000000000000000000");
    r.variation = Variation::None();
    r.variation.share = 1;
    r.variation.skew = true;
    r.seed = seed;
    r.dpi = 300;
    r.want_waveform = false;
    auto line = PrintLine(r);
    ASSERT_TRUE(line.ok());
    const GreyImage& img = line->image;
    // The lowest dark row under the first and under the last character.
    const PrintedCharacter& first = line->characters.front();
    const PrintedCharacter& last = line->characters.back();
    const auto bottom_under = [&](const PrintedCharacter& c) {
      const int x = static_cast<int>((c.right_edge_in - 0.045) * 300);
      return DarkBox(img, x - 3, x + 3, 128).bottom;
    };
    const double rise = bottom_under(first) - bottom_under(last);  // rows, up to the right
    const double run = (last.right_edge_in - first.right_edge_in) * 300;
    EXPECT_NEAR(std::atan2(rise, run) * 180 / 3.14159265358979, line->skew_deg, 0.05) << seed;
    EXPECT_GT(std::fabs(line->skew_deg), 0.1);
  }
}

double MaxOf(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

// The 0's first edge is a lone full-height stroke one square wide: its pulse is the unit peak,
// times the line's level when the level varies. The noise has the RMS its SNR says.
TEST(LineTest, WaveformScaleLevelAndNoise) {
  LineRequest r = Clean("0");
  r.want_image = false;
  r.unit_peak = 40;
  auto clean = PrintLine(r);
  ASSERT_TRUE(clean.ok());
  EXPECT_NEAR(MaxOf(clean->waveform.samples), 40, 0.02 * 40);
  EXPECT_EQ(clean->waveform.samples.size(),
            static_cast<std::size_t>(std::floor(0.625 / (10.0 / 27126))) + 1);

  for (std::uint32_t seed : {1u, 2u, 3u}) {
    LineRequest lv = r;
    lv.variation = Variation::None();
    lv.variation.share = 1;
    lv.variation.signal_level = true;
    lv.seed = seed;
    auto level = PrintLine(lv);
    ASSERT_TRUE(level.ok());
    EXPECT_NE(level->signal_level, 1.0);
    for (std::size_t i = 0; i < clean->waveform.samples.size(); ++i) {
      ASSERT_NEAR(level->waveform.samples[i], clean->waveform.samples[i] * level->signal_level,
                  1e-9);
    }
  }

  for (double snr : {20.0, 34.0}) {
    LineRequest nr = r;
    nr.variation = Variation::None();
    nr.variation.waveform_noise = true;
    nr.variation.snr_db = snr;
    auto noisy = PrintLine(nr);
    ASSERT_TRUE(noisy.ok());
    double sum2 = 0;
    const std::vector<double>& a = noisy->waveform.samples;
    for (std::size_t i = 0; i < a.size(); ++i) {
      const double d = a[i] - clean->waveform.samples[i];
      sum2 += d * d;
    }
    const double rms = std::sqrt(sum2 / static_cast<double>(a.size()));
    EXPECT_NEAR(rms, 40 / std::pow(10, snr / 20), 0.06 * rms) << snr;
    EXPECT_DOUBLE_EQ(noisy->noise_rms, 40 / std::pow(10, snr / 20));
  }
}

TEST(LineTest, SameSeedSamePrintWhateverIsAskedFor) {
  LineRequest r = Clean("T123456789T 0123O");
  r.variation = Variation{};
  r.hand = Hand::kHeavy;
  r.seed = 77;
  auto a = PrintLine(r);
  auto b = PrintLine(r);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->image.pixels, b->image.pixels);
  EXPECT_EQ(a->waveform.samples, b->waveform.samples);
  // The waveform does not depend on whether the image was asked for, nor the reverse.
  LineRequest w = r;
  w.want_image = false;
  auto c = PrintLine(w);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->waveform.samples, a->waveform.samples);
  LineRequest i = r;
  i.want_waveform = false;
  auto d = PrintLine(i);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->image.pixels, a->image.pixels);
  // Another seed, another print.
  r.seed = 78;
  auto e = PrintLine(r);
  ASSERT_TRUE(e.ok());
  EXPECT_NE(e->image.pixels, a->image.pixels);
  EXPECT_NE(e->waveform.samples, a->waveform.samples);
}

// ImageMagick reads the PGM back with our size and our mean grey.
TEST(LineTest, PgmReadBackByImageMagick) {
  if (std::system("command -v identify >/dev/null 2>&1") != 0) GTEST_SKIP() << "no identify";
  LineRequest r = Clean("T0123456789T");
  r.variation = Variation{};
  r.dpi = 240;
  r.want_waveform = false;
  auto line = PrintLine(r);
  ASSERT_TRUE(line.ok());
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  const std::string pgm = (dir / "other_hand_line.pgm").string();
  const std::string out = (dir / "other_hand_line.txt").string();
  ASSERT_TRUE(WritePgm(line->image, pgm));
  const std::string cmd =
      "identify -format '%w %h %z %[fx:mean]' '" + pgm + "' > '" + out + "' 2>/dev/null";
  const int rc = std::system(cmd.c_str());
  std::remove(pgm.c_str());
  ASSERT_EQ(rc, 0);
  int w = 0, h = 0, depth = 0;
  double mean = 0;
  std::FILE* f = std::fopen(out.c_str(), "r");
  ASSERT_NE(f, nullptr);
  const int got = std::fscanf(f, "%d %d %d %lf", &w, &h, &depth, &mean);
  std::fclose(f);
  std::remove(out.c_str());
  ASSERT_EQ(got, 4);
  EXPECT_EQ(w, line->image.width);
  EXPECT_EQ(h, line->image.height);
  EXPECT_EQ(depth, 8);
  double sum = 0;
  for (std::uint8_t p : line->image.pixels) sum += p;
  EXPECT_NEAR(mean, sum / static_cast<double>(line->image.pixels.size()) / 255.0, 1e-4);
  EXPECT_FALSE(WritePgm(line->image, (dir / "no-such-folder" / "x.pgm").string()));
}

}  // namespace
}  // namespace e13b_other_hand
