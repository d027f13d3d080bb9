/* UnitFacts: the device information module. Its instance, UnitFactsQuery, reads a maintenance
 * counter, the 32-bit device status, a status flags byte and identity texts over a WireDeskPort
 * that the device core hands it, and resets counters. A watch thread verifies and initialises
 * the device each time the link comes back; queries answer -8 until that has succeeded.
 *
 * Results: 0, or -104 no link, -8 verification pending, -204 the device's hold blocks the
 * verification, -9 the device failed the device check, or any code of the port (-103 when a
 * reply does not come within 2500 ms). A reply too short for a value leaves it untouched and
 * still answers 0.
 */
#ifndef UNITFACTS_UNITFACTS_H
#define UNITFACTS_UNITFACTS_H

#include <stdint.h>

#include "parthub/module.h"
#include "wiredesk/wiredesk.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  UNITFACTS_PENDING = -8,
  UNITFACTS_CHECK_FAILED = -9,
  UNITFACTS_HOLD = -204
};

typedef struct UnitFactsQuery UnitFactsQuery;
typedef struct UnitFactsQueryOperations {
  int32_t (*Start)(UnitFactsQuery *self, WireDeskPort *port);                        /* 1 */
  int32_t (*Stop)(UnitFactsQuery *self);                                             /* 2 */
  int32_t (*Verify)(UnitFactsQuery *self);                                           /* 3 */
  int32_t (*ReadCounter)(UnitFactsQuery *self, int32_t counter, int32_t *value);     /* 4 */
  int32_t (*ResetCounter)(UnitFactsQuery *self, int32_t counter);                    /* 5 */
  int32_t (*ReadStatus)(UnitFactsQuery *self, uint32_t *status);                     /* 6 */
  int32_t (*ReadStatusFlags)(UnitFactsQuery *self, uint8_t *flags);                  /* 7 */
  int32_t (*ReadIdentity)(UnitFactsQuery *self, uint32_t n, uint8_t *buffer, uint32_t size,
                          uint32_t *length);                                         /* 8 */
  int32_t (*Clear)(UnitFactsQuery *self);                                            /* 9 */
  void (*Destroy)(UnitFactsQuery *self, int32_t flags);                              /* 10 */
} UnitFactsQueryOperations;
struct UnitFactsQuery {
  const UnitFactsQueryOperations *operations;
};

#ifdef __cplusplus
}
PARTHUB_TABLE_HAS(UnitFactsQueryOperations, 10);
PARTHUB_OPERATION_AT(UnitFactsQueryOperations, ReadIdentity, 8);
PARTHUB_OPERATION_AT(UnitFactsQueryOperations, Destroy, 10);
#endif

#endif /* UNITFACTS_UNITFACTS_H */
