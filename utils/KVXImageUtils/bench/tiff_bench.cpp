// Multi-page check TIFFs (Group 4 sides of a 200-dpi check), our TIFF object against libtiff side
// by side: writing and parsing again, re-parsing, joining in memory and a cold append. Every
// benchmark runs both in each iteration, the first one alternating, and reports libtiff's time
// over ours as `ratio` (above 1: ours is faster).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "KVXImageUtils/KVXImageUtils.h"
#include "bench_support.h"
#include "libtiff_memory.h"
#include "check_images.h"

namespace {

using kvx::bench::Alternate;

constexpr int kPages = 100;

struct Strip {
  std::vector<uint8_t> bytes;
  int32_t width = 0, rows = 0;
};

const Strip& CheckSide() {
  static const Strip strip = [] {
    kvx::testimages::Bilevel image = kvx::testimages::CheckLike(200, 0.002);
    kvx::ICCITTG4* g4 = GetG4();
    uint8_t* coded = nullptr;
    int32_t size = 0;
    g4->Encode(image.pixels.data(), image.rows, image.width, &coded, &size);
    Strip s{std::vector<uint8_t>(coded, coded + size), image.width, image.rows};
    std::free(coded);
    g4->Release();
    return s;
  }();
  return strip;
}

std::string TempPath(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string("kvx-bench-") + name)).string();
}

kvx::TiffPageDescription Description() {
  kvx::TiffPageDescription d;
  std::memset(&d, 0, sizeof d);
  d.colour_kind = 1;
  d.compression = 4;
  d.photometric = 0;
  d.x_resolution = d.y_resolution = 200;
  std::strcpy(d.make, "KVX");
  std::strcpy(d.description1, "Check side");
  std::strcpy(d.software, "KJ");
  return d;
}

// ---- ours

void OursWrite(kvx::IKvxTiff* tiff, const std::string& path, int pages_wanted = kPages) {
  const Strip& strip = CheckSide();
  const kvx::TiffPageDescription d = Description();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  uint32_t file_size = 0;
  for (int page = 0; page < pages_wanted; ++page) {
    auto* data = static_cast<uint8_t*>(std::malloc(strip.bytes.size()));
    std::memcpy(data, strip.bytes.data(), strip.bytes.size());
    uint8_t* blob = nullptr;
    uint32_t length = 0;
    tiff->CreateTiffImage(&d, data, static_cast<uint32_t>(strip.bytes.size()), strip.rows,
                          strip.width, &blob, &length, 1);
    if (page > 0) tiff->AppendTiffImageToFile(&blob, &length, fd, file_size);
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (::write(fd, blob, length) != static_cast<ssize_t>(length)) std::abort();
    file_size = static_cast<uint32_t>(end) + length;
    tiff->FreeBuffer(&blob);
  }
  ::close(fd);
}

size_t OursParse(kvx::IKvxTiff* tiff, const std::string& path, uint32_t pages_wanted = kPages) {
  std::vector<uint8_t> file(std::filesystem::file_size(path));
  int fd = ::open(path.c_str(), O_RDONLY);
  if (::read(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) std::abort();
  ::close(fd);
  const auto length = static_cast<uint32_t>(file.size());
  int32_t order = 0;
  tiff->ValidateTiffHeader(file.data(), length, &order);
  const uint32_t pages = tiff->CountMultiTiffImages(file.data(), length);
  size_t total = 0;
  uint8_t* data = nullptr;
  for (uint32_t page = 0; page < pages; ++page) {
    uint32_t w, h, size;
    tiff->GetTiffImageData(file.data(), length, page, &data, &w, &h, &size, order);
    uint16_t type;
    uint32_t count;
    uint8_t* value = nullptr;
    tiff->GetMultiTiffTagValue(file.data(), length, page, 282, &type, &count, &value, order);
    tiff->FreeBuffer(&value);
    total += size + w;
  }
  tiff->FreeBuffer(&data);
  if (pages != pages_wanted) std::abort();
  return total;
}

// ---- libtiff

// One check page as libtiff writes it: the same tags as ours, the strip as it stands.
void TheirsPage(TIFF* t) {
  const Strip& strip = CheckSide();
  TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, strip.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, strip.rows);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, "Check side");
  TIFFSetField(t, TIFFTAG_MAKE, "KVX");
  TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, strip.rows);
  TIFFSetField(t, TIFFTAG_XRESOLUTION, 200.0);
  TIFFSetField(t, TIFFTAG_YRESOLUTION, 200.0);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(t, TIFFTAG_SOFTWARE, "KJ");
  TIFFWriteRawStrip(t, 0, const_cast<uint8_t*>(strip.bytes.data()),
                    static_cast<tmsize_t>(strip.bytes.size()));
  TIFFWriteDirectory(t);
}

void TheirsWrite(const std::string& path) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  for (int page = 0; page < kPages; ++page) TheirsPage(t);
  TIFFClose(t);
}

size_t TheirsParse(const std::string& path, int pages_wanted = kPages) {
  TIFF* t = TIFFOpen(path.c_str(), "r");
  size_t total = 0;
  std::vector<uint8_t> buffer;
  int pages = 0;
  do {
    uint32_t w = 0;
    float x_res = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_XRESOLUTION, &x_res);
    const tmsize_t size = static_cast<tmsize_t>(TIFFRawStripSize(t, 0));
    buffer.resize(static_cast<size_t>(size));
    total += static_cast<size_t>(TIFFReadRawStrip(t, 0, buffer.data(), size)) + w;
    ++pages;
  } while (TIFFReadDirectory(t));
  TIFFClose(t);
  if (pages != pages_wanted) std::abort();
  return total;
}

void Report(benchmark::State& state, double ours, double theirs) {
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours / n * 1e3;
  state.counters["libtiff_ms"] = theirs / n * 1e3;
  state.counters["ratio"] = theirs / ours;
}

// Writing 100 pages (ours appending each to the file, libtiff one directory after another in one
// open file) and parsing them again. `ratio` = libtiff's time / ours.
void BM_WriteAndParseRatio(benchmark::State& state) {
  kvx::IKvxTiff* tiff = GetTiff();
  const std::string ours_path = TempPath("ratio-ours.tif"), theirs_path = TempPath("ratio-libtiff.tif");
  TIFFSetWarningHandler(nullptr);
  double ours = 0, theirs = 0;
  bool ours_first = true;
  for (auto _ : state) {
    Alternate(ours_first, ours, theirs, [&] {
      OursWrite(tiff, ours_path);
      benchmark::DoNotOptimize(OursParse(tiff, ours_path));
    }, [&] {
      TheirsWrite(theirs_path);
      benchmark::DoNotOptimize(TheirsParse(theirs_path));
    });
    ours_first = !ours_first;
  }
  Report(state, ours, theirs);
  std::filesystem::remove(ours_path);
  std::filesystem::remove(theirs_path);
  tiff->Release();
}
BENCHMARK(BM_WriteAndParseRatio)->Unit(benchmark::kMillisecond);

// Re-parsing one file of 100, 400 or 1,000 check pages (written once by ours): every page's size,
// strip and resolution, ours through the interface page by page, libtiff directory by directory.
void BM_ReparseRatio(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  kvx::IKvxTiff* tiff = GetTiff();
  const std::string path = TempPath("reparse.tif");
  OursWrite(tiff, path, pages);
  TIFFSetWarningHandler(nullptr);
  double ours = 0, theirs = 0;
  bool ours_first = true;
  for (auto _ : state) {
    Alternate(ours_first, ours, theirs,
              [&] { benchmark::DoNotOptimize(OursParse(tiff, path, static_cast<uint32_t>(pages))); },
              [&] { benchmark::DoNotOptimize(TheirsParse(path, pages)); });
    ours_first = !ours_first;
  }
  Report(state, ours, theirs);
  std::filesystem::remove(path);
  tiff->Release();
}
BENCHMARK(BM_ReparseRatio)->Arg(100)->Arg(400)->Arg(1000)->Unit(benchmark::kMillisecond);

uint8_t* OursPage(kvx::IKvxTiff* tiff, uint32_t* length) {
  const Strip& strip = CheckSide();
  const kvx::TiffPageDescription d = Description();
  auto* data = static_cast<uint8_t*>(std::malloc(strip.bytes.size()));
  std::memcpy(data, strip.bytes.data(), strip.bytes.size());
  uint8_t* blob = nullptr;
  tiff->CreateTiffImage(&d, data, static_cast<uint32_t>(strip.bytes.size()), strip.rows,
                        strip.width, &blob, length, 1);
  return blob;
}

// Joining 100, 400 or 1,000 pages into one document in memory, page by page: ours makes each
// page and joins it (one rewrite per join), libtiff writes each directory into one memory file.
// Both documents are checked for their page count outside the timing.
void BM_JoinRatio(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  kvx::IKvxTiff* tiff = GetTiff();
  TIFFSetWarningHandler(nullptr);
  double ours = 0, theirs = 0;
  bool ours_first = true;
  for (auto _ : state) {
    uint8_t* doc = nullptr;
    uint32_t doc_length = 0;
    kvx::bench::MemFile file;
    Alternate(ours_first, ours, theirs, [&] {
      doc = OursPage(tiff, &doc_length);
      for (int page = 1; page < pages; ++page) {
        uint32_t length = 0;
        uint8_t* blob = OursPage(tiff, &length);
        tiff->SetMultiTiffImage(&doc, &doc_length, blob, length, 1);
        tiff->FreeBuffer(&blob);
      }
    }, [&] {
      TIFF* t = kvx::bench::OpenMemory(file, "w");
      for (int page = 0; page < pages; ++page) TheirsPage(t);
      TIFFClose(t);
    });
    ours_first = !ours_first;
    file.pos = 0;
    TIFF* t = kvx::bench::OpenMemory(file, "r");
    if (tiff->CountMultiTiffImages(doc, doc_length) != static_cast<uint32_t>(pages) ||
        TIFFNumberOfDirectories(t) != static_cast<tdir_t>(pages))
      std::abort();
    TIFFClose(t);
    tiff->FreeBuffer(&doc);
  }
  Report(state, ours, theirs);
  tiff->Release();
}
BENCHMARK(BM_JoinRatio)->Arg(100)->Arg(400)->Arg(1000)->Unit(benchmark::kMillisecond);

// Where the chain of a file ends: the field that holds 0.
off_t LastLink(const std::string& path) {
  std::vector<uint8_t> file(std::filesystem::file_size(path));
  int fd = ::open(path.c_str(), O_RDONLY);
  if (::read(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) std::abort();
  ::close(fd);
  uint32_t offset, link_at = 4;
  std::memcpy(&offset, file.data() + 4, 4);
  while (offset != 0) {
    uint16_t n;
    std::memcpy(&n, file.data() + offset, 2);
    link_at = offset + 2 + 12u * n;
    std::memcpy(&offset, file.data() + link_at, 4);
  }
  return static_cast<off_t>(link_at);
}

// A cold append: a new object (the next scan, another process) appends one page to a file of
// 100, 400 or 1,000 pages it has never seen; libtiff opens the file for appending, writes the
// directory and closes it. The file is put back as it was after every append, outside the
// timing, and checked to have one page more after each.
void BM_ColdAppendRatio(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  kvx::IKvxTiff* writer = GetTiff();
  const std::string path = TempPath("cold-append.tif");
  OursWrite(writer, path, pages);
  writer->Release();
  const auto size = static_cast<off_t>(std::filesystem::file_size(path));
  const off_t link_at = LastLink(path);
  TIFFSetWarningHandler(nullptr);
  auto restore = [&] {
    const uint8_t zero[4] = {};
    int fd = ::open(path.c_str(), O_RDWR);
    if (::pwrite(fd, zero, 4, link_at) != 4 || ::ftruncate(fd, size) != 0) std::abort();
    ::close(fd);
  };
  auto check = [&] {
    if (TheirsParse(path, pages + 1) == 0) std::abort();
  };
  double ours = 0, theirs = 0;
  bool ours_first = true;
  for (auto _ : state) {
    auto mine = [&] {
      kvx::IKvxTiff* tiff = GetTiff();
      uint32_t length = 0;
      uint8_t* blob = OursPage(tiff, &length);
      int fd = ::open(path.c_str(), O_RDWR);
      tiff->AppendTiffImageToFile(&blob, &length, fd, static_cast<uint32_t>(size));
      const off_t end = size + (size & 1);
      if (::pwrite(fd, blob, length, end) != static_cast<ssize_t>(length)) std::abort();
      ::close(fd);
      tiff->FreeBuffer(&blob);
      tiff->Release();
    };
    auto libtiff = [&] {
      TIFF* t = TIFFOpen(path.c_str(), "a");
      TheirsPage(t);
      TIFFClose(t);
    };
    if (ours_first) {
      Alternate(true, ours, theirs, mine, [] {});
      check();
      restore();
      Alternate(false, ours, theirs, [] {}, libtiff);
    } else {
      Alternate(false, ours, theirs, [] {}, libtiff);
      check();
      restore();
      Alternate(true, ours, theirs, mine, [] {});
    }
    check();
    restore();
    ours_first = !ours_first;
  }
  Report(state, ours, theirs);
  std::filesystem::remove(path);
}
BENCHMARK(BM_ColdAppendRatio)->Arg(100)->Arg(400)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
