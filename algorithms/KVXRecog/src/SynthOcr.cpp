// OCR-A and OCR-B zones rendered with FreeType.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

#include "KVXRecog/Synth.h"

namespace kvxrecog::synth {

namespace {

// Bytes per scan line in `zone.lines`. A rendered page fills the last `usedHeight` bytes of each
// line, and the bytes before them keep the plain paper value.
constexpr int kLine = 800;

// Only lower-case h, c and f in OCR-A select symbols. Other characters go through unsigned char,
// so a negative char does not sign-extend into a huge code point.
std::uint32_t CodePoint(OcrFont font, char c) {
  if (font == OcrFont::kOcrA) {
    if (c == 'h') return 0x2440;  // hook
    if (c == 'c') return 0x2441;  // chair
    if (c == 'f') return 0x2442;  // fork
  }
  return static_cast<unsigned char>(c);
}

class Face {
 public:
  explicit Face(OcrFont font) {
    const char* path = font == OcrFont::kOcrA ? "/usr/share/fonts/truetype/ocr-a/OCRA.ttf"
                                              : "/usr/share/fonts/opentype/ocr-b/OCRB.otf";
    if (FT_Init_FreeType(&library_) != 0 || FT_New_Face(library_, path, 0, &face_) != 0) {
      throw std::runtime_error(std::string("cannot load ") + path);
    }
  }
  ~Face() {
    // The face goes first: FT_Done_FreeType also destroys the library's faces, so the reverse
    // order would release this one twice.
    if (face_) FT_Done_Face(face_);
    if (library_) FT_Done_FreeType(library_);
  }
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;
  FT_Face get() const { return face_; }

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

}  // namespace

OcrZoneImage RenderOcrZone(OcrFont font, std::string_view text, const Conditions& k,
                           double pointSize, double skewDegrees) {
  Face face(font);
  // Sizes are in 1/64 point, so 12 points pass as 768. The zero width means "same as the height",
  // at 200 dots per inch.
  FT_Set_Char_Size(face.get(), 0, static_cast<FT_F26Dot6>(pointSize * 64), 200, 200);
  const double angle = skewDegrees * M_PI / 180;
  // 16.16 fixed-point rotation. FreeType's y axis points up, so a positive skew makes the text
  // climb to the right.
  FT_Matrix matrix{static_cast<FT_Fixed>(std::cos(angle) * 0x10000), static_cast<FT_Fixed>(-std::sin(angle) * 0x10000),
                   static_cast<FT_Fixed>(std::sin(angle) * 0x10000), static_cast<FT_Fixed>(std::cos(angle) * 0x10000)};
  // One generator serves every draw below, so adding or reordering draws changes the image a given
  // seed produces.
  std::mt19937 rng(k.seed ^ 0x0C7Au);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> gauss(0.0, 1.0);

  OcrZoneImage zone;
  zone.text = std::string(text);
  zone.usedHeight = 400;
  // 12 points give 20 dots, ten characters to the inch; 10 points give 16.67, rounded to 17.
  const int pitch = static_cast<int>(std::lround(pointSize / 12 * 20));
  const int width = 120 + pitch * static_cast<int>(text.size()) + 120;
  zone.lineCount = width;
  const int baseline = 200 + static_cast<int>(std::lround(8 * (2 * unit(rng) - 1)));
  const int left = 120 + static_cast<int>(std::lround(6 * (2 * unit(rng) - 1)));
  // The page, x from the left edge and y from the upper edge, as ink coverage 0..255.
  std::vector<std::uint8_t> page(static_cast<std::size_t>(width) * static_cast<std::size_t>(zone.usedHeight), 0);
  FT_Vector pen{static_cast<FT_Pos>(left * 64), 0};
  int top = baseline, bottom = baseline;
  for (char c : text) {
    // FreeType applies the transform while loading a glyph, so it must be set again after each pen
    // move.
    FT_Set_Transform(face.get(), &matrix, &pen);
    if (FT_Load_Char(face.get(), CodePoint(font, c), FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot g = face.get()->glyph;
    const int x0 = g->bitmap_left;
    const int y0 = baseline - g->bitmap_top;
    for (unsigned int r = 0; r < g->bitmap.rows; ++r) {
      for (unsigned int col = 0; col < g->bitmap.width; ++col) {
        const int x = x0 + static_cast<int>(col), y = y0 + static_cast<int>(r);
        if (x < 0 || x >= width || y < 0 || y >= zone.usedHeight) continue;
        std::uint8_t& p = page[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
        // The maximum keeps a neighbour's ink where glyph bitmaps overlap.
        p = std::max(p, g->bitmap.buffer[r * static_cast<unsigned int>(g->bitmap.pitch) + col]);
      }
    }
    // A glyph without rows, such as a space, must not stretch the zone's vertical extent.
    if (g->bitmap.rows > 0) {
      top = std::min(top, y0);
      bottom = std::max(bottom, y0 + static_cast<int>(g->bitmap.rows));
    }
    // The fonts' fixed pitch, rotated with the skew.
    pen.x += static_cast<FT_Pos>(std::cos(angle) * pitch * 64);
    pen.y += static_cast<FT_Pos>(std::sin(angle) * pitch * 64);
  }
  const double paper = 12 + 6 * unit(rng);
  const double ink = 200 * (1 + k.inkSpread * (2 * unit(rng) - 1) / 2);
  const double noise = 12 * k.noise;
  zone.lines.assign(static_cast<std::size_t>(width) * kLine, static_cast<std::uint8_t>(paper));
  for (int l = 0; l < width; ++l) {
    const int x = width - 1 - l;
    for (int y = 0; y < zone.usedHeight; ++y) {
      const double cover = page[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] / 255.0;
      // Higher is darker. Paper 15 and ink 200 at full cover give 15 + 200 * (1 - 15/255), about
      // 203 before noise.
      const double v = paper + ink * cover * (1 - paper / 255) + noise * gauss(rng);
      zone.lines[static_cast<std::size_t>(l) * kLine + static_cast<std::size_t>(kLine - zone.usedHeight + y)] =
          static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
    }
  }
  // The zone: the text with a margin of 12 dots, in thousandths of an inch.
  const int right = left + pitch * static_cast<int>(text.size()) + 12;
  const int zoneLeft = left - 12;
  const int zoneTop = std::max(0, top - 12);
  const int zoneBottom = std::min(zone.usedHeight - 10, bottom + 12);
  // One dot is 5 thousandths at 200 dots per inch. Ten characters at 12 points with left 120 give
  // width 440 and right 332, so firstLine is 540.
  zone.firstLine = (width - right) * 5;
  zone.zoneLength = (right - zoneLeft) * 5;
  // Measured up from the page's lower edge, so a zoneBottom of 212 gives 940.
  zone.startHeight = (zone.usedHeight - zoneBottom) * 5;
  zone.zoneHeight = (zoneBottom - zoneTop) * 5;
  return zone;
}

}  // namespace kvxrecog::synth
