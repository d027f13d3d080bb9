// A stand-in for the recognition engine with its two exports: the checks of the main block that
// need no addresses (its size, the font code, the zone count), then the result code the test
// fixed with KVXRecogStub_SetResult instead of a decode. The address fields of the blocks are
// the real engine's business and are not read here.
#include <cstdint>
#include <cstring>

namespace {
std::int32_t g_result = 0;
std::int32_t g_calls = 0;

std::int32_t Le32(const std::uint8_t* b, std::size_t at) {
  std::int32_t v;
  std::memcpy(&v, b + at, sizeof v);
  return v;
}
}  // namespace

extern "C" {

__attribute__((visibility("default"))) void KVXRecogStub_SetResult(std::int32_t result) {
  g_result = result;
}
__attribute__((visibility("default"))) std::int32_t KVXRecogStub_Calls() { return g_calls; }

__attribute__((visibility("default"))) std::int32_t Recog_MICR(void* main_block) {
  ++g_calls;
  const auto* b = static_cast<const std::uint8_t*>(main_block);
  if (b == nullptr || Le32(b, 0) != 32) return -20;
  if (b[4] != 1 && b[4] != 2) return -10;
  return g_result;
}

__attribute__((visibility("default"))) std::int32_t Recog_OmniFont(void* main_block) {
  ++g_calls;
  const auto* b = static_cast<const std::uint8_t*>(main_block);
  if (b == nullptr || Le32(b, 0) != 24) return -20;
  const std::int32_t zones = Le32(b, 4);
  if (zones < 1 || zones > 10) return -20;
  return g_result;
}

}  // extern "C"
