// Multi-page check TIFFs (Group 4 sides of a 200-dpi check), our TIFF object against libtiff side
// by side: writing and parsing again, re-parsing, joining in memory and a cold append. Every
// benchmark runs both in each iteration, the first one alternating, and reports libtiff's time
// over ours as `ratio` (above 1: ours is faster). What the two sides make is compared page by
// page (size, resolution, strip bytes), each side's file read by both readers, outside the
// timing.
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

// ---- what a document holds, page by page, as each reader sees it

struct PageRecord {
  uint32_t width = 0, rows = 0;
  double x_resolution = 0;
  std::vector<uint8_t> strip;
  bool operator==(const PageRecord&) const = default;
};
using Pages = std::vector<PageRecord>;

Pages OursPages(const uint8_t* blob, uint32_t length) {
  kvx::IKvxTiff* tiff = GetTiff();
  int32_t order = 0;
  tiff->ValidateTiffHeader(blob, length, &order);
  Pages out(tiff->CountMultiTiffImages(blob, length));
  for (uint32_t page = 0; page < out.size(); ++page) {
    PageRecord& r = out[page];
    uint8_t* data = nullptr;
    uint32_t size = 0;
    tiff->GetTiffImageData(blob, length, page, &data, &r.width, &r.rows, &size, order);
    r.strip.assign(data, data + size);
    tiff->FreeBuffer(&data);
    uint16_t type;
    uint32_t count;
    uint8_t* value = nullptr;
    tiff->GetMultiTiffTagValue(blob, length, page, 282, &type, &count, &value, order);
    uint32_t fraction[2];
    std::memcpy(fraction, value, sizeof fraction);
    r.x_resolution = static_cast<double>(fraction[0]) / fraction[1];
    tiff->FreeBuffer(&value);
  }
  tiff->Release();
  return out;
}

Pages TheirsPages(TIFF* t) {
  Pages out;
  do {
    PageRecord& r = out.emplace_back();
    float x_res = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &r.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &r.rows);
    TIFFGetField(t, TIFFTAG_XRESOLUTION, &x_res);
    r.x_resolution = x_res;
    r.strip.resize(static_cast<size_t>(TIFFRawStripSize(t, 0)));
    TIFFReadRawStrip(t, 0, r.strip.data(), static_cast<tmsize_t>(r.strip.size()));
  } while (TIFFReadDirectory(t));
  TIFFClose(t);
  return out;
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::vector<uint8_t> file(std::filesystem::file_size(path));
  int fd = ::open(path.c_str(), O_RDONLY);
  if (::read(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) std::abort();
  ::close(fd);
  return file;
}

// `pages` check pages as CheckSide makes them.
Pages CheckPages(size_t pages) {
  const Strip& strip = CheckSide();
  return Pages(pages, PageRecord{static_cast<uint32_t>(strip.width),
                                 static_cast<uint32_t>(strip.rows), 200.0, strip.bytes});
}

// Both readers see `want` in the file (or memory file).
bool Holds(const std::vector<uint8_t>& bytes, const Pages& want) {
  kvx::bench::MemFile file{bytes, 0};
  return OursPages(bytes.data(), static_cast<uint32_t>(bytes.size())) == want &&
         TheirsPages(kvx::bench::OpenMemory(file, "r")) == want;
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
  OursWrite(tiff, ours_path);
  TheirsWrite(theirs_path);
  if (!Holds(FileBytes(ours_path), CheckPages(kPages)) ||
      !Holds(FileBytes(theirs_path), CheckPages(kPages)) ||
      OursParse(tiff, ours_path) != TheirsParse(theirs_path)) {
    state.SkipWithError("the two files or their parses differ");
    tiff->Release();
    return;
  }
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
  if (!Holds(FileBytes(path), CheckPages(static_cast<size_t>(pages))) ||
      OursParse(tiff, path, static_cast<uint32_t>(pages)) != TheirsParse(path, pages)) {
    state.SkipWithError("the two readers see different pages");
    tiff->Release();
    return;
  }
  double ours = 0, theirs = 0;
  bool ours_first = true;
  for (auto _ : state) {
    Alternate(ours_first, ours, theirs,
              [&] { benchmark::DoNotOptimize(OursParse(tiff, path, static_cast<uint32_t>(pages))); },
              [&] { benchmark::DoNotOptimize(TheirsParse(path, pages)); });
    ours_first = !ours_first;
  }
  Report(state, ours, theirs);
  // Flat across 100, 400 and 1,000 pages when reading page after page is linear.
  state.counters["ours_us_per_page"] =
      ours / static_cast<double>(state.iterations()) / pages * 1e6;
  std::filesystem::remove(path);
  tiff->Release();
}
BENCHMARK(BM_ReparseRatio)->Arg(100)->Arg(400)->Arg(1000)->Unit(benchmark::kMillisecond);

// The document's chain relinked last page first: every link steps back to a lower offset.
void ReverseChain(std::vector<uint8_t>& blob) {
  std::vector<uint32_t> dirs;
  uint32_t offset;
  std::memcpy(&offset, blob.data() + 4, 4);
  while (offset != 0) {
    dirs.push_back(offset);
    uint16_t n;
    std::memcpy(&n, blob.data() + offset, 2);
    std::memcpy(&offset, blob.data() + offset + 2 + 12u * n, 4);
  }
  auto link_of = [&](uint32_t dir) {
    uint16_t n;
    std::memcpy(&n, blob.data() + dir, 2);
    return dir + 2 + 12u * n;
  };
  std::memcpy(blob.data() + 4, &dirs.back(), 4);
  for (size_t i = dirs.size() - 1; i > 0; --i) std::memcpy(blob.data() + link_of(dirs[i]), &dirs[i - 1], 4);
  const uint32_t end = 0;
  std::memcpy(blob.data() + link_of(dirs.front()), &end, 4);
}

// Reading every page of a document of 100, 400, 1,000 or 16,000 check pages held in memory, one
// page after another, as the drivers do: ours asks a new object for each page's strip and
// resolution by page number and frees each with FreeBuffer; libtiff reads directory after
// directory of a memory file. The second argument relinks the chain last page first (every step
// goes back). Nothing but the page reading is timed, so `ours_us_per_page` stays flat across the
// sizes only when reading every page is linear.
void BM_ReadPagesRatio(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  const bool backwards = state.range(1) != 0;
  const std::string path = TempPath("read-pages.tif");
  kvx::IKvxTiff* writer = GetTiff();
  OursWrite(writer, path, pages);
  writer->Release();
  std::vector<uint8_t> blob = FileBytes(path);
  std::filesystem::remove(path);
  if (backwards) ReverseChain(blob);
  TIFFSetWarningHandler(nullptr);
  if (!Holds(blob, CheckPages(static_cast<size_t>(pages)))) {
    state.SkipWithError("the two readers see different pages");
    return;
  }
  const auto length = static_cast<uint32_t>(blob.size());
  kvx::bench::MemFile file{blob, 0};
  std::vector<uint8_t> strip;
  double ours = 0, theirs = 0;
  bool ours_first = true;
  for (auto _ : state) {
    size_t ours_bytes = 0, theirs_bytes = 0;
    Alternate(ours_first, ours, theirs, [&] {
      kvx::IKvxTiff* tiff = GetTiff();
      for (int page = 0; page < pages; ++page) {
        uint8_t* data = nullptr;
        uint32_t w, h, size;
        tiff->GetTiffImageData(blob.data(), length, static_cast<uint32_t>(page), &data, &w, &h,
                               &size, 1);
        ours_bytes += size;
        tiff->FreeBuffer(&data);
        uint16_t type;
        uint32_t count;
        uint8_t* value = nullptr;
        tiff->GetMultiTiffTagValue(blob.data(), length, static_cast<uint32_t>(page), 282, &type,
                                   &count, &value, 1);
        tiff->FreeBuffer(&value);
      }
      tiff->Release();
    }, [&] {
      file.pos = 0;
      TIFF* t = kvx::bench::OpenMemory(file, "r");
      do {
        float x_res = 0;
        TIFFGetField(t, TIFFTAG_XRESOLUTION, &x_res);
        strip.resize(static_cast<size_t>(TIFFRawStripSize(t, 0)));
        theirs_bytes += static_cast<size_t>(
            TIFFReadRawStrip(t, 0, strip.data(), static_cast<tmsize_t>(strip.size())));
      } while (TIFFReadDirectory(t));
      TIFFClose(t);
    });
    ours_first = !ours_first;
    if (ours_bytes != theirs_bytes) {
      state.SkipWithError("the two readers read different strips");
      break;
    }
  }
  Report(state, ours, theirs);
  state.counters["ours_us_per_page"] =
      ours / static_cast<double>(state.iterations()) / pages * 1e6;
  state.counters["libtiff_us_per_page"] =
      theirs / static_cast<double>(state.iterations()) / pages * 1e6;
}
BENCHMARK(BM_ReadPagesRatio)
    ->ArgsProduct({{100, 1000, 4000, 16000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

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
// page, joins it and frees the page's blob with FreeBuffer (as the drivers do), libtiff writes
// each directory into one memory file.
// Both documents are checked page by page outside the timing.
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
    const Pages want = CheckPages(static_cast<size_t>(pages));
    const bool same = Holds(std::vector<uint8_t>(doc, doc + doc_length), want) && Holds(file.data, want);
    tiff->FreeBuffer(&doc);
    if (!same) {
      state.SkipWithError("the two documents differ");
      break;
    }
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
// timing, and checked to hold one check page more after each (read by both readers).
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
  const Pages want = CheckPages(static_cast<size_t>(pages) + 1);
  auto check = [&] {
    if (!Holds(FileBytes(path), want)) std::abort();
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
