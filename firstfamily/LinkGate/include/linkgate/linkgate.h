/* LinkGate: the first family's USB port layer. It finds the scanner among the driver's device
 * interfaces, opens its command and data pipes, frames what the scanner sends into packets,
 * watches the link and follows removal and arrival. Ten exports, bound by name (WireDesk loads
 * the library through PartHub); every one answers a Win32 error number.
 *
 * Threads: per open port context a reader, a link and a dispatcher thread; per process one
 * device notifier thread. Callbacks run on the dispatcher thread, one at a time, except that
 * devRegister with index 1 calls the new callback at once on the caller's thread.
 */
#ifndef LINKGATE_LINKGATE_H
#define LINKGATE_LINKGATE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  LINKGATE_OK = 0,
  LINKGATE_INVALID_FUNCTION = 1, /* null argument; devIoControl: nobody holds the lock */
  LINKGATE_NO_DEVICE = 2,
  LINKGATE_NOT_OPEN = 3,
  LINKGATE_IN_USE = 5,
  LINKGATE_INVALID_HANDLE = 6,
  LINKGATE_LOCKED = 33,
  LINKGATE_TIMEOUT = 1460,
  LINKGATE_NO_ENUMERATOR = 0xFFFF,
  LINKGATE_DRIVER_TOO_OLD = 0x10000001,
  LINKGATE_DRIVER_NOT_READY = 0x10000002 /* internal to the device search */
};

/* Link states. */
enum {
  LINKGATE_LINK_UNKNOWN = -1,
  LINKGATE_LINK_DOWN = 0,
  LINKGATE_LINK_UP = 0x10000,       /* bit 0 of the driver's link byte set */
  LINKGATE_LINK_UP_CLEAR = 0x10001  /* linked, that bit clear */
};

/* Packet kinds. */
enum {
  LINKGATE_STATUS_BLOCK = 1,
  LINKGATE_REPLY_BLOCK = 2,
  LINKGATE_HEADER_BLOCK = 3,
  LINKGATE_RAW_BYTES = 4
};

/* What an index-0 callback receives (12 bytes). */
typedef struct LinkGateDataNotice {
  uint32_t size;   /* 12 */
  int32_t kind;    /* packet kind */
  uint32_t length; /* bytes the block took in the receive buffer (a header: its fixed part) */
} LinkGateDataNotice;

/* index 0: data notices (size 12); index 1: a pointer to the 32-bit link state (size 4). */
typedef void (*LinkGateCallback)(int32_t handle, uint32_t index, const void *data, uint32_t size);

uint32_t devOpen(int32_t *handleOut, const char *name);
uint32_t devClose(int32_t *handle);
uint32_t devWrite(int32_t handle, uint32_t timeoutMs, const void *data, uint32_t length,
                  uint32_t *written);
uint32_t devRead(int32_t handle, uint32_t timeoutMs, int32_t *kindOut, void *buffer,
                 uint32_t size, uint32_t *lengthOut);
uint32_t devStatus(int32_t handle, uint32_t *status, uint32_t size);
uint32_t devLock(int32_t handle, uint32_t timeoutMs);
uint32_t devUnlock(int32_t handle);
uint32_t devRegister(int32_t handle, uint32_t index, LinkGateCallback callback);
uint32_t devDeregister(int32_t handle, uint32_t index);
uint32_t devIoControl(int32_t handle, uint32_t ignored, uint32_t code, const void *in,
                      uint32_t inSize, void *out, uint32_t outSize, uint32_t *returned);

typedef uint32_t (*devOpenFn)(int32_t *, const char *);
typedef uint32_t (*devCloseFn)(int32_t *);
typedef uint32_t (*devWriteFn)(int32_t, uint32_t, const void *, uint32_t, uint32_t *);
typedef uint32_t (*devReadFn)(int32_t, uint32_t, int32_t *, void *, uint32_t, uint32_t *);
typedef uint32_t (*devStatusFn)(int32_t, uint32_t *, uint32_t);
typedef uint32_t (*devLockFn)(int32_t, uint32_t);
typedef uint32_t (*devUnlockFn)(int32_t);
typedef uint32_t (*devRegisterFn)(int32_t, uint32_t, LinkGateCallback);
typedef uint32_t (*devDeregisterFn)(int32_t, uint32_t);
typedef uint32_t (*devIoControlFn)(int32_t, uint32_t, uint32_t, const void *, uint32_t, void *,
                                   uint32_t, uint32_t *);

#ifdef __cplusplus
}
static_assert(sizeof(LinkGateDataNotice) == 12);
#endif

#endif /* LINKGATE_LINKGATE_H */
