// Image quality of a bilevel side: small specks cleaned out, and the side judged too dark or too
// light by its share of black (zero) bytes.
//
// Thread safety: none; the scanner object's thread only.
#pragma once

#include <cstdint>

namespace tarnx {

class CFstc {
 public:
  // The image to work on (one byte a pixel, not owned).
  void SetImage(std::uint8_t* image, std::uint32_t rows, std::uint32_t bytes_per_row) {
    image_ = image;
    height_ = rows;
    width_ = bytes_per_row;
  }
  // Every 5 x 5 window whose border is one value gets its inner 3 x 3 set to that value.
  void Despeckle();
  void CountBlackPixels();
  // Judges the side (while active): front too dark above 39 %, too light below 2.1 %; back too
  // dark above 2.1 %, too light below 1 %.
  void AnalyzeDarkness(bool front);
  // Bit 0 too dark, bit 1 too light; 0 while not active.
  std::uint32_t Results(bool front) const;

  bool active() const { return active_; }
  void set_active(bool on) { active_ = on; }
  std::uint32_t noise_count() const { return noise_count_; }
  double black_percentage() const { return black_percentage_; }

 private:
  std::uint8_t* image_ = nullptr;
  std::uint32_t width_ = 0, height_ = 0;
  bool active_ = false;
  std::uint32_t noise_count_ = 0, black_count_ = 0, pixel_count_ = 0;
  bool front_dark_ = false, front_light_ = false, back_dark_ = false, back_light_ = false;
  double black_percentage_ = 0;
};

}  // namespace tarnx
