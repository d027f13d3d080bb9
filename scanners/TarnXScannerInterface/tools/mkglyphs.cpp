// Generates GlyphTable.inc, the endorser's print-line glyphs: one 12 x 12 dot cell per byte
// value, drawing character n of code page 437. Kept in the repository and run only by the
// explicit target `tarnx_glyphs_generate`; its output is committed.
//
//   mkglyphs <DejaVuSansMono.ttf> <DejaVuSans.ttf> <out.inc>
//
// Faces (bits 0..11 of a column word, bit 11 the top dot):
// - bold, '!' to 'Z': the font's outline rendered with the capital height on 11 rows and at
//   most 9 columns, then thickened one dot down and one dot right, so strokes are two dots thick
//   and digits and capitals fill all 12 rows between the blank first and last columns;
// - light, everything else: rendered with the baseline under row 2 and the x-height on 6 rows,
//   squeezed to one dot per two columns and set in the even columns only, so no dot has a
//   neighbour in the next column;
// - box and block drawing (176..223) are drawn from their line structure and reach the cell's
//   edges in the even columns.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Cell = std::array<std::array<bool, 12>, 12>;  // [row from the top][column]

// Code page 437 to Unicode.
constexpr char32_t kCp437[256] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020,
    0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B,
    0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036,
    0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041,
    0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C,
    0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F, 0x0060, 0x0061, 0x0062,
    0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D,
    0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078,
    0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4,
    0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1,
    0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551,
    0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C,
    0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568,
    0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588,
    0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5,
    0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1,
    0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F,
    0x00B2, 0x25A0, 0x00A0,
};

// Box drawing by arms: 0 none, 1 single, 2 double; order left, right, up, down.
struct Box {
  int code;
  int left, right, up, down;
};
constexpr Box kBoxes[] = {
    {179, 0, 0, 1, 1}, {180, 1, 0, 1, 1}, {181, 2, 0, 1, 1}, {182, 1, 0, 2, 2}, {183, 1, 0, 0, 2},
    {184, 2, 0, 0, 1}, {185, 2, 0, 2, 2}, {186, 0, 0, 2, 2}, {187, 2, 0, 0, 2}, {188, 2, 0, 2, 0},
    {189, 1, 0, 2, 0}, {190, 2, 0, 1, 0}, {191, 1, 0, 0, 1}, {192, 0, 1, 1, 0}, {193, 1, 1, 1, 0},
    {194, 1, 1, 0, 1}, {195, 0, 1, 1, 1}, {196, 1, 1, 0, 0}, {197, 1, 1, 1, 1}, {198, 0, 2, 1, 1},
    {199, 0, 1, 2, 2}, {200, 0, 2, 2, 0}, {201, 0, 2, 0, 2}, {202, 2, 2, 2, 0}, {203, 2, 2, 0, 2},
    {204, 0, 2, 2, 2}, {205, 2, 2, 0, 0}, {206, 2, 2, 2, 2}, {207, 2, 2, 1, 0}, {208, 1, 1, 2, 0},
    {209, 2, 2, 0, 1}, {210, 1, 1, 0, 2}, {211, 0, 1, 2, 0}, {212, 0, 2, 1, 0}, {213, 0, 2, 0, 1},
    {214, 0, 1, 0, 2}, {215, 1, 1, 2, 2}, {216, 2, 2, 1, 1}, {217, 1, 0, 1, 0}, {218, 0, 1, 0, 1},
};

// Light-face geometry: logical columns 0..5 sit in the even columns 0..10.
constexpr int kCentreLogical = 3;  // column 6
constexpr int kCentreRow = 6;      // row from the top: bit 5

void SetLogical(Cell& c, int row, int logical) {
  if (row >= 0 && row < 12 && logical >= 0 && logical <= 5) c[row][logical * 2] = true;
}

Cell DrawBox(const Box& b) {
  Cell c{};
  auto hline = [&](int style, int from, int to) {
    if (style == 0) return;
    for (int l = from; l <= to; ++l) {
      if (style == 1) {
        SetLogical(c, kCentreRow, l);
      } else {
        SetLogical(c, kCentreRow - 1, l);
        SetLogical(c, kCentreRow + 1, l);
      }
    }
  };
  auto vline = [&](int style, int from, int to) {
    if (style == 0) return;
    for (int r = from; r <= to; ++r) {
      if (style == 1) {
        SetLogical(c, r, kCentreLogical);
      } else {
        SetLogical(c, r, kCentreLogical - 1);
        SetLogical(c, r, kCentreLogical + 1);
      }
    }
  };
  // Arms meet at the far line of a double crossing one, so corners close.
  const int hv = std::max(b.up, b.down) == 2 ? 1 : 0;
  const int vh = std::max(b.left, b.right) == 2 ? 1 : 0;
  hline(b.left, 0, kCentreLogical + hv);
  hline(b.right, kCentreLogical - hv, 5);
  vline(b.up, 0, kCentreRow + vh);
  vline(b.down, kCentreRow - vh, 11);
  return c;
}

Cell DrawBlock(int code) {
  Cell c{};
  for (int r = 0; r < 12; ++r) {
    for (int l = 0; l <= 5; ++l) {
      bool on = false;
      switch (code) {
        case 176: on = (r % 4 == 0 && l % 2 == 0) || (r % 4 == 2 && l % 2 == 1); break;
        case 177: on = (r + l) % 2 == 0; break;
        case 178: on = (r + l) % 4 != 0; break;
        case 219: on = true; break;
        case 220: on = r >= 6; break;
        case 221: on = l <= 2; break;
        case 222: on = l >= 3; break;
        case 223: on = r < 6; break;
      }
      if (on) SetLogical(c, r, l);
    }
  }
  return c;
}

struct Bitmap {
  int width = 0, rows = 0, top = 0, left = 0;  // top: rows above the baseline
  std::vector<std::vector<bool>> px;
};

// `stretch` renders twice as wide: the light face keeps one dot of every two columns, so it is
// drawn wide and squeezed back without losing its shape.
bool Render(FT_Face face, char32_t ch, int pixel_height, Bitmap* out, bool stretch = false) {
  const FT_UInt index = FT_Get_Char_Index(face, ch);
  if (index == 0) return false;
  FT_Set_Pixel_Sizes(face, stretch ? static_cast<FT_UInt>(2 * pixel_height) : 0,
                     static_cast<FT_UInt>(pixel_height));
  if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME)) {
    return false;
  }
  const FT_Bitmap& bm = face->glyph->bitmap;
  out->width = static_cast<int>(bm.width);
  out->rows = static_cast<int>(bm.rows);
  out->top = face->glyph->bitmap_top;
  out->left = face->glyph->bitmap_left;
  out->px.assign(static_cast<std::size_t>(out->rows), std::vector<bool>(out->width, false));
  for (int y = 0; y < out->rows; ++y) {
    for (int x = 0; x < out->width; ++x) {
      const unsigned char byte = bm.buffer[y * bm.pitch + x / 8];
      out->px[y][x] = (byte >> (7 - x % 8)) & 1;
    }
  }
  return true;
}

// The pixel size at which a reference glyph stands exactly `rows` rows above the baseline.
int SizeFor(FT_Face face, char32_t reference, int rows) {
  for (int size = 4; size < 64; ++size) {
    Bitmap b;
    if (Render(face, reference, size, &b) && b.top >= rows) return size;
  }
  return 12;
}

// The set pixels' bounding box; false when nothing is set.
bool InkBox(const Bitmap& b, int* x0, int* y0, int* w, int* h) {
  int left = b.width, right = -1, top = b.rows, bottom = -1;
  for (int y = 0; y < b.rows; ++y) {
    for (int x = 0; x < b.width; ++x) {
      if (!b.px[y][x]) continue;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return false;
  *x0 = left, *y0 = top, *w = right - left + 1, *h = bottom - top + 1;
  return true;
}

// Nearest-neighbour resampling of the set pixels' box to `w` x `h`.
std::vector<std::vector<bool>> Resample(const std::vector<std::vector<bool>>& px, int x0, int y0,
                                        int bw, int bh, int w, int h) {
  std::vector<std::vector<bool>> out(h, std::vector<bool>(w, false));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int sy = y0 + y * bh / h, sx = x0 + x * bw / w;
      out[y][x] = px[sy][sx];
    }
  }
  return out;
}

Cell DrawBold(FT_Face face, char32_t ch, bool full_height) {
  Cell c{};
  Bitmap b;
  if (!Render(face, ch, SizeFor(face, U'H', 11), &b)) return c;
  int x0, y0, bw, bh;
  if (!InkBox(b, &x0, &y0, &bw, &bh)) return c;
  int top = 11 - (b.top - y0);  // row of the box's top (capital top at row 0)
  int w = std::min(bw, 9), h = bh;
  if (full_height) {  // digits and capitals fill rows 0..10 before thickening
    top = 0;
    h = 11;
  } else {
    h = std::min(bh, 11);
    top = std::clamp(top, 0, 11 - h);
  }
  auto px = Resample(b.px, x0, y0, bw, bh, w, h);
  const int left = 1 + (9 - w) / 2;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (!px[y][x]) continue;
      for (int dy = 0; dy <= 1; ++dy) {
        for (int dx = 0; dx <= 1; ++dx) {
          const int r = top + y + dy, col = left + x + dx;
          if (r < 12 && col <= 10) c[r][col] = true;
        }
      }
    }
  }
  return c;
}

// Sets a squeezed bitmap into logical columns 1..5 (0..5 when `edges`), rows from `top`.
void PlaceLight(Cell& c, const std::vector<std::vector<bool>>& px, int width, int top) {
  const int logical = std::min(5, (width + 1) / 2);
  const int start = 1 + (5 - logical) / 2;
  for (std::size_t y = 0; y < px.size(); ++y) {
    const int r = top + static_cast<int>(y);
    if (r < 0 || r > 11) continue;
    for (int x = 0; x < width; ++x) {
      if (px[y][x]) SetLogical(c, r, std::min(start + x / 2, 5));
    }
  }
}

Cell DrawLight(FT_Face face, FT_Face fallback, char32_t ch, int size_mono, int size_fallback) {
  Cell c{};
  Bitmap b;
  if (!Render(face, ch, size_mono, &b, true) && !Render(fallback, ch, size_fallback, &b, true)) {
    return c;
  }
  // Baseline under row 9 (bit 2); a glyph wholly below the cell (the underscore) sits on its
  // bottom row instead.
  int top = 10 - b.top;
  if (top > 11) top = 12 - b.rows;
  PlaceLight(c, b.px, b.width, top);
  return c;
}

// Symbols (faces, suits, arrows, the house, the small square) fill the cell: fitted into rows
// 1..10 and five logical columns.
Cell DrawSymbol(FT_Face face, FT_Face fallback, char32_t ch) {
  Cell c{};
  Bitmap b;
  if (!Render(face, ch, 20, &b, true) && !Render(fallback, ch, 20, &b, true)) return c;
  int x0, y0, bw, bh;
  if (!InkBox(b, &x0, &y0, &bw, &bh)) return c;
  // Keep the aspect: a logical column is two dots wide, the rendering is twice as wide.
  int h = 10, w = 10;
  if (bw * 10 > bh * 10) {
    h = std::max(1, 10 * bh / bw);
  } else {
    w = std::max(1, 10 * bw / bh);
  }
  auto px = Resample(b.px, x0, y0, bw, bh, w, h);
  PlaceLight(c, px, w, 1 + (10 - h) / 2);
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: mkglyphs <DejaVuSansMono.ttf> <DejaVuSans.ttf> <out.inc>\n");
    return 2;
  }
  FT_Library lib;
  FT_Face mono, sans;
  if (FT_Init_FreeType(&lib) || FT_New_Face(lib, argv[1], 0, &mono) ||
      FT_New_Face(lib, argv[2], 0, &sans)) {
    std::fprintf(stderr, "mkglyphs: cannot open the fonts\n");
    return 1;
  }
  const int light_mono = SizeFor(mono, U'x', 6);
  const int light_sans = SizeFor(sans, U'x', 6);
  FILE* out = std::fopen(argv[3], "w");
  if (out == nullptr) return 1;
  std::fprintf(out,
               "// GENERATED by scanners/TarnXScannerInterface/tools/mkglyphs.cpp from the DejaVu "
               "fonts;\n// rebuild with the target tarnx_glyphs_generate. Do not edit.\n"
               "// Per byte value: 12 column words, left to right; bit 11 the top dot.\n");
  for (int n = 0; n < 256; ++n) {
    Cell c{};
    const char32_t ch = kCp437[n];
    if (n == 0 || n == 32 || n == 255) {
      // blank
    } else if (n >= 33 && n <= 90) {
      const bool full = (n >= '0' && n <= '9') || (n >= 'A' && n <= 'Z');
      c = DrawBold(mono, ch, full);
    } else if ((n >= 176 && n <= 178) || (n >= 219 && n <= 223)) {
      c = DrawBlock(n);
    } else if (n >= 179 && n <= 218) {
      for (const Box& b : kBoxes) {
        if (b.code == n) c = DrawBox(b);
      }
    } else if (n < 32 || n == 127 || n == 254) {
      c = DrawSymbol(mono, sans, ch);
    } else {
      c = DrawLight(mono, sans, ch, light_mono, light_sans);
    }
    std::fprintf(out, "    {{");
    for (int col = 0; col < 12; ++col) {
      unsigned word = 0;
      for (int r = 0; r < 12; ++r) {
        if (c[r][col]) word |= 1u << (11 - r);
      }
      std::fprintf(out, "0x%03X%s", word, col < 11 ? ", " : "");
    }
    std::fprintf(out, "}},  // %d U+%04X\n", n, static_cast<unsigned>(ch));
  }
  std::fclose(out);
  FT_Done_Face(mono);
  FT_Done_Face(sans);
  FT_Done_FreeType(lib);
  return 0;
}
