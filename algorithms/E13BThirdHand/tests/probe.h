// Measuring a printed strip's image in inches: how dark a point is between the image's own paper
// and ink levels, and how much ink a column holds.
#pragma once

#include <algorithm>
#include <cmath>

#include "e13b_third_hand/third_hand.h"

namespace e13b_third_hand::testing {

class ImageProbe {
 public:
  // Paper is the image's lightest value and ink its darkest, so no level is taken from the code.
  explicit ImageProbe(const GreyImage& image) : image_(image) {
    const auto [lo, hi] = std::minmax_element(image.pixels.begin(), image.pixels.end());
    ink_ = *lo;
    paper_ = *hi;
  }
  // 0 paper .. 1 ink at pixel (col, row).
  double Darkness(int col, int row) const {
    const double v = image_.pixels[static_cast<std::size_t>(row) * image_.width + col];
    return std::clamp((paper_ - v) / (paper_ - ink_), 0.0, 1.0);
  }
  // Pixel column whose centre is nearest x inches from the strip's left edge.
  int Col(double x_in) const { return static_cast<int>(std::floor(x_in * image_.dpi)); }
  // Pixel row holding the point y inches above the strip's lower edge.
  int Row(double y_in) const { return static_cast<int>(std::floor((0.625 - y_in) * image_.dpi)); }
  // Ink in a pixel column, in inches of ink height.
  double ColumnInk(int col) const {
    double sum = 0;
    for (int r = 0; r < image_.height; ++r) sum += Darkness(col, r);
    return sum / image_.dpi;
  }
  // The mean ink height (inches) of the pixel columns whose centres lie in [x0, x1].
  double MeanInk(double x0_in, double x1_in) const {
    double sum = 0;
    int n = 0;
    for (int c = Col(x0_in); c <= Col(x1_in) + 1; ++c) {
      const double centre = (c + 0.5) / image_.dpi;
      if (centre < x0_in || centre > x1_in) continue;
      sum += ColumnInk(c);
      ++n;
    }
    return n > 0 ? sum / n : 0.0;
  }
  double dpi() const { return image_.dpi; }
  int width() const { return image_.width; }
  int height() const { return image_.height; }

 private:
  const GreyImage& image_;
  double ink_ = 0, paper_ = 255;
};

}  // namespace e13b_third_hand::testing
