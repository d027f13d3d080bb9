// A stand-in for the recognition engine with its exports: the engine's handle table for the
// buffers a caller passes, the checks of the main block that the engine makes first (its size,
// the font code, the zone count), then instead of a decode the result a test fixed: the return
// value, and for Recog_MICR the text, character count and flag word written through the
// caller's handles (each write bounded by the size the caller registered, as the engine's).
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>

namespace {
std::int32_t g_result = 0;
std::int32_t g_calls = 0;
std::string g_text;
std::int32_t g_flags = 0;
std::int32_t g_last[6] = {};  // font, sample count, speed, directive, image height, image width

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
void Write32(std::uint32_t h, std::int32_t v) {
  if (std::uint8_t* p = Resolve(h, 4)) std::memcpy(p, &v, 4);
}
}  // namespace

extern "C" {

__attribute__((visibility("default"))) void KVXRecogStub_SetResult(std::int32_t result) {
  g_result = result;
}
__attribute__((visibility("default"))) void KVXRecogStub_SetMicrText(const char* text,
                                                                     std::int32_t flags) {
  g_text = text;
  g_flags = flags;
}
__attribute__((visibility("default"))) std::int32_t KVXRecogStub_Calls() { return g_calls; }
__attribute__((visibility("default"))) void KVXRecogStub_LastMicr(std::int32_t out[6]) {
  std::memcpy(out, g_last, sizeof g_last);
}
__attribute__((visibility("default"))) std::int32_t KVXRecogStub_OpenHandles() {
  return static_cast<std::int32_t>(g_handles.size());
}

__attribute__((visibility("default"))) std::uint32_t kvx_handle_register(const void* data,
                                                                         std::uint32_t bytes) {
  if (data == nullptr || bytes == 0) return 0;
  const std::uint32_t h = g_next;
  g_next += 4;
  g_handles[h] = {const_cast<void*>(data), bytes};
  return h;
}
__attribute__((visibility("default"))) void kvx_handle_release(std::uint32_t handle) {
  g_handles.erase(handle);
}

__attribute__((visibility("default"))) std::int32_t Recog_MICR(void* main_block) {
  ++g_calls;
  const auto* b = static_cast<const std::uint8_t*>(main_block);
  if (b == nullptr || Le32(b, 0) != 32) return -20;
  if (b[4] != 1 && b[4] != 2) return -10;
  g_last[0] = b[4];
  g_last[1] = Le32(b, 12);
  g_last[2] = Le32(b, 16);
  g_last[3] = g_last[4] = g_last[5] = 0;
  if (const std::uint8_t* o = Resolve(static_cast<std::uint32_t>(Le32(b, 20)), 20)) {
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
  if (Resolve(static_cast<std::uint32_t>(Le32(b, 8)), static_cast<std::uint32_t>(g_last[1])) == nullptr) {
    return -21;
  }
  if (const std::uint8_t* r = Resolve(static_cast<std::uint32_t>(Le32(b, 28)), 24)) {
    const std::uint32_t text = static_cast<std::uint32_t>(Le32(r, 16));
    const std::uint32_t n = static_cast<std::uint32_t>(g_text.size());
    if (std::uint8_t* t = Resolve(text, n + 1)) std::memcpy(t, g_text.c_str(), n + 1);
    Write32(static_cast<std::uint32_t>(Le32(r, 4)), static_cast<std::int32_t>(n));
    Write32(static_cast<std::uint32_t>(Le32(r, 20)), g_flags);
  }
  return 0;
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
