#include "check_image.h"

#include "sim/paper/check_print.h"

#include <jpeglib.h>

#include <cstdio>
#include <cstring>
#include <span>

namespace sim::vorla {

namespace {

using Grey = sim::paper::Page;

Grey Draw(int dpi, bool back, const std::string& micr) {
  return sim::paper::PrintCheck(dpi, !back, micr);
}

std::vector<std::uint8_t> Tiff(const Grey& g, bool bilevel) {
  return sim::paper::TiffOf(std::span<const Grey>(&g, 1), bilevel);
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
