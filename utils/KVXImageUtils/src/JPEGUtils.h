// JPEG compression and decompression of packed DIBs (IU_CompressJpeg, IU_DecompressJpeg).
// Both return 1 on success and 0 on failure; neither ends the process on a damaged stream.
#pragma once

#include <cstdint>

namespace kvx::JPEGUtils {

int32_t DecompressJpeg(const uint8_t* jpeg, int32_t length, uint8_t** dib, int32_t* x_dpi,
                       int32_t* y_dpi, int32_t* dib_size);
// The result buffer grows as the stream needs; `size` receives the stream's length. Quality 1 to
// 100 with baseline tables (anything else fails).
int32_t CompressJpeg(const uint8_t* dib, int32_t quality, uint8_t** result, int32_t* size);

}  // namespace kvx::JPEGUtils
