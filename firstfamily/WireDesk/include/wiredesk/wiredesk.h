/* WireDesk: the first family's port module. Its instance, WireDeskPort, binds LinkGate at run
 * time, guards the port with a lock that holds across processes, sends commands and waits for
 * their replies, hands every received packet to listeners by reply class, reports link changes
 * and hands out the command builder WireDeskCommands.
 *
 * Results are 0 or small negative codes (WIREDESK_*); LinkGate's Win32 numbers are mapped.
 * Listeners run on LinkGate's dispatcher thread; a listener that runs Transact with a reply on
 * the same port cannot get it (the reply would come through the thread it holds): -103.
 *
 * The request and reply records keep their fields in the documented order; their address fields
 * are pointers (they live for one call inside one process and are never stored).
 */
#ifndef WIREDESK_WIREDESK_H
#define WIREDESK_WIREDESK_H

#include <stddef.h>
#include <stdint.h>

#include "hivestore/settings_store.h"
#include "parthub/module.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  WIREDESK_OK = 0,
  WIREDESK_FAILED = -1,        /* not open, wrong state, or LinkGate's 1, 3, 6 */
  WIREDESK_CANNOT_WAIT = -2,   /* LinkGate 8 */
  WIREDESK_NO_BINDING = -3,    /* LinkGate could not be loaded or bound */
  WIREDESK_NO_DEVICE = -4,     /* LinkGate 2 */
  WIREDESK_BUSY = -5,          /* the port is locked elsewhere (LinkGate 5) */
  WIREDESK_LOCKED = -6,        /* LinkGate 33 */
  WIREDESK_TIMEOUT = -7,       /* LinkGate 1460 */
  WIREDESK_REPLY_TIMEOUT = -103,
  WIREDESK_NO_LINK = -104,
  WIREDESK_DRIVER_TOO_OLD = -105,
  WIREDESK_NO_ENUMERATOR = -999
};

/* Reply classes: one bit per received packet. */
enum {
  WIREDESK_CLASS_STATUS = 0x0001,    /* status block */
  WIREDESK_CLASS_SEMICOLON = 0x0002, /* reply ";" */
  WIREDESK_CLASS_HEADER = 0x0004,    /* header block "S" */
  WIREDESK_CLASS_UNDERSCORE = 0x0008,/* reply "_" */
  WIREDESK_CLASS_BRACE = 0x0010,     /* reply "{" */
  WIREDESK_CLASS_SEVEN = 0x0020,     /* reply "7" */
  WIREDESK_CLASS_EQUALS = 0x0040,    /* reply "=" */
  WIREDESK_CLASS_ONE = 0x0080,       /* reply "1" */
  WIREDESK_CLASS_OTHER = 0x8000,     /* raw bytes, an empty packet, any other reply */
  /* ReplySpec flags beside the class mask in the low 16 bits: */
  WIREDESK_REPLY_EXACT = 0x10000,    /* complete only when `expected` bytes have come */
  WIREDESK_REPLY_FILTER = 0x20000    /* take only packets of the mask's classes */
};

typedef struct ReplySpec {
  uint8_t *buffer;    /* where the reply bytes go */
  uint32_t size;      /* bytes available there */
  uint32_t received;  /* the caller sets 0; the module counts up */
  uint32_t flags;     /* class mask | WIREDESK_REPLY_EXACT | WIREDESK_REPLY_FILTER */
  uint32_t expected;  /* the length that completes it under WIREDESK_REPLY_EXACT */
  uint32_t timeoutMs; /* how long Transact waits for it */
} ReplySpec;

typedef struct TransactRequest {
  const void *data;        /* command bytes */
  uint32_t length;
  int32_t realTime;        /* non-zero: bracket the write with the driver's real-time code */
  uint32_t writeTimeoutMs;
  ReplySpec *reply;        /* NULL: no reply awaited */
} TransactRequest;

typedef struct PortDataListener PortDataListener;
typedef struct PortDataListenerOperations {
  void (*OnData)(PortDataListener *self, uint32_t replyClass, const uint8_t *data, uint32_t length);
} PortDataListenerOperations;
struct PortDataListener {
  const PortDataListenerOperations *operations;
};

typedef struct PortStateListener PortStateListener;
typedef struct PortStateListenerOperations {
  void (*OnState)(PortStateListener *self, int32_t linkState);
} PortStateListenerOperations;
struct PortStateListener {
  const PortStateListenerOperations *operations;
};

/* The sixteen command builders, named by their position; the comment gives each command's
 * first bytes. Every builder takes the buffer and its size first: with a null buffer or a size
 * below the command's length nothing is written; in every case *size becomes the length and the
 * answer is 0 (-1 for a null size). */
typedef struct WireDeskCommands WireDeskCommands;
typedef struct WireDeskCommandsOperations {
  int32_t (*Build01)(WireDeskCommands *self, uint8_t *buffer, uint32_t *size);          /* 1: GS ( G 51 30 */
  int32_t (*Build02)(WireDeskCommands *self, uint8_t *buffer, uint32_t *size);          /* 2: GS ( G 52 30 */
  int32_t (*Build03)(WireDeskCommands *self, uint8_t *buffer, uint32_t *size);          /* 3: GS ( G 55 30 */
  int32_t (*Build04)(WireDeskCommands *self, uint8_t *buffer, uint32_t *size, const void *data,
                  uint32_t units);                                                            /* 4: GS ( z 2A */
  int32_t (*Build05)(WireDeskCommands *self, uint8_t *buffer, uint32_t *size, uint32_t value);  /* 5: GS ( z 2D */
  int32_t (*Build06)(WireDeskCommands *self, uint8_t *buffer, uint32_t *size, uint32_t ignored); /* 6: GS ( z 2E */
  int32_t (*Build07)(WireDeskCommands *self, uint8_t *buffer, uint32_t *size, uint32_t first,
                  uint32_t second, uint32_t third);                                           /* 7: GS ( z 3F */
  int32_t (*Build08)(WireDeskCommands *self, uint8_t *buffer, uint32_t *size, uint32_t first,
                  uint32_t second, uint32_t third);                                           /* 8: GS ( z 48 */
  int32_t (*Build09)(WireDeskCommands *self, uint8_t *buffer, uint32_t *size, uint32_t first,
                   uint32_t second, uint32_t third, uint32_t fourth);                         /* 9: DLE DC4 3 */
  int32_t (*Build10)(WireDeskCommands *self, uint8_t *buffer, uint32_t *size);                 /* 10: DLE DC4 8 */
  int32_t (*Build11)(WireDeskCommands *self, uint8_t *buffer, uint32_t *size, uint32_t counter); /* 11: GS g 2 */
  int32_t (*Build12)(WireDeskCommands *self, uint8_t *buffer, uint32_t *size, uint32_t counter); /* 12: GS g 0 */
  int32_t (*Build13)(WireDeskCommands *self, uint8_t *buffer, uint32_t *size, uint32_t n);    /* 13: DLE DC4 7 */
  int32_t (*Build14)(WireDeskCommands *self, uint8_t *buffer, uint32_t *size, uint32_t n);  /* 14: GS I */
  int32_t (*Build15)(WireDeskCommands *self, uint8_t *buffer, uint32_t *size, uint32_t first,
                   uint32_t second);                                                          /* 15: ESC ( s */
  int32_t (*Build16)(WireDeskCommands *self, uint8_t *buffer, uint32_t *size);                 /* 16: GS ( H */
  void (*Destroy)(WireDeskCommands *self, int32_t flags);                                    /* 17 */
} WireDeskCommandsOperations;
struct WireDeskCommands {
  const WireDeskCommandsOperations *operations;
};

typedef struct WireDeskPort WireDeskPort;
typedef struct WireDeskPortOperations {
  int32_t (*Open)(WireDeskPort *self, HiveAccessStore *settings);                          /* 1 */
  void (*Close)(WireDeskPort *self);                                                       /* 2 */
  int32_t (*Lock)(WireDeskPort *self);                                                     /* 3 */
  int32_t (*Unlock)(WireDeskPort *self);                                                   /* 4 */
  int32_t (*Transact)(WireDeskPort *self, const TransactRequest *request);                 /* 5 */
  int32_t (*IoControl)(WireDeskPort *self);                                                /* 6 */
  int32_t (*AddDataListener)(WireDeskPort *self, uint32_t classMask, PortDataListener *listener,
                             int32_t *id);                                                 /* 7 */
  int32_t (*RemoveDataListener)(WireDeskPort *self, uint32_t classMask, int32_t id);       /* 8 */
  int32_t (*AddStateListener)(WireDeskPort *self, PortStateListener *listener, int32_t *id); /* 9 */
  int32_t (*RemoveStateListener)(WireDeskPort *self, int32_t id);                          /* 10 */
  int32_t (*GetCommands)(WireDeskPort *self, WireDeskCommands **out);                      /* 11 */
  void (*Destroy)(WireDeskPort *self, int32_t flags);                                      /* 12 */
} WireDeskPortOperations;
struct WireDeskPort {
  const WireDeskPortOperations *operations;
};

#ifdef __cplusplus
}
PARTHUB_TABLE_HAS(WireDeskPortOperations, 12);
PARTHUB_OPERATION_AT(WireDeskPortOperations, Transact, 5);
PARTHUB_OPERATION_AT(WireDeskPortOperations, GetCommands, 11);
PARTHUB_OPERATION_AT(WireDeskPortOperations, Destroy, 12);
PARTHUB_TABLE_HAS(WireDeskCommandsOperations, 17);
PARTHUB_OPERATION_AT(WireDeskCommandsOperations, Build15, 15);
PARTHUB_OPERATION_AT(WireDeskCommandsOperations, Destroy, 17);
static_assert(offsetof(ReplySpec, timeoutMs) == offsetof(ReplySpec, size) + 16);
#endif

#endif /* WIREDESK_WIREDESK_H */
