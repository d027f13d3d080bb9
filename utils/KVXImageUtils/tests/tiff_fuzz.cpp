// Fuzz target: every reading and rewriting path of the TIFF object over an arbitrary blob. Only
// the interface's own failures may come out; the sanitizers catch any read outside the blob.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "KVXImageUtils/KVXImageUtils.h"

namespace {

uint8_t* Copy(const uint8_t* data, size_t size) {
  // malloc(0) may return null, so an empty input still gets a one-byte block.
  auto* p = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
  if (size > 0) std::memcpy(p, data, size);
  return p;
}

template <typename F>
void Try(F&& f) {
  // Only the interface's own error type is swallowed; any other exception leaves the target and
  // ends the run as a finding.
  try {
    f();
  } catch (const kvx::KvxTiffError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  kvx::IKvxTiff* tiff = GetTiff();
  const auto length = static_cast<uint32_t>(size);
  // Stays 1 when validation throws before setting it, so the calls below also run over blobs whose
  // header was refused.
  int32_t order = 1;
  Try([&] { tiff->ValidateTiffHeader(data, length, &order); });
  // Called outside Try, so counting must not throw on any input.
  tiff->CountMultiTiffImages(data, length);
  for (uint32_t page : {0u, 1u}) {
    for (uint16_t tag : {uint16_t{256}, uint16_t{270}, uint16_t{50227}}) {
      uint16_t type = 0;
      uint32_t count = 0;
      uint8_t* value = nullptr;
      Try([&] { tiff->GetMultiTiffTagValue(data, length, page, tag, &type, &count, &value, order); });
      // Runs whether or not the call threw, which is why value starts as null on each pass.
      tiff->FreeBuffer(&value);
    }
    for (uint16_t sub : {uint16_t{1001}, uint16_t{1002}}) {
      uint16_t type = 0;
      uint32_t count = 0;
      uint8_t* value = nullptr;
      Try([&] { tiff->GetMultiTiffKVXTagValue(data, length, page, sub, &type, &count, &value, order); });
      tiff->FreeBuffer(&value);
    }
    uint8_t* pixels = nullptr;
    uint32_t w, h, s;
    Try([&] { tiff->GetTiffImageData(data, length, page, &pixels, &w, &h, &s, order); });
    tiff->FreeBuffer(&pixels);
    uint8_t* one = nullptr;
    uint32_t one_length = 0;
    Try([&] { tiff->GetMultiTiffImage(data, length, &one, &one_length, page, order, 1); });
    tiff->FreeBuffer(&one);
  }
  // The rewrites replace the buffer and its length through pointers, so they need a heap copy of
  // the const input. Each one works on what the one before left.
  uint8_t* buffer = Copy(data, size);
  uint32_t buffer_length = length;
  uint16_t type = kvx::kTiffAscii;
  // The count of 9 is the eight letters of the text plus its terminating zero.
  Try([&] { tiff->SetMultiTiffTagValue(&buffer, &buffer_length, 0, 305, &type, 9, "software", order); });
  type = kvx::kTiffAscii;
  Try([&] { tiff->SetMultiTiffKVXTagValue(&buffer, &buffer_length, 0, 1003, &type, 3, "ab", order); });
  Try([&] { tiff->DeleteMultiTiffImage(&buffer, &buffer_length, 0, order); });
  tiff->FreeBuffer(&buffer);
  tiff->Release();
  return 0;
}
