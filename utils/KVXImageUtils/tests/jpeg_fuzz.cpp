// Fuzz target: the JPEG decoder's memory source and error recovery over arbitrary streams; a
// decoded image is coded again.
#include <cstdlib>

#include "KVXImageUtils/KVXImageUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  kvx::IImageUtil* iu = GetIU();
  uint8_t* dib = nullptr;
  int32_t x = 0, y = 0, dib_size = 0;
  if (iu->IU_DecompressJpeg(data, static_cast<int32_t>(size), &dib, &x, &y, &dib_size) == 1 &&
      dib_size < (1 << 22)) {
    uint8_t* jpeg = nullptr;
    int32_t jpeg_size = 0;
    iu->IU_CompressJpeg(dib, &jpeg, &jpeg_size);
    iu->IU_FreeBuffer(&jpeg);
  }
  iu->IU_FreeBuffer(&dib);
  iu->Release();
  return 0;
}
