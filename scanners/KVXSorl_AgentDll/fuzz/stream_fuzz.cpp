// The stream managers' post-processing of hostile stream bytes: image de-framing with every
// option, and transport records.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "KVXSorl_AgentDll/DataManager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  kvxsorl::ImageDataManager image(0);
  const kvxsorl::ImageGeometry g{1 + data[0] % 64, 1 + data[1] % 40, 1 + data[2] % 3};
  if (image.SetUpTables(g) != 0) return 0;
  image.Arm(data[3]);  // no thread: only the options are taken
  image.SetSkipThreshold(data[0]);
  image.SetTail(data[1] % 4);
  std::vector<std::uint8_t> bytes(data + 4, data + size);
  image.PostProcess(bytes.data(), bytes.size(), bytes.size());
  std::vector<std::uint8_t> records(data, data + size);
  kvxsorl::DecodeTransportRecords(records.data(), records.size());
  return 0;
}
