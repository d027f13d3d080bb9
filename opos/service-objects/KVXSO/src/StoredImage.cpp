#include "KVXSO/StoredImage.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "KVXImageUtils/KVXImageUtils.h"
#include "KVXImageUtils/KvxTiffRecords.h"

namespace KVXSO {

namespace {

struct ReleaseTiff {
  void operator()(kvx::IKvxTiff* t) const { t->Release(); }
};

// Bytes of a value by its TIFF type: the numeric types their one element, the byte and text
// types their count.
std::size_t ValueBytes(std::uint16_t type, std::uint32_t count) {
  switch (type) {
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    case 1: case 2: case 6: case 7: return count;
    default: return 0;
  }
}
std::size_t ElementBytes(std::uint16_t type) {
  switch (type) {
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return 1;
  }
}

std::string TagText(kvx::IKvxTiff& tiff, std::span<const std::uint8_t> blob, std::int32_t order,
                    std::uint16_t tag, std::size_t field) {
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::uint8_t* value = nullptr;
  try {
    tiff.GetMultiTiffTagValue(blob.data(), static_cast<std::uint32_t>(blob.size()), 0, tag, &type,
                              &count, &value, order);
  } catch (const kvx::KvxTiffError&) {
    tiff.FreeBuffer(&value);
    return {};
  }
  if (value == nullptr) return {};
  // Never past the value the reader handed out, nor past the field.
  const std::size_t have = static_cast<std::size_t>(count) * ElementBytes(type);
  const std::size_t n = std::min({ValueBytes(type, count), have, field});
  std::string text(reinterpret_cast<const char*>(value), n);
  tiff.FreeBuffer(&value);
  if (const std::size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

}  // namespace

kj::base::StatusOr<StoredImageTags> ReadStoredImageTags(std::span<const std::uint8_t> blob) {
  std::unique_ptr<kvx::IKvxTiff, ReleaseTiff> tiff(GetTiff());
  if (!tiff) return kj::base::Status(20014, "KVXSO", "no TIFF reader");
  std::int32_t order = 1;
  try {
    tiff->ValidateTiffHeader(blob.data(), static_cast<std::uint32_t>(blob.size()), &order);
  } catch (const kvx::KvxTiffError& e) {
    return kj::base::Status(e.code, "KVXSO", "the stored image is not a TIFF image");
  }
  StoredImageTags tags;
  tags.irn = TagText(*tiff, blob, order, 269, 25);
  tags.code_line = TagText(*tiff, blob, order, 270, 128);
  tags.date_time = TagText(*tiff, blob, order, 306, 128);
  return tags;
}

}  // namespace KVXSO
