#include "KvxTiff.h"

#include <cstdlib>

namespace kvx {

namespace {
[[noreturn]] void NotAvailable(const char* operation) {
  throw TiffNotAvailable(std::string("IKvxTiff::") + operation + " is not available in this build");
}
}  // namespace

int32_t CKvxTiff::CreateTiffImage(const TiffPageDescription*, uint8_t*, uint32_t, uint32_t,
                                  uint32_t, uint8_t**, uint32_t*, int32_t) {
  NotAvailable("CreateTiffImage");
}
void CKvxTiff::AppendTiffImageToFile(uint8_t**, uint32_t*, int, uint32_t) {
  NotAvailable("AppendTiffImageToFile");
}
void CKvxTiff::SetMultiTiffTagValue(uint8_t**, uint32_t*, uint32_t, uint16_t, uint16_t*, uint32_t,
                                    const void*, int32_t) {
  NotAvailable("SetMultiTiffTagValue");
}
void CKvxTiff::GetMultiTiffTagValue(const uint8_t*, uint32_t, uint16_t, uint16_t*, uint32_t*,
                                    uint8_t**, int32_t) {
  NotAvailable("GetMultiTiffTagValue");
}
void CKvxTiff::GetMultiTiffKVXTagValue(const uint8_t*, uint32_t, uint16_t, uint16_t*, uint32_t*,
                                       uint8_t**, int32_t) {
  NotAvailable("GetMultiTiffKVXTagValue");
}
void CKvxTiff::SetMultiTiffKVXTagValue(uint8_t**, uint32_t*, uint32_t, uint16_t, uint16_t*,
                                       uint32_t, const void*, int32_t) {
  NotAvailable("SetMultiTiffKVXTagValue");
}
void CKvxTiff::GetMultiTiffImage(const uint8_t*, uint8_t**, uint32_t*, uint32_t, int32_t, int32_t) {
  NotAvailable("GetMultiTiffImage");
}
void CKvxTiff::SetMultiTiffImage(uint8_t**, const uint8_t*, uint32_t*, int32_t) {
  NotAvailable("SetMultiTiffImage");
}
void CKvxTiff::GetTiffImageData(const uint8_t*, uint32_t, uint8_t**, uint32_t*, uint32_t*,
                                uint32_t*, int32_t) {
  NotAvailable("GetTiffImageData");
}
void CKvxTiff::SetTiffImageData(uint8_t**, uint32_t*, uint32_t, const uint8_t*, uint32_t, uint32_t,
                                uint32_t, int32_t, int32_t, int32_t, int32_t) {
  NotAvailable("SetTiffImageData");
}
void CKvxTiff::DeleteMultiTiffImage(uint8_t**, uint32_t*, uint32_t, int32_t) {
  NotAvailable("DeleteMultiTiffImage");
}
void CKvxTiff::ValidateTiffHeader(const uint8_t*, int32_t*) { NotAvailable("ValidateTiffHeader"); }
uint32_t CKvxTiff::CountMultiTiffImages(const uint8_t*, uint32_t) {
  NotAvailable("CountMultiTiffImages");
}
uint16_t CKvxTiff::GetTiffTagType(uint16_t, uint16_t) { NotAvailable("GetTiffTagType"); }
void CKvxTiff::FastImageToTiff(uint8_t**, uint32_t*) { NotAvailable("FastImageToTiff"); }

void CKvxTiff::FreeBuffer(uint8_t** buffer) {
  if (buffer == nullptr || *buffer == nullptr) return;
  std::free(*buffer);
  *buffer = nullptr;
}

void CKvxTiff::Release() { delete this; }

}  // namespace kvx
