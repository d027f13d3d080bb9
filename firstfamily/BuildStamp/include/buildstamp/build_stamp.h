/* BuildStamp: the first family's version module. Its instance, BuildStampQuery, reports the
 * installed version of the driver (from the settings store), of the USB kernel driver (the
 * version resource of its file in the system folder) and of three components of the outside
 * scan component ImagerPart, each as a 128-byte VersionRecord.
 *
 * Every operation answers 0 or -1 (ImagerPart queries pass on the component's own result); one
 * lock serialises the operations of an instance. ImagerPart stays loaded from Open to Close; the
 * settings module is loaded for each driver-version query only.
 */
#ifndef BUILDSTAMP_BUILD_STAMP_H
#define BUILDSTAMP_BUILD_STAMP_H

#include <stddef.h>
#include <stdint.h>

#include "parthub/module.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Filled by position; both texts zero-terminated. */
typedef struct VersionRecord {
  char name[64];
  char version[64];
} VersionRecord;

/* Selectors of ReadVersion: the high 16 bits choose the source, the low 16 bits go to the
 * ImagerPart component. */
enum {
  BUILDSTAMP_DRIVER = 0x10000,
  BUILDSTAMP_USB_DRIVER = 0x20000,
  BUILDSTAMP_IMAGER_2 = 0x30000,
  BUILDSTAMP_IMAGER_4 = 0x40000,
  BUILDSTAMP_IMAGER_1 = 0x50000
};

typedef struct BuildStampQuery BuildStampQuery;
typedef struct BuildStampQueryOperations {
  int32_t (*Open)(BuildStampQuery* self);                                                  /* 1 */
  int32_t (*Close)(BuildStampQuery* self);                                                 /* 2 */
  int32_t (*ReadVersion)(BuildStampQuery* self, uint32_t selector, VersionRecord* record); /* 3 */
  void (*Destroy)(BuildStampQuery* self, int32_t flags);                                   /* 4 */
} BuildStampQueryOperations;
struct BuildStampQuery {
  const BuildStampQueryOperations* operations;
};

/* The outside ImagerPart module's instance and the components it hands out. */
typedef struct ImagerPartComponent ImagerPartComponent;
typedef struct ImagerPartComponentOperations {
  /* Fills the 128-byte record for the sub-selector; 0 or the component's failure. */
  int32_t (*Query)(ImagerPartComponent* self, uint32_t subSelector, uint8_t* record); /* 1 */
} ImagerPartComponentOperations;
struct ImagerPartComponent {
  const ImagerPartComponentOperations* operations;
};

typedef struct ImagerPartHost ImagerPartHost;
typedef struct ImagerPartHostOperations {
  int32_t (*Open)(ImagerPartHost* self);                                                    /* 1 */
  int32_t (*Close)(ImagerPartHost* self);                                                   /* 2 */
  int32_t (*GetComponent)(ImagerPartHost* self, int32_t number, ImagerPartComponent** out); /* 3 */
  void (*Destroy)(ImagerPartHost* self, int32_t flags);                                     /* 4 */
} ImagerPartHostOperations;
struct ImagerPartHost {
  const ImagerPartHostOperations* operations;
};

#ifdef __cplusplus
}
static_assert(sizeof(VersionRecord) == 128);
static_assert(offsetof(VersionRecord, version) == 64);
PARTHUB_TABLE_HAS(BuildStampQueryOperations, 4);
PARTHUB_OPERATION_AT(BuildStampQueryOperations, ReadVersion, 3);
PARTHUB_TABLE_HAS(ImagerPartHostOperations, 4);
PARTHUB_OPERATION_AT(ImagerPartHostOperations, GetComponent, 3);
#endif

#endif /* BUILDSTAMP_BUILD_STAMP_H */
