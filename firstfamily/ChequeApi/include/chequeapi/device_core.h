/* EngineHubDevice: the instance of the scanner maker's device core (EngineHub), loaded through
 * PartHub, and the three callback interfaces through which it reports to ChequeApi.
 *
 * Operations are numbered in table order from 1; results are device core codes (0 success) that
 * ChequeApi maps to its own codes. The callbacks run on the device core's own threads.
 *
 * Records that carry a 32-bit address carry the handle of a global memory block there.
 */
#ifndef CHEQUEAPI_DEVICE_CORE_H
#define CHEQUEAPI_DEVICE_CORE_H

#include <stddef.h>
#include <stdint.h>

#include "hivestore/settings_store.h"
#include "parthub/module.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DeviceEventSink DeviceEventSink;
typedef struct AutoStatusSink AutoStatusSink;
typedef struct LinkStateSink LinkStateSink;

/* The device event record, 36 bytes, 32-bit little-endian fields:
 *   0 the record's size (36; a shorter record is ignored)   4 event class (1, 2 or 3)
 *   8 event code   12 value   16 document key   20, 24, 28 further values of class 2
 *   32 global memory handle of the six-byte result-behaviour record of class 2, or 0 */
enum {
  DEVICE_EVENT_RECORD_SIZE = 36,
  DEVICE_EVENT_CLASS = 4,
  DEVICE_EVENT_CODE = 8,
  DEVICE_EVENT_VALUE = 12,
  DEVICE_EVENT_KEY = 16,
  DEVICE_EVENT_VALUE20 = 20,
  DEVICE_EVENT_VALUE24 = 24,
  DEVICE_EVENT_VALUE28 = 28,
  DEVICE_EVENT_BEHAVIOUR = 32,
  DEVICE_BEHAVIOUR_RECORD_SIZE = 6
};

typedef struct DeviceEventSinkOperations {
  void (*OnEvent)(DeviceEventSink *self, const uint8_t *record); /* 1 */
  void (*Destroy)(DeviceEventSink *self, int32_t flags);         /* 2 */
} DeviceEventSinkOperations;
struct DeviceEventSink {
  const DeviceEventSinkOperations *operations;
};

typedef struct AutoStatusSinkOperations {
  void (*OnStatus)(AutoStatusSink *self, uint32_t status);                               /* 1 */
  int32_t (*OnReply)(AutoStatusSink *self, int32_t kind, const uint8_t *bytes, int32_t length); /* 2 */
  void (*OnNotify)(AutoStatusSink *self, int32_t first, int32_t second);                 /* 3 */
} AutoStatusSinkOperations;
struct AutoStatusSink {
  const AutoStatusSinkOperations *operations;
};

enum { LINK_STATE_LOST = 2 };
typedef struct LinkStateSinkOperations {
  void (*OnLinkState)(LinkStateSink *self, int32_t state); /* 1 */
} LinkStateSinkOperations;
struct LinkStateSink {
  const LinkStateSinkOperations *operations;
};

/* Records of the MICR and image answers (operations 31 and 30), packed, little-endian. Both ask
 * about the device's current document: the oldest document taken up that operation 35 (end of
 * document) has not ended yet, or, when every one has ended, the one taken up last. */
#pragma pack(push, 1)

/* One recognised character of the code line. */
typedef struct CoreMicrCharacter {
  uint16_t position;
  uint8_t firstChoice;
  uint8_t secondChoice;
  uint16_t firstConfidence;
  uint16_t secondConfidence;
} CoreMicrCharacter;

/* One field text of the parsed code line: 80 characters and an 81st byte, 128 bytes apart. */
typedef struct CoreMicrField {
  char text[81];
  uint8_t unused[47];
} CoreMicrField;

/* The MICR answer, 1944 bytes; the caller zeroes it and sets readMode and parseFields. */
typedef struct CoreMicrRecord {
  uint32_t readMode;    /* 1, 2 or 3 */
  uint32_t parseFields; /* non-zero: fields, checkType and countryCode are filled */
  uint32_t readFlag;    /* 1: the code line was read in the alternative MICR font (operation 6) */
  char codeLine[81];    /* 80 characters and an 81st byte */
  uint8_t unused93[47];
  CoreMicrCharacter characters[81];
  uint8_t unused788[376];
  CoreMicrField fields[6]; /* account, amount, bank, serial, epc, transit */
  int32_t checkType;
  int32_t countryCode;
  uint32_t fieldStatus; /* non-zero: the code line could not be split into its fields */
} CoreMicrRecord;

/* The image request, 64 bytes; the caller zeroes it and fills the words up to printTiming, the
 * device core writes the last four. */
typedef struct CoreImageRequest {
  uint32_t face;            /* 0 front, 1 back */
  uint32_t format;          /* 0 raw, 256 BMP, 512 TIFF grey, 513 TIFF bilevel, 1025-1028 JPEG,
                               1537 TIFF grey */
  uint32_t color;           /* 1: colour */
  uint32_t depth;           /* bits per pixel: 1 or 8 */
  uint32_t resolutionIndex; /* 0 to 3, or 52 */
  uint32_t qualityExtra;    /* 128 plus the extra quality value */
  uint32_t crop;            /* global memory handle of a crop rectangle (four 32-bit values in
                               tens of dots at 200 per inch), or 0 */
  uint32_t resolutionX;     /* 1000, 1200 or 2000: tenths of dots per inch */
  uint32_t resolutionY;
  uint32_t extension;       /* global memory handle of the extension bytes, or 0 */
  uint32_t extensionLength;
  uint32_t printTiming;     /* back face: 1 print before the scan, 2 after, 0 none */
  uint32_t imageValue1;     /* written: image width in dots */
  uint32_t imageValue2;     /* written: image height in dots */
  uint32_t image;           /* written: global memory handle of the image; the caller frees it */
  uint32_t imageSize;       /* written: bytes of image data */
} CoreImageRequest;

#pragma pack(pop)

enum { CORE_MICR_RECORD_SIZE = 1944, CORE_IMAGE_RECORD_SIZE = 64 };

typedef struct EngineHubDevice EngineHubDevice;

typedef struct EngineHubDeviceOperations {
  int32_t (*Open)(EngineHubDevice *self, HiveAccessStore *store);                    /* 1 */
  int32_t (*Close)(EngineHubDevice *self);                                          /* 2 */
  int32_t (*Start)(EngineHubDevice *self);                                          /* 3 */
  int32_t (*SetMicrRunSettings)(EngineHubDevice *self, const uint8_t *record);      /* 4 */
  int32_t (*SetScanRunSettings)(EngineHubDevice *self, const uint8_t *record);      /* 5 */
  int32_t (*SetMicrFont)(EngineHubDevice *self, const int32_t *font);               /* 6 */
  int32_t (*SetStepSettings)(EngineHubDevice *self, const int32_t *kinds,
                             const uint8_t *const *records, int32_t count);         /* 7 */
  int32_t (*Reserved8)(EngineHubDevice *self);                                      /* 8 */
  int32_t (*RegisterEventSink)(EngineHubDevice *self, DeviceEventSink *sink);       /* 9 */
  int32_t (*UnregisterEventSink)(EngineHubDevice *self, int32_t number);            /* 10 */
  int32_t (*RegisterStatusSink)(EngineHubDevice *self, AutoStatusSink *sink);       /* 11 */
  int32_t (*UnregisterStatusSink)(EngineHubDevice *self, int32_t number);           /* 12 */
  int32_t (*RegisterLinkSink)(EngineHubDevice *self, LinkStateSink *sink);          /* 13 */
  int32_t (*UnregisterLinkSink)(EngineHubDevice *self, int32_t number);             /* 14 */
  int32_t (*CheckDocument)(EngineHubDevice *self, int32_t zero);                    /* 15 */
  int32_t (*PrepareFeeding)(EngineHubDevice *self);                                 /* 16 */
  int32_t (*Stop)(EngineHubDevice *self);                                           /* 17 */
  int32_t (*Feed)(EngineHubDevice *self);                                           /* 18 */
  int32_t (*StopFeeding)(EngineHubDevice *self);                                    /* 19 */
  int32_t (*SetPrintPosition)(EngineHubDevice *self, int32_t x, int32_t y);         /* 20 */
  int32_t (*SetPrintSize)(EngineHubDevice *self, int32_t width, int32_t height);    /* 21 */
  int32_t (*OpenPrintStage)(EngineHubDevice *self, int32_t stage);                  /* 22 */
  int32_t (*ClosePrintStage)(EngineHubDevice *self);                                /* 23 */
  /* attributes: 32 bytes, eight 32-bit fields. Field 1 is 0 for a text style (field 0 the
   * global memory handle of the font name, field 2 the font size) and 1 for an endorsement line
   * (field 0 unused, 16-bit cell width and height at 8 and 10); then 255 or 0 at 12, 0 or 1 at
   * 16, 20 and 28. */
  int32_t (*PrintText)(EngineHubDevice *self, const char *text, const uint8_t *attributes); /* 24 */
  int32_t (*PrintImageFile)(EngineHubDevice *self, const char *path);               /* 25 */
  int32_t (*PrintImageMemory)(EngineHubDevice *self, const uint8_t *data,
                              uint32_t descriptor);                                 /* 26 */
  int32_t (*ClearPrintStage)(EngineHubDevice *self);                                /* 27 */
  int32_t (*OcrFromImage)(EngineHubDevice *self, const uint8_t *data, int32_t size,
                          uint8_t *answer);                                         /* 28 */
  int32_t (*DocumentSize)(EngineHubDevice *self, int32_t *width, int32_t *height);  /* 29 */
  int32_t (*GetImage)(EngineHubDevice *self, uint8_t *record);                      /* 30 */
  int32_t (*GetMicr)(EngineHubDevice *self, uint8_t *record);                       /* 31 */
  int32_t (*OcrCurrentDocument)(EngineHubDevice *self, uint8_t *answer);            /* 32 */
  int32_t (*MicrWaveform)(EngineHubDevice *self, uint8_t *buffer, int32_t *length); /* 33 */
  int32_t (*CharacterLocations)(EngineHubDevice *self, uint8_t *answer);            /* 34 */
  int32_t (*EndOfDocument)(EngineHubDevice *self);                                  /* 35 */
  int32_t (*ResetRunState)(EngineHubDevice *self);                                  /* 36 */
  int32_t (*GetCounter)(EngineHubDevice *self, int32_t index, int32_t *value);      /* 37 */
  int32_t (*ResetCounter)(EngineHubDevice *self, int32_t index);                    /* 38 */
  int32_t (*RealTimeStatus)(EngineHubDevice *self, uint32_t *status);               /* 39 */
  int32_t (*MicrUnitStatus)(EngineHubDevice *self, uint8_t *status);                /* 40 */
  int32_t (*Capability)(EngineHubDevice *self, int32_t kind, uint8_t *buffer, int32_t size,
                        int32_t *length);                                           /* 41 */
  int32_t (*CancelError)(EngineHubDevice *self);                                    /* 42 */
  int32_t (*Reset)(EngineHubDevice *self);                                          /* 43 */
  int32_t (*Cleaning)(EngineHubDevice *self);                                       /* 44 */
  int32_t (*Buzzer)(EngineHubDevice *self, const uint8_t *record);                  /* 45 */
  /* command and its length (value A), the reply buffer with its capacity and the reply length
   * written back, value B, and the options (bit 0, bit 1). */
  int32_t (*DeviceIo)(EngineHubDevice *self, const uint8_t *command, int32_t valueA,
                      uint8_t *reply, int32_t capacity, int32_t *length, int32_t valueB,
                      int32_t options);                                             /* 46 */
  void (*Destroy)(EngineHubDevice *self, int32_t flags);                            /* 47 */
} EngineHubDeviceOperations;

struct EngineHubDevice {
  const EngineHubDeviceOperations *operations;
};

#ifdef __cplusplus
}
PARTHUB_TABLE_HAS(DeviceEventSinkOperations, 2);
PARTHUB_TABLE_HAS(AutoStatusSinkOperations, 3);
PARTHUB_TABLE_HAS(LinkStateSinkOperations, 1);
PARTHUB_TABLE_HAS(EngineHubDeviceOperations, 47);
PARTHUB_OPERATION_AT(EngineHubDeviceOperations, RegisterEventSink, 9);
PARTHUB_OPERATION_AT(EngineHubDeviceOperations, Feed, 18);
PARTHUB_OPERATION_AT(EngineHubDeviceOperations, GetImage, 30);
PARTHUB_OPERATION_AT(EngineHubDeviceOperations, GetMicr, 31);
PARTHUB_OPERATION_AT(EngineHubDeviceOperations, RealTimeStatus, 39);
PARTHUB_OPERATION_AT(EngineHubDeviceOperations, CancelError, 42);
PARTHUB_OPERATION_AT(EngineHubDeviceOperations, DeviceIo, 46);
PARTHUB_OPERATION_AT(EngineHubDeviceOperations, Destroy, 47);
static_assert(offsetof(EngineHubDevice, operations) == 0);
static_assert(sizeof(CoreMicrCharacter) == 8);
static_assert(offsetof(CoreMicrCharacter, firstChoice) == 2);
static_assert(offsetof(CoreMicrCharacter, secondChoice) == 3);
static_assert(offsetof(CoreMicrCharacter, firstConfidence) == 4);
static_assert(offsetof(CoreMicrCharacter, secondConfidence) == 6);
static_assert(sizeof(CoreMicrRecord) == CORE_MICR_RECORD_SIZE);
static_assert(offsetof(CoreMicrRecord, readMode) == 0);
static_assert(offsetof(CoreMicrRecord, parseFields) == 4);
static_assert(offsetof(CoreMicrRecord, readFlag) == 8);
static_assert(offsetof(CoreMicrRecord, codeLine) == 12);
static_assert(offsetof(CoreMicrRecord, codeLine) + 80 == 92);
static_assert(offsetof(CoreMicrRecord, characters) == 140);
static_assert(offsetof(CoreMicrRecord, fields) == 1164);
static_assert(offsetof(CoreMicrRecord, fields) + 1 * sizeof(CoreMicrField) == 1292);
static_assert(offsetof(CoreMicrRecord, fields) + 2 * sizeof(CoreMicrField) == 1420);
static_assert(offsetof(CoreMicrRecord, fields) + 3 * sizeof(CoreMicrField) == 1548);
static_assert(offsetof(CoreMicrRecord, fields) + 4 * sizeof(CoreMicrField) == 1676);
static_assert(offsetof(CoreMicrRecord, fields) + 5 * sizeof(CoreMicrField) == 1804);
static_assert(offsetof(CoreMicrRecord, checkType) == 1932);
static_assert(offsetof(CoreMicrRecord, countryCode) == 1936);
static_assert(offsetof(CoreMicrRecord, fieldStatus) == 1940);
static_assert(sizeof(CoreImageRequest) == CORE_IMAGE_RECORD_SIZE);
static_assert(offsetof(CoreImageRequest, face) == 0);
static_assert(offsetof(CoreImageRequest, format) == 4);
static_assert(offsetof(CoreImageRequest, color) == 8);
static_assert(offsetof(CoreImageRequest, depth) == 12);
static_assert(offsetof(CoreImageRequest, resolutionIndex) == 16);
static_assert(offsetof(CoreImageRequest, qualityExtra) == 20);
static_assert(offsetof(CoreImageRequest, crop) == 24);
static_assert(offsetof(CoreImageRequest, resolutionX) == 28);
static_assert(offsetof(CoreImageRequest, resolutionY) == 32);
static_assert(offsetof(CoreImageRequest, extension) == 36);
static_assert(offsetof(CoreImageRequest, extensionLength) == 40);
static_assert(offsetof(CoreImageRequest, printTiming) == 44);
static_assert(offsetof(CoreImageRequest, imageValue1) == 48);
static_assert(offsetof(CoreImageRequest, imageValue2) == 52);
static_assert(offsetof(CoreImageRequest, image) == 56);
static_assert(offsetof(CoreImageRequest, imageSize) == 60);
#endif

#endif /* CHEQUEAPI_DEVICE_CORE_H */
