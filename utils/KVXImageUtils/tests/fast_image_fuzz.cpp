// Fuzz target: the fast image conversion over an arbitrary buffer, then a read of the result.
#include <cstdlib>
#include <cstring>

#include "KVXImageUtils/KVXImageUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  kvx::IKvxTiff* tiff = GetTiff();
  auto* buffer = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
  if (size > 0) std::memcpy(buffer, data, size);
  uint32_t length = static_cast<uint32_t>(size);
  try {
    tiff->FastImageToTiff(&buffer, &length);
    tiff->CountMultiTiffImages(buffer, length);
    uint8_t* pixels = nullptr;
    uint32_t w, h, s;
    int32_t order = 1;
    tiff->ValidateTiffHeader(buffer, length, &order);
    tiff->GetTiffImageData(buffer, length, 0, &pixels, &w, &h, &s, order);
    tiff->FreeBuffer(&pixels);
  } catch (const kvx::KvxTiffError&) {
  }
  tiff->FreeBuffer(&buffer);
  tiff->Release();
  return 0;
}
