// What the TIFF object's tests share: check TIFFs made with the image library, caller buffers
// registered as handles, a temporary folder, and libtiff's own reader run on a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kvxtiff::test {

struct PageShape {
  std::uint32_t width = 64;
  std::uint32_t height = 40;
  bool intel = true;
  int compression = 1;     // 1: one byte per pixel, 4: Group 4
  int photometric = 0;
  std::string make = "KVX Corp.";
  std::uint8_t seed = 1;   // varies the pixels
};

// The page's pixels, one byte per pixel (0 or 255).
std::vector<std::uint8_t> PagePixels(const PageShape& file_name);
// A one-page TIFF of the page.
std::vector<std::uint8_t> CheckTiff(const PageShape& file_name);
// The pages joined into one TIFF (all in the first page's byte order).
std::vector<std::uint8_t> MultiPageTiff(const std::vector<PageShape>& pages);

// The scanner's fast image of an Intel-order TIFF: the TIFF, then at X a trailer of X, the
// offset of an extra directory from X (8), that directory (here Software "FW 1.2.3" and
// Orientation 1) with its outside values, and X again in the last four bytes.
std::vector<std::uint8_t> FastImageOf(const std::vector<std::uint8_t>& intel_tiff);

// A caller's buffer with its handle; released at the end.
class CallerBuffer {
 public:
  explicit CallerBuffer(std::vector<std::uint8_t> bytes);
  ~CallerBuffer();
  CallerBuffer(const CallerBuffer&) = delete;
  CallerBuffer& operator=(const CallerBuffer&) = delete;
  std::int32_t handle() const { return static_cast<std::int32_t>(handle_); }
  std::int32_t size() const { return static_cast<std::int32_t>(bytes_.size()); }
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint32_t handle_ = 0;
};

// The bytes a handle names (registered with at least `size` bytes), or nothing.
std::vector<std::uint8_t> BytesOf(std::int32_t handle, std::int32_t size);

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path);

// libtiff's tiffinfo -D on the file: true when it reads every page and its data without an
// error; `report` gets what it printed.
bool TiffinfoAccepts(const std::filesystem::path& path, std::string* report = nullptr);
// The number of directories tiffinfo lists.
int TiffinfoPages(const std::filesystem::path& path);

}  // namespace kvxtiff::test
