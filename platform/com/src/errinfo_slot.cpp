// The calling thread's error object, kept in one shared library so every server library and
// client of the process sees the same slot (as the system's one COM library holds it).
#include "platform/com/unknown.h"

extern "C" {

// Replaces the slot's object (taking over the caller's reference) and returns the old one, whose
// reference the caller now owns.
platform::com::IUnknown* KjComExchangeErrorInfo(platform::com::IUnknown* info) {
  thread_local platform::com::IUnknown* slot = nullptr;
  platform::com::IUnknown* old = slot;
  slot = info;
  return old;
}

}
