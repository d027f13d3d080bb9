// The printing exports: argument checks in their order, then the print through the device core.
#include <cstring>

#include "chequeapi/result_codes.h"
#include "device_session.h"
#include "export_frame.h"
#include "printing.h"

using namespace chequeapi;

// C linkage keeps the plain function name, and default visibility exports it even when the library
// is built with hidden symbols.
#define KJ_BI extern "C" __attribute__((visibility("default"))) std::int32_t

// The pointer is checked before the state, so a null station gives ERR_PARAM whatever the device
// is doing. A nonzero gate result goes back to the caller unchanged.
KJ_BI BiGetPrintStation(std::int32_t handle, std::uint16_t* station) {
  return Call("BiGetPrintStation", handle, Ptr(station), [=](DeviceSession& s) {
    if (station == nullptr) return std::int32_t{ERR_PARAM};
    if (std::int32_t gate = s.monitor().CheckState(kGateOneDocument)) return gate;
    *station = s.settings().printStation();
    return std::int32_t{0};
  });
}

KJ_BI BiSetPrintStation(std::int32_t handle, std::uint32_t station) {
  // Only the low 16 bits count, for the check as for the logged argument; the upper half is
  // ignored.
  const std::uint16_t value = station & 0xFFFF;
  return Call("BiSetPrintStation", handle, Arg(value), [=](DeviceSession& s) {
    // The endorsement station is the only one that can be selected; any other is refused before
    // the state is looked at.
    if (value != kEndorsementStation) return std::int32_t{ERR_PARAM};
    if (std::int32_t gate = s.monitor().CheckState(kGateOneDocument)) return gate;
    s.settings().set_printStation(kEndorsementStation);
    return std::int32_t{0};
  });
}

// Both pointers must be given; with one of them null neither value is written.
KJ_BI BiGetPrintSize(std::int32_t handle, std::uint16_t* width, std::uint16_t* height) {
  return Call("BiGetPrintSize", handle, Ptr(width) + Ptr(height), [=](DeviceSession& s) {
    if (width == nullptr || height == nullptr) return std::int32_t{ERR_PARAM};
    if (std::int32_t gate = s.monitor().CheckState(kGateAnyRun)) return gate;
    s.settings().WithPrint([&](PrintStationSettings& p) {
      *width = p.printWidth;
      *height = p.printHeight;
    });
    return std::int32_t{0};
  });
}

KJ_BI BiSetPrintSize(std::int32_t handle, std::uint32_t width, std::uint32_t height) {
  // The cut to 16 bits comes before the range check: 0x10005 becomes 5 and is accepted, while 256
  // stays 256 and gives ERR_SIZE.
  const std::uint16_t w = width & 0xFFFF, h = height & 0xFFFF;
  return Call("BiSetPrintSize", handle, Arg(w) + Arg(h), [=](DeviceSession& s) {
    // A wrong station gives ERR_PARAM here, where the position exports answer ERR_NOT_SUPPORT.
    // Unlike BiGetPrintSize, this export does not check the monitor's state.
    if (s.settings().printStation() != kEndorsementStation) return std::int32_t{ERR_PARAM};
    if (w > 255 || h > 255) return std::int32_t{ERR_SIZE};
    s.settings().WithPrint([&](PrintStationSettings& p) {
      p.printWidth = w;
      p.printHeight = h;
    });
    return std::int32_t{0};
  });
}

KJ_BI BiGetPrintPosition(std::int32_t handle, std::uint16_t* x, std::uint16_t* y) {
  return Call("BiGetPrintPosition", handle, Ptr(x) + Ptr(y), [=](DeviceSession& s) {
    if (x == nullptr || y == nullptr) return std::int32_t{ERR_PARAM};
    // The station is checked before the state, so a wrong station is reported even during a run.
    if (s.settings().printStation() != kEndorsementStation) return std::int32_t{ERR_NOT_SUPPORT};
    if (std::int32_t gate = s.monitor().CheckState(kGateAnyRun)) return gate;
    s.settings().WithPrint([&](PrintStationSettings& p) {
      *x = p.printX;
      *y = p.printY;
    });
    return std::int32_t{0};
  });
}

// Any 16-bit position is stored without a range check, and neither the range nor the monitor's
// state can make the call fail.
KJ_BI BiSetPrintPosition(std::int32_t handle, std::uint32_t x, std::uint32_t y) {
  const std::uint16_t px = x & 0xFFFF, py = y & 0xFFFF;
  return Call("BiSetPrintPosition", handle, Arg(px) + Arg(py), [=](DeviceSession& s) {
    if (s.settings().printStation() != kEndorsementStation) return std::int32_t{ERR_NOT_SUPPORT};
    s.settings().WithPrint([&](PrintStationSettings& p) {
      p.printX = px;
      p.printY = py;
    });
    return std::int32_t{0};
  });
}

// Mode 1 turns buffering on, 2 turns it off and 3 clears both stages.
KJ_BI BiBufferedPrint(std::int32_t handle, std::uint32_t mode) {
  return Call("BiBufferedPrint", handle, Arg(mode), [=](DeviceSession& s) {
    if (mode < 1 || mode > 3) return std::int32_t{ERR_PARAM};
    if (std::int32_t gate = s.monitor().CheckState(kGateAnyRun)) return gate;
    // Turning buffering off clears nothing here; only the flag changes.
    if (mode == 2) {
      s.settings().WithPrint([](PrintStationSettings& p) { p.buffering = 0; });
      return std::int32_t{0};
    }
    // Clearing on request leaves the buffering flag as it is.
    if (mode == 3) return ClearBothStages(s);
    std::int32_t result = 0;
    // The old flag is read before it is set, so the stages are cleared only on the change from off
    // to on. A repeated mode 1 clears nothing and returns 0.
    const bool was_off =
        s.settings().WithPrint([](PrintStationSettings& p) { return p.buffering == 0; });
    // A failed clear is reported, but buffering is on all the same.
    if (was_off) result = ClearBothStages(s);
    s.settings().WithPrint([](PrintStationSettings& p) { p.buffering = 1; });
    return result;
  });
}

KJ_BI BiPrintText(std::int32_t handle, const char* text, std::uint32_t slot0, std::uint32_t slot1,
                  std::uint32_t slot2) {
  std::uint32_t slots[3] = {slot0, slot1, slot2};
  PrintAttributes attributes;
  // The three slots carry the bytes of one PrintAttributes, which must therefore not be larger
  // than 12 bytes.
  std::memcpy(&attributes, slots, sizeof attributes);
  return Call("BiPrintText", handle, Arg(text) + Arg(slot0) + Arg(slot1) + Arg(slot2),
              [&](DeviceSession& s) {
                // Only attributes whose kind is 3 are taken as text attributes.
                if (text == nullptr || attributes.kind != 3) return std::int32_t{ERR_PARAM};
                return PrintOnStage(s, {PrintKind::kText, text, attributes});
              });
}

// Only a null name is refused here; whether the file can be used is left to PrintOnStage.
KJ_BI BiPrintImage(std::int32_t handle, const char* file) {
  return Call("BiPrintImage", handle, Arg(file), [=](DeviceSession& s) {
    if (file == nullptr) return std::int32_t{ERR_PARAM};
    return PrintOnStage(s, {PrintKind::kFile, file});
  });
}

KJ_BI BiPrintMemoryImage(std::int32_t handle, const std::uint8_t* data, std::uint32_t descriptor) {
  return Call("BiPrintMemoryImage", handle, Ptr(data) + Arg(descriptor), [=](DeviceSession& s) {
    if (data == nullptr || descriptor == 0) return std::int32_t{ERR_PARAM};
    PrintJob job{PrintKind::kMemory};
    // The job carries the caller's pointer, not a copy, so the data must stay valid during the
    // call.
    job.data = data;
    job.descriptor = descriptor;
    return PrintOnStage(s, job);
  });
}
