// The request block of the magnetic-waveform recognisers and their exports.
//
// Revavu_E13B exports MI_E13B_version, MI_E13B_setspeed and MI_E13B_recog; Revavu_CMC7 the same
// three with the prefix MI_CMC7_. Both also export kvx_handle_register and kvx_handle_release.
//
// The block is a packed little-endian record whose address fields are 32 bits wide. On this
// system each such field holds a handle of the process handle table: the caller registers every
// buffer it passes (kvx_handle_register(data, bytes)) and releases it afterwards. The library
// resolves each handle with the size it needs and refuses the block when a handle does not name
// enough bytes, so it never reads or writes outside what the caller registered.
//
// Thread safety: one recognition at a time per library (the engines' working storage and the
// speed setting are module-wide). The handle exports may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

#pragma pack(push, 1)
struct MiRecogBlock {
  std::uint32_t samples;       // handle: sampleCount unsigned 8-bit samples
  std::uint16_t sampleCount;
  std::uint8_t reserved[6];
  std::uint32_t text;          // handle: at least 71 bytes, receives the MICR text
  std::uint32_t image;         // handle of an MiImageRecord, or 0
  std::uint32_t positions;     // handle: 72 u16 elements
  std::uint8_t confidence[128];
  std::uint8_t rejectCount;
  std::uint8_t unused;
  std::uint16_t status;        // bit 1: nothing read
};

struct MiImageRecord {
  std::uint32_t pixels;        // handle: height x width grey pixels, row after row
  std::uint32_t height;
  std::uint32_t width;
};
#pragma pack(pop)

std::int32_t MI_E13B_version(char* buffer);
std::int32_t MI_E13B_setspeed(std::int32_t speed);
std::int32_t MI_E13B_recog(MiRecogBlock* block);
std::int32_t MI_CMC7_version(char* buffer);
std::int32_t MI_CMC7_setspeed(std::int32_t speed);
std::int32_t MI_CMC7_recog(MiRecogBlock* block);
std::uint32_t kvx_handle_register(const void* data, std::uint32_t bytes);
void kvx_handle_release(std::uint32_t handle);

}  // extern "C"

static_assert(sizeof(MiRecogBlock) == 156);
static_assert(offsetof(MiRecogBlock, sampleCount) == 4);
static_assert(offsetof(MiRecogBlock, text) == 12);
static_assert(offsetof(MiRecogBlock, image) == 16);
static_assert(offsetof(MiRecogBlock, positions) == 20);
static_assert(offsetof(MiRecogBlock, confidence) == 24);
static_assert(offsetof(MiRecogBlock, rejectCount) == 152);
static_assert(offsetof(MiRecogBlock, status) == 154);
static_assert(sizeof(MiImageRecord) == 12);
