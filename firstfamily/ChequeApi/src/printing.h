// Printing on the documents through the device core's print stages: stage 0 outside a run,
// stage 1 for the documents of a running function run, stage 2 for a run's endorsement.
//
// Thread safety: the calls may overlap a run on its worker thread; the device core receives each
// call's operations in order. No session lock is held while the device core works.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "device_settings.h"

namespace chequeapi {

class DeviceSession;

inline constexpr std::uint16_t kEndorsementStation = 4;

// The number the markup prints: the oldest listed document's during a continuous or post-print
// run (0 with none listed), otherwise the settings' transaction number.
std::uint32_t PrintNumber(DeviceSession& s);

// The attribute record of BiPrintText, the caller passes by value in three 32-bit slots.
#pragma pack(push, 1)
struct PrintAttributes {
  std::uint32_t attributes;
  std::uint16_t kind;
  std::uint32_t fontName;  // global memory handle of a zero-terminated name, or 0
  std::uint16_t fontSize;
};
#pragma pack(pop)
static_assert(sizeof(PrintAttributes) == 12);
static_assert(offsetof(PrintAttributes, fontName) == 6);
static_assert(offsetof(PrintAttributes, fontSize) == 10);

enum class PrintKind { kText, kFile, kMemory };

struct PrintJob {
  PrintKind kind;
  const char* text = nullptr;
  PrintAttributes attributes{};
  const std::uint8_t* data = nullptr;
  std::uint32_t descriptor = 0;
};

// One print call: position and size in dots, the stages cleared unless buffering or a run
// keeps them, then the print into stage 1 during a run or stage 0 otherwise.
std::int32_t PrintOnStage(DeviceSession& s, const PrintJob& job);

// Opens print stage 1 and 0 in turn and clears each; the second clear's mapped result.
std::int32_t ClearBothStages(DeviceSession& s);

// Opens `stage`, clears it and closes it again; the clear's mapped result.
std::int32_t ClearStage(DeviceSession& s, std::int32_t stage);

// The endorsement of a run in `mode` from the print record copy; the last mapped result, or
// nothing when there is nothing to print (no record, printTiming not 2, or no line text).
std::optional<std::int32_t> PrintEndorsement(DeviceSession& s, int mode,
                                             const std::optional<RecordCopy>& print);

}  // namespace chequeapi
