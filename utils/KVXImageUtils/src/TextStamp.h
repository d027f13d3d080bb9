// Text stamping onto a packed DIB (IU_ApplyTextToDIB): the text is laid out like a multi-line
// DrawText with expanded tabs in a box the size of the rectangle, turned by the rotation, and
// every inked pixel is made black in the image; the other pixels stay as they were.
//
// Fonts: the faces "System", "Terminal" and "Fixedsys" use the library's built-in bitmap font;
// every other face is drawn with FreeType from the DejaVu family (sans, serif or mono by the
// face's name; KJ_FONT_DIR moves the folder), and with the built-in font when no font file opens.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kvx::TextStamp {

// The font's character height in pixels for a size in points on an image of `y_dpi`, as a
// 96-logical-pixels-per-inch screen sees it: points on a 200-dpi image, scaled to the image's own
// resolution. 0 when no height can be made.
int32_t FontPixelHeight(int32_t points, int32_t y_dpi);

// One font at one pixel height.
class Font {
 public:
  virtual ~Font() = default;
  virtual int32_t LineHeight() const = 0;
  virtual int32_t AverageCharWidth() const = 0;
  virtual int32_t Advance(unsigned char c) const = 0;
  // Inks the glyph with its cell's top-left corner at (x, top) into a mask of width x height
  // bytes (1 = ink); pixels outside the mask are dropped.
  virtual void Draw(unsigned char c, int32_t x, int32_t top, std::vector<uint8_t>& mask,
                    int32_t width, int32_t height) const = 0;
};

std::unique_ptr<Font> OpenFont(const std::string& face, int32_t pixel_height);

int32_t ApplyTextToDib(uint8_t* dib, const char* text, int32_t left, int32_t top, int32_t right,
                       int32_t bottom, const char* face, int32_t points, int32_t rotation);

}  // namespace kvx::TextStamp
