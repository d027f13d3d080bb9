// Driver files as the version module reads them.
#include <cstddef>
#include <cstdint>

#include "version_resource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)buildstamp::ParseVersionResource({data, size});
  return 0;
}
