#include "check_image.h"

#include <jpeglib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

namespace sim::vorla {

namespace {

struct Grey {
  int width, height, dpi;
  std::vector<std::uint8_t> pixels;  // top row first, 0 black, 255 white
};

// E-13B as a check printer prints it. Every character is drawn on a grid of 0.013-inch squares,
// at most 7 wide and 9 high (0.117 inch); each stands in a 0.125-inch cell, its right edge on
// the cell's right edge. The On-Us symbol is 7 squares high and the Dash 4, both centred on the
// line; everything else stands on the line's base. Rows top first, '#' inked.
struct Glyph {
  char code;
  int width, height;
  const char* rows[9];
};
constexpr Glyph kE13B[] = {
    {'0', 7, 9, {"#######", "##...##", "##...##", "##...##", "##...##", "##...##", "##...##",
                 "##...##", "#######"}},
    {'1', 4, 9, {"..##", "..##", "..##", "..##", "..##", "####", "####", "####", "####"}},
    {'2', 4, 9, {"####", "...#", "...#", "...#", "####", "##..", "##..", "##..", "####"}},
    {'3', 6, 9, {"#####.", "....#.", "....#.", "....#.", "######", "...###", "...###", "...###",
                 "######"}},
    {'4', 6, 9, {"##....", "##....", "##....", "##..##", "######", "....##", "....##", "....##",
                 "....##"}},
    {'5', 6, 9, {"######", "##....", "##....", "##....", "######", "....##", "....##", "....##",
                 "######"}},
    {'6', 6, 9, {"######", "##....", "##....", "##....", "######", "##..##", "##..##", "##..##",
                 "######"}},
    {'7', 5, 9, {"#####", "....#", "....#", "...##", "...##", "...##", "...##", "...##", "...##"}},
    {'8', 7, 9, {".#####.", ".#...#.", ".#...#.", ".#...#.", "#######", "##...##", "##...##",
                 "##...##", "#######"}},
    {'9', 6, 9, {"######", "##..##", "##..##", "##..##", "######", "....##", "....##", "....##",
                 "....##"}},
    // Transit, Amount, On-Us, Dash.
    {'T', 7, 9, {"##...##", "##...##", "##...##", "##.....", "##.....", "##.....", "##...##",
                 "##...##", "##...##"}},
    {'A', 7, 9, {"##...##", "##...##", "##...##", "##.#.##", "##.#.##", "##.#.##", "##...##",
                 "##...##", "##...##"}},
    {'O', 7, 7, {"##.##..", "##.##..", "##.##..", "##.##..", "##.##..", ".....##", ".....##"}},
    {'D', 7, 4, {"#.#.#.#", "#.#.#.#", "#.#.#.#", "#.#.#.#"}},
};

const Glyph* GlyphOf(char c) {
  for (const Glyph& g : kE13B) {
    if (g.code == c) return &g;
  }
  return nullptr;  // a blank, or "?" where the printing is spoiled: nothing is inked
}

// Inches, measured from the check's right and lower edges.
constexpr double kSquare = 0.013, kPitch = 0.125;
constexpr double kFirstCellRight = 0.3125;  // the right edge of cell 1 (the amount's last)
constexpr double kBase = 0.1875;            // the characters' base above the lower edge
constexpr int kTransitCell = 33;            // the transit field's closing symbol
constexpr int kOnUsStartCell = 14;          // the cell right of the on-us field

// The cell (1 rightmost) of each character of `micr`: the transit field's closing symbol in its
// cell, a line without one ending in the amount's last cell when it ends with its symbol, else
// right of the on-us field.
std::vector<int> Cells(const std::string& micr) {
  const std::size_t open = micr.find('T');
  const std::size_t close = open == std::string::npos ? open : micr.find('T', open + 1);
  std::size_t anchor_index = micr.size() - 1;
  int anchor_cell = !micr.empty() && micr.back() == 'A' ? 1 : kOnUsStartCell;
  if (close != std::string::npos) {
    anchor_index = close;
    anchor_cell = kTransitCell;
  }
  std::vector<int> cells(micr.size());
  for (std::size_t i = 0; i < micr.size(); ++i) {
    cells[i] = anchor_cell + static_cast<int>(anchor_index) - static_cast<int>(i);
  }
  return cells;
}

// Prints the code line through `dot`: each dot's share of ink, sampled 4 x 4, as its grey level.
void PrintCodeLine(int width, int height, int dpi, const std::string& micr,
                   const std::function<void(int, int, std::uint8_t)>& dot) {
  constexpr int kSub = 4;
  const std::vector<int> cells = Cells(micr);
  for (std::size_t i = 0; i < micr.size(); ++i) {
    const Glyph* glyph = GlyphOf(micr[i]);
    if (glyph == nullptr || cells[i] < 1) continue;
    const double right = width - (kFirstCellRight + (cells[i] - 1) * kPitch) * dpi;
    const double left = right - glyph->width * kSquare * dpi;
    const double base = height - kBase * dpi;
    const double lift = (9 - glyph->height) / 2.0 * kSquare * dpi;  // centred symbols
    const double top = base - lift - glyph->height * kSquare * dpi;
    if (left < 0) continue;  // past the check's left edge: not on the paper
    for (int y = static_cast<int>(top); y <= static_cast<int>(base - lift); ++y) {
      for (int x = static_cast<int>(left); x <= static_cast<int>(right); ++x) {
        int covered = 0;
        for (int sy = 0; sy < kSub; ++sy) {
          for (int sx = 0; sx < kSub; ++sx) {
            const double px = x + (sx + 0.5) / kSub, py = y + (sy + 0.5) / kSub;
            const int col = static_cast<int>(std::floor((px - left) / (kSquare * dpi)));
            const int row = static_cast<int>(std::floor((py - top) / (kSquare * dpi)));
            if (col < 0 || row < 0 || col >= glyph->width || row >= glyph->height) continue;
            covered += glyph->rows[row][col] == '#';
          }
        }
        if (covered > 0) {
          dot(x, y, static_cast<std::uint8_t>(255 - 255 * covered / (kSub * kSub)));
        }
      }
    }
  }
}

Grey Draw(int dpi, bool back, const std::string& micr) {
  Grey g{216 * dpi * 10 / 254, 76 * dpi * 10 / 254, dpi, {}};
  g.pixels.assign(static_cast<std::size_t>(g.width) * g.height, 255);
  auto dot = [&g](int x, int y, std::uint8_t v) {
    if (x >= 0 && y >= 0 && x < g.width && y < g.height)
      g.pixels[static_cast<std::size_t>(y) * g.width + x] = v;
  };
  for (int x = 0; x < g.width; ++x) {
    dot(x, 2, 0);
    dot(x, g.height - 3, 0);
  }
  for (int y = 0; y < g.height; ++y) {
    dot(2, y, 0);
    dot(g.width - 3, y, 0);
  }
  // The payee and amount lines.
  for (int x = g.width / 10; x < g.width * 7 / 10; ++x) dot(x, g.height * 2 / 5, 96);
  for (int x = g.width * 3 / 4; x < g.width * 9 / 10; ++x) dot(x, g.height * 2 / 5, 96);
  if (back) return g;
  PrintCodeLine(g.width, g.height, dpi, micr.size() > 80 ? micr.substr(0, 80) : micr, dot);
  return g;
}

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, static_cast<std::uint16_t>(v));
  Put16(out, static_cast<std::uint16_t>(v >> 16));
}

std::vector<std::uint8_t> Bmp(const Grey& g) {
  const std::uint32_t stride = (static_cast<std::uint32_t>(g.width) + 3) & ~3u;
  const std::uint32_t offset = 14 + 40 + 256 * 4;
  std::vector<std::uint8_t> out;
  out.push_back('B');
  out.push_back('M');
  Put32(out, offset + stride * g.height);
  Put32(out, 0);
  Put32(out, offset);
  Put32(out, 40);
  Put32(out, static_cast<std::uint32_t>(g.width));
  Put32(out, static_cast<std::uint32_t>(g.height));  // bottom row first
  Put16(out, 1);
  Put16(out, 8);
  Put32(out, 0);
  Put32(out, stride * g.height);
  const std::uint32_t ppm = static_cast<std::uint32_t>(g.dpi * 10000 / 254);
  Put32(out, ppm);
  Put32(out, ppm);
  Put32(out, 256);
  Put32(out, 0);
  for (int i = 0; i < 256; ++i) {
    for (int k = 0; k < 3; ++k) out.push_back(static_cast<std::uint8_t>(i));
    out.push_back(0);
  }
  for (int y = g.height - 1; y >= 0; --y) {
    const auto* row = &g.pixels[static_cast<std::size_t>(y) * g.width];
    out.insert(out.end(), row, row + g.width);
    out.insert(out.end(), stride - g.width, 0);
  }
  return out;
}

// A little-endian TIFF of one strip, uncompressed: 8-bit grey, or bilevel with 0 as white.
std::vector<std::uint8_t> Tiff(const Grey& g, bool bilevel) {
  std::vector<std::uint8_t> data;
  if (bilevel) {
    const int row_bytes = (g.width + 7) / 8;
    data.assign(static_cast<std::size_t>(row_bytes) * g.height, 0);
    for (int y = 0; y < g.height; ++y) {
      for (int x = 0; x < g.width; ++x) {
        if (g.pixels[static_cast<std::size_t>(y) * g.width + x] < 128) {
          data[static_cast<std::size_t>(y) * row_bytes + x / 8] |=
              static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
      }
    }
  } else {
    data = g.pixels;
  }
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  };
  const std::uint32_t data_at = 8;
  const std::uint32_t resolution_at = data_at + static_cast<std::uint32_t>(data.size());
  const std::uint32_t ifd_at = resolution_at + 8;
  const Entry entries[] = {
      {256, 4, 1, static_cast<std::uint32_t>(g.width)},
      {257, 4, 1, static_cast<std::uint32_t>(g.height)},
      {258, 3, 1, bilevel ? 1u : 8u},
      {259, 3, 1, 1},                  // no compression
      {262, 3, 1, bilevel ? 0u : 1u},  // white is zero for bilevel, black is zero for grey
      {273, 4, 1, data_at},
      {277, 3, 1, 1},
      {278, 4, 1, static_cast<std::uint32_t>(g.height)},
      {279, 4, 1, static_cast<std::uint32_t>(data.size())},
      {282, 5, 1, resolution_at},
      {283, 5, 1, resolution_at},
      {296, 3, 1, 2},  // inches
  };
  std::vector<std::uint8_t> out = {'I', 'I', 42, 0};
  Put32(out, ifd_at);
  out.insert(out.end(), data.begin(), data.end());
  Put32(out, static_cast<std::uint32_t>(g.dpi));
  Put32(out, 1);
  Put16(out, static_cast<std::uint16_t>(std::size(entries)));
  for (const Entry& e : entries) {
    Put16(out, e.tag);
    Put16(out, e.type);
    Put32(out, e.count);
    Put32(out, e.value);
  }
  Put32(out, 0);
  return out;
}

std::vector<std::uint8_t> Jpeg(const Grey& g, int quality) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(g.width);
  cinfo.image_height = static_cast<JDIMENSION>(g.height);
  cinfo.input_components = 1;
  cinfo.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.density_unit = 1;
  cinfo.X_density = cinfo.Y_density = static_cast<UINT16>(g.dpi);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row =
        const_cast<JSAMPROW>(&g.pixels[static_cast<std::size_t>(cinfo.next_scanline) * g.width]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<std::uint8_t> out(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> RenderCheckImage(std::uint32_t format, int dpi, bool back,
                                                          const std::string& micr) {
  if (dpi != 100 && dpi != 120 && dpi != 200) return std::nullopt;
  switch (format) {
    case 0:
      return Draw(dpi, back, micr).pixels;
    case 256:
      return Bmp(Draw(dpi, back, micr));
    case 512:
    case 1537:
      return Tiff(Draw(dpi, back, micr), false);
    case 513:
      return Tiff(Draw(dpi, back, micr), true);
    case 1025:
      return Jpeg(Draw(dpi, back, micr), 90);
    case 1026:
      return Jpeg(Draw(dpi, back, micr), 75);
    case 1027:
      return Jpeg(Draw(dpi, back, micr), 60);
    case 1028:
      return Jpeg(Draw(dpi, back, micr), 50);
    default:
      return std::nullopt;
  }
}

}  // namespace sim::vorla
