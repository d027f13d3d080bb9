// CKvxTiff: the IKvxTiff object. This build carries the object, its table of operations in their
// fixed order and the buffer release; the TIFF reading and writing operations (and the state they
// keep: the values of the page parsed last and the current byte order) are not in this build yet,
// and those slots throw a TiffNotAvailable naming the operation.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "KVXImageUtils/KVXImageUtils.h"

namespace kvx {

class TiffNotAvailable : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class CKvxTiff final : public IKvxTiff {
 public:
  CKvxTiff() = default;
  CKvxTiff(const CKvxTiff&) = delete;
  CKvxTiff& operator=(const CKvxTiff&) = delete;

  int32_t CreateTiffImage(const TiffPageDescription* description, uint8_t* image,
                          uint32_t image_size, uint32_t height, uint32_t width, uint8_t** buffer,
                          uint32_t* length, int32_t byte_order) override;
  void AppendTiffImageToFile(uint8_t** buffer, uint32_t* length, int file,
                             uint32_t file_size) override;
  void SetMultiTiffTagValue(uint8_t** buffer, uint32_t* length, uint32_t page, uint16_t tag,
                            uint16_t* type, uint32_t count, const void* value,
                            int32_t byte_order) override;
  void GetMultiTiffTagValue(const uint8_t* blob, uint32_t page, uint16_t tag, uint16_t* type,
                            uint32_t* count, uint8_t** value, int32_t byte_order) override;
  void GetMultiTiffKVXTagValue(const uint8_t* blob, uint32_t page, uint16_t sub_tag,
                               uint16_t* type, uint32_t* count, uint8_t** value,
                               int32_t byte_order) override;
  void SetMultiTiffKVXTagValue(uint8_t** buffer, uint32_t* length, uint32_t page,
                               uint16_t sub_tag, uint16_t* type, uint32_t count,
                               const void* value, int32_t byte_order) override;
  void GetMultiTiffImage(const uint8_t* blob, uint8_t** buffer, uint32_t* length, uint32_t page,
                         int32_t byte_order, int32_t reverse_order) override;
  void SetMultiTiffImage(uint8_t** buffer, const uint8_t* second, uint32_t* length,
                         int32_t byte_order) override;
  void GetTiffImageData(const uint8_t* blob, uint32_t page, uint8_t** data, uint32_t* width,
                        uint32_t* height, uint32_t* size, int32_t byte_order) override;
  void SetTiffImageData(uint8_t** buffer, uint32_t* length, uint32_t page, const uint8_t* data,
                        uint32_t width, uint32_t height, uint32_t size, int32_t compression,
                        int32_t bits_per_sample, int32_t photometric,
                        int32_t byte_order) override;
  void DeleteMultiTiffImage(uint8_t** buffer, uint32_t* length, uint32_t page,
                            int32_t byte_order) override;
  void FreeBuffer(uint8_t** buffer) override;
  void ValidateTiffHeader(const uint8_t* blob, int32_t* byte_order) override;
  uint32_t CountMultiTiffImages(const uint8_t* blob, uint32_t length) override;
  uint16_t GetTiffTagType(uint16_t tag, uint16_t sub_tag) override;
  void FastImageToTiff(uint8_t** buffer, uint32_t* length) override;
  void Release() override;

 private:
  ~CKvxTiff() = default;
};

}  // namespace kvx
