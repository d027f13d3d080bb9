// FastImageToTiff: the older scanners send a TIFF followed by a trailer that holds an extra
// directory of tags to apply to its first page. Every number of the trailer is checked against
// the buffer before it is used.
#include "KvxTiff.h"

namespace kvx {

using tiff::Fail;

void CKvxTiff::FastImageToTiff(uint8_t** buffer, uint32_t* length) {
  if (buffer == nullptr || length == nullptr || *buffer == nullptr) Fail(kTiffUnparsable);
  int32_t order = 0;
  ValidateTiffHeader(*buffer, *length, &order);
  const uint32_t total = *length;
  tiff::Page extra;
  uint32_t tiff_length = 0;
  try {
    tiff::Reader whole(*buffer, total, swap_ != 0);
    if (total < 12) Fail(kTiffUnparsable);
    const uint32_t x = whole.U32(total - 4);
    // The trailer's two numbers must lie between the TIFF and the trailer's last word.
    if (uint64_t{x} + 8 > uint64_t{total} - 4) Fail(kTiffUnparsable);
    tiff_length = whole.U32(x);
    if (tiff_length > x || tiff_length < 8) Fail(kTiffUnparsable);
    const uint32_t extra_offset = whole.U32(uint64_t{x} + 4);
    tiff::Reader trailer(*buffer, total, swap_ != 0, x);
    uint32_t next = 0;
    extra = tiff::ParseDirectory(trailer, extra_offset, tiff::ParseDepth::kEntriesOnly, nullptr,
                                 &next);
  } catch (const std::bad_alloc&) {
    Fail(kTiffOutOfMemory);
  }
  *length = tiff_length;
  for (tiff::Entry& entry : extra.entries) {
    try {
      uint16_t type = entry.type;
      SetMultiTiffTagValue(buffer, length, 0, entry.tag, &type, entry.count, entry.value.data(),
                           order);
    } catch (...) {
      Fail(kTiffFastImageFailed);
    }
  }
}

}  // namespace kvx
