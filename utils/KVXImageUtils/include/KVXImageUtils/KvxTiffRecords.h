// Byte-exact records and codes of the IKvxTiff interface: the page description that
// CreateTiffImage reads, the OCR zone record that the private tag 50227 carries, and the negative
// codes that the TIFF operations throw (as a KvxTiffError).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base/error.h"

namespace kvx {

enum TiffResult : int32_t {
  kTiffOk = 0,
  kTiffBadByteOrder = -13011,
  kTiffBadMagic = -13012,
  kTiffTagMissing = -13013,
  kTiffBadFieldType = -13014,
  kTiffOutOfMemory = -13016,
  kTiffValueUnreadable = -13017,
  kTiffNoSuchPage = -13019,
  kTiffUnparsable = -13025,
  kTiffPrivateNotStored = -13026,
  kTiffWriteFailed = -13027,
  kTiffPageNotRemoved = -13028,
  kTiffPrivateMissing = -13029,
  kTiffFastImageFailed = -13030,
};

// What every throwing IKvxTiff operation throws: the code, under the common base of the
// libraries' failures. Callers in other modules catch it by type (the type is matched by name
// across modules).
struct KvxTiffError : kj::base::Error {
  explicit KvxTiffError(int32_t c)
      : kj::base::Error(c, "CKvxTiff", "TIFF operation failed (" + std::to_string(c) + ")"),
        code(c) {}
  int32_t code;
};

// Field types of TIFF 6.0.
enum TiffFieldType : uint16_t {
  kTiffByte = 1,
  kTiffAscii = 2,
  kTiffShort = 3,
  kTiffLong = 4,
  kTiffRational = 5,
  kTiffSByte = 6,
  kTiffUndefined = 7,
  kTiffSShort = 8,
  kTiffSLong = 9,
  kTiffSRational = 10,
  kTiffFloat = 11,
  kTiffDouble = 12,
};

// The scanner maker's private tag and its sub-tags.
inline constexpr uint16_t kKvxPrivateTag = 50227;
inline constexpr uint16_t kKvxZoneSubTag = 1001;

// The description of one check side, as the drivers fill it. Natural alignment; texts are
// NUL-terminated when shorter than their field.
struct TiffPageDescription {
  int32_t output_format;   // the caller's own
  int32_t colour_kind;     // 1 bilevel, 2 grey, 3 colour
  int32_t resolution;      // the caller's own
  int32_t x_resolution;    // dots per inch
  int32_t y_resolution;
  int32_t compression;     // TIFF Compression: 1 none, 4 Group 4, 6 JPEG
  int32_t photometric;     // TIFF PhotometricInterpretation
  int32_t sides;           // the caller's own
  char document_name[30];
  char description1[100];
  char description2[12];
  char make[10];
  char model1[10];
  int32_t page_name_flag;  // nonzero: write PageName, even when empty
  char page_name[50];
  char software[10];
  char date_time[20];
  char artist[20];
  char unused[20];
  char model2[20];
};
static_assert(offsetof(TiffPageDescription, document_name) == 32);
static_assert(offsetof(TiffPageDescription, page_name_flag) == 196);
static_assert(offsetof(TiffPageDescription, page_name) == 200);
static_assert(offsetof(TiffPageDescription, model2) == 320);
static_assert(sizeof(TiffPageDescription) == 340);

// One OCR zone's result, the input of SetMultiTiffKVXTagValue for sub-tag 1001 (an array).
struct TiffZoneRecord {
  uint16_t font_code;
  int32_t result_flags;
  char zone_id[100];
  int32_t result_length;   // n: characters of result_text and bytes of confidences taken
  char result_text[70];
  uint8_t confidences[70];
};
static_assert(offsetof(TiffZoneRecord, result_flags) == 4);
static_assert(offsetof(TiffZoneRecord, zone_id) == 8);
static_assert(offsetof(TiffZoneRecord, result_length) == 108);
static_assert(offsetof(TiffZoneRecord, result_text) == 112);
static_assert(offsetof(TiffZoneRecord, confidences) == 182);
static_assert(sizeof(TiffZoneRecord) == 252);

}  // namespace kvx
