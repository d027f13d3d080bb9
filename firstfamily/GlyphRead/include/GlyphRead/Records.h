// The records of GlyphRead's exports and the exports themselves.
//
// The records keep their 32-bit layouts byte for byte. Where a record holds an address it holds a
// 32-bit handle of the process handle table instead: a caller registers each buffer with
// kvx_handle_register(data, bytes) and releases it afterwards. The library resolves every handle
// with its size, so it never reads or writes past what the caller registered. The five pointer
// arguments of the recognition calls are real pointers to the records and the output buffers.
//
// Calls are re-entrant: every call works in a context of its own.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

#pragma pack(push, 1)

struct MicrImageRecord {
  std::uint32_t pixels;  // handle: width x height grey bytes, row after row
  std::int32_t width;
  std::int32_t height;
  std::int32_t firstRow;
  std::int16_t rightMargin;
  std::uint16_t reserved;
};

struct MicrAreaRecord {
  std::uint32_t reserved;
  std::int32_t startRow;
  std::int32_t endRow;
  char referenceText[128];
  std::int32_t referenceAdvance[128];
};

struct OcrImageRecord {
  std::uint32_t pixels;  // handle
  std::int32_t width;
  std::int32_t height;
};

struct OcrAreaRecord {
  std::uint8_t fontType;
  std::uint8_t direction;
  std::uint16_t reserved;
  std::int32_t x;
  std::int32_t y;
  std::int32_t areaWidth;
  std::int32_t areaHeight;
  std::uint8_t insertSpaces;
  std::uint8_t reserved2[3];
};

struct CharacterResult {
  std::int32_t position;
  std::uint8_t firstChoice;
  std::uint8_t zero1[3];
  std::int32_t firstConfidence;
  std::uint8_t secondChoice;
  std::uint8_t zero2[3];
  std::int32_t secondConfidence;
};

#pragma pack(pop)

static_assert(sizeof(MicrImageRecord) == 20);
static_assert(offsetof(MicrImageRecord, firstRow) == 12);
static_assert(offsetof(MicrImageRecord, rightMargin) == 16);
static_assert(sizeof(MicrAreaRecord) == 652);
static_assert(offsetof(MicrAreaRecord, startRow) == 4);
static_assert(offsetof(MicrAreaRecord, endRow) == 8);
static_assert(offsetof(MicrAreaRecord, referenceText) == 12);
static_assert(offsetof(MicrAreaRecord, referenceAdvance) == 140);
static_assert(sizeof(OcrImageRecord) == 12);
static_assert(sizeof(OcrAreaRecord) == 24);
static_assert(offsetof(OcrAreaRecord, x) == 4);
static_assert(offsetof(OcrAreaRecord, areaHeight) == 16);
static_assert(offsetof(OcrAreaRecord, insertSpaces) == 20);
static_assert(sizeof(CharacterResult) == 20);
static_assert(offsetof(CharacterResult, firstConfidence) == 8);
static_assert(offsetof(CharacterResult, secondChoice) == 12);
static_assert(offsetof(CharacterResult, secondConfidence) == 16);

std::int32_t MICR_OCR_recognition(const MicrImageRecord* image, const MicrAreaRecord* area,
                                  char* text, CharacterResult* results, std::uint8_t* rejects);
std::int32_t OCR_recognition(const OcrImageRecord* image, const OcrAreaRecord* area, char* text,
                             CharacterResult* results, std::uint8_t* rejects);
std::int32_t OCR_version(char* version, char* product);
std::int32_t OCR_get_setting();

std::uint32_t kvx_handle_register(const void* data, std::uint32_t bytes);
void kvx_handle_release(std::uint32_t handle);

}  // extern "C"
