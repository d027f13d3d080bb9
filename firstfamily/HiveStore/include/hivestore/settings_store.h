/* HiveAccessStore: the instance of the scanner maker's settings module (HiveAccess), loaded
 * through PartHub. It reads the driver's settings, kept per device in the registry.
 *
 * Operations are numbered in table order from 1; 0 is success. A text value is handed over as
 * the handle of a global memory block owned by the store until FreeValue (the record's value
 * field is 32 bits wide).
 */
#ifndef HIVESTORE_SETTINGS_STORE_H
#define HIVESTORE_SETTINGS_STORE_H

#include <stddef.h>
#include <stdint.h>

#include "parthub/module.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { HIVE_VALUE_NUMBER = 1, HIVE_VALUE_TEXT = 2 };

/* The value record that the caller allocates and the store fills (8 bytes). */
typedef struct HiveValue {
  uint32_t value; /* the number, or the global memory handle of a zero-terminated text */
  uint32_t kind;  /* HIVE_VALUE_NUMBER or HIVE_VALUE_TEXT; 0 after ResetValue */
} HiveValue;

typedef struct HiveAccessStore HiveAccessStore;

typedef struct HiveAccessStoreOperations {
  int32_t (*OpenByDeviceName)(HiveAccessStore *self, const char *deviceName); /* 1 */
  int32_t (*OpenByPort)(HiveAccessStore *self, const char *port);             /* 2 */
  int32_t (*Close)(HiveAccessStore *self);                                    /* 3 */
  int32_t (*Reserved4)(HiveAccessStore *self);                                /* 4 */
  int32_t (*PortName)(HiveAccessStore *self, char *buffer, int32_t size);     /* 5 */
  int32_t (*OpenRoot)(HiveAccessStore *self);                                 /* 6 */
  int32_t (*OpenSubKey)(HiveAccessStore *self, const char *path, int32_t one); /* 7 */
  int32_t (*CloseSubKey)(HiveAccessStore *self);                              /* 8 */
  int32_t (*ReadValue)(HiveAccessStore *self, const char *name, HiveValue *value); /* 9 */
  int32_t (*Reserved10)(HiveAccessStore *self);                               /* 10 */
  int32_t (*ResetValue)(HiveAccessStore *self, HiveValue *value);             /* 11 */
  int32_t (*FreeValue)(HiveAccessStore *self, HiveValue *value);              /* 12 */
  void (*Destroy)(HiveAccessStore *self, int32_t flags);                      /* 13 */
} HiveAccessStoreOperations;

struct HiveAccessStore {
  const HiveAccessStoreOperations *operations;
};

#ifdef __cplusplus
}
static_assert(sizeof(HiveValue) == 8);
static_assert(offsetof(HiveValue, kind) == 4);
PARTHUB_TABLE_HAS(HiveAccessStoreOperations, 13);
PARTHUB_OPERATION_AT(HiveAccessStoreOperations, PortName, 5);
PARTHUB_OPERATION_AT(HiveAccessStoreOperations, ReadValue, 9);
PARTHUB_OPERATION_AT(HiveAccessStoreOperations, FreeValue, 12);
PARTHUB_OPERATION_AT(HiveAccessStoreOperations, Destroy, 13);
static_assert(offsetof(HiveAccessStore, operations) == 0);
#endif

#endif /* HIVESTORE_SETTINGS_STORE_H */
