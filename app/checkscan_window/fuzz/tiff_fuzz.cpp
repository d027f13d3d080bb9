// A scanner's image file as the check-scan window's TIFF kit reads it: page count and every page
// decoded for the thumbnail.
#include <cstddef>
#include <cstdint>
#include <span>

#include "app/checkscan_window/tiff_kit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kj::checkscan_window::CheckTiffBytes(std::span<const std::uint8_t>(data, size)).IgnoreError();
  return 0;
}
