// Test pages: bilevel Group 4 TIFFs made by libtiff (the independent writer and reader) and by
// the image library in the scanner's own layout (directory first, then the strip), and the
// libtiff tools run on results.
#pragma once

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "KVXImageUtils/KVXImageUtils.h"

namespace tarn::test {

// Black (true) or white at (x, y).
using Pattern = std::function<bool(int x, int y)>;

inline std::string TempPath(const char* tag) {
  return std::string(::testing::TempDir()) + "/tarn_" + tag + "_" + std::to_string(::getpid()) +
         ".tif";
}

inline std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
inline void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

// A Group 4 TIFF of one page per pattern, written by libtiff (WhiteIsZero, 200 dpi).
inline std::vector<std::uint8_t> LibtiffG4(int width, int height, const std::vector<Pattern>& pages,
                                           int dpi = 200) {
  const std::string path = TempPath("libtiff_g4");
  TIFF* t = TIFFOpen(path.c_str(), "w");
  EXPECT_NE(t, nullptr);
  for (const Pattern& p : pages) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(dpi));
    TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(dpi));
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    std::vector<std::uint8_t> row(static_cast<std::size_t>((width + 7) / 8));
    for (int y = 0; y < height; ++y) {
      std::fill(row.begin(), row.end(), 0);
      for (int x = 0; x < width; ++x) {
        if (p(x, y)) row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
      EXPECT_EQ(TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0), 1);
    }
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
  std::vector<std::uint8_t> bytes = ReadFile(path);
  std::remove(path.c_str());
  return bytes;
}

struct PagePixels {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> black;  // one per pixel, 1 = black as displayed
};

// A page as libtiff reads it.
inline PagePixels ReadPage(const std::vector<std::uint8_t>& bytes, int page) {
  const std::string path = TempPath("read");
  WriteFile(path, bytes);
  PagePixels out;
  TIFF* t = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(t, nullptr);
  if (t == nullptr) return out;
  EXPECT_EQ(TIFFSetDirectory(t, static_cast<tdir_t>(page)), 1);
  std::uint16_t photometric = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &out.width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &out.height);
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(t)));
  for (std::uint32_t y = 0; y < out.height; ++y) {
    EXPECT_EQ(TIFFReadScanline(t, row.data(), y, 0), 1);
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const bool bit = (row[x / 8] >> (7 - x % 8)) & 1;
      out.black.push_back(photometric == PHOTOMETRIC_MINISWHITE ? bit : !bit);
    }
  }
  TIFFClose(t);
  std::remove(path.c_str());
  return out;
}

// A one-page check TIFF in the scanner's layout, made by the image library.
inline std::vector<std::uint8_t> CheckTiff(int width, int height, const Pattern& p) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixels[static_cast<std::size_t>(y * width + x)] = p(x, y) ? 255 : 0;
  kvx::ICCITTG4* g4 = GetG4();
  kvx::IKvxTiff* tiff = GetTiff();
  std::uint8_t* coded = nullptr;
  std::int32_t coded_size = 0;
  EXPECT_EQ(g4->Encode(pixels.data(), height, width, &coded, &coded_size), 0);
  kvx::TiffPageDescription d{};
  d.colour_kind = 1;
  d.x_resolution = d.y_resolution = 200;
  d.compression = 4;
  d.photometric = 0;
  std::snprintf(d.make, sizeof d.make, "SIM");
  std::uint8_t* buffer = nullptr;
  std::uint32_t length = 0;
  EXPECT_EQ(tiff->CreateTiffImage(&d, coded, static_cast<std::uint32_t>(coded_size),
                                  static_cast<std::uint32_t>(height),
                                  static_cast<std::uint32_t>(width), &buffer, &length, 1),
            0);
  std::vector<std::uint8_t> out(buffer, buffer + length);
  tiff->FreeBuffer(&buffer);
  tiff->Release();
  g4->Release();
  return out;
}

// The exit status of a libtiff tool run on `bytes` (extra arguments before the file).
inline int RunTiffTool(const std::string& tool_and_args, const std::vector<std::uint8_t>& bytes,
                       std::string* output = nullptr) {
  const std::string path = TempPath("tool");
  const std::string out_path = path + ".out";
  WriteFile(path, bytes);
  const std::string cmd = tool_and_args + " '" + path + "'" +
                          (tool_and_args.rfind("tiffcp", 0) == 0 ? " '" + out_path + ".tif'" : "") +
                          " >'" + out_path + "' 2>&1";
  const int status = std::system(cmd.c_str());
  if (output != nullptr) {
    std::vector<std::uint8_t> text = ReadFile(out_path);
    output->assign(text.begin(), text.end());
  }
  std::remove(path.c_str());
  std::remove(out_path.c_str());
  std::remove((out_path + ".tif").c_str());
  return status;
}

// A noisy page (so its Group 4 strip is long).
inline bool Noise(int x, int y) { return ((x * 7 + y * 13) ^ (x * y)) % 5 == 0; }

}  // namespace tarn::test
