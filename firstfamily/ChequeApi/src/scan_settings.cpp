// The scan and image settings calls. None reaches the device: each checks its arguments in a
// fixed order, asks the state gate and reads or writes the session's scan settings under their
// lock. Setters of the area, size, rotation and deskew values write both faces of the selected
// unit; quality, format and face selection concern the selected face only.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "chequeapi/result_codes.h"
#include "device_session.h"
#include "export_frame.h"
#include "library.h"
#include "trace_log.h"

namespace chequeapi {
namespace {

using Area = std::array<std::uint16_t, 4>;

// Zero lets the call go on; any other code goes back to the application unchanged.
std::int32_t Gate(DeviceSession& s, std::uint32_t mask) { return s.monitor().CheckState(mask); }

// Takes the scan lock for this one look and releases it, so callers ask before their own WithScan
// and not inside it.
bool UnitOne(DeviceSession& s) {
  return s.settings().WithScan([](ScanState& st) { return st.scanUnit == 1; });
}

// For the start of an area: rounds down to even, so 37 gives 36, and anything above `max` gives
// `max`. The result is even only because the callers pass an even `max`.
std::uint16_t LowerEven(std::uint32_t v, std::uint32_t max) {
  return static_cast<std::uint16_t>(v > max ? max : v & ~1u);
}
// For the end of an area: rounds up to even, so 37 gives 38. With an even `max`, the largest odd
// value still allowed rises to `max` itself and not past it, as 99 does to 100.
std::uint16_t RaiseEven(std::uint32_t v, std::uint32_t max) {
  if (v > max) return static_cast<std::uint16_t>(max);
  return static_cast<std::uint16_t>((v & 1u) ? v + 1 : v);
}

// Image-store setting calls: ERR_NOT_SUPPORT for a session opened without the image store.
bool StoreEnabled(DeviceSession& s) { return s.imageStoreMode() >= 0; }

// Shared body of the exports that read one value. `read` is a plain function pointer that runs
// under the scan lock, so the lambdas passed in may capture nothing. Callers spell out T because
// it cannot be deduced from a lambda. `store` marks the values that exist only with the image
// store.
template <class T>
std::int32_t Getter(const char* name, std::int32_t handle, T* out, std::uint32_t mask, bool store,
                    T (*read)(ScanState&)) {
  return Call(
      name, handle, Ptr(out),
      [=](DeviceSession& s) {
        if (out == nullptr) return std::int32_t{ERR_PARAM};
        if (store && !StoreEnabled(s)) return std::int32_t{ERR_NOT_SUPPORT};
        if (std::int32_t gate = Gate(s, mask)) return gate;
        *out = s.settings().WithScan(read);
        return std::int32_t{0};
      },
      [out] { return out ? Arg(static_cast<std::uint32_t>(*out)) : Ptr(out); });
}

}  // namespace
}  // namespace chequeapi

using namespace chequeapi;

// C linkage keeps the exported names unmangled, and the attribute keeps them visible in a library
// built with hidden symbols.
#define KJ_BI extern "C" __attribute__((visibility("default"))) std::int32_t

KJ_BI BiSCNSetImageQuality(std::int32_t handle, std::uint32_t depth, std::uint32_t extra,
                           std::uint32_t color, std::uint32_t resolution) {
  // Only the low byte of each argument counts, so a depth of 0x108 is taken as 8.
  const std::uint8_t d = depth & 0xFF, x = extra & 0xFF, c = color & 0xFF, r = resolution & 0xFF;
  return Call("BiSCNSetImageQuality", handle, Arg(d) + Arg(x) + Arg(c) + Arg(r),
              [=](DeviceSession& s) {
                // `extra` has no range check and is stored as given. The check comes before the
                // gate, so bad values give ERR_PARAM even where the gate would refuse the call.
                if ((d != 1 && d != 8) || (c != 0x30 && c != 0x31) || r < 0x31 || r > 0x34) {
                  return std::int32_t{ERR_PARAM};
                }
                if (std::int32_t gate = Gate(s, kGateOneDocument)) return gate;
                // All four values change under one lock, so a reader cannot see a mix of old and
                // new quality.
                s.settings().WithScan([&](ScanState& st) {
                  FaceScanSettings& f = st.selected();
                  f.imageDepth = d;
                  f.imageQualityExtra = x;
                  f.imageColor = c;
                  f.imageResolution = r;
                });
                return std::int32_t{0};
              });
}

KJ_BI BiSCNGetImageQuality(std::int32_t handle, std::uint8_t* depth, std::uint8_t* extra,
                           std::uint8_t* color, std::uint8_t* resolution) {
  return Call("BiSCNGetImageQuality", handle, Ptr(depth) + Ptr(extra) + Ptr(color) + Ptr(resolution),
              [=](DeviceSession& s) {
                if (!depth || !extra || !color || !resolution) return std::int32_t{ERR_PARAM};
                if (std::int32_t gate = Gate(s, kGateOneDocument)) return gate;
                // Copies the face's settings under the lock and writes to the caller's pointers
                // after it is released.
                const FaceScanSettings f =
                    s.settings().WithScan([](ScanState& st) { return st.selected(); });
                *depth = f.imageDepth;
                *extra = f.imageQualityExtra;
                *color = f.imageColor;
                *resolution = f.imageResolution;
                return std::int32_t{0};
              });
}

KJ_BI BiSCNSetImageFormat(std::int32_t handle, std::uint32_t format) {
  const std::uint8_t f = format & 0xFF;
  return Call("BiSCNSetImageFormat", handle, Arg(f), [=](DeviceSession& s) {
    // Judged after the cut to one byte: 0x101 passes as format 1, while 0 and 9 are refused.
    if (f < 1 || f > 8) return std::int32_t{ERR_PARAM};
    if (std::int32_t gate = Gate(s, kGateOneDocument)) return gate;
    s.settings().WithScan([&](ScanState& st) { st.selected().imageFormat = f; });
    return std::int32_t{0};
  });
}

KJ_BI BiSCNGetImageFormat(std::int32_t handle, std::uint8_t* format) {
  // Passes false for `store`, so the format can be read without the image store.
  return Getter<std::uint8_t>("BiSCNGetImageFormat", handle, format, kGateOneDocument, false,
                              [](ScanState& st) { return st.selected().imageFormat; });
}

KJ_BI BiSCNSetScanArea(std::int32_t handle, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                       std::uint32_t d) {
  const std::uint8_t ss = a & 0xFF, ls = b & 0xFF, se = c & 0xFF, le = d & 0xFF;
  return Call("BiSCNSetScanArea", handle, Arg(ss) + Arg(ls) + Arg(se) + Arg(le),
              [=](DeviceSession& s) {
                if (UnitOne(s)) return std::int32_t{ERR_NOT_SUPPORT};
                // Compares the values as given, before rounding; an end of 0 skips the comparison
                // for its axis. Start 10 with end 11 passes and becomes 10 to 12. The start limits
                // 98 and 228 lie two below the end limits, so a clamped start still stays below
                // its end: 120 to 130 becomes 98 to 100.
                if ((se != 0 && ss >= se) || (le != 0 && ls >= le)) return std::int32_t{ERR_PARAM};
                if (std::int32_t gate = Gate(s, kGateAnyRun)) return gate;
                // Even values only; an end of 0 means the far edge.
                const std::array<std::uint8_t, 4> area{
                    static_cast<std::uint8_t>(LowerEven(ss, 98)),
                    static_cast<std::uint8_t>(LowerEven(ls, 228)),
                    static_cast<std::uint8_t>(se == 0 ? 100 : RaiseEven(se, 100)),
                    static_cast<std::uint8_t>(le == 0 ? 230 : RaiseEven(le, 230))};
                s.settings().WithScan([&](ScanState& st) {
                  // Both faces get the same area, whichever face is selected.
                  for (FaceScanSettings& f : st.unit()) f.scanArea = area;
                });
                return std::int32_t{0};
              });
}

KJ_BI BiSCNGetScanArea(std::int32_t handle, std::uint8_t* a, std::uint8_t* b, std::uint8_t* c,
                       std::uint8_t* d) {
  return Call("BiSCNGetScanArea", handle, Ptr(a) + Ptr(b) + Ptr(c) + Ptr(d),
              [=](DeviceSession& s) {
                if (UnitOne(s)) return std::int32_t{ERR_NOT_SUPPORT};
                if (!a || !b || !c || !d) return std::int32_t{ERR_PARAM};
                // No gate: the area can be read while a function runs.
                const auto area =
                    s.settings().WithScan([](ScanState& st) { return st.selected().scanArea; });
                *a = area[0];
                *b = area[1];
                *c = area[2];
                *d = area[3];
                return std::int32_t{0};
              });
}

KJ_BI BiSCNSetCroppingArea(std::int32_t handle, std::uint32_t id, std::uint32_t a,
                           std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  const std::uint8_t i = id & 0xFF, ss = a & 0xFF, ls = b & 0xFF, se = c & 0xFF, le = d & 0xFF;
  return Call("BiSCNSetCroppingArea", handle, Arg(i) + Arg(ss) + Arg(ls) + Arg(se) + Arg(le),
              [=](DeviceSession& s) {
                if (UnitOne(s)) return std::int32_t{ERR_NOT_SUPPORT};
                // An end of 0 has no special meaning here and fails, as no start is below it. Id 0
                // is refused because BiSCNDeleteCroppingArea uses it for all areas.
                if (ss >= se || ls >= le || i == 0) return std::int32_t{ERR_PARAM};
                if (std::int32_t gate = Gate(s, kGateAnyRun)) return gate;
                // Starts round down and ends round up, so the stored area covers the one asked for
                // within the limits: 13, 7, 50, 101 becomes 12, 6, 50, 102.
                const Area area{LowerEven(ss, 98), LowerEven(ls, 228),
                                RaiseEven(se < 2 ? 2 : se, 100), RaiseEven(le < 2 ? 2 : le, 230)};
                s.settings().WithScan([&](ScanState& st) {
                  // An id already in use gets the new area in place of the old one; a new id adds
                  // an entry.
                  for (FaceScanSettings& f : st.unit()) f.croppingAreas[i] = area;
                });
                return std::int32_t{0};
              });
}

// `count` works both ways: on entry the size of `buffer` in bytes, on return the bytes of the
// list. Each area takes five bytes, its id and then its four values.
KJ_BI BiSCNGetCroppingArea(std::int32_t handle, std::uint16_t* count, std::uint8_t* buffer) {
  return Call(
      "BiSCNGetCroppingArea", handle, Ptr(count) + Ptr(buffer),
      [=](DeviceSession& s) {
        if (UnitOne(s)) return std::int32_t{ERR_NOT_SUPPORT};
        if (count == nullptr || buffer == nullptr) return std::int32_t{ERR_PARAM};
        if (std::int32_t gate = Gate(s, kGateAnyRun)) return gate;
        // Works on a copy, so the list is built and handed over without holding the scan lock.
        const auto areas =
            s.settings().WithScan([](ScanState& st) { return st.selected().croppingAreas; });
        std::vector<std::uint8_t> list;
        for (const auto& [id, area] : areas) {
          list.push_back(id);
          // The ends stored by BiSCNSetCroppingArea are at most 100 and 230, so one byte holds
          // each value.
          for (std::uint16_t v : area) list.push_back(static_cast<std::uint8_t>(v & 0xFF));
          // Tested after each whole area. With a `count` of 7 and two areas, the first gives 5
          // bytes and fits, the second gives 10 and does not: `count` becomes 10 and `buffer`
          // stays untouched.
          if (list.size() > *count) {
            *count = static_cast<std::uint16_t>(list.size());
            return std::int32_t{ERR_BUFFER_OVER_FLOW};
          }
        }
        // An empty list skips the copy, since its data pointer may be null; the call then succeeds
        // with a `count` of 0.
        if (!list.empty()) std::memcpy(buffer, list.data(), list.size());
        *count = static_cast<std::uint16_t>(list.size());
        return std::int32_t{0};
      },
      [count] { return count ? Arg(static_cast<std::uint32_t>(*count)) : Ptr(count); });
}

KJ_BI BiSCNDeleteCroppingArea(std::int32_t handle, std::uint32_t id) {
  const std::uint8_t i = id & 0xFF;
  return Call("BiSCNDeleteCroppingArea", handle, Arg(i), [=](DeviceSession& s) {
    if (UnitOne(s)) return std::int32_t{ERR_NOT_SUPPORT};
    if (std::int32_t gate = Gate(s, kGateAnyRun)) return gate;
    s.settings().WithScan([&](ScanState& st) {
      for (FaceScanSettings& f : st.unit()) {
        // Id 0 removes every area of both faces. Erasing an id that is not there changes nothing,
        // and the call still returns 0.
        if (i == 0) {
          f.croppingAreas.clear();
        } else {
          f.croppingAreas.erase(i);
        }
      }
    });
    return std::int32_t{0};
  });
}

KJ_BI BiSCNSelectScanUnit(std::int32_t handle, std::uint32_t unit) {
  const std::uint8_t u = unit & 0xFF;
  return Call("BiSCNSelectScanUnit", handle, Arg(u), [=](DeviceSession& s) {
    // The one accepted value is 0x30, stored as unit 0, so this call cannot select unit 1. It does
    // not ask UnitOne, so it also works as the way back from unit 1.
    if (u != 0x30) return std::int32_t{ERR_PARAM};
    if (std::int32_t gate = Gate(s, kGateAnyRun)) return gate;
    s.settings().WithScan([](ScanState& st) { st.scanUnit = 0; });
    return std::int32_t{0};
  });
}

KJ_BI BiSCNSelectScanFace(std::int32_t handle, std::uint32_t face) {
  const std::uint8_t f = face & 0xFF;
  return Call("BiSCNSelectScanFace", handle, Arg(f), [=](DeviceSession& s) {
    // Face 1 is refused while unit 1 is selected; face 0 is accepted for either unit.
    if (f > 1 || (f == 1 && UnitOne(s))) return std::int32_t{ERR_PARAM};
    if (std::int32_t gate = Gate(s, kGateOneDocument)) return gate;
    // The face is remembered per unit. The unit is read under the same lock as the write, and the
    // mask keeps the index at 0 or 1.
    s.settings().WithScan([&](ScanState& st) { st.scanFace[st.scanUnit & 1] = f; });
    return std::int32_t{0};
  });
}

// Image-store settings.

KJ_BI BiESCNGetAutoSize(std::int32_t handle, std::uint8_t* value) {
  // The true argument makes this and the next three getters return ERR_NOT_SUPPORT without the
  // image store. They read the selected face; the matching setters write both faces alike.
  return Getter<std::uint8_t>("BiESCNGetAutoSize", handle, value, kGateAnyRun, true,
                              [](ScanState& st) { return st.selected().autoSize; });
}
KJ_BI BiESCNGetCutSize(std::int32_t handle, std::uint16_t* value) {
  return Getter<std::uint16_t>("BiESCNGetCutSize", handle, value, kGateAnyRun, true,
                               [](ScanState& st) { return st.selected().cutSize; });
}
KJ_BI BiESCNGetRotate(std::int32_t handle, std::uint8_t* value) {
  return Getter<std::uint8_t>("BiESCNGetRotate", handle, value, kGateAnyRun, true,
                              [](ScanState& st) { return st.selected().rotate; });
}
KJ_BI BiESCNGetDeSkew(std::int32_t handle, std::uint16_t* value) {
  return Getter<std::uint16_t>("BiESCNGetDeSkew", handle, value, kGateAnyRun, true,
                               [](ScanState& st) { return st.selected().deskew; });
}

namespace {
// A setter of a value both faces of the selected unit share.
std::int32_t UnitSetter(const char* name, std::int32_t handle, std::uint32_t value, bool valid,
                        void (*store)(FaceScanSettings&, std::uint32_t)) {
  // The exports pass their range check in as `valid` and do not return early, so a refused value
  // goes through Call like any other. It is tested first: a bad value gives ERR_PARAM even in a
  // session without the image store.
  return Call(name, handle, Arg(value), [=](DeviceSession& s) {
    if (!valid) return std::int32_t{ERR_PARAM};
    if (!StoreEnabled(s)) return std::int32_t{ERR_NOT_SUPPORT};
    if (std::int32_t gate = Gate(s, kGateAnyRun)) return gate;
    s.settings().WithScan([&](ScanState& st) {
      // `store` runs once for each face of the unit, under the lock, so both faces change
      // together.
      for (FaceScanSettings& f : st.unit()) store(f, value);
    });
    return std::int32_t{0};
  });
}
}  // namespace

KJ_BI BiESCNSetAutoSize(std::int32_t handle, std::uint32_t value) {
  // The cut to one byte comes before the check: 0x101 is accepted as 1, 0x102 is refused as 2.
  const std::uint8_t v = value & 0xFF;
  return UnitSetter("BiESCNSetAutoSize", handle, v, v <= 1,
                    [](FaceScanSettings& f, std::uint32_t x) { f.autoSize = static_cast<std::uint8_t>(x); });
}
KJ_BI BiESCNSetCutSize(std::int32_t handle, std::uint32_t value) {
  // Sixteen bits are kept, as the limit of 1500 does not fit in a byte; 0x10005 is taken as 5.
  const std::uint16_t v = value & 0xFFFF;
  return UnitSetter("BiESCNSetCutSize", handle, v, v <= 1500,
                    [](FaceScanSettings& f, std::uint32_t x) { f.cutSize = static_cast<std::uint16_t>(x); });
}
KJ_BI BiESCNSetRotate(std::int32_t handle, std::uint32_t value) {
  const std::uint8_t v = value & 0xFF;
  // Accepts 0 and 1 only, judged on the low byte.
  return UnitSetter("BiESCNSetRotate", handle, v, v <= 1,
                    [](FaceScanSettings& f, std::uint32_t x) { f.rotate = static_cast<std::uint8_t>(x); });
}
KJ_BI BiESCNSetDeSkew(std::int32_t handle, std::uint32_t value) {
  const std::uint16_t v = value & 0xFFFF;
  // Accepts 0 to 8999 and also 0xFFFF, so 9000 to 65534 are refused. A caller passing -1 arrives
  // here as 0xFFFF and is accepted.
  return UnitSetter("BiESCNSetDeSkew", handle, v, v == 0 || v == 0xFFFF || v <= 8999,
                    [](FaceScanSettings& f, std::uint32_t x) { f.deskew = static_cast<std::uint16_t>(x); });
}

KJ_BI BiESCNGetDocumentSize(std::int32_t handle, std::uint16_t* width, std::uint16_t* height) {
  return Call("BiESCNGetDocumentSize", handle, Ptr(width) + Ptr(height), [=](DeviceSession& s) {
    if (width == nullptr || height == nullptr) return std::int32_t{ERR_PARAM};
    if (!StoreEnabled(s)) return std::int32_t{ERR_NOT_SUPPORT};
    if (std::int32_t gate = Gate(s, kGateOneDocument)) return gate;
    // Both values are written while the lock is held, so width and height come from the same
    // BiESCNSetDocumentSize call.
    s.settings().WithScan([&](ScanState& st) {
      *width = st.documentWidth;
      *height = st.documentHeight;
    });
    return std::int32_t{0};
  });
}

KJ_BI BiESCNSetDocumentSize(std::int32_t handle, std::uint32_t width, std::uint32_t height) {
  const std::uint16_t w = width & 0xFFFF, h = height & 0xFFFF;
  return Call("BiESCNSetDocumentSize", handle, Arg(w) + Arg(h), [=](DeviceSession& s) {
    // Both limits are included: 100 and 3000 pass, 99 and 3001 do not.
    if (w < 100 || w > 3000 || h < 100 || h > 3000) return std::int32_t{ERR_PARAM};
    if (!StoreEnabled(s)) return std::int32_t{ERR_NOT_SUPPORT};
    if (std::int32_t gate = Gate(s, kGateOneDocument)) return gate;
    s.settings().WithScan([&](ScanState& st) {
      st.documentWidth = w;
      st.documentHeight = h;
      // Tells BiESCNDefineCropArea that a size was given, so that its id 1 uses the size and not
      // zeros. The size belongs to the session's scan state and not to a face.
      st.documentSizeSet = 1;
    });
    return std::int32_t{0};
  });
}

KJ_BI BiESCNDefineCropArea(std::int32_t handle, std::uint32_t id, std::uint32_t a,
                           std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  const std::uint8_t i = id & 0xFF;
  const Area values{static_cast<std::uint16_t>(a & 0xFFFF), static_cast<std::uint16_t>(b & 0xFFFF),
                    static_cast<std::uint16_t>(c & 0xFFFF), static_cast<std::uint16_t>(d & 0xFFFF)};
  return Call("BiESCNDefineCropArea", handle,
              Arg(i) + Arg(values[0]) + Arg(values[1]) + Arg(values[2]) + Arg(values[3]),
              [=](DeviceSession& s) {
                // The order differs from the other setters here: store and gate come before the
                // value check, so a bad area gets the gate's code when the gate refuses.
                if (!StoreEnabled(s)) return std::int32_t{ERR_NOT_SUPPORT};
                if (std::int32_t gate = Gate(s, kGateOneDocument)) return gate;
                // Ids 0 and 1 ignore the four values, so only ids from 2 up need each start below
                // its end. Accepted values are kept as given, without rounding or limits.
                if (i >= 2 && (values[0] >= values[2] || values[1] >= values[3])) {
                  return std::int32_t{ERR_PARAM};
                }
                s.settings().WithScan([&](ScanState& st) {
                  // Only the selected face changes, unlike BiSCNSetCroppingArea, and these areas
                  // are kept apart from that call's areas.
                  auto& areas = st.selected().storeCropAreas;
                  // Id 0 clears the list. Id 1 takes the document size as it is now: after a size
                  // of 1500 by 700 it becomes 0, 0, 1500, 700, and a size set later does not
                  // change it until id 1 is defined again.
                  if (i == 0) {
                    areas.clear();
                  } else if (i == 1) {
                    // The whole document: its size when one was set, else zeros.
                    areas[1] = st.documentSizeSet == 1
                                   ? Area{0, 0, st.documentWidth, st.documentHeight}
                                   : Area{};
                  } else {
                    areas[i] = values;
                  }
                });
                return std::int32_t{0};
              });
}

KJ_BI BiESCNGetMaxCropAreas(std::int32_t handle, std::uint8_t* value) {
  // The answer is a constant and not read from the session. It agrees with BiESCNDefineCropArea,
  // where a one-byte id with 0 kept for clearing leaves the ids 1 to 255.
  return Call(
      "BiESCNGetMaxCropAreas", handle, Ptr(value),
      [=](DeviceSession& s) {
        if (!StoreEnabled(s)) return std::int32_t{ERR_NOT_SUPPORT};
        if (value == nullptr) return std::int32_t{ERR_PARAM};
        if (std::int32_t gate = Gate(s, kGateOneDocument)) return gate;
        *value = 255;
        return std::int32_t{0};
      },
      [value] { return value ? Arg(static_cast<std::uint32_t>(*value)) : Ptr(value); });
}

// Switches the image store on for the handles opened from now on; no handle.
KJ_BI BiESCNEnable(std::uint32_t mode) {
  const std::uint8_t m = mode & 0xFF;
  ChequeApiLibrary& lib = Library();
  // Only 0 and 1 reach the library; any other mode leaves its setting as it was.
  const std::int32_t result = m > 1 ? std::int32_t{ERR_PARAM} : lib.EnableImageStore(m);
  // There is no session to run Call on, so the entry and exit lines are written here, and only
  // when a trace log exists. Both come after the work is done, and the shared text lets them be
  // matched.
  if (TraceLog* trace = lib.trace()) {
    const std::string entry = ThreadText() + "," + kBlanks + ":,BiESCNEnable" + Arg(m);
    trace->Write("FUI," + entry);
    trace->Write("FUO," + entry + ",<" + Hex8(static_cast<std::uint32_t>(result)) + ">");
  }
  return result;
}
