// A 100-page check TIFF (Group 4 sides of a 200-dpi check) written to a file and parsed again,
// by our TIFF object and by libtiff side by side. Ours appends each page to the file (only the
// directories' counts and links are read per append); libtiff writes its directories in one open
// file. The re-parse reads every page's tags and strip. "Ratio" runs both in every iteration and
// reports libtiff's time over ours as `speedup` (above 1: ours is faster).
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
#include "check_images.h"

namespace {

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

void TheirsWrite(const std::string& path) {
  const Strip& strip = CheckSide();
  TIFF* t = TIFFOpen(path.c_str(), "w");
  for (int page = 0; page < kPages; ++page) {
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

void BM_Ours_Write100PagesAndParse(benchmark::State& state) {
  kvx::IKvxTiff* tiff = GetTiff();
  const std::string path = TempPath("ours.tif");
  for (auto _ : state) {
    OursWrite(tiff, path);
    benchmark::DoNotOptimize(OursParse(tiff, path));
  }
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path));
  std::filesystem::remove(path);
  tiff->Release();
}
BENCHMARK(BM_Ours_Write100PagesAndParse)->Unit(benchmark::kMillisecond);

void BM_Libtiff_Write100PagesAndParse(benchmark::State& state) {
  const std::string path = TempPath("libtiff.tif");
  TIFFSetWarningHandler(nullptr);
  for (auto _ : state) {
    TheirsWrite(path);
    benchmark::DoNotOptimize(TheirsParse(path));
  }
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path));
  std::filesystem::remove(path);
}
BENCHMARK(BM_Libtiff_Write100PagesAndParse)->Unit(benchmark::kMillisecond);

// Both in one iteration; `speedup` = libtiff's time / ours.
void BM_Ratio_Write100PagesAndParse(benchmark::State& state) {
  kvx::IKvxTiff* tiff = GetTiff();
  const std::string ours = TempPath("ratio-ours.tif"), theirs = TempPath("ratio-libtiff.tif");
  TIFFSetWarningHandler(nullptr);
  double ours_seconds = 0, theirs_seconds = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    OursWrite(tiff, ours);
    benchmark::DoNotOptimize(OursParse(tiff, ours));
    auto t1 = std::chrono::steady_clock::now();
    TheirsWrite(theirs);
    benchmark::DoNotOptimize(TheirsParse(theirs));
    auto t2 = std::chrono::steady_clock::now();
    ours_seconds += std::chrono::duration<double>(t1 - t0).count();
    theirs_seconds += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["speedup"] = theirs_seconds / ours_seconds;
  std::filesystem::remove(ours);
  std::filesystem::remove(theirs);
  tiff->Release();
}
BENCHMARK(BM_Ratio_Write100PagesAndParse)->Unit(benchmark::kMillisecond);

// Re-parsing one file of 100, 400 or 1,000 check pages (written once by ours): every page's size,
// strip and resolution, ours through the interface page by page, libtiff directory by directory;
// the first side alternates. `ratio` = libtiff's time / ours.
void BM_ReparseRatio(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  kvx::IKvxTiff* tiff = GetTiff();
  const std::string path = TempPath("reparse.tif");
  OursWrite(tiff, path, pages);
  TIFFSetWarningHandler(nullptr);
  double ours = 0, theirs = 0;
  bool ours_first = true;
  for (auto _ : state) {
    auto time = [](auto&& f) {
      const auto t0 = std::chrono::steady_clock::now();
      f();
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    auto mine = [&] { benchmark::DoNotOptimize(OursParse(tiff, path, static_cast<uint32_t>(pages))); };
    auto libtiff = [&] { benchmark::DoNotOptimize(TheirsParse(path, pages)); };
    if (ours_first) {
      ours += time(mine);
      theirs += time(libtiff);
    } else {
      theirs += time(libtiff);
      ours += time(mine);
    }
    ours_first = !ours_first;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours / n * 1e3;
  state.counters["libtiff_ms"] = theirs / n * 1e3;
  state.counters["ratio"] = theirs / ours;
  std::filesystem::remove(path);
  tiff->Release();
}
BENCHMARK(BM_ReparseRatio)->Arg(100)->Arg(400)->Arg(1000)->Unit(benchmark::kMillisecond);

// For comparison: joining 100 pages in memory (every join parses and writes the whole blob).
void BM_Ours_Join100PagesInMemory(benchmark::State& state) {
  kvx::IKvxTiff* tiff = GetTiff();
  const Strip& strip = CheckSide();
  const kvx::TiffPageDescription d = Description();
  for (auto _ : state) {
    uint8_t* doc = nullptr;
    uint32_t doc_length = 0;
    for (int page = 0; page < kPages; ++page) {
      auto* data = static_cast<uint8_t*>(std::malloc(strip.bytes.size()));
      std::memcpy(data, strip.bytes.data(), strip.bytes.size());
      uint8_t* blob = nullptr;
      uint32_t length = 0;
      tiff->CreateTiffImage(&d, data, static_cast<uint32_t>(strip.bytes.size()), strip.rows,
                            strip.width, &blob, &length, 1);
      if (doc == nullptr) {
        doc = blob;
        doc_length = length;
      } else {
        tiff->SetMultiTiffImage(&doc, &doc_length, blob, length, 1);
        tiff->FreeBuffer(&blob);
      }
    }
    benchmark::DoNotOptimize(doc_length);
    tiff->FreeBuffer(&doc);
  }
  tiff->Release();
}
BENCHMARK(BM_Ours_Join100PagesInMemory)->Unit(benchmark::kMillisecond);

}  // namespace
