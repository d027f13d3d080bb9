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

#include "chequeapi/settings_store.h"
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

/* Records of the MICR and image answers (operations 31 and 30). The caller sets size and key;
 * image key 0 asks for the document taken up last. */
enum {
  CORE_MICR_RECORD_SIZE = 1944,
  CORE_MICR_SIZE = 0,         /* 32-bit: 1944 */
  CORE_MICR_KEY = 4,          /* 32-bit: document key */
  CORE_MICR_STATUS = 8,       /* 32-bit: 0 read, 0x10001 no data, 0x10002 bad data */
  CORE_MICR_TEXT = 12,        /* 81 bytes: the code line */
  CORE_MICR_FIELDS = 93,      /* 6 x 81 bytes: account, amount, bank, serial, epc, transit */
  CORE_MICR_CHECK_TYPE = 579, /* 32-bit */
  CORE_MICR_COUNTRY = 583,    /* 32-bit */
  CORE_IMAGE_RECORD_SIZE = 64,
  CORE_IMAGE_SIZE = 0,   /* 32-bit: 64 */
  CORE_IMAGE_KEY = 4,    /* 32-bit: document key */
  CORE_IMAGE_FACE = 8,   /* 32-bit: 0 front, 1 back */
  CORE_IMAGE_LENGTH = 12, /* 32-bit: bytes of image data */
  CORE_IMAGE_DATA = 16,  /* 32-bit: global memory handle of the image data; the caller frees it */
  CORE_IMAGE_FORMAT = 20, /* 32-bit: format code (513 TIFF, 0 raw, 256 BMP, 1025-1028 JPEG...) */
  CORE_IMAGE_CROP = 24,   /* 4 x 32-bit: crop rectangle in tens of dots (200 dpi), all 0: none */
  CORE_IMAGE_RESOLUTION = 40 /* 32-bit: 1000, 1200 or 2000 */
};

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
#endif

#endif /* CHEQUEAPI_DEVICE_CORE_H */
