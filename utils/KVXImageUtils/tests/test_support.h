// Helpers of the image library's tests: temporary folders, running the independent readers
// (libtiff's tools, ImageMagick) found at run time, and a minimal one-strip TIFF writer and
// reader for wrapping and unwrapping bilevel strips.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kvx::testsupport {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The tool's path when it is on PATH.
std::optional<std::string> FindTool(const std::string& name);
// Runs argv[0] (found on PATH) with the rest as arguments; returns its exit status.
int RunTool(const std::vector<std::string>& argv);

std::vector<uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

// One byte per pixel (0 white, nonzero black) to rows of bits, most significant first, 1 black.
std::vector<uint8_t> PackBits(const std::vector<uint8_t>& pixels, int32_t width, int32_t rows);
std::vector<uint8_t> UnpackBits(const std::vector<uint8_t>& bits, int32_t width, int32_t rows);

// Writes a little-endian one-strip bilevel TIFF (white is zero) holding `strip` as it stands;
// compression 1 (packed rows) or 4 (a Group 4 stream).
void WriteBilevelTiff(const std::string& path, int32_t width, int32_t rows, int compression,
                      const std::vector<uint8_t>& strip);

struct TiffPage {
  uint32_t width = 0;
  uint32_t rows = 0;
  uint32_t compression = 0;
  uint32_t photometric = 0;
  uint32_t fill_order = 1;
  uint32_t bits_per_sample = 1;
  uint32_t samples_per_pixel = 1;
  std::vector<uint8_t> data;  // all strips, one after another
};
// Reads the first page of a TIFF (either byte order).
TiffPage ReadTiff(const std::string& path);

}  // namespace kvx::testsupport
