/* The MF records of the combined MICR-reading, scanning and endorsement function, byte for byte.
 *
 * Callers fill them by position; every multi-byte field is little-endian and packed. Fields that
 * held a 32-bit address hold a 32-bit handle: a window handle (notifyTarget, progressWindow), the
 * library's event handle (notifyTarget of a kind-2 base record), or a global memory block
 * (scan extension, scan image, print texts). Size and version come first in every record; the
 * library reads nothing beyond them before both match the record's kind.
 */
#ifndef CHEQUEAPI_MF_RECORDS_H
#define CHEQUEAPI_MF_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)

/* Lays out the five parameter records and the codes that go with them. A function code names the
   action and the record it concerns, and the run mode tells which of the three exports is meant.
   The same record carries settings in and results out, except MF_PROCESS, which has no result
   field. Packing leaves many 32-bit fields at odd offsets, so code working on raw bytes should
   copy them out with memcpy rather than through a cast pointer. The assertions at the end pin the
   layout. */
typedef struct MF_BASE01 {
  uint32_t size;    /* 295 */
  uint32_t version; /* 257 */
  int32_t result;
  uint32_t notifyKind; /* one-document mode: 1 to 4 */
  uint32_t paperWaitSeconds;
  uint32_t notifyTarget;
  uint32_t progressWindow;
  uint16_t documentOption;
  uint8_t passMode[3];
  uint8_t passLevel[3];
  uint8_t baseFlag;
  /* 256 bytes from offset 37, which puts the 16-bit baseOption at the odd offset 293. */
  char portName[256];
  uint16_t baseOption;
} MF_BASE01;

/* 14 bytes, against 8 for CoreMicrCharacter, which has 16-bit positions and confidences and keeps
   both choices side by side. Converting between them has to go field by field. */
typedef struct MF_MICR_CHAR {
  uint32_t position;
  uint8_t firstChoice;
  uint32_t firstConfidence;
  uint8_t secondChoice;
  uint32_t secondConfidence;
} MF_MICR_CHAR;

typedef struct MF_MICR {
  uint32_t size;    /* 1729 */
  uint32_t version; /* 256 */
  int32_t result;
  uint8_t micrFont;
  uint8_t readMode;
  uint32_t parseFields;
  uint8_t micrFlags;
  uint8_t micrStatus;
  char micrText[81];
  /* Entry i starts at 101 + 14 * i, so the last one, 80, starts at 1221 and ends where account
     begins, at 1235. */
  MF_MICR_CHAR characters[81];
  /* The six texts follow the order of CoreMicrRecord.fields but lie 81 bytes apart instead of 128,
     so each must be copied on its own. */
  char account[81];
  char amount[81];
  char bank[81];
  char serial[81];
  char epc[81];
  char transit[81];
  int32_t checkType;
  int32_t countryCode;
} MF_MICR;

/* Serves both faces: the function code, 18 for the front or 19 for the back, tells them apart. */
typedef struct MF_SCAN {
  uint32_t size;    /* 39 */
  uint32_t version; /* 256 */
  int32_t result;
  uint16_t scanId;
  uint16_t resolution;
  /* One byte, so at most 255 extension bytes can be declared. */
  uint8_t extensionLength;
  uint32_t extension; /* global memory handle of the extra bytes */
  uint8_t imageFlags;
  uint8_t imageStatus;
  uint32_t imageValue1;
  uint32_t imageValue2;
  /* Size comes before handle here, while CoreImageRequest has the handle first; copying the two
     words as one block would swap them. */
  uint32_t imageSize;
  uint32_t image; /* global memory handle of the image; the caller frees it */
} MF_SCAN;

typedef struct MF_PRINT {
  uint32_t size;    /* 61 */
  uint32_t version; /* 257 */
  int32_t result;
  uint32_t reserved;
  uint32_t lineText[3]; /* global memory handles of zero-terminated texts, or 0 */
  uint32_t lineAttributes[3];
  uint16_t lineFont[3];
  uint16_t lineSize[3];
  uint8_t printOption;
  uint32_t printValue;
  uint32_t printTiming;
} MF_PRINT;

/* Offset 8 holds faultStop, not a result as in the other records. Shared code that stores a 32-bit
   result there would overwrite faultStop, checkDocument and half of feedDelay. */
typedef struct MF_PROCESS {
  uint32_t size;    /* 38 */
  uint32_t version; /* 256 */
  uint8_t faultStop;
  uint8_t checkDocument;
  uint32_t feedDelay;
  uint8_t step1Report;
  /* Steps are numbered by powers of two, and most take four bytes in the order enabled, action,
     report, stop. Step 1 has only its report byte. */
  uint8_t step2Enabled, step2Action, step2Report, step2Stop;
  uint8_t step4Enabled, step4Action, step4Report, step4Stop;
  uint8_t step8Enabled, step8Action, step8Report, step8Stop;
  /* The extra value byte makes this group five bytes long, from 27 to 31, so step 32 starts at 32. */
  uint8_t step16Enabled, step16Value, step16Action, step16Report, step16Stop;
  uint8_t step32Enabled, step32Action, step32Report, step32Stop;
  uint8_t micrRetry;
  uint8_t faultsAsDetail;
} MF_PROCESS;

#pragma pack(pop)

/* The assertions below compare with literal numbers, not with these names, so a change of size has
   to be made in both places. */
enum {
  MF_BASE01_SIZE = 295, MF_BASE01_VERSION = 257,
  MF_MICR_SIZE = 1729, MF_MICR_VERSION = 256,
  MF_SCAN_SIZE = 39, MF_SCAN_VERSION = 256,
  MF_PRINT_SIZE = 61, MF_PRINT_VERSION = 257,
  MF_PROCESS_SIZE = 38, MF_PROCESS_VERSION = 256
};

/* Function codes of BiSCNMICRFunction, BiSCNMICRFunctionContinuously, BiSCNMICRFunctionPostPrint. */
enum {
  /* Codes from 16 up are a group base plus a record number: 16 sets, 32 clears, 48 gets defaults;
     0 is base, 1 MICR, 2 front, 3 back, 4 print, 5 process. The front scan is thus 18, 34 and 50. */
  MF_EXEC = 0,
  MF_SET_BASE_PARAM = 16,
  MF_SET_MICR_PARAM = 17,
  MF_SET_SCAN_FRONT_PARAM = 18,
  MF_SET_SCAN_BACK_PARAM = 19,
  MF_SET_PRINT_PARAM = 20,
  MF_SET_PROCESS_PARAM = 21,
  /* Breaks the pattern: record number 0 means everything here, and no code clears the base record
     alone. */
  MF_CLEAR_ALL_PARAM = 32,
  MF_CLEAR_MICR_PARAM = 33,
  MF_CLEAR_SCAN_FRONT_PARAM = 34,
  MF_CLEAR_SCAN_BACK_PARAM = 35,
  MF_CLEAR_PRINT_PARAM = 36,
  MF_CLEAR_PROCESS_PARAM = 37,
  MF_GET_BASE_DEFAULT = 48,
  MF_GET_MICR_DEFAULT = 49,
  MF_GET_SCAN_FRONT_DEFAULT = 50,
  MF_GET_SCAN_BACK_DEFAULT = 51,
  MF_GET_PRINT_DEFAULT = 52,
  MF_GET_PROCESS_DEFAULT = 53
};

/* Run modes: the three run exports. */
enum { MF_MODE_ONE_DOCUMENT = 0, MF_MODE_CONTINUOUS = 1, MF_MODE_POST_PRINT = 2 };

#ifdef __cplusplus
}

static_assert(sizeof(MF_BASE01) == 295);
static_assert(offsetof(MF_BASE01, notifyKind) == 12);
static_assert(offsetof(MF_BASE01, paperWaitSeconds) == 16);
static_assert(offsetof(MF_BASE01, notifyTarget) == 20);
static_assert(offsetof(MF_BASE01, progressWindow) == 24);
static_assert(offsetof(MF_BASE01, documentOption) == 28);
static_assert(offsetof(MF_BASE01, passMode) == 30);
static_assert(offsetof(MF_BASE01, passLevel) == 33);
static_assert(offsetof(MF_BASE01, baseFlag) == 36);
static_assert(offsetof(MF_BASE01, portName) == 37);
static_assert(offsetof(MF_BASE01, baseOption) == 293);

static_assert(sizeof(MF_MICR_CHAR) == 14);
static_assert(sizeof(MF_MICR) == 1729);
static_assert(offsetof(MF_MICR, micrFont) == 12);
static_assert(offsetof(MF_MICR, readMode) == 13);
static_assert(offsetof(MF_MICR, parseFields) == 14);
static_assert(offsetof(MF_MICR, micrFlags) == 18);
static_assert(offsetof(MF_MICR, micrStatus) == 19);
static_assert(offsetof(MF_MICR, micrText) == 20);
static_assert(offsetof(MF_MICR, characters) == 101);
/* 101 plus 81 entries of 14 bytes; a change to MF_MICR_CHAR moves this and every later field. */
static_assert(offsetof(MF_MICR, account) == 1235);
static_assert(offsetof(MF_MICR, amount) == 1316);
static_assert(offsetof(MF_MICR, bank) == 1397);
static_assert(offsetof(MF_MICR, serial) == 1478);
static_assert(offsetof(MF_MICR, epc) == 1559);
static_assert(offsetof(MF_MICR, transit) == 1640);
static_assert(offsetof(MF_MICR, checkType) == 1721);
static_assert(offsetof(MF_MICR, countryCode) == 1725);

static_assert(sizeof(MF_SCAN) == 39);
static_assert(offsetof(MF_SCAN, scanId) == 12);
static_assert(offsetof(MF_SCAN, resolution) == 14);
static_assert(offsetof(MF_SCAN, extensionLength) == 16);
static_assert(offsetof(MF_SCAN, extension) == 17);
static_assert(offsetof(MF_SCAN, imageFlags) == 21);
static_assert(offsetof(MF_SCAN, imageStatus) == 22);
static_assert(offsetof(MF_SCAN, imageValue1) == 23);
static_assert(offsetof(MF_SCAN, imageValue2) == 27);
static_assert(offsetof(MF_SCAN, imageSize) == 31);
static_assert(offsetof(MF_SCAN, image) == 35);

static_assert(sizeof(MF_PRINT) == 61);
static_assert(offsetof(MF_PRINT, reserved) == 12);
static_assert(offsetof(MF_PRINT, lineText) == 16);
static_assert(offsetof(MF_PRINT, lineAttributes) == 28);
static_assert(offsetof(MF_PRINT, lineFont) == 40);
static_assert(offsetof(MF_PRINT, lineSize) == 46);
static_assert(offsetof(MF_PRINT, printOption) == 52);
static_assert(offsetof(MF_PRINT, printValue) == 53);
static_assert(offsetof(MF_PRINT, printTiming) == 57);

static_assert(sizeof(MF_PROCESS) == 38);
/* Four bytes earlier than the first field checked in the other records, because the result is
   absent. */
static_assert(offsetof(MF_PROCESS, faultStop) == 8);
static_assert(offsetof(MF_PROCESS, checkDocument) == 9);
static_assert(offsetof(MF_PROCESS, feedDelay) == 10);
static_assert(offsetof(MF_PROCESS, step1Report) == 14);
static_assert(offsetof(MF_PROCESS, step2Enabled) == 15);
static_assert(offsetof(MF_PROCESS, step4Enabled) == 19);
static_assert(offsetof(MF_PROCESS, step8Enabled) == 23);
static_assert(offsetof(MF_PROCESS, step16Enabled) == 27);
static_assert(offsetof(MF_PROCESS, step16Value) == 28);
static_assert(offsetof(MF_PROCESS, step32Enabled) == 32);
static_assert(offsetof(MF_PROCESS, micrRetry) == 36);
static_assert(offsetof(MF_PROCESS, faultsAsDetail) == 37);
#endif

#endif /* CHEQUEAPI_MF_RECORDS_H */
