// One document through the driver's image pipeline, and the image library's own encode of the
// same pages, for the pipeline benchmark and for the test that both make the same bytes.
//
// The pipeline side is what an application asks for once the agent holds a check: the JPEG
// stream of each side (the size search off, so one encode at quality 100), then the two-page
// Group 4 TIFF. Its first request fetches both sides from the agent and finds their edges.
//
// The reference side is the codec work alone: for each side the Group 4 encode of the bilevel
// page and its TIFF page with the private text, the join of the back page to the front, and the
// JPEG encode of each grey or colour page, with the driver's parameters. Its inputs are laid out
// beforehand (`PagesOf`, untimed): the bilevel pages in the coder's polarity (ink nonzero) and
// the JPEG pages as the DIBs the library's coder reads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "KVXImageUtils/KVXImageUtils.h"
#include "TarnXScannerInterface/TarnXScanner.h"
#include "platform/base/status.h"

namespace tarnx::bench {

namespace options {
constexpr std::uint32_t kTiff = 0x100000, kRawSide = 0x800000;
constexpr std::uint32_t kBilevel = 0x10000, kGrey = 0x20000, kColour = 0x40000;
constexpr std::uint32_t kDpi100 = 0x1000, kDpi200 = 0x2000, kDpi300 = 0x4000;
constexpr std::uint32_t kNone = 0x100, kG4 = 0x200, kJpeg = 0x400;
constexpr std::uint32_t kFront = 2, kBack = 4, kBoth = 6;
}  // namespace options

// What a document is asked for: the TIFF's sides bilevel at 200 dpi, the JPEG sides in
// `jpeg_colour` (options::kGrey or kColour) at `jpeg_dpi` (options::kDpi100 ...).
struct DocumentRequest {
  std::uint32_t jpeg_colour = options::kGrey;
  std::uint32_t jpeg_dpi = options::kDpi200;

  std::uint32_t Tiff() const {
    using namespace options;
    return kTiff | kBilevel | kDpi200 | kG4 | kBoth;
  }
  std::uint32_t Jpeg(std::uint32_t side) const {
    using namespace options;
    return kRawSide | jpeg_colour | jpeg_dpi | kJpeg | side;
  }
};

struct DocumentOutputs {
  HeapBlock tiff;
  HeapBlock jpeg[2];  // front, back
};

// The pipeline: the requests an application makes of a scanned check.
inline kj::base::Status RunPipeline(CTarnXScanner& driver, const DocumentRequest& r,
                                    DocumentOutputs& out) {
  if (auto s = driver.TarnX_GetImage(out.jpeg[0], r.Jpeg(options::kFront)); !s.ok()) return s;
  if (auto s = driver.TarnX_GetImage(out.jpeg[1], r.Jpeg(options::kBack)); !s.ok()) return s;
  return driver.TarnX_GetImage(out.tiff, r.Tiff());
}

// The pages of the document as the codecs take them.
struct ReferencePages {
  struct Bilevel {
    std::vector<std::uint8_t> pixels;  // one byte a pixel, ink nonzero
    std::int32_t rows = 0, bytes_per_row = 0;
  };
  struct Dib {
    std::uint8_t* dib = nullptr;  // the library's, freed with IU_FreeBuffer
  };
  kvx::TiffPageDescription description[2]{};
  std::string private_text;
  std::int32_t intel = 1;
  Bilevel bilevel[2];
  Dib jpeg[2];
  kvx::IImageUtil* iu = nullptr;

  ReferencePages() = default;
  ReferencePages(const ReferencePages&) = delete;
  ReferencePages& operator=(const ReferencePages&) = delete;
  ~ReferencePages() {
    for (Dib& d : jpeg) {
      if (d.dib != nullptr) iu->IU_FreeBuffer(&d.dib);
    }
  }
};

// Lays out the pages of the document whose pipeline just ran (`RunPipeline` last): its TIFF
// pages' tag records, then each side again as uncompressed rows from the driver (no new fetch),
// bilevel for the coder and grey or colour as the DIB of the request's resolutions.
inline kj::base::Status PagesOf(CTarnXScanner& driver, const DocumentRequest& r,
                                kvx::IImageUtil* iu, ReferencePages& pages) {
  using namespace options;
  pages.iu = iu;
  for (int side = 0; side < 2; ++side) pages.description[side] = driver.PageDescription(side == 0);
  pages.private_text = driver.config_text_cd23();
  pages.intel = driver.byte_order_item() == 0xFFA3 ? 1 : 0;
  const std::uint32_t sides[2] = {kFront, kBack};
  for (int side = 0; side < 2; ++side) {
    HeapBlock rows;
    if (auto s = driver.TarnX_GetImage(rows, kRawSide | kBilevel | kDpi200 | kNone | sides[side]); !s.ok()) {
      return s;
    }
    ReferencePages::Bilevel& b = pages.bilevel[side];
    b.rows = driver.final_rows();
    b.bytes_per_row = driver.final_bytes_per_line();
    b.pixels.assign(rows.data(), rows.data() + rows.size());
    for (std::uint8_t& p : b.pixels) p = static_cast<std::uint8_t>(~p);

    if (auto s = driver.TarnX_GetImage(rows, kRawSide | r.jpeg_colour | r.jpeg_dpi | kNone | sides[side]);
        !s.ok()) {
      return s;
    }
    const std::int32_t height = driver.final_rows(), bytes_per_row = driver.final_bytes_per_line();
    const bool colour = r.jpeg_colour == kColour;
    if (colour) {
      // The DIB holds blue, green, red.
      for (std::size_t i = 0; i + 2 < rows.size(); i += 3) std::swap(rows.data()[i], rows.data()[i + 2]);
    }
    const std::int32_t dpi = r.jpeg_dpi == kDpi100 ? 100 : r.jpeg_dpi == kDpi300 ? 300 : 200;
    const std::int32_t x_dpi = driver.scan_mode() == 't' ? 2 * dpi : dpi;
    std::int32_t size = 0;
    const std::int32_t rc = iu->IU_RawToDib(rows.data(), height, bytes_per_row / (colour ? 3 : 1), x_dpi, dpi,
                                            colour ? 0x1000000 : 256, &pages.jpeg[side].dib, &size, 1);
    if (rc != 0) return kj::base::Status(rc, "bench", "the page could not be laid out");
  }
  return kj::base::Status::Ok();
}

// The library's own encode of the pages: what the pipeline's outputs cost at the least.
struct ReferenceCodec {
  kvx::ICCITTG4* g4 = GetG4();
  kvx::IKvxTiff* tiff = GetTiff();
  kvx::IImageUtil* iu = GetIU();
  ReferenceCodec() = default;
  ReferenceCodec(const ReferenceCodec&) = delete;
  ReferenceCodec& operator=(const ReferenceCodec&) = delete;
  ~ReferenceCodec() {
    g4->Release();
    tiff->Release();
    iu->Release();
  }

  // False when a codec call fails.
  bool Encode(const ReferencePages& pages, DocumentOutputs& out) {
    HeapBlock page[2];
    for (int side = 0; side < 2; ++side) {
      const ReferencePages::Bilevel& b = pages.bilevel[side];
      std::uint8_t* coded = nullptr;
      std::int32_t coded_size = 0;
      if (g4->Encode(b.pixels.data(), b.rows, b.bytes_per_row, &coded, &coded_size) != 0) {
        std::free(coded);
        return false;
      }
      std::uint8_t* blob = nullptr;
      std::uint32_t length = 0;
      if (tiff->CreateTiffImage(&pages.description[side], coded, static_cast<std::uint32_t>(coded_size),
                                static_cast<std::uint32_t>(b.rows), static_cast<std::uint32_t>(b.bytes_per_row),
                                &blob, &length, pages.intel) != 0) {
        std::free(blob);
        return false;
      }
      try {
        std::uint16_t type = kvx::kTiffAscii;
        tiff->SetMultiTiffKVXTagValue(&blob, &length, 0, 1002, &type,
                                      static_cast<std::uint32_t>(pages.private_text.size() + 1),
                                      pages.private_text.c_str(), pages.intel);
      } catch (const kvx::KvxTiffError&) {
        std::free(blob);
        return false;
      }
      page[side].Adopt(blob, length);
    }
    std::uint32_t length = static_cast<std::uint32_t>(page[0].size());
    try {
      tiff->SetMultiTiffImage(page[0].slot(), &length, page[1].data(), static_cast<std::uint32_t>(page[1].size()),
                              pages.intel);
    } catch (const kvx::KvxTiffError&) {
      return false;
    }
    page[0].set_size(length);
    out.tiff = std::move(page[0]);
    for (int side = 0; side < 2; ++side) {
      std::uint8_t* stream = nullptr;
      std::int32_t size = 0;
      if (iu->IU_CompressJpegAt(pages.jpeg[side].dib, 100, &stream, &size) != 1) {
        std::free(stream);
        return false;
      }
      out.jpeg[side].Adopt(stream, static_cast<std::size_t>(size));
    }
    return true;
  }
};

}  // namespace tarnx::bench
