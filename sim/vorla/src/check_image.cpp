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

std::vector<std::uint8_t> Bmp(const Grey& g) { return sim::paper::BmpOf(g); }

std::vector<std::uint8_t> Tiff(const Grey& g, bool bilevel) {
  return sim::paper::TiffOf(std::span<const Grey>(&g, 1), bilevel);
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
