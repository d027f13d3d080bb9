// The stored image's TIFF tags (IRN, code line, date) read from hostile bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "KVXSO/StoredImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)KVXSO::ReadStoredImageTags(std::span<const std::uint8_t>(data, size));
  return 0;
}
