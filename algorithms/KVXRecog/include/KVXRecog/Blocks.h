// The parameter blocks of the recognition library's exports and the exports themselves.
//
// Every block is a packed little-endian record of 32-bit fields that begins with its own size
// (filled by the caller, never read here). Where a block holds an address it holds a 32-bit
// handle of the process handle table instead: a caller registers each buffer it passes or wants
// written with kvx_handle_register(data, bytes) and releases it afterwards. The library resolves
// every handle with its size, so it never reads or writes past what the caller registered; a
// buffer the library writes must of course be writable memory.
//
// Thread safety: the recognition exports share one set of static stores; callers serialise them.
// kvx_handle_register and kvx_handle_release may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct RecogMicrParams {
  std::uint32_t size;  // 32
  std::uint8_t font;   // 1 E-13B, 2 CMC-7
  std::uint8_t unused[3];
  std::uint32_t samples;       // handle: signed 8-bit samples
  std::uint32_t sampleCount;
  std::uint32_t samplingRate;
  std::uint32_t options;       // handle of a RecogMicrOptions, or 0
  std::uint32_t versionOut;    // handle of an i32, required
  std::uint32_t result;        // handle of a RecogResult, required
};

struct RecogMicrOptions {
  std::uint32_t size;  // 20
  std::uint32_t assistImage;  // handle: lineCount lines of 800 bytes
  std::int32_t lineCount;
  std::int32_t usedLineHeight;
  std::int32_t ocrDirective;  // 0 none, 1 fill rejects, 2 reject on disagreement
};

struct RecogResult {
  std::uint32_t size;  // 24
  std::uint32_t countOut;       // i32, may be 0
  std::uint32_t charactersOut;  // one byte per character, may be 0
  std::uint32_t positionsOut;   // one i32 per character, may be 0
  std::uint32_t textOut;        // at least 131 bytes, may be 0
  std::uint32_t statusOut;      // RecogStatusFlags word, may be 0
};

struct RecogSmpParams {
  std::uint32_t size;  // 44
  std::uint8_t font;
  std::uint8_t unused[3];
  std::uint32_t samples;
  std::uint32_t sampleCount;
  std::uint32_t samplingRate;
  std::uint32_t assistImage;  // may be 0
  std::int32_t lineCount;
  std::int32_t usedLineHeight;
  std::int32_t ocrDirective;
  std::uint32_t versionOut;  // required
  std::uint32_t textOut;     // at least 131 bytes, may be 0
};

struct RecogImage {
  std::uint32_t size;  // 28
  std::uint32_t pixels;  // handle: 8-bit darkness
  std::int32_t rows;
  std::int32_t rowLength;
  std::int32_t bitsPerPixel;
  std::int32_t format;  // orientation code
  std::int32_t invert;
};

struct RecogOcrParams {
  std::uint32_t size;  // 20
  std::uint8_t mode;   // 1: E-13B printing
  std::uint8_t unused[3];
  std::uint32_t image;       // handle of a RecogImage; 0 asks for the version only
  std::uint32_t versionOut;  // required
  std::uint32_t result;      // required
};

struct OmniZone {
  std::uint32_t size;  // 24
  std::uint32_t zoneType;  // low 16 bits
  std::int32_t firstLine;
  std::int32_t startHeight;
  std::int32_t zoneHeight;
  std::int32_t zoneLength;
};

struct OmniZoneResult {
  std::uint32_t size;  // 24
  std::uint32_t countOut;        // may be 0
  std::uint32_t text;            // 256 bytes, required
  std::uint32_t textLengthOut;   // required
  std::uint32_t confidencesOut;  // required
  std::uint32_t statusOut;       // may be 0
};

struct RecogOmniFontParams {
  std::uint32_t size;  // 24
  std::int32_t zoneCount;
  std::uint32_t zones;    // handle of zoneCount OmniZone blocks
  std::uint32_t image;    // handle of a RecogImage; 0 asks for the version only
  std::uint32_t versionOut;
  std::uint32_t results;  // handle of zoneCount OmniZoneResult blocks
};

// The RecogStatusFlags bits.
inline constexpr std::int32_t kRecogNothingRead = 1;
inline constexpr std::int32_t kRecogHasReject = 2;

std::int32_t Recog_MICR(const RecogMicrParams* params);
std::int32_t Recog_SMP_MICR(const RecogSmpParams* params);
std::int32_t Recog_OCR(const RecogOcrParams* params);
std::int32_t Recog_OmniFont(const RecogOmniFontParams* params);

// A handle for `bytes` bytes at `data` (0 for null data, no bytes, or a full table).
std::uint32_t kvx_handle_register(const void* data, std::uint32_t bytes);
void kvx_handle_release(std::uint32_t handle);

}  // extern "C"

static_assert(sizeof(RecogMicrParams) == 32 && offsetof(RecogMicrParams, samples) == 8 &&
              offsetof(RecogMicrParams, result) == 28);
static_assert(sizeof(RecogMicrOptions) == 20);
static_assert(sizeof(RecogResult) == 24 && offsetof(RecogResult, statusOut) == 20);
static_assert(sizeof(RecogSmpParams) == 44 && offsetof(RecogSmpParams, textOut) == 40);
static_assert(sizeof(RecogImage) == 28);
static_assert(sizeof(RecogOcrParams) == 20 && offsetof(RecogOcrParams, result) == 16);
static_assert(sizeof(OmniZone) == 24);
static_assert(sizeof(OmniZoneResult) == 24);
static_assert(sizeof(RecogOmniFontParams) == 24 && offsetof(RecogOmniFontParams, results) == 20);
