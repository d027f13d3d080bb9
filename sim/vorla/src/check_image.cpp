#include "check_image.h"

#include <jpeglib.h>

#include <cstdio>
#include <cstring>

namespace sim::vorla {

namespace {

struct Grey {
  int width, height, dpi;
  std::vector<std::uint8_t> pixels;  // top row first, 0 black, 255 white
};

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
  // The code line: one bar pattern per character in the band 6 mm above the lower edge.
  const int cell = g.width * 3 / 5 / 80 > 0 ? g.width * 3 / 5 / 80 : 1;
  const int top = g.height - g.height / 6, bottom = g.height - g.height / 12;
  for (std::size_t i = 0; i < micr.size() && i < 80; ++i) {
    const unsigned char c = static_cast<unsigned char>(micr[i]);
    if (c == ' ') continue;
    const int x0 = g.width / 20 + static_cast<int>(i) * cell;
    for (int b = 0; b < 4; ++b) {
      if (((c >> b) & 1) == 0) continue;
      for (int y = top; y < bottom; ++y) dot(x0 + b * cell / 4, y, 0);
    }
  }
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
