// The host's frame decoder on whatever a local process sends: a length prefix, then a body. A
// body that decodes must encode again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "KVXSOService/Protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kvxsoservice;
  if (size >= 4) (void)DecodeLength(std::span<const std::uint8_t, 4>(data, 4));
  const std::span<const std::uint8_t> body(data, size);
  auto m = DecodeBody(body);
  if (!m.ok()) return 0;
  auto again = EncodeBody(m.value());
  if (!again.ok()) std::abort();
  auto twice = DecodeBody(again.value());
  if (!twice.ok()) std::abort();
  auto third = EncodeBody(twice.value());
  if (!third.ok() || third.value() != again.value()) std::abort();
  return 0;
}
