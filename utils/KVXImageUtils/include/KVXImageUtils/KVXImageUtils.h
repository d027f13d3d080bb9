// KVXImageUtils: the image library of the second scanner family.
//
// Three factory exports hand out three plain abstract interfaces: ICCITTG4 (Group 4 codec),
// IImageUtil (DIB/BMP and raw-scan operations) and IKvxTiff (TIFF reader and writer). The
// interfaces are tables of operations in a fixed slot order (an owner may call them through a
// vtable it did not compile); they carry no reference count. Each owner makes its own objects and
// ends each with its Release slot, which deletes the object; nothing else ends an object's life.
//
// Buffers: every buffer the library hands out comes from the C run-time allocator (malloc/realloc)
// and belongs to the caller, who frees it with IU_FreeBuffer (or IKvxTiff::FreeBuffer, or free).
// Operations that take the address of a caller's pointer may realloc it, so such a buffer must
// come from the same allocator.
//
// Threads: no operation locks. One object is used by one thread at a time; different objects may
// be used on different threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "KVXImageUtils/KvxTiffRecords.h"

namespace kvx {

// Result codes of IImageUtil operations that return a status.
enum ImageUtilResult : int32_t {
  kIuOk = 0,
  kIuBadPolarity = 10001,
  kIuImageTooSmall = 10002,
  kIuOutOfMemory = 10003,
  kIuBinarizeFailed = 10004,
  kIuEdgeStepFailed = 10006,
  kIuBadBinarizeMode = 10007,
  kIuPackFailed = 10009,
  kIuDibFailed = 10010,
  kIuTextTooWide = 10012,
  kIuTextTooTall = 10013,
  kIuTextOutsideImage = 10014,
  kIuReorientCopyFailed = 10015,
};

// Result codes of ICCITTG4.
enum G4Result : int32_t {
  kG4Ok = 0,
  kG4DecodeSetupFailed = -13000,
  kG4DecodeFailed = -13001,
  kG4OutOfMemory = -13016,
  kG4EncodeFailed = -13017,
};

// The largest image a decode makes (Group 4 and JPEG): 2^25 pixels (8192 x 4096), far above a
// check side (about 4 million pixels in colour at 300 dpi). A stream that claims more fails with
// the operation's error code before anything is allocated.
inline constexpr uint64_t kMaxDecodePixels = uint64_t{1} << 25;

// Kinds answered by IU_GetImageFormat.
enum ImageFormat : int32_t {
  kFormatTiff = 1,
  kFormatOther = 3,
  kFormatJpeg = 4,
  kFormatBmpFile = 5,
  kFormatDib = 6,
};

// The 40-byte header at the start of a packed DIB (little-endian, as on disk).
#pragma pack(push, 1)
struct BitmapInfoHeader {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};
#pragma pack(pop)
static_assert(sizeof(BitmapInfoHeader) == 40);
static_assert(offsetof(BitmapInfoHeader, biBitCount) == 14);
static_assert(offsetof(BitmapInfoHeader, biSizeImage) == 20);
static_assert(offsetof(BitmapInfoHeader, biClrUsed) == 32);

// What a drawing layer's DIB section shows of itself: its header, its pixels and, when it has
// one, its colour table (biClrUsed entries of blue, green, red, 0). The handle passed to
// IU_SaveBitmapToFile is the address of one of these.
struct DibSection {
  BitmapInfoHeader header;
  const uint8_t* bits;
  const uint8_t* colour_table;  // may be null
};

// Defaults and allowances of the raw-scan edge search; eight signed words, passed by value.
struct EdgeSearchLimits {
  int32_t default_lead_row;
  int32_t default_trail_distance;
  int32_t default_left_column;
  int32_t default_right_distance;
  int32_t lead_allowance;
  int32_t trail_allowance;
  int32_t left_allowance;
  int32_t right_allowance;
};
static_assert(sizeof(EdgeSearchLimits) == 32);

// Crop options of IU_ShiftRawImage and IU_CropRawImage.
inline constexpr uint32_t kCropLeftRight = 1;
inline constexpr uint32_t kCropLeadTrail = 2;

// The interfaces' destructors are protected and not virtual: Release is the only way to end an
// object, and a virtual destructor would add slots to the table.
class ICCITTG4 {
 public:
  // Decodes `rows` rows of `width` pixels from `coded_size` bytes of a Group 4 stream into a new
  // buffer of one byte per pixel (0 white, 255 black). Never reads past coded_size bytes. More
  // than kMaxDecodePixels pixels give -13000; on every failure the result pointer is null.
  virtual int32_t Decode(const uint8_t* coded, uint32_t coded_size, uint8_t** result,
                         uint32_t rows, uint32_t width) = 0;
  // Codes rows of one byte per pixel (0 white, anything else black) as a Group 4 stream.
  virtual int32_t Encode(const uint8_t* pixels, int32_t rows, int32_t width, uint8_t** result,
                         int32_t* result_size) = 0;
  virtual void Release() = 0;

 protected:
  ~ICCITTG4() = default;
};

class IImageUtil {
 public:
  virtual int32_t IU_ShiftRawImage(EdgeSearchLimits limits, uint8_t** buffer, int32_t* size,
                                   int32_t* width, int32_t* height, int32_t bytes_per_pixel,
                                   const uint8_t* background, uint32_t crop_options) = 0;
  virtual int32_t IU_CropRawImage(EdgeSearchLimits limits, uint8_t** buffer, int32_t* size,
                                  int32_t* width, int32_t* height, int32_t bytes_per_pixel,
                                  const uint8_t* background, uint32_t crop_options) = 0;
  virtual int32_t IU_BinarizeImage(int32_t mode, const uint8_t* image, int32_t* rows,
                                   int32_t* row_length, uint8_t polarity, uint8_t** result) = 0;
  virtual int32_t IU_InterlaceRgb(uint8_t** buffer, int32_t* size, int32_t* width,
                                  int32_t* height, int32_t bytes_per_pixel) = 0;
  virtual int32_t IU_ReorientImage(uint8_t** buffer, int32_t* size, int32_t* width,
                                   int32_t* height, int32_t bytes_per_pixel) = 0;
  virtual int32_t IU_Reduce300dpiTo100dpi(const uint8_t* source, uint8_t** buffer, int32_t* size,
                                          int32_t* width, int32_t* height,
                                          int32_t bytes_per_pixel) = 0;
  virtual int32_t IU_Reduce300dpiTo200dpi(const uint8_t* source, uint8_t** buffer, int32_t* size,
                                          int32_t* width, int32_t* height,
                                          int32_t bytes_per_pixel) = 0;
  virtual int32_t IU_Reduce200dpiTo100dpi(const uint8_t* source, uint8_t** buffer, int32_t* size,
                                          int32_t* width, int32_t* height,
                                          int32_t bytes_per_pixel) = 0;
  virtual int32_t IU_PackBytesToBits(uint8_t** buffer, int32_t* size, int32_t rows,
                                     int32_t width, uint8_t polarity) = 0;
  virtual int32_t IU_RawToDib(const uint8_t* raw, int32_t height, int32_t width, int32_t x_dpi,
                              int32_t y_dpi, int32_t colours, uint8_t** dib, int32_t* dib_size,
                              int32_t flip) = 0;
  virtual int32_t IU_DibToBmp(const uint8_t* dib, uint8_t** buffer, int32_t* size) = 0;
  virtual void IU_FillBackgroundVector(uint8_t** buffer, int32_t* size, int32_t* width,
                                       int32_t* height, int32_t bytes_per_pixel,
                                       int32_t first_row, int32_t row_count, uint8_t* vector,
                                       uint32_t* mean_x100) = 0;
  virtual void Release() = 0;
  virtual uint8_t* IU_GetDibPalette(uint8_t* dib) = 0;
  virtual uint8_t* IU_GetDibBits(uint8_t* dib) = 0;
  virtual uint8_t* IU_GetDibRow(uint8_t* dib, int32_t row) = 0;
  virtual uint8_t* IU_CreateDib(uint8_t* reuse, int32_t width, int32_t height, int32_t bits,
                                int32_t x_dpi, int32_t y_dpi, int32_t* size) = 0;
  virtual void IU_FreeBuffer(uint8_t** buffer) = 0;
  virtual int32_t IU_SaveDibToFile(const char* path, const uint8_t* dib) = 0;
  virtual int32_t IU_SaveBitmapToFile(const char* path, const DibSection* section) = 0;
  virtual int32_t IU_DecompressJpeg(const uint8_t* jpeg, int32_t length, uint8_t** dib,
                                    int32_t* x_dpi, int32_t* y_dpi, int32_t* dib_size) = 0;
  virtual int32_t IU_CompressJpeg(const uint8_t* dib, uint8_t** result, int32_t* size) = 0;
  virtual int32_t IU_ApplyTextToDIB(uint8_t* dib, const char* text, int32_t left, int32_t top,
                                    int32_t right, int32_t bottom, const char* face,
                                    int32_t points, int32_t rotation) = 0;
  virtual uint8_t* IU_CopyDib(const uint8_t* dib) = 0;
  virtual uint8_t* IU_RotateDib(const uint8_t* dib, double angle, const uint8_t* background) = 0;
  virtual uint8_t* IU_ConvertDibTo8Bit(const uint8_t* dib) = 0;
  virtual int32_t IU_InvertDib(uint8_t* dib) = 0;
  virtual void IU_InvertBuffer(uint8_t* buffer, int32_t length) = 0;
  // Looks at no more than `length` bytes; fewer than needed for a test fail that test.
  virtual int32_t IU_GetImageFormat(const uint8_t* data, int32_t length) = 0;
  virtual int32_t IU_GetDibXDpi(const uint8_t* dib) = 0;
  virtual int32_t IU_GetDibYDpi(const uint8_t* dib) = 0;
  virtual int32_t IU_GetDibSize(const uint8_t* dib) = 0;
  virtual uint8_t* IU_DibToRaw(const uint8_t* dib, int32_t* size, int32_t flip) = 0;
  // IU_CompressJpeg at a quality of 1 to 100 (baseline tables); IU_CompressJpeg is quality 100.
  virtual int32_t IU_CompressJpegAt(const uint8_t* dib, int32_t quality, uint8_t** result,
                                    int32_t* size) = 0;

 protected:
  ~IImageUtil() = default;
};

// The TIFF reader and writer. Blobs are whole TIFF files in memory. Every operation that reads a
// blob is given its length and reads nothing outside it; damaged offsets, counts and chains fail
// with the codes of KvxTiffRecords.h, thrown as KvxTiffError (CreateTiffImage returns its codes,
// CountMultiTiffImages and GetTiffTagType never fail). Byte-order arguments: nonzero Intel ("II"),
// 0 Motorola ("MM"). A buffer passed by reference is replaced by a new malloc'd one (the old one
// freed) when the operation writes; it must be null or come from malloc.
class IKvxTiff {
 public:
  virtual int32_t CreateTiffImage(const TiffPageDescription* description, uint8_t* image,
                                  uint32_t image_size, uint32_t height, uint32_t width,
                                  uint8_t** buffer, uint32_t* length, int32_t byte_order) = 0;
  virtual void AppendTiffImageToFile(uint8_t** buffer, uint32_t* length, int file,
                                     uint32_t file_size) = 0;
  virtual void SetMultiTiffTagValue(uint8_t** buffer, uint32_t* length, uint32_t page,
                                    uint16_t tag, uint16_t* type, uint32_t count,
                                    const void* value, int32_t byte_order) = 0;
  virtual void GetMultiTiffTagValue(const uint8_t* blob, uint32_t blob_length, uint32_t page,
                                    uint16_t tag,
                                    uint16_t* type, uint32_t* count, uint8_t** value,
                                    int32_t byte_order) = 0;
  virtual void GetMultiTiffKVXTagValue(const uint8_t* blob, uint32_t blob_length, uint32_t page,
                                       uint16_t sub_tag,
                                       uint16_t* type, uint32_t* count, uint8_t** value,
                                       int32_t byte_order) = 0;
  virtual void SetMultiTiffKVXTagValue(uint8_t** buffer, uint32_t* length, uint32_t page,
                                       uint16_t sub_tag, uint16_t* type, uint32_t count,
                                       const void* value, int32_t byte_order) = 0;
  virtual void GetMultiTiffImage(const uint8_t* blob, uint32_t blob_length, uint8_t** buffer,
                                 uint32_t* length,
                                 uint32_t page, int32_t byte_order, int32_t reverse_order) = 0;
  // Joins: `length` holds the first blob's length on entry and the joined blob's on return.
  virtual void SetMultiTiffImage(uint8_t** buffer, uint32_t* length, const uint8_t* second,
                                 uint32_t second_length, int32_t byte_order) = 0;
  virtual void GetTiffImageData(const uint8_t* blob, uint32_t blob_length, uint32_t page,
                                uint8_t** data,
                                uint32_t* width, uint32_t* height, uint32_t* size,
                                int32_t byte_order) = 0;
  virtual void SetTiffImageData(uint8_t** buffer, uint32_t* length, uint32_t page,
                                const uint8_t* data, uint32_t width, uint32_t height,
                                uint32_t size, int32_t compression, int32_t bits_per_sample,
                                int32_t photometric, int32_t byte_order) = 0;
  virtual void DeleteMultiTiffImage(uint8_t** buffer, uint32_t* length, uint32_t page,
                                    int32_t byte_order) = 0;
  virtual void FreeBuffer(uint8_t** buffer) = 0;
  virtual void ValidateTiffHeader(const uint8_t* blob, uint32_t blob_length,
                                  int32_t* byte_order) = 0;
  virtual uint32_t CountMultiTiffImages(const uint8_t* blob, uint32_t length) = 0;
  virtual uint16_t GetTiffTagType(uint16_t tag, uint16_t sub_tag) = 0;
  virtual void FastImageToTiff(uint8_t** buffer, uint32_t* length) = 0;
  virtual void Release() = 0;

 protected:
  ~IKvxTiff() = default;
};

}  // namespace kvx

// The factory exports; each returns a new object, or null when it cannot be made.
extern "C" {
kvx::ICCITTG4* GetG4();
kvx::IImageUtil* GetIU();
kvx::IKvxTiff* GetTiff();
}
