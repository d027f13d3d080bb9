// CImageUtil: the IImageUtil object. It keeps only the working state of the binarisation, which
// every call rebuilds; nothing else survives between calls.
#pragma once

#include <cstdint>
#include <vector>

#include "KVXImageUtils/KVXImageUtils.h"

namespace kvx {

// Offers raw-pixel, DIB, BMP and JPEG operations through one interface. Images travel through the
// parameters rather than through the object, so a caller passes the buffer one method produced on
// to the next. The only data members serve IU_BinarizeImage, and no lock guards them, so two
// threads must not binarise through the same object at once. The window sums fit their 16-bit
// elements: a column reaches at most 19 x 255 = 4845 and four neighbours 19380, well below 65535.
// A taller window would need that bound checked again.
class CImageUtil final : public IImageUtil {
 public:
  CImageUtil() = default;
  CImageUtil(const CImageUtil&) = delete;
  CImageUtil& operator=(const CImageUtil&) = delete;

  int32_t IU_ShiftRawImage(EdgeSearchLimits limits, uint8_t** buffer, int32_t* size,
                           int32_t* width, int32_t* height, int32_t bytes_per_pixel,
                           const uint8_t* background, uint32_t crop_options) override;
  int32_t IU_CropRawImage(EdgeSearchLimits limits, uint8_t** buffer, int32_t* size, int32_t* width,
                          int32_t* height, int32_t bytes_per_pixel, const uint8_t* background,
                          uint32_t crop_options) override;
  int32_t IU_BinarizeImage(int32_t mode, const uint8_t* image, int32_t* rows, int32_t* row_length,
                           uint8_t polarity, uint8_t** result) override;
  int32_t IU_InterlaceRgb(uint8_t** buffer, int32_t* size, int32_t* width, int32_t* height,
                          int32_t bytes_per_pixel) override;
  int32_t IU_ReorientImage(uint8_t** buffer, int32_t* size, int32_t* width, int32_t* height,
                           int32_t bytes_per_pixel) override;
  int32_t IU_Reduce300dpiTo100dpi(const uint8_t* source, uint8_t** buffer, int32_t* size,
                                  int32_t* width, int32_t* height,
                                  int32_t bytes_per_pixel) override;
  int32_t IU_Reduce300dpiTo200dpi(const uint8_t* source, uint8_t** buffer, int32_t* size,
                                  int32_t* width, int32_t* height,
                                  int32_t bytes_per_pixel) override;
  int32_t IU_Reduce200dpiTo100dpi(const uint8_t* source, uint8_t** buffer, int32_t* size,
                                  int32_t* width, int32_t* height,
                                  int32_t bytes_per_pixel) override;
  int32_t IU_PackBytesToBits(uint8_t** buffer, int32_t* size, int32_t rows, int32_t width,
                             uint8_t polarity) override;
  int32_t IU_RawToDib(const uint8_t* raw, int32_t height, int32_t width, int32_t x_dpi,
                      int32_t y_dpi, int32_t colours, uint8_t** dib, int32_t* dib_size,
                      int32_t flip) override;
  int32_t IU_DibToBmp(const uint8_t* dib, uint8_t** buffer, int32_t* size) override;
  void IU_FillBackgroundVector(uint8_t** buffer, int32_t* size, int32_t* width, int32_t* height,
                               int32_t bytes_per_pixel, int32_t first_row, int32_t row_count,
                               uint8_t* vector, uint32_t* mean_x100) override;
  void Release() override;
  // In the DIBs the JPEG code handles, the palette starts at byte 40, right behind the header,
  // with four bytes an entry: blue, green, red and one spare.
  uint8_t* IU_GetDibPalette(uint8_t* dib) override;
  // Stored row order depends on the sign of biHeight: in a bottom-up DIB of 100 rows the image's
  // top line is stored row 99, in a top-down one it is row 0.
  uint8_t* IU_GetDibBits(uint8_t* dib) override;
  uint8_t* IU_GetDibRow(uint8_t* dib, int32_t row) override;
  uint8_t* IU_CreateDib(uint8_t* reuse, int32_t width, int32_t height, int32_t bits, int32_t x_dpi,
                        int32_t y_dpi, int32_t* size) override;
  void IU_FreeBuffer(uint8_t** buffer) override;
  int32_t IU_SaveDibToFile(const char* path, const uint8_t* dib) override;
  int32_t IU_SaveBitmapToFile(const char* path, const DibSection* section) override;
  // JPEGUtils::DecompressJpeg reads the dpi arguments as well as writing them: an unknown density
  // unit leaves the caller's values in force, so they need setting beforehand. Densities per
  // centimetre are converted, 118 becoming 300 dpi. A stream cut short after its header can still
  // succeed, with every row present.
  int32_t IU_DecompressJpeg(const uint8_t* jpeg, int32_t length, uint8_t** dib, int32_t* x_dpi,
                            int32_t* y_dpi, int32_t* dib_size) override;
  // In JPEGUtils::CompressJpeg only 8 and 24 bit DIBs are accepted, and the resolution comes from
  // the header: 11811 pixels per metre give 300 dpi. The output block grows by at least doubling,
  // so it can be larger than the size reported.
  int32_t IU_CompressJpeg(const uint8_t* dib, uint8_t** result, int32_t* size) override;
  // JPEGUtils::CompressJpeg takes a quality from 1 to 100; outside that range it returns 0 before
  // touching result or size.
  int32_t IU_CompressJpegAt(const uint8_t* dib, int32_t quality, uint8_t** result, int32_t* size) override;
  int32_t IU_ApplyTextToDIB(uint8_t* dib, const char* text, int32_t left, int32_t top,
                            int32_t right, int32_t bottom, const char* face, int32_t points,
                            int32_t rotation) override;
  uint8_t* IU_CopyDib(const uint8_t* dib) override;
  uint8_t* IU_RotateDib(const uint8_t* dib, double angle, const uint8_t* background) override;
  uint8_t* IU_ConvertDibTo8Bit(const uint8_t* dib) override;
  int32_t IU_InvertDib(uint8_t* dib) override;
  void IU_InvertBuffer(uint8_t* buffer, int32_t length) override;
  int32_t IU_GetImageFormat(const uint8_t* data, int32_t length) override;
  int32_t IU_GetDibXDpi(const uint8_t* dib) override;
  int32_t IU_GetDibYDpi(const uint8_t* dib) override;
  int32_t IU_GetDibSize(const uint8_t* dib) override;
  uint8_t* IU_DibToRaw(const uint8_t* dib, int32_t* size, int32_t flip) override;

 private:
  // Being private, this rules out automatic variables and an outside delete of a CImageUtil;
  // destruction has to come from a member of the class.
  ~CImageUtil() = default;

  // Binarisation state, rebuilt by every IU_BinarizeImage.
  uint8_t fixed_threshold_ = 0;
  uint8_t value_above_ = 255;
  uint8_t value_at_or_below_ = 0;
  // Column sums of the window's 19 rows, at most 19 x 255: 16 bits each.
  std::vector<uint16_t> column_sums_;
  // Sums of four neighbouring column sums along the row being judged (kept between calls).
  std::vector<uint16_t> window_quads_;
};

}  // namespace kvx
