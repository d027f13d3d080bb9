/*
 * Builds test inputs in memory and inspects what comes out. PagePixels makes a repeatable pattern,
 * CheckTiff has the image library turn it into a one-page TIFF, and MultiPageTiff and FastImageOf
 * extend such files by further pages or a trailer. Library results arrive as malloc'ed buffers,
 * which are copied into vectors and freed here, while library objects are released after use. The
 * remaining helpers look at results: bytes behind a handle, bytes of a file, and the printed
 * report of tiffinfo, which must be installed for those checks.
 */
#include "kvxtiff_fixture.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "KVXImageUtils/KVXImageUtils.h"
#include "platform/win/registered_buffer.h"

namespace kvxtiff::test {
namespace {

// Zero-fills the field first, so shorter text is NUL-padded. Longer text is cut at N bytes, and
// text that fills the field leaves no NUL.
template <std::size_t N>
void Put(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(N, text.size()));
}

// Runs a shell command and returns stdout and stderr together, so callers can search error
// messages too. The status is the exit code, or -1 when the pipe cannot be opened or the command
// did not exit normally.
std::string Capture(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    *status = -1;
    return out;
  }
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  const int rc = pclose(pipe);
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

}  // namespace

// Each pixel follows from x, y and seed alone, so a test can call this again to get the expected
// pixels. With seed 1 in row 0, x = 10 is 255 because 10 + 1 divides by 11, and x = 16 because 16
// / 4 + 1 divides by 5, while x = 0 stays 0.
std::vector<std::uint8_t> PagePixels(const PageShape& file_name) {
  std::vector<std::uint8_t> pixels(std::size_t{file_name.width} * file_name.height);
  for (std::uint32_t y = 0; y < file_name.height; ++y) {
    for (std::uint32_t x = 0; x < file_name.width; ++x) {
      const bool dark = ((x / 4 + y / 3 + file_name.seed) % 5) == 0 || (x + file_name.seed) % 11 == 0;
      pixels[std::size_t{y} * file_name.width + x] = dark ? 255 : 0;
    }
  }
  return pixels;
}

// The parameter file_name is the page's shape, not a path. Compression 4 replaces the raw pixels
// with encoded bytes before the page is described; other values pass the pixels on as they are.
// Both library calls take height before width.
std::vector<std::uint8_t> CheckTiff(const PageShape& file_name) {
  std::vector<std::uint8_t> strip = PagePixels(file_name);
  if (file_name.compression == 4) {
    kvx::ICCITTG4* g4 = GetG4();
    std::uint8_t* coded = nullptr;
    std::int32_t size = 0;
    const std::int32_t rc = g4->Encode(strip.data(), static_cast<std::int32_t>(file_name.height),
                                       static_cast<std::int32_t>(file_name.width), &coded, &size);
    // Released before the result is tested, so the throw below does not skip it.
    g4->Release();
    if (rc != 0) throw std::runtime_error("encode failed");
    strip.assign(coded, coded + size);
    std::free(coded);
  }
  kvx::TiffPageDescription d;
  std::memset(&d, 0, sizeof d);
  d.colour_kind = 1;
  d.compression = file_name.compression;
  d.photometric = file_name.photometric;
  d.x_resolution = 200;
  d.y_resolution = 200;
  Put(d.make, file_name.make);
  Put(d.document_name, "check");
  auto* image = static_cast<std::uint8_t*>(std::malloc(strip.size()));
  std::memcpy(image, strip.data(), strip.size());
  kvx::IKvxTiff* tiff = GetTiff();
  std::uint8_t* out = nullptr;
  std::uint32_t length = 0;
  const std::int32_t rc = tiff->CreateTiffImage(&d, image, static_cast<std::uint32_t>(strip.size()),
                                                file_name.height, file_name.width, &out, &length,
                                                file_name.intel ? 1 : 0);
  tiff->Release();
  if (rc != 0) throw std::runtime_error("CreateTiffImage failed");
  std::vector<std::uint8_t> bytes(out, out + length);
  std::free(out);
  return bytes;
}

// An empty list throws from at(0). The joined file lives in a malloc'ed buffer passed by address
// with its length, so each call can update both, and the next page is added to the result so far.
std::vector<std::uint8_t> MultiPageTiff(const std::vector<PageShape>& pages) {
  std::vector<std::uint8_t> first = CheckTiff(pages.at(0));
  kvx::IKvxTiff* tiff = GetTiff();
  auto* buffer = static_cast<std::uint8_t*>(std::malloc(first.size()));
  std::memcpy(buffer, first.data(), first.size());
  auto length = static_cast<std::uint32_t>(first.size());
  for (std::size_t i = 1; i < pages.size(); ++i) {
    std::vector<std::uint8_t> next = CheckTiff(pages[i]);
    tiff->SetMultiTiffImage(&buffer, &length, next.data(), static_cast<std::uint32_t>(next.size()),
                            pages[0].intel ? 1 : 0);
  }
  tiff->Release();
  std::vector<std::uint8_t> bytes(buffer, buffer + length);
  std::free(buffer);
  return bytes;
}

// The trailer is written low byte first whatever the host's order. Its offsets count from X, not
// from the start of the file: the directory is at 8, and the Software text at 8 + 2 + 2 * 12 + 4 =
// 38, just past the count, two entries and the next-directory field.
std::vector<std::uint8_t> FastImageOf(const std::vector<std::uint8_t>& intel_tiff) {
  std::vector<std::uint8_t> out = intel_tiff;
  auto put16 = [&out](std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto put32 = [&](std::uint32_t v) {
    put16(static_cast<std::uint16_t>(v));
    put16(static_cast<std::uint16_t>(v >> 16));
  };
  const std::string software("FW 1.2.3\0", 9);
  const auto x = static_cast<std::uint32_t>(out.size());
  put32(x);
  put32(8);
  put16(2);
  // A 16-bit value sits in the first half of the four-byte value field; the last put16(0) pads it.
  put16(274), put16(3), put32(1), put16(1), put16(0);
  put16(305), put16(2), put32(static_cast<std::uint32_t>(software.size())),
      put32(8 + 2 + 2 * 12 + 4);
  put32(0);
  out.insert(out.end(), software.begin(), software.end());
  put32(x);
  return out;
}

// Registers the address and length as they are now. Resizing through bytes() later changes size()
// but not the registration.
CallerBuffer::CallerBuffer(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
  handle_ = platform::win::RegisterBuffer(bytes_.data(), static_cast<std::uint32_t>(bytes_.size()));
}

CallerBuffer::~CallerBuffer() { platform::win::ReleaseBuffer(handle_); }

std::vector<std::uint8_t> BytesOf(std::int32_t handle, std::int32_t size) {
  // A negative size would turn into a huge std::size_t in the lookup below.
  if (size < 0) return {};
  const platform::win::RegisteredBuffer b =
      platform::win::FindBuffer(static_cast<std::uint32_t>(handle), static_cast<std::size_t>(size));
  if (b.data == nullptr) return {};
  const auto* p = static_cast<const std::uint8_t*>(b.data);
  return std::vector<std::uint8_t>(p, p + size);
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Searching for "rror" catches both "Error" and "error". The directory heading is required as
// well, so a silent run with exit code 0 does not pass.
bool TiffinfoAccepts(const std::filesystem::path& path, std::string* report) {
  int status = 0;
  const std::string out = Capture("tiffinfo -D '" + path.string() + "'", &status);
  if (report != nullptr) *report = out;
  // Warnings are allowed: libtiff warns of the check TIFF's two-part texts (a NUL between the
  // parts) and of the private tag it does not know.
  return status == 0 && out.find("rror") == std::string::npos &&
         out.find("TIFF Directory") != std::string::npos;
}

int TiffinfoPages(const std::filesystem::path& path) {
  int status = 0;
  const std::string out = Capture("tiffinfo '" + path.string() + "'", &status);
  int pages = 0;
  for (std::size_t at = out.find("TIFF Directory"); at != std::string::npos;
       at = out.find("TIFF Directory", at + 1)) {
    ++pages;
  }
  return status == 0 ? pages : -1;
}

}  // namespace kvxtiff::test
