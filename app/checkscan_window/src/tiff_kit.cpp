/*
 * Counts the pages of a TIFF, copies one page into a TIFF of its own, makes a small BMP of the
 * first page and test-decodes TIFF bytes. Input is held whole in memory and handed to libtiff
 * through the Mem callbacks, so a MemoryFile and its bytes must outlive the handle opened on them.
 * File and page sizes are checked against limits before buffers of those sizes are allocated. The
 * two functions that write a file delete the old output before they read the input, so the two
 * paths must differ.
 */
#include "app/checkscan_window/tiff_kit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace kj::checkscan_window {
namespace {

using kj::base::Status;
using kj::base::StatusOr;

constexpr char kSource[] = "TiffKit";
// Failures made here share this one code, so only the text tells them apart.
constexpr std::int32_t kFailed = -1;

Status Fail(const std::string& what) { return Status(kFailed, kSource, what); }

// libtiff's own messages would go to the standard error stream; the kit reports its failures.
void QuietLibrary() {
  // libtiff's handlers are global to the process, so one call covers later opens, from whichever
  // thread.
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
}

// A TIFF read from bytes held in memory (never from the file while libtiff parses it).
struct MemoryFile {
  // A view only: the caller keeps the bytes alive while the handle is open.
  std::span<const std::uint8_t> bytes;
  // Stays between 0 and bytes.size(); MemRead and MemSeek both keep it there.
  toff_t at = 0;
};

// Gives a short count near the end and 0 at the end, so a truncated file shows up in libtiff as a
// failed read, not as a read past the buffer.
tmsize_t MemRead(thandle_t h, void* buf, tmsize_t size) {
  auto* m = static_cast<MemoryFile*>(h);
  if (size < 0 || m->at >= m->bytes.size()) return 0;
  const auto n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), m->bytes.size() - m->at);
  std::memcpy(buf, m->bytes.data() + m->at, n);
  m->at += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t MemWrite(thandle_t, void*, tmsize_t) { return -1; }
// toff_t is unsigned, so a backward relative seek arrives as a huge offset and is refused. Testing
// off alone first keeps base + off from wrapping. With 100 bytes and the position at 40, SEEK_CUR
// by 60 lands on the end and is allowed; 61 is refused and the position stays at 40.
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<MemoryFile*>(h);
  toff_t base = 0;
  if (whence == SEEK_CUR) base = m->at;
  if (whence == SEEK_END) base = m->bytes.size();
  if (off > m->bytes.size() || base + off > m->bytes.size()) return static_cast<toff_t>(-1);
  m->at = base + off;
  return m->at;
}
// Nothing to release, as the bytes belong to the caller.
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<MemoryFile*>(h)->bytes.size(); }
// 0 tells libtiff that no mapping is available, so it reads through MemRead.
int MemMap(thandle_t, void**, toff_t*) { return 0; }
void MemUnmap(thandle_t, void*, toff_t) {}

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

TiffPtr OpenMemory(MemoryFile& m) {
  QuietLibrary();
  // "m": no memory mapping (the bytes are in memory already).
  return TiffPtr(TIFFClientOpen("scan", "rm", &m, MemRead, MemWrite, MemSeek, MemClose, MemSize,
                                MemMap, MemUnmap));
}

StatusOr<std::vector<std::uint8_t>> ReadInput(const std::filesystem::path& in) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(in, ec)) return Fail("no image file " + in.filename().string());
  const std::uintmax_t size = std::filesystem::file_size(in, ec);
  if (ec || size == 0) return Fail("the image file is empty");
  // Checked before the vector is sized, so an oversized file costs no memory.
  if (size > kMaxInputBytes) return Fail("the image file is too large");
  std::vector<std::uint8_t> bytes(size);
  std::ifstream file(in, std::ios::binary);
  if (!file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    return Fail("the image file could not be read");
  }
  return bytes;
}

StatusOr<int> CountPages(TIFF* t) {
  int pages = 0;
  // Opening has already read the first directory, hence the count before the first advance. The
  // handle is left on the last page reached, so a caller that wants another page must select it.
  do {
    if (++pages > kMaxPages) return Fail("the image has too many pages");
  } while (TIFFReadDirectory(t) == 1);
  return pages;
}

// The page's size, checked against the bounds.
StatusOr<std::pair<std::uint32_t, std::uint32_t>> PageSize(TIFF* t) {
  std::uint32_t w = 0, h = 0;
  if (TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) != 1 || TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h) != 1 ||
      w == 0 || h == 0) {
    return Fail("the image page has no size");
  }
  // Multiplied in 64 bits: 65536 by 65536 would wrap to 0 in 32 bits and pass.
  if (static_cast<std::uint64_t>(w) * h > kMaxPixels) return Fail("the image page is too large");
  return std::pair{w, h};
}

// Takes one 32-bit value per pixel, so w and h must have passed PageSize first. Rows come back top
// first whatever the page's own orientation. The final 0 lets libtiff go on after a read error, so
// a partly damaged page may still give a raster.
StatusOr<std::vector<std::uint32_t>> DecodePage(TIFF* t, std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint32_t> raster(static_cast<std::size_t>(w) * h);
  if (TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 0) != 1) {
    return Fail("the image page could not be decoded");
  }
  return raster;
}

// Errors are ignored, and a file that does not exist is not one.
void RemoveOld(const std::filesystem::path& out) {
  std::error_code ec;
  std::filesystem::remove(out, ec);
}

Status CheckWritten(const std::filesystem::path& out) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(out, ec);
  if (ec || size == 0) return Fail("no output file was written");
  return {};
}

// Low byte first, as BMP wants it: 0x0102 is stored as 02 01.
void Put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(v & 0xff);
  b.push_back(v >> 8);
}
void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xff);
}

// A new file only this user may read (0600), never through a link.
Status WriteNew(const std::filesystem::path& out, const std::vector<std::uint8_t>& bytes) {
  RemoveOld(out);
  // O_EXCL makes the open fail if something has reappeared at the path since the removal.
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Fail("the thumbnail could not be created");
  std::size_t done = 0;
  // write may take only part of the bytes, so the loop goes on from where it stopped. An early
  // exit leaves done short, and the partial file is removed below.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (done != bytes.size()) {
    RemoveOld(out);
    return Fail("the thumbnail could not be written");
  }
  return CheckWritten(out);
}

}  // namespace

StatusOr<int> TiffPageCount(const std::filesystem::path& in) {
  auto bytes = ReadInput(in);
  if (!bytes.ok()) return bytes.status();
  // Declared before the handle, so it is destroyed after TIFFClose has run.
  MemoryFile m{*bytes};
  TiffPtr t = OpenMemory(m);
  if (!t) return Fail("the image file is not a TIFF");
  return CountPages(t.get());
}

Status ExtractTiffPage(const std::filesystem::path& in, int page,
                       const std::filesystem::path& out) {
  RemoveOld(out);
  // Pages count from 1 here and from 0 in libtiff. The range is checked before the cast to tdir_t
  // could cut the number down.
  if (page < 1 || page > kMaxPages) return Fail("no such image page");
  auto bytes = ReadInput(in);
  if (!bytes.ok()) return bytes.status();
  MemoryFile m{*bytes};
  TiffPtr src = OpenMemory(m);
  if (!src) return Fail("the image file is not a TIFF");
  if (TIFFSetDirectory(src.get(), static_cast<tdir_t>(page - 1)) != 1) {
    return Fail("the image has no page " + std::to_string(page));
  }
  TIFF* s = src.get();
  auto size = PageSize(s);
  if (!size.ok()) return size.status();
  if (TIFFIsTiled(s)) return Fail("tiled image pages are not taken");

  std::uint16_t bps = 1, spp = 1, compression = COMPRESSION_NONE, photometric = PHOTOMETRIC_MINISWHITE,
                fill = FILLORDER_MSB2LSB, planar = PLANARCONFIG_CONTIG, unit = RESUNIT_INCH;
  std::uint32_t rows = size->second;
  // Kept when the page has no resolution tags, since TIFFGetField leaves its argument alone on
  // failure.
  float xres = 200, yres = 200;
  TIFFGetFieldDefaulted(s, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(s, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetField(s, TIFFTAG_COMPRESSION, &compression);
  TIFFGetField(s, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(s, TIFFTAG_FILLORDER, &fill);
  TIFFGetFieldDefaulted(s, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(s, TIFFTAG_ROWSPERSTRIP, &rows);
  TIFFGetField(s, TIFFTAG_XRESOLUTION, &xres);
  TIFFGetField(s, TIFFTAG_YRESOLUTION, &yres);
  TIFFGetFieldDefaulted(s, TIFFTAG_RESOLUTIONUNIT, &unit);

  const tstrile_t strips = TIFFNumberOfStrips(s);
  // Strips are copied still compressed, so the picture loses nothing, but the new file must carry
  // the tags that describe them. They are all read before the output is created, so a damaged page
  // leaves no output.
  std::vector<std::vector<std::uint8_t>> raw(strips);
  std::uint64_t total = 0;
  for (tstrile_t i = 0; i < strips; ++i) {
    const std::uint64_t bytes_of = TIFFGetStrileByteCount(s, i);
    total += bytes_of;
    // Strips claiming more bytes in total than the file holds are refused before the buffer grows:
    // in a 1000-byte file, two strips of 600 fail at the second.
    if (bytes_of == 0 || total > m.bytes.size()) return Fail("the image page's strips are damaged");
    raw[i].resize(bytes_of);
    if (TIFFReadRawStrip(s, i, raw[i].data(), static_cast<tmsize_t>(bytes_of)) !=
        static_cast<tmsize_t>(bytes_of)) {
      return Fail("the image page could not be read");
    }
  }
  std::uint32_t tables_count = 0;
  void* tables = nullptr;
  // JPEG strips may rely on tables stored once in a tag and cannot be decoded without them. The
  // pointer belongs to src, which must stay open until the tag is set on the new file.
  const bool has_tables = compression == COMPRESSION_JPEG &&
                          TIFFGetField(s, TIFFTAG_JPEGTABLES, &tables_count, &tables) == 1;

  QuietLibrary();
  TiffPtr dst(TIFFOpen(out.c_str(), "w"));
  if (!dst) return Fail("the page file could not be created");
  ::chmod(out.c_str(), 0600);
  TIFF* d = dst.get();
  TIFFSetField(d, TIFFTAG_IMAGEWIDTH, size->first);
  TIFFSetField(d, TIFFTAG_IMAGELENGTH, size->second);
  TIFFSetField(d, TIFFTAG_BITSPERSAMPLE, bps);
  TIFFSetField(d, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(d, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(d, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(d, TIFFTAG_FILLORDER, fill);
  TIFFSetField(d, TIFFTAG_PLANARCONFIG, planar);
  TIFFSetField(d, TIFFTAG_ROWSPERSTRIP, rows);
  TIFFSetField(d, TIFFTAG_XRESOLUTION, xres);
  TIFFSetField(d, TIFFTAG_YRESOLUTION, yres);
  TIFFSetField(d, TIFFTAG_RESOLUTIONUNIT, unit);
  if (has_tables) TIFFSetField(d, TIFFTAG_JPEGTABLES, tables_count, tables);
  for (tstrile_t i = 0; i < strips; ++i) {
    if (TIFFWriteRawStrip(d, i, raw[i].data(), static_cast<tmsize_t>(raw[i].size())) < 0) {
      dst.reset();
      RemoveOld(out);
      return Fail("the page file could not be written");
    }
  }
  // Written explicitly because TIFFClose returns nothing and could not report a failure.
  if (TIFFWriteDirectory(d) != 1) {
    dst.reset();
    RemoveOld(out);
    return Fail("the page file could not be written");
  }
  // Closed first, so the size check sees the finished file.
  dst.reset();
  return CheckWritten(out);
}

Status MakeThumbnail(const std::filesystem::path& in, const std::filesystem::path& out) {
  RemoveOld(out);
  auto bytes = ReadInput(in);
  if (!bytes.ok()) return bytes.status();
  MemoryFile m{*bytes};
  TiffPtr t = OpenMemory(m);
  if (!t) return Fail("the image file is not a TIFF");
  auto size = PageSize(t.get());
  if (!size.ok()) return size.status();
  const auto [w, h] = *size;
  auto raster = DecodePage(t.get(), w, h);
  if (!raster.ok()) return raster.status();

  // A page narrower than the limit keeps its width; it is never enlarged.
  const std::uint32_t tw = std::min<std::uint32_t>(w, kThumbnailWidth);
  // Keeps the proportions, but at least one row: a page 3000 by 2 narrowed to 300 would otherwise
  // get height 0.
  const std::uint32_t th = std::max<std::uint32_t>(
      1, static_cast<std::uint32_t>(static_cast<std::uint64_t>(h) * tw / w));
  // BMP rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes, stored as 16.
  const std::uint32_t row_bytes = (tw * 3 + 3) & ~3u;
  const std::uint32_t image_bytes = row_bytes * th;
  std::vector<std::uint8_t> bmp;
  bmp.reserve(54 + image_bytes);
  bmp.push_back('B');
  bmp.push_back('M');
  // The pixels start after 54 bytes of headers, 14 for the file and 40 for the image.
  Put32(bmp, 54 + image_bytes);
  Put32(bmp, 0);
  Put32(bmp, 54);
  Put32(bmp, 40);
  Put32(bmp, tw);
  Put32(bmp, th);  // rows bottom-up
  Put16(bmp, 1);
  Put16(bmp, 24);
  Put32(bmp, 0);
  Put32(bmp, image_bytes);
  Put32(bmp, 3780);
  Put32(bmp, 3780);
  Put32(bmp, 0);
  Put32(bmp, 0);
  // The test comes before the decrement, so the body sees th - 1 down to 0 and the unsigned
  // counter ends the loop cleanly.
  for (std::uint32_t row = th; row-- > 0;) {
    // Picks the nearest source row at or above, without averaging: with h 300 and th 100, row 99
    // takes source row 297. As row is below th, sy stays below h.
    const std::uint32_t sy = static_cast<std::uint32_t>(static_cast<std::uint64_t>(row) * h / th);
    for (std::uint32_t x = 0; x < tw; ++x) {
      const std::uint32_t sx = static_cast<std::uint32_t>(static_cast<std::uint64_t>(x) * w / tw);
      const std::uint32_t p = (*raster)[static_cast<std::size_t>(sy) * w + sx];
      // BMP stores blue, green, red.
      bmp.push_back(static_cast<std::uint8_t>(TIFFGetB(p)));
      bmp.push_back(static_cast<std::uint8_t>(TIFFGetG(p)));
      bmp.push_back(static_cast<std::uint8_t>(TIFFGetR(p)));
    }
    for (std::uint32_t pad = tw * 3; pad < row_bytes; ++pad) bmp.push_back(0);
  }
  return WriteNew(out, bmp);
}

// Success means that the bytes open as a TIFF and its pages can be counted and selected. A page
// with no usable size is skipped and a failed decode is ignored, so it does not promise that each
// page has a readable picture.
Status CheckTiffBytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxInputBytes) return Fail("the image is too large");
  MemoryFile m{bytes};
  TiffPtr t = OpenMemory(m);
  if (!t) return Fail("not a TIFF");
  auto pages = CountPages(t.get());
  if (!pages.ok()) return pages.status();
  for (int p = 0; p < *pages; ++p) {
    if (TIFFSetDirectory(t.get(), static_cast<tdir_t>(p)) != 1) return Fail("page lost");
    auto size = PageSize(t.get());
    if (!size.ok()) continue;
    auto raster = DecodePage(t.get(), size->first, size->second);
    raster.status().IgnoreError();
  }
  return {};
}

}  // namespace kj::checkscan_window
