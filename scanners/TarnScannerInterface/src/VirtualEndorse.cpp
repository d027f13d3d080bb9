#include "TarnScannerInterface/VirtualEndorse.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "KVXImageUtils/KVXImageUtils.h"
#include "kvxcommon/ErrorUtils.h"
#include "kvxcommon/KVXScannerLib.h"

namespace tarn {

namespace {
constexpr const char* kUnit = ".\\VirtualEndorse";
constexpr std::int32_t kEndorseFailed = 20027;
constexpr std::int32_t kNoRawMemory = 20014;

using kj::base::Status;

Status Failed(std::uint32_t rc, int line = __builtin_LINE()) {
  ErrorUtils::TraceErrorRaised(kUnit, rc, line);
  return KVXScannerLib::KvxFailure(kEndorseFailed, "VirtualEndorse",
                                   "the endorsement could not be stamped");
}

// The image library's objects for one run, released at its end.
struct Library {
  kvx::IKvxTiff* tiff = GetTiff();
  kvx::IImageUtil* iu = GetIU();
  kvx::ICCITTG4* g4 = GetG4();
  ~Library() {
    if (g4 != nullptr) g4->Release();
    if (tiff != nullptr) tiff->Release();
    if (iu != nullptr) iu->Release();
  }
  bool ok() const { return tiff != nullptr && iu != nullptr && g4 != nullptr; }
};

// Buffers of the run, freed however it ends.
struct Buffers {
  kvx::IImageUtil* iu;
  kvx::IKvxTiff* tiff;
  std::uint8_t* strip = nullptr;
  std::uint8_t* pixels = nullptr;
  std::uint8_t* dib = nullptr;
  std::uint8_t* dib8 = nullptr;
  std::uint8_t* raw = nullptr;
  std::uint8_t* coded = nullptr;
  ~Buffers() {
    tiff->FreeBuffer(&strip);
    std::free(pixels);
    iu->IU_FreeBuffer(&dib);
    iu->IU_FreeBuffer(&dib8);
    std::free(raw);
    std::free(coded);
  }
};

std::int32_t FirstFour(kvx::IKvxTiff* tiff, const std::vector<std::uint8_t>& blob,
                       std::uint16_t tag, std::int32_t order) {
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::uint8_t* value = nullptr;
  std::int32_t result = 0;
  try {
    tiff->GetMultiTiffTagValue(blob.data(), static_cast<std::uint32_t>(blob.size()), 0, tag, &type,
                               &count, &value, order);
    if (value != nullptr) {
      // SHORT values take two bytes; the field is read as the first four bytes handed out.
      if (type == 3) {
        std::uint16_t s = 0;
        std::memcpy(&s, value, sizeof s);
        result = s;
      } else {
        std::memcpy(&result, value, sizeof result);
      }
    }
  } catch (...) {
    result = 0;  // a tag that cannot be read leaves its field 0
  }
  if (value != nullptr) tiff->FreeBuffer(&value);
  return result;
}
}  // namespace

EndorsementRect ComputeEndorsementRect(const EndorsementPageInfo& p, const EndorsementOptions& o) {
  return tarnx::EndorsementRectOf(p.width, p.height, p.x_dpi, p.y_dpi, o);
}

Status ApplyVirtualEndorsement(std::vector<std::uint8_t>& tiff_bytes,
                               const EndorsementOptions& options, bool back_capable) {
  Library lib;
  if (!lib.ok()) return Failed(0);
  Buffers b{lib.iu, lib.tiff};
  const auto length = static_cast<std::uint32_t>(tiff_bytes.size());

  // 1. The back: page 1 of a two-page TIFF, else page 0 unless the device scans a back of its own.
  const std::uint32_t pages = lib.tiff->CountMultiTiffImages(tiff_bytes.data(), length);
  std::uint32_t page = 0;
  if (pages >= 2) {
    page = 1;
  } else if (back_capable) {
    return Failed(pages);
  }

  // 2. Page info.
  EndorsementPageInfo info;
  std::uint32_t width = 0, height = 0, size = 0;
  try {
    lib.tiff->ValidateTiffHeader(tiff_bytes.data(), length, &info.byte_order);
    lib.tiff->GetTiffImageData(tiff_bytes.data(), length, page, &b.strip, &width, &height, &size,
                               info.byte_order);
  } catch (const kvx::KvxTiffError& e) {
    ErrorUtils::TraceComErrorRaised(kUnit, static_cast<std::uint32_t>(e.code), "TIFF");
    return Failed(static_cast<std::uint32_t>(e.code));
  } catch (...) {
    ErrorUtils::TraceUnknownError(kUnit);
    return Failed(0);
  }
  // The page's size comes from the file: bounded before anything is made from it.
  if (width == 0 || height == 0 || width > kMaxEndorseSide || height > kMaxEndorseSide ||
      std::int64_t{width} * height > kMaxEndorsePixels || b.strip == nullptr) {
    return Failed(width);
  }
  info.width = static_cast<std::int32_t>(width);
  info.height = static_cast<std::int32_t>(height);
  info.image_size = size;
  info.x_dpi = FirstFour(lib.tiff, tiff_bytes, 282, info.byte_order);
  info.y_dpi = FirstFour(lib.tiff, tiff_bytes, 283, info.byte_order);
  info.photometric = static_cast<std::uint8_t>(FirstFour(lib.tiff, tiff_bytes, 262, info.byte_order));

  // 3. The page as a 1-bit DIB. It is bilevel already: each pixel maps to white or black by the
  // page's polarity (WhiteIsZero: a coded 0 is white), keeping the page's size; the DIB's entry 1
  // is white.
  std::int32_t rc = lib.g4->Decode(b.strip, size, &b.pixels, height, width);
  if (rc != 0 || b.pixels == nullptr) return Failed(static_cast<std::uint32_t>(rc));
  const std::uint8_t coded_white_is_zero = info.photometric == 0 ? 1 : 0;
  std::int32_t packed_size = static_cast<std::int32_t>(width * height);
  rc = lib.iu->IU_PackBytesToBits(&b.pixels, &packed_size, info.height, info.width,
                                  coded_white_is_zero);
  if (rc != 0) return Failed(static_cast<std::uint32_t>(rc));
  std::int32_t dib_size = 0;
  rc = lib.iu->IU_RawToDib(b.pixels, info.height, info.width, info.x_dpi, info.y_dpi, 2, &b.dib,
                           &dib_size, 1);
  if (rc != 0 || b.dib == nullptr) return Failed(static_cast<std::uint32_t>(rc));

  // 4, 5. The text in its zone.
  const EndorsementRect r = ComputeEndorsementRect(info, options);
  rc = lib.iu->IU_ApplyTextToDIB(b.dib, options.text.c_str(), r.left, r.top, r.right, r.bottom,
                                 options.font.c_str(), options.font_size, options.orientation);
  if (rc != 0) return Failed(static_cast<std::uint32_t>(rc));

  // 6-8. Black as set bits, then one byte per pixel.
  if (lib.iu->IU_InvertDib(b.dib) == 0) return Failed(0);
  b.dib8 = lib.iu->IU_ConvertDibTo8Bit(b.dib);
  if (b.dib8 == nullptr) return Failed(0);
  std::int32_t raw_size = 0;
  b.raw = lib.iu->IU_DibToRaw(b.dib8, &raw_size, 1);
  if (b.raw == nullptr) {
    ErrorUtils::TraceErrorRaised(kUnit, static_cast<std::uint32_t>(raw_size));
    return kj::base::Status(kj::base::StatusKind::kResourceExhausted, kNoRawMemory,
                            "VirtualEndorse", "no memory for the raw rows");
  }
  // The raw rows hold nonzero for black; a BlackIsZero page codes black as 0.
  if (coded_white_is_zero == 0) lib.iu->IU_InvertBuffer(b.raw, raw_size);

  // 9. Coded again.
  std::int32_t coded_size = 0;
  rc = lib.g4->Encode(b.raw, info.height, info.width, &b.coded, &coded_size);
  if (rc != 0 || b.coded == nullptr) return Failed(static_cast<std::uint32_t>(rc));

  // 10. Back into the TIFF (compression, depth and polarity unchanged).
  auto* blob = static_cast<std::uint8_t*>(std::malloc(tiff_bytes.size()));
  if (blob == nullptr) return Failed(length);
  std::memcpy(blob, tiff_bytes.data(), tiff_bytes.size());
  std::uint32_t blob_length = length;
  try {
    lib.tiff->SetTiffImageData(&blob, &blob_length, page, b.coded, width, height,
                               static_cast<std::uint32_t>(coded_size), -1, -1, -1, info.byte_order);
  } catch (...) {
    ErrorUtils::TraceUnknownError(kUnit);
    lib.tiff->FreeBuffer(&blob);
    return Failed(0);
  }
  tiff_bytes.assign(blob, blob + blob_length);
  lib.tiff->FreeBuffer(&blob);
  return Status::Ok();
}

}  // namespace tarn
