// A fault-injecting recognition engine for the driver's tests of engine failures and answers the
// real engine cannot give (a refused call, a reject, a 130-character line, a zone length beyond
// its buffer). It has the engine's exports: the handle table for the buffers a caller passes,
// the checks the engine makes first (the main block's size, the font code, the zone count and type),
// then instead of a reading the answer a test fixed: the return value; for Recog_MICR the text,
// character count and flag word, for Recog_OmniFont the zone's text bytes (as given, so already
// enciphered), length, confidences and flags, each written through the caller's handles and
// bounded by the size the caller registered, as the engine's writes are.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {
std::int32_t g_result = 0;
std::int32_t g_calls = 0;
std::string g_text;
std::int32_t g_flags = 0;
std::int32_t g_last[6] = {};  // font, sample count, speed, directive, image height, image width
std::vector<std::uint8_t> g_zone_text;
std::int32_t g_zone_length = 0, g_zone_flags = 0, g_zone_confidence = 0;
// zone type, first line, start height, height, length, image lines, image row length
std::int32_t g_last_zone[7] = {};

std::map<std::uint32_t, std::pair<void*, std::uint32_t>> g_handles;
std::uint32_t g_next = 4;

std::int32_t Le32(const std::uint8_t* b, std::size_t at) {
  std::int32_t v;
  std::memcpy(&v, b + at, sizeof v);
  return v;
}
// The buffer of a handle when it holds at least `bytes`.
std::uint8_t* Resolve(std::uint32_t h, std::uint32_t bytes) {
  auto it = g_handles.find(h);
  if (it == g_handles.end() || it->second.second < bytes) return nullptr;
  return static_cast<std::uint8_t*>(it->second.first);
}
std::uint8_t* ResolveField(const std::uint8_t* block, std::size_t at, std::uint32_t bytes) {
  return Resolve(static_cast<std::uint32_t>(Le32(block, at)), bytes);
}
void Write32(std::uint32_t h, std::int32_t v) {
  if (std::uint8_t* p = Resolve(h, 4)) std::memcpy(p, &v, 4);
}
}  // namespace

#define FAULT_EXPORT extern "C" __attribute__((visibility("default")))

FAULT_EXPORT void FaultEngine_SetResult(std::int32_t result) { g_result = result; }
FAULT_EXPORT void FaultEngine_SetMicrText(const char* text, std::int32_t flags) {
  g_text = text;
  g_flags = flags;
}
// The zone answer: `bytes` bytes of text (up to 256), the length reported, one confidence for
// every character and the flags.
FAULT_EXPORT void FaultEngine_SetZone(const std::uint8_t* text, std::int32_t bytes, std::int32_t length,
                                      std::int32_t confidence, std::int32_t flags) {
  g_zone_text.assign(text, text + (bytes > 0 ? bytes : 0));
  g_zone_length = length;
  g_zone_confidence = confidence;
  g_zone_flags = flags;
}
FAULT_EXPORT std::int32_t FaultEngine_Calls() { return g_calls; }
FAULT_EXPORT void FaultEngine_LastMicr(std::int32_t out[6]) { std::memcpy(out, g_last, sizeof g_last); }
FAULT_EXPORT void FaultEngine_LastZone(std::int32_t out[6]) {
  std::memcpy(out, g_last_zone, sizeof g_last_zone);
}
FAULT_EXPORT std::int32_t FaultEngine_OpenHandles() { return static_cast<std::int32_t>(g_handles.size()); }

FAULT_EXPORT std::uint32_t kvx_handle_register(const void* data, std::uint32_t bytes) {
  if (data == nullptr || bytes == 0) return 0;
  const std::uint32_t h = g_next;
  g_next += 4;
  g_handles[h] = {const_cast<void*>(data), bytes};
  return h;
}
FAULT_EXPORT void kvx_handle_release(std::uint32_t handle) { g_handles.erase(handle); }

FAULT_EXPORT std::int32_t Recog_MICR(void* main_block) {
  ++g_calls;
  const auto* b = static_cast<const std::uint8_t*>(main_block);
  if (b == nullptr || Le32(b, 0) != 32) return -20;
  if (b[4] != 1 && b[4] != 2) return -10;
  g_last[0] = b[4];
  g_last[1] = Le32(b, 12);
  g_last[2] = Le32(b, 16);
  g_last[3] = g_last[4] = g_last[5] = 0;
  if (const std::uint8_t* o = ResolveField(b, 20, 20)) {
    g_last[3] = Le32(o, 16);
    g_last[4] = Le32(o, 8);
    g_last[5] = Le32(o, 12);
    // The image's rows are read: each of its bytes must be there.
    const std::uint32_t image = static_cast<std::uint32_t>(Le32(o, 4));
    if (image != 0 && Resolve(image, static_cast<std::uint32_t>(g_last[4] * g_last[5])) == nullptr) {
      return -24;
    }
  }
  if (g_result != 0) return g_result;
  // The samples are read whole.
  if (ResolveField(b, 8, static_cast<std::uint32_t>(g_last[1])) == nullptr) return -21;
  if (const std::uint8_t* r = ResolveField(b, 28, 24)) {
    const std::uint32_t n = static_cast<std::uint32_t>(g_text.size());
    if (std::uint8_t* t = ResolveField(r, 16, n + 1)) std::memcpy(t, g_text.c_str(), n + 1);
    Write32(static_cast<std::uint32_t>(Le32(r, 4)), static_cast<std::int32_t>(n));
    Write32(static_cast<std::uint32_t>(Le32(r, 20)), g_flags);
  }
  return 0;
}

FAULT_EXPORT std::int32_t Recog_OmniFont(void* main_block) {
  ++g_calls;
  const auto* b = static_cast<const std::uint8_t*>(main_block);
  if (b == nullptr || Le32(b, 0) != 24) return -20;
  const std::int32_t zones = Le32(b, 4);
  if (zones < 1 || zones > 10) return -20;
  const std::uint8_t* zone = ResolveField(b, 8, 24);
  const std::uint8_t* image = ResolveField(b, 12, 28);
  const std::uint8_t* result = ResolveField(b, 20, 24);
  if (zone == nullptr || image == nullptr || result == nullptr) return -20;
  for (int i = 0; i < 5; ++i) g_last_zone[i] = Le32(zone, 4 + 4 * static_cast<std::size_t>(i));
  g_last_zone[5] = Le32(image, 8);
  g_last_zone[6] = Le32(image, 12);
  // The four zone types the engine knows; any other ends the call.
  const std::uint32_t type = static_cast<std::uint32_t>(Le32(zone, 4)) & 0xFFFF;
  if (type != 0x4100 && type != 0x4105 && type != 0x5104 && type != 0x5105) return -10;
  // The image's lines are read: each of its bytes must be there.
  if (ResolveField(image, 4, static_cast<std::uint32_t>(Le32(image, 8) * Le32(image, 12))) == nullptr) {
    return -24;
  }
  if (g_result != 0) return g_result;
  if (std::uint8_t* t = ResolveField(result, 8, 256)) {
    std::memset(t, 0, 256);
    std::memcpy(t, g_zone_text.data(), std::min<std::size_t>(g_zone_text.size(), 256));
  }
  Write32(static_cast<std::uint32_t>(Le32(result, 12)), g_zone_length);
  const std::int32_t n = std::max(0, std::min(g_zone_length, 256));
  if (std::uint8_t* c = ResolveField(result, 16, static_cast<std::uint32_t>(4 * n))) {
    for (std::int32_t i = 0; i < n; ++i) std::memcpy(c + 4 * i, &g_zone_confidence, 4);
  }
  Write32(static_cast<std::uint32_t>(Le32(result, 20)), g_zone_flags);
  return 0;
}
