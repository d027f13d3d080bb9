#include "sim/paper/check_print.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>

namespace sim::paper {

namespace {

// E-13B as a check printer prints it. Every character is drawn on a grid of 0.013-inch squares,
// nine high (0.117 inch) and as wide as the font makes it: "1" and "2" four squares; "3", "5" and
// "7" five; "4", "6" and "9" six; "0", "8" and the four symbols seven. Each stands in a
// 0.125-inch cell, its right edge on the cell's right edge. A character is its strokes: upright
// rectangles in squares, x from the character's left edge, y from the top of the line; strokes
// keep to the grid's columns and their tops and bottoms fall where the font's outline has them
// (its small roundings left out). The strokes a magnetic head meets thus change the ink's
// height at the columns the font's waveforms are known by.
struct Stroke {
  double x0, x1, y0, y1;
};
struct Glyph {
  char code;
  int width;
  Stroke strokes[8];  // unused ones are empty
};
// clang-format off
constexpr Glyph kE13B[] = {
    // Two uprights a square wide joined by the top and bottom bars.
    {'0', 7, {{0, 1, 0, 9}, {6, 7, 0, 9}, {1, 6, 0, 1.5}, {1, 6, 7.5, 9}}},
    // The stem two squares wide on the left, the foot right of its lower half.
    {'1', 4, {{0, 2, 0, 9}, {2, 4, 5, 9}}},
    // Top bar, the right stroke down to the middle, middle bar, the left stroke down, bottom bar.
    {'2', 4, {{0, 4, 0, 1.5}, {3, 4, 0, 4.5}, {0, 3, 3.5, 5}, {0, 1, 3.5, 9}, {0, 4, 7.5, 9}}},
    // The stem a square in from the right with its two bowls bulging past it; the top and bottom
    // bars turn down and up at their left ends; the middle bar stops short of them.
    {'3', 5, {{0, 4, 0, 1.8}, {0, 4, 7.2, 9}, {1, 4, 3.6, 5.4}, {3, 4, 0, 9}, {4, 5, 1, 3.25},
              {4, 5, 5.75, 8}, {0, 1, 0, 2.7}, {0, 1, 6.3, 9}}},
    // The tall left stroke, the low cross bar, the short right stroke.
    {'4', 6, {{0, 2, 0, 8.5}, {2, 4, 5, 7.7}, {4, 6, 3.6, 9}}},
    // Top bar, the upper left stroke, middle bar, the lower right stroke, bottom bar.
    {'5', 5, {{0, 4, 0, 1.05}, {0, 1, 0, 5}, {1, 4, 3.2, 4.25}, {4, 5, 3.2, 9}, {0, 4, 7.95, 9}}},
    // The tall left stroke, the hook's end at the top, the lower bowl on the right.
    {'6', 6, {{0, 1, 0.7, 9}, {1, 4, 0, 1}, {3, 5, 4, 5}, {1, 5, 7.6, 9}, {5, 6, 5, 8.6}}},
    // Top bar with the upper right stroke, the stem from the bar to the foot, the foot, and the
    // bar's left end thickening downward.
    {'7', 5, {{0, 4, 0, 1.35}, {4, 5, 0, 4}, {2, 3, 0, 9}, {3, 4, 7.65, 9}, {1, 2, 0, 2.25},
              {0, 1, 0, 3.15}}},
    // The left strokes, the tall stroke left of them, the three bars, the tall right stroke and
    // the lower bowl beyond it.
    {'8', 7, {{0, 1, 0, 2.25}, {0, 1, 5.85, 8.1}, {1, 2, 0.3, 8.8}, {2, 5, 0, 1.2},
              {2, 5, 3.9, 5.1}, {2, 5, 7.8, 9}, {5, 6, 0, 9}, {6, 7, 5, 8.6}}},
    // The upper left stroke, the three bars, the tall right stroke two squares wide.
    {'9', 6, {{0, 1, 0, 6.3}, {1, 4, 0, 1.35}, {1, 4, 3.6, 4.95}, {1, 4, 7.65, 9}, {4, 6, 0, 9}}},
    // Transit: the bar on the left, two squares on the right.
    {'T', 7, {{0, 2, 1.35, 7.65}, {4, 7, 0.9, 3.15}, {4, 7, 5.85, 8.1}}},
    // Dash: three short bars about the middle of the line.
    {'D', 7, {{0, 2, 2.7, 6.3}, {3, 5, 2.7, 6.3}, {6, 7, 2.7, 6.3}}},
    // Amount: the lower left bar, the middle stroke, the upper right bar.
    {'A', 7, {{0, 2, 5.2, 9}, {3, 4, 0.9, 8.1}, {5, 7, 0, 3.8}}},
    // On-Us: the lower stroke on the left, the upper one, two squares on the right.
    {'O', 7, {{0, 1, 3.5, 9}, {2, 3, 0, 5.5}, {4, 7, 2.25, 4.5}, {4, 7, 6.75, 9}}},
};
// clang-format on

bool Inked(const Glyph& g, double x, double y) {
  for (const Stroke& s : g.strokes) {
    if (x >= s.x0 && x < s.x1 && y >= s.y0 && y < s.y1) return true;
  }
  return false;
}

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

}  // namespace

double E13BInkHeight(char c, int column) {
  const Glyph* g = GlyphOf(c);
  if (g == nullptr || column < 0 || column >= g->width) return 0;
  // The union of the strokes' spans down the column, counted from the character's left edge.
  const double x = g->width - 1 - column + 0.5;
  double height = 0, y = 0;
  while (y < 9) {
    // From y, the next inked span's end, or the next stroke's top below y.
    double reach = y, next_top = 9;
    for (const Stroke& s : g->strokes) {
      if (s.x0 == s.x1 || x < s.x0 || x >= s.x1) continue;
      if (s.y0 <= y && s.y1 > reach) reach = s.y1;
      if (s.y0 > y) next_top = std::min(next_top, s.y0);
    }
    if (reach > y) {
      height += reach - y;
      y = reach;
    } else {
      y = next_top;
    }
  }
  return height;
}

double CellRightEdge(int cell) { return kFirstCellRight + (cell - 1) * kPitch; }

std::vector<int> CodeLineCells(std::string_view micr) {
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

namespace {

// Prints the code line onto the page: each dot's share of ink, sampled 4 x 4, as its grey level.
void PrintCodeLine(Page& page, std::string_view micr) {
  const int width = page.width, height = page.height, dpi = page.dpi;
  auto dot = [&page](int x, int y, std::uint8_t v) {
    if (x >= 0 && y >= 0 && x < page.width && y < page.height) {
      std::uint8_t& p = page.pixels[static_cast<std::size_t>(y) * page.width + x];
      p = std::min(p, v);
    }
  };
  constexpr int kSub = 4;
  const std::vector<int> cells = CodeLineCells(micr);
  for (std::size_t i = 0; i < micr.size(); ++i) {
    const Glyph* glyph = GlyphOf(micr[i]);
    if (glyph == nullptr || cells[i] < 1) continue;
    const double right = width - CellRightEdge(cells[i]) * dpi;
    const double left = right - glyph->width * kSquare * dpi;
    const double base = height - kBase * dpi;
    const double top = base - 9 * kSquare * dpi;
    if (left < 0) continue;  // past the check's left edge: not on the paper
    for (int y = static_cast<int>(top); y <= static_cast<int>(base); ++y) {
      for (int x = static_cast<int>(left); x <= static_cast<int>(right); ++x) {
        int covered = 0;
        for (int sy = 0; sy < kSub; ++sy) {
          for (int sx = 0; sx < kSub; ++sx) {
            const double px = x + (sx + 0.5) / kSub, py = y + (sy + 0.5) / kSub;
            covered += Inked(*glyph, (px - left) / (kSquare * dpi), (py - top) / (kSquare * dpi));
          }
        }
        if (covered > 0) {
          dot(x, y, static_cast<std::uint8_t>(255 - 255 * covered / (kSub * kSub)));
        }
      }
    }
  }
}

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, static_cast<std::uint16_t>(v));
  Put16(out, static_cast<std::uint16_t>(v >> 16));
}
void Set32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

Page PrintCheck(int dpi, bool front, std::string_view code_line) {
  Page g{216 * dpi * 10 / 254, 76 * dpi * 10 / 254, dpi, {}};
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
  if (front) PrintCodeLine(g, code_line.substr(0, std::min<std::size_t>(code_line.size(), 80)));
  return g;
}

std::vector<std::uint8_t> TiffOf(std::span<const Page> pages, bool bilevel) {
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  };
  std::vector<std::uint8_t> out = {'I', 'I', 42, 0};
  std::size_t link = out.size();  // where the next directory's offset goes
  Put32(out, 0);
  for (const Page& g : pages) {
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
    const auto data_at = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), data.begin(), data.end());
    if (out.size() % 2 != 0) out.push_back(0);  // directories start on a word boundary
    const auto resolution_at = static_cast<std::uint32_t>(out.size());
    Put32(out, static_cast<std::uint32_t>(g.dpi));
    Put32(out, 1);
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
    Set32(out, link, static_cast<std::uint32_t>(out.size()));
    Put16(out, static_cast<std::uint16_t>(std::size(entries)));
    for (const Entry& e : entries) {
      Put16(out, e.tag);
      Put16(out, e.type);
      Put32(out, e.count);
      Put32(out, e.value);
    }
    link = out.size();
    Put32(out, 0);
  }
  return out;
}

std::vector<std::uint8_t> BmpOf(const Page& g) {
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

}  // namespace sim::paper
