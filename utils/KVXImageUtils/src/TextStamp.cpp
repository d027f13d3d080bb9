#include "TextStamp.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "BitmapUtils.h"
#include "BuiltinFont.h"
#include "kvxcommon/ErrorUtils.h"

namespace kvx::TextStamp {

namespace {

constexpr const char* kUnit = ".\\BitmapUtils.cpp";
// The stand-in screen's logical pixels per inch.
constexpr int32_t kScreenPixelsPerInch = 96;
constexpr int32_t kTabLength = 8;

// Rounds a * b / c to the nearest integer, halves away from zero; -1 when c is 0.
int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  int64_t product = int64_t{a} * b;
  int64_t q = (std::llabs(product) + std::llabs(c) / 2) / std::llabs(c);
  return static_cast<int32_t>(((product < 0) != (c < 0)) ? -q : q);
}

class BuiltinBitmapFont final : public Font {
 public:
  explicit BuiltinBitmapFont(int32_t pixel_height)
      : scale_(std::max(1, (pixel_height + BuiltinFont::kCellHeight / 2) / BuiltinFont::kCellHeight)) {}
  int32_t LineHeight() const override { return BuiltinFont::kCellHeight * scale_; }
  int32_t AverageCharWidth() const override { return BuiltinFont::kCellWidth * scale_; }
  int32_t Advance(unsigned char) const override { return BuiltinFont::kCellWidth * scale_; }
  void Draw(unsigned char c, int32_t x, int32_t top, std::vector<uint8_t>& mask, int32_t width,
            int32_t height) const override {
    const uint8_t* rows = BuiltinFont::Glyph(c);
    for (int r = 0; r < BuiltinFont::kGlyphRows; ++r)
      for (int col = 0; col < 5; ++col) {
        if (!(rows[r] & (0x10 >> col))) continue;
        for (int dy = 0; dy < scale_; ++dy)
          for (int dx = 0; dx < scale_; ++dx) {
            const int32_t px = x + col * scale_ + dx, py = top + r * scale_ + dy;
            if (px >= 0 && py >= 0 && px < width && py < height) mask[size_t(py) * width + px] = 1;
          }
      }
  }

 private:
  int scale_;
};

class FreeTypeFont final : public Font {
 public:
  ~FreeTypeFont() override {
    if (face_ != nullptr) FT_Done_Face(face_);
    if (library_ != nullptr) FT_Done_FreeType(library_);
  }
  bool Open(const std::string& path, int32_t pixel_height) {
    if (FT_Init_FreeType(&library_) != 0) return false;
    if (FT_New_Face(library_, path.c_str(), 0, &face_) != 0) return false;
    if (FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(pixel_height)) != 0) return false;
    ascender_ = static_cast<int32_t>((face_->size->metrics.ascender + 63) >> 6);
    descender_ = static_cast<int32_t>((-face_->size->metrics.descender + 63) >> 6);
    average_ = Advance('x');
    return true;
  }
  int32_t LineHeight() const override { return ascender_ + descender_; }
  int32_t AverageCharWidth() const override { return average_; }
  int32_t Advance(unsigned char c) const override {
    if (FT_Load_Char(face_, c, FT_LOAD_TARGET_MONO) != 0) return 0;
    return static_cast<int32_t>((face_->glyph->advance.x + 32) >> 6);
  }
  void Draw(unsigned char c, int32_t x, int32_t top, std::vector<uint8_t>& mask, int32_t width,
            int32_t height) const override {
    if (FT_Load_Char(face_, c, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) return;
    const FT_GlyphSlot g = face_->glyph;
    const FT_Bitmap& b = g->bitmap;
    const int32_t ox = x + g->bitmap_left, oy = top + ascender_ - g->bitmap_top;
    for (unsigned r = 0; r < b.rows; ++r)
      for (unsigned col = 0; col < b.width; ++col) {
        const uint8_t* row = b.buffer + static_cast<ptrdiff_t>(r) * b.pitch;
        const bool ink = b.pixel_mode == FT_PIXEL_MODE_MONO ? (row[col >> 3] & (0x80 >> (col & 7))) != 0
                                                            : row[col] >= 128;
        const int32_t px = ox + static_cast<int32_t>(col), py = oy + static_cast<int32_t>(r);
        if (ink && px >= 0 && py >= 0 && px < width && py < height) mask[size_t(py) * width + px] = 1;
      }
  }

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
  int32_t ascender_ = 0, descender_ = 0, average_ = 0;
};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string FontFile(const std::string& face) {
  const char* dir = std::getenv("KJ_FONT_DIR");
  std::string folder = dir != nullptr && *dir != 0 ? dir : "/usr/share/fonts/truetype/dejavu";
  const std::string f = Lower(face);
  const char* file = "DejaVuSans.ttf";
  if (f.find("courier") != std::string::npos || f.find("mono") != std::string::npos ||
      f.find("console") != std::string::npos || f.find("ocr") != std::string::npos)
    file = "DejaVuSansMono.ttf";
  else if (f.find("times") != std::string::npos || f.find("serif") != std::string::npos ||
           f.find("roman") != std::string::npos || f.find("georgia") != std::string::npos)
    file = f.find("sans") != std::string::npos ? "DejaVuSans.ttf" : "DejaVuSerif.ttf";
  return folder + "/" + file;
}

// Lines as DrawText breaks them: at CR LF, LF or CR.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

// Walks a line's characters with tabs expanded; calls draw(c, x) for each printed one and returns
// the line's width.
template <typename DrawFn>
int32_t LayOutLine(const Font& font, std::string_view line, DrawFn&& draw) {
  const int32_t tab = std::max(1, font.AverageCharWidth() * kTabLength);
  int32_t x = 0;
  for (unsigned char c : line) {
    if (c == '\t') {
      x = (x / tab + 1) * tab;
      continue;
    }
    draw(c, x);
    x += font.Advance(c);
  }
  return x;
}

// The palette index whose colour is nearest black.
uint32_t NearestBlackIndex(const uint8_t* dib) {
  const BitmapInfoHeader h = BitmapUtils::ReadHeader(dib);
  const uint8_t* table = dib + 40;
  uint32_t best = 0, best_sum = 0xFFFFFFFF;
  for (uint32_t i = 0; i < h.biClrUsed; ++i) {
    uint32_t sum = uint32_t{table[4 * i]} + table[4 * i + 1] + table[4 * i + 2];
    if (sum < best_sum) {
      best_sum = sum;
      best = i;
    }
  }
  return best;
}

// Makes pixel (x, y) of the image (top-left origin) black.
void Blacken(uint8_t* dib, const BitmapInfoHeader& h, int32_t x, int32_t y, uint32_t black_index) {
  const int32_t height = BitmapUtils::AbsHeight(h);
  const int64_t stride = BitmapUtils::Stride(h.biBitCount, h.biWidth);
  const int64_t stored = h.biHeight < 0 ? y : height - 1 - y;
  uint8_t* row = BitmapUtils::DibBits(dib) + stored * stride;
  switch (h.biBitCount) {
    case 1:
      if (black_index) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      else row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
      break;
    case 4: {
      uint8_t& b = row[x >> 1];
      b = (x & 1) ? static_cast<uint8_t>((b & 0xF0) | black_index)
                  : static_cast<uint8_t>((b & 0x0F) | (black_index << 4));
      break;
    }
    case 8: row[x] = static_cast<uint8_t>(black_index); break;
    case 16: row[2 * x] = row[2 * x + 1] = 0; break;
    case 24: row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = 0; break;
    case 32: row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = 0; break;
    default: break;
  }
}

}  // namespace

int32_t FontPixelHeight(int32_t points, int32_t y_dpi) {
  if (y_dpi <= 0) return 0;
  const auto divisor = static_cast<int32_t>(200.0 / y_dpi * 72.0);
  const int32_t height = MulDiv(points, kScreenPixelsPerInch, divisor);
  return divisor == 0 || height <= 0 ? 0 : height;
}

std::unique_ptr<Font> OpenFont(const std::string& face, int32_t pixel_height) {
  const std::string f = Lower(face);
  if (f != "system" && f != "terminal" && f != "fixedsys") {
    auto font = std::make_unique<FreeTypeFont>();
    if (font->Open(FontFile(face), pixel_height)) return font;
  }
  return std::make_unique<BuiltinBitmapFont>(pixel_height);
}

int32_t ApplyTextToDib(uint8_t* dib, const char* text, int32_t left, int32_t top, int32_t right,
                       int32_t bottom, const char* face, int32_t points, int32_t rotation) {
  if (dib == nullptr || text == nullptr) {
    ErrorUtils::TraceErrorRaised(kUnit, 0);
    return -1;
  }
  const std::string copy = text;
  if (copy.empty()) return 0;
  const std::string face_name = face != nullptr ? std::string(face).substr(0, 31) : std::string();
  ErrorUtils::Trace(
      "IU_ApplyTextToDIB: RectFromTopLeft(T:%d,B:%d,L:%d,R:%d), Font(%s), FontSize(%d), Rotation(%d)",
      top, bottom, left, right, face_name.c_str(), points, rotation);

  const BitmapInfoHeader h = BitmapUtils::ReadHeader(dib);
  const int32_t image_height = BitmapUtils::AbsHeight(h);
  // The rectangle must lie wholly inside the image (touching its edges from inside is fine).
  if (left < 0 || top < 0 || right > h.biWidth || bottom > image_height || left >= right ||
      top >= bottom)
    return 10014;
  int32_t box_width = right - left, box_height = bottom - top;
  if (rotation == 90 || rotation == 270) std::swap(box_width, box_height);

  const int32_t pixel_height =
      FontPixelHeight(points, BitmapUtils::PelsPerMeterToDpi(h.biYPelsPerMeter));
  if (pixel_height <= 0) {
    ErrorUtils::TraceErrorRaised(kUnit, 0);
    return 10010;
  }
  std::unique_ptr<Font> font;
  try {
    font = OpenFont(face_name, pixel_height);
  } catch (const std::bad_alloc&) {
    ErrorUtils::TraceErrorRaised(kUnit, 0);
    return 10003;
  }

  const std::vector<std::string_view> lines = Lines(copy);
  int32_t measured_width = 0;
  for (std::string_view line : lines)
    measured_width = std::max(measured_width, LayOutLine(*font, line, [](unsigned char, int32_t) {}));
  const int32_t measured_height = font->LineHeight() * static_cast<int32_t>(lines.size());
  ErrorUtils::Trace("IU_ApplyTextToDIB: RequiredSizeToDrawText(H:%d,W:%d)", measured_height,
                    measured_width);
  if (box_width < measured_width) return 10012;
  if (box_height < measured_height) return 10013;

  // The text in black on white in a box-sized mask, then as a 1-bit DIB (entry 0 black).
  std::vector<uint8_t> mask;
  int32_t size = 0;
  uint8_t* text_dib = nullptr;
  try {
    mask.assign(size_t(box_width) * box_height, 0);
    for (size_t i = 0; i < lines.size(); ++i) {
      const int32_t line_top = font->LineHeight() * static_cast<int32_t>(i);
      LayOutLine(*font, lines[i], [&](unsigned char c, int32_t x) {
        font->Draw(c, x, line_top, mask, box_width, box_height);
      });
    }
  } catch (const std::bad_alloc&) {
    ErrorUtils::TraceErrorRaised(kUnit, 0);
    return 10010;
  }
  text_dib = BitmapUtils::CreateDib(nullptr, box_width, box_height, 1, BitmapUtils::PelsPerMeterToDpi(h.biXPelsPerMeter),
                                    BitmapUtils::PelsPerMeterToDpi(h.biYPelsPerMeter), &size);
  if (text_dib == nullptr) {
    ErrorUtils::TraceErrorRaised(kUnit, 0);
    return 10010;
  }
  {
    const int64_t stride = BitmapUtils::Stride(1, box_width);
    uint8_t* bits = BitmapUtils::DibBits(text_dib);
    std::memset(bits, 0xFF, size_t(stride) * box_height);
    for (int32_t y = 0; y < box_height; ++y) {
      uint8_t* row = bits + int64_t{box_height - 1 - y} * stride;
      for (int32_t x = 0; x < box_width; ++x)
        if (mask[size_t(y) * box_width + x]) row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
    }
  }
  uint8_t* turned = RotateBitmap::RotateDib(text_dib, rotation, nullptr);
  std::free(text_dib);
  if (turned == nullptr) {
    ErrorUtils::TraceErrorRaised(kUnit, 0);
    return 10010;
  }

  // Black text pixels darken the image; white ones leave it as it was.
  const BitmapInfoHeader t = BitmapUtils::ReadHeader(turned);
  const int32_t turned_height = BitmapUtils::AbsHeight(t);
  const int64_t turned_stride = BitmapUtils::Stride(1, t.biWidth);
  const uint8_t* turned_bits = BitmapUtils::DibBits(turned);
  const uint8_t* turned_table = turned + 40;
  const bool zero_is_ink = turned_table[0] + turned_table[1] + turned_table[2] <
                           turned_table[4] + turned_table[5] + turned_table[6];
  const uint32_t black = h.biBitCount <= 8 ? NearestBlackIndex(dib) : 0;
  for (int32_t y = 0; y < turned_height; ++y) {
    const int64_t stored = t.biHeight < 0 ? y : turned_height - 1 - y;
    const uint8_t* row = turned_bits + stored * turned_stride;
    for (int32_t x = 0; x < t.biWidth; ++x) {
      const bool bit = (row[x >> 3] & (0x80 >> (x & 7))) != 0;
      if (bit == zero_is_ink) continue;
      const int32_t ix = left + x, iy = top + y;
      if (ix < h.biWidth && iy < image_height) Blacken(dib, h, ix, iy, black);
    }
  }
  std::free(turned);
  return 0;
}

}  // namespace kvx::TextStamp
