// A line as a whole: what a request may ask, the bounds, the strip's layout, a seed's
// determinism, and the PGM as ImageMagick reads it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "e13b_third_hand/third_hand.h"

namespace e13b_third_hand {
namespace {

using kj::base::StatusKind;

LineRequest Small(const std::string& text) {
  LineRequest r;
  r.text = text;
  r.dpi = 100;
  r.sample_rate_hz = 9042;
  return r;
}

TEST(ThirdHandLine, RefusesWhatItCannotPrint) {
  struct Case {
    const char* name;
    void (*change)(LineRequest&);
  } cases[] = {
      {"lower-case letter", [](LineRequest& r) { r.text = "12a3"; }},
      {"nul byte",
       [](LineRequest& r) {
         r.text = std::string(
             "1\0"
             "2",
             3);
       }},
      {"257 places", [](LineRequest& r) { r.text = std::string(257, ' '); }},
      {"style out of the enum", [](LineRequest& r) { r.style = static_cast<Style>(9); }},
      {"share below 0", [](LineRequest& r) { r.share = -0.01; }},
      {"share above 1", [](LineRequest& r) { r.share = 1.01; }},
      {"share NaN", [](LineRequest& r) { r.share = NAN; }},
      {"over above 2", [](LineRequest& r) { r.over = 2.01; }},
      {"over below 0", [](LineRequest& r) { r.over = -1; }},
      {"dpi 49", [](LineRequest& r) { r.dpi = 49; }},
      {"dpi 1201", [](LineRequest& r) { r.dpi = 1201; }},
      {"rate 999", [](LineRequest& r) { r.sample_rate_hz = 999; }},
      {"rate infinite", [](LineRequest& r) { r.sample_rate_hz = INFINITY; }},
      {"speed 0.5", [](LineRequest& r) { r.speed_ips = 0.5; }},
      {"speed 501", [](LineRequest& r) { r.speed_ips = 501; }},
      {"unit peak NaN", [](LineRequest& r) { r.unit_peak = NAN; }},
  };
  for (const Case& c : cases) {
    LineRequest r = Small("T12");
    c.change(r);
    auto printed = PrintLine(r);
    ASSERT_FALSE(printed.ok()) << c.name;
    EXPECT_TRUE(printed.status().Is(StatusKind::kInvalidArgument)) << c.name;
  }
  // A setting of something not asked for is not looked at.
  LineRequest no_image = Small("1");
  no_image.want_image = false;
  no_image.dpi = 0;
  EXPECT_TRUE(PrintLine(no_image).ok());
}

TEST(ThirdHandLine, AcceptsTheEdgesOfEveryRange) {
  struct Case {
    const char* name;
    void (*change)(LineRequest&);
  } cases[] = {
      {"empty text", [](LineRequest& r) { r.text.clear(); }},
      {"256 places",
       [](LineRequest& r) {
         r.text = std::string(255, ' ') + "D";
         r.want_image = false;
       }},
      {"every code and blanks", [](LineRequest& r) { r.text = "0123456789 TAOD-"; }},
      {"share 0 and over 0",
       [](LineRequest& r) {
         r.share = 0;
         r.over = 0;
       }},
      {"over 2", [](LineRequest& r) { r.over = 2; }},
      {"dpi 50", [](LineRequest& r) { r.dpi = 50; }},
      {"dpi 1200", [](LineRequest& r) { r.dpi = 1200; }},
      {"rate 1 kHz", [](LineRequest& r) { r.sample_rate_hz = 1000; }},
      {"rate 1 MHz at 500 in/s",
       [](LineRequest& r) {
         r.sample_rate_hz = 1e6;
         r.speed_ips = 500;
       }},
      {"speed 1", [](LineRequest& r) { r.speed_ips = 1; }},
  };
  for (const Case& c : cases) {
    LineRequest r = Small("T12");
    c.change(r);
    auto printed = PrintLine(r);
    EXPECT_TRUE(printed.ok()) << c.name << ": " << printed.status().ToString();
  }
}

// Sizes are refused by count, before the buffers exist; one below the bound prints.
TEST(ThirdHandLine, RefusesOversizedImagesAndWaveforms) {
  // 256 places at 1200 dpi: 39,000 x 750 pixels.
  LineRequest image = Small(std::string(256, '0'));
  image.dpi = 1200;
  image.want_waveform = false;
  auto refused = PrintLine(image);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.status().Is(StatusKind::kResourceExhausted));

  // 30 places make a 4.25-in strip: at 1 MHz, 4,000,001 samples at 1.0625 in/s.
  LineRequest wave = Small(std::string(30, ' '));
  wave.want_image = false;
  wave.sample_rate_hz = 1e6;
  wave.speed_ips = 1.0625;
  refused = PrintLine(wave);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.status().Is(StatusKind::kResourceExhausted));
  wave.speed_ips = 1.0626;
  auto printed = PrintLine(wave);
  ASSERT_TRUE(printed.ok());
  EXPECT_EQ(printed->samples.size(), 3'999'623u + 1u);  // floor(4.25e6 / 1.0626) + 1

  // A 32-in strip (252 places) at 1000 dpi is 32,000 x 625 = 20 M pixels; without the image the
  // same line prints.
  LineRequest big = Small(std::string(252, ' '));
  big.dpi = 1000;
  EXPECT_TRUE(PrintLine(big).status().Is(StatusKind::kResourceExhausted));
  big.want_image = false;
  EXPECT_TRUE(PrintLine(big).ok());
}

TEST(ThirdHandLine, LayoutOfTheStrip) {
  LineRequest r = Small(" 1-A  O");
  auto printed = PrintLine(r);
  ASSERT_TRUE(printed.ok());
  EXPECT_DOUBLE_EQ(printed->strip_width_in, 0.5 + 7 * 0.125);
  const std::string codes = "1DAO";
  const int places[] = {1, 2, 3, 6};
  ASSERT_EQ(printed->characters.size(), codes.size());
  const double step = r.speed_ips / r.sample_rate_hz;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const PrintedCharacter& c = printed->characters[i];
    EXPECT_EQ(c.code, codes[i]);
    EXPECT_EQ(c.place, places[i]);
    EXPECT_DOUBLE_EQ(c.right_edge_in, 0.25 + 0.125 * places[i] + 0.108);
    EXPECT_NEAR(c.first_edge_sample, (printed->strip_width_in - c.right_edge_in) / step, 1e-9);
  }
  EXPECT_EQ(printed->image.width, static_cast<int>(std::lround(printed->strip_width_in * 100)));
  EXPECT_EQ(printed->image.height, static_cast<int>(std::lround(0.625 * 100)));
  EXPECT_EQ(printed->image.pixels.size(),
            static_cast<std::size_t>(printed->image.width) * printed->image.height);
  EXPECT_EQ(printed->samples.size(),
            static_cast<std::size_t>(std::floor(printed->strip_width_in / step)) + 1);

  // Neither part is made unless asked for.
  r.want_image = false;
  r.want_waveform = false;
  printed = PrintLine(r);
  ASSERT_TRUE(printed.ok());
  EXPECT_TRUE(printed->image.pixels.empty());
  EXPECT_EQ(printed->image.width, 0);
  EXPECT_TRUE(printed->samples.empty());
  EXPECT_EQ(printed->characters.size(), 4u);
}

// Varied images keep paper and ink inside their ranges, with grey noise on the paper.
TEST(ThirdHandLine, VariedGreyLevels) {
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    LineRequest r = Small("T0123456789T");
    r.seed = seed;
    r.style = kAllStyles[seed % kAllStyles.size()];
    r.want_waveform = false;
    r.dpi = 200;
    auto printed = PrintLine(r);
    ASSERT_TRUE(printed.ok());
    const GreyImage& img = printed->image;
    // The paper: the top 0.1 in, far from the ink.
    double sum = 0, sum2 = 0;
    const int rows = 20;
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < img.width; ++x) {
        const double v = img.pixels[static_cast<std::size_t>(y) * img.width + x];
        sum += v, sum2 += v * v;
      }
    }
    const double n = static_cast<double>(rows) * img.width;
    const double paper = sum / n, noise = std::sqrt(sum2 / n - paper * paper);
    EXPECT_GE(paper, 224.0) << seed;
    EXPECT_LE(paper, 251.0) << seed;
    EXPECT_GT(noise, 1.0) << seed;
    EXPECT_LT(noise, 6.0) << seed;
    // The ink: the darkest pixels of the wide bars.
    int darkest = 255;
    for (std::uint8_t v : img.pixels) darkest = std::min<int>(darkest, v);
    EXPECT_LE(darkest, 60) << seed;
  }
}

TEST(ThirdHandLine, ASeedGivesOnePrint) {
  LineRequest r = Small("T021000021T 12345O");
  r.style = Style::kThermal240;
  r.seed = 77;
  auto a = PrintLine(r);
  auto b = PrintLine(r);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->image.pixels, b->image.pixels);
  EXPECT_EQ(a->samples, b->samples);
  r.seed = 78;
  auto c = PrintLine(r);
  ASSERT_TRUE(c.ok());
  EXPECT_NE(a->image.pixels, c->image.pixels);
  EXPECT_NE(a->samples, c->samples);
  // The clean drawing has no seed in it.
  r.vary = false;
  auto d = PrintLine(r);
  r.seed = 5;
  auto e = PrintLine(r);
  ASSERT_TRUE(d.ok() && e.ok());
  EXPECT_EQ(d->image.pixels, e->image.pixels);
  EXPECT_EQ(d->samples, e->samples);
}

// A character's print belongs to its seed and place: asking for the image alone or the waveform
// alone, or changing another place, leaves it as it was.
TEST(ThirdHandLine, ACharactersPrintStandsAlone) {
  LineRequest both = Small("0123  9");
  both.seed = 11;
  LineRequest image_only = both;
  image_only.want_waveform = false;
  LineRequest wave_only = both;
  wave_only.want_image = false;
  auto a = PrintLine(both), b = PrintLine(image_only), c = PrintLine(wave_only);
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  EXPECT_EQ(a->image.pixels, b->image.pixels);
  EXPECT_EQ(a->samples, c->samples);

  // Change the last place: the image's columns over places 0-3 stay the same, up to the noise.
  LineRequest other = both;
  other.text = "0123  8";
  other.want_waveform = false;
  auto d = PrintLine(other);
  ASSERT_TRUE(d.ok());
  const GreyImage& x = b->image;
  const GreyImage& y = d->image;
  const int last_col = static_cast<int>((0.25 + 4 * 0.125) * x.dpi);
  for (int row = 0; row < x.height; ++row) {
    for (int col = 0; col < last_col; ++col) {
      const std::size_t i = static_cast<std::size_t>(row) * x.width + col;
      ASSERT_EQ(x.pixels[i], y.pixels[i]) << row << "," << col;
    }
  }
}

std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/" + name + "." + std::to_string(::getpid());
}

// ImageMagick reads our PGM with the size, depth and mean we wrote.
TEST(ThirdHandLine, PgmReadByImageMagick) {
  if (std::system("command -v identify >/dev/null 2>&1") != 0) GTEST_SKIP() << "no identify";
  LineRequest r = Small("T0123T");
  r.want_waveform = false;
  auto printed = PrintLine(r);
  ASSERT_TRUE(printed.ok());
  const std::string path = TempPath("third_hand.pgm");
  ASSERT_TRUE(WritePgm(printed->image, path));
  EXPECT_NE(::access((path + ".part").c_str(), F_OK), 0);
  const std::string out = TempPath("identify.txt");
  const std::string command =
      "identify -format '%m %w %h %z %[fx:mean*255]' '" + path + "' > '" + out + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(out);
  std::string format;
  int width = 0, height = 0, depth = 0;
  double mean = 0;
  in >> format >> width >> height >> depth >> mean;
  EXPECT_EQ(format, "PGM");
  EXPECT_EQ(width, printed->image.width);
  EXPECT_EQ(height, printed->image.height);
  EXPECT_EQ(depth, 8);
  double ours = 0;
  for (std::uint8_t v : printed->image.pixels) ours += v;
  ours /= static_cast<double>(printed->image.pixels.size());
  EXPECT_NEAR(mean, ours, 0.01);
  std::remove(path.c_str());
  std::remove(out.c_str());
}

TEST(ThirdHandLine, WritePgmRefusesWhatItCannotWrite) {
  GreyImage bad;
  bad.width = 3;
  bad.height = 2;
  bad.pixels.assign(5, 0);
  const std::string path = TempPath("bad.pgm");
  EXPECT_FALSE(WritePgm(bad, path));
  EXPECT_FALSE(WritePgm(GreyImage{}, path));
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
  GreyImage good;
  good.width = 1;
  good.height = 1;
  good.pixels = {7};
  EXPECT_FALSE(WritePgm(good, TempPath("no-such-folder") + "/x.pgm"));
}

}  // namespace
}  // namespace e13b_third_hand
