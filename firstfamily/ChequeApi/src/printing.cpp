// The printing calls and the endorsement print of the runs.
#include "printing.h"

#include <array>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "chequeapi/result_codes.h"
#include "device_session.h"
#include "export_frame.h"
#include "platform/win/global_memory.h"
#include "print_markup.h"

namespace chequeapi {

namespace {

constexpr std::uint16_t kEndorsementStation = 4;

void Put32(std::uint8_t* at, std::uint32_t v) { std::memcpy(at, &v, 4); }
void Put16(std::uint8_t* at, std::uint16_t v) { std::memcpy(at, &v, 2); }

// The attribute record the caller passes by value in three 32-bit slots.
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

// The style record of the device core's print-text operation (eight 32-bit fields). Field 0 is
// the handle of the font name block, which lives until the print returns.
std::array<std::uint8_t, 32> TextStyle(std::uint32_t nameBlock, std::uint16_t size,
                                       std::uint32_t attributes) {
  std::array<std::uint8_t, 32> r{};
  Put32(&r[0], nameBlock);
  Put32(&r[8], size);
  Put32(&r[12], (attributes & 0x200) ? 255 : 0);
  Put32(&r[16], (attributes & 0x1) ? 1 : 0);
  Put32(&r[20], (attributes & 0x1000) ? 1 : 0);
  Put32(&r[28], (attributes & 0x30) ? 1 : 0);
  return r;
}

// The caller's font name when it is a usable one (1 to 31 characters), else "Arial".
std::string FontName(std::uint32_t block) {
  if (block != 0) {
    if (auto name = platform::win::GlobalReadText(block); name && !name->empty() && name->size() <= 31) {
      return *name;
    }
  }
  return "Arial";
}

class GlobalText {
 public:
  explicit GlobalText(const std::string& text) : block_(platform::win::GlobalAllocText(text)) {}
  ~GlobalText() { if (block_ != 0) platform::win::GlobalFree(block_); }
  GlobalText(const GlobalText&) = delete;
  GlobalText& operator=(const GlobalText&) = delete;
  std::uint32_t handle() const { return block_; }

 private:
  platform::win::HGLOBAL block_;
};

enum class PrintKind { kText, kFile, kMemory };

struct PrintJob {
  PrintKind kind;
  const char* text = nullptr;
  PrintAttributes attributes{};
  const std::uint8_t* data = nullptr;
  std::uint32_t descriptor = 0;
};

std::int32_t RunPrint(DeviceSession& s, const PrintJob& job) {
  EngineHubDevice* core = s.deviceCore();
  const auto* ops = core->operations;
  const PrintStationSettings entry = s.settings().WithPrint([](PrintStationSettings& p) { return p; });
  if (std::int32_t rc = MapCoreResult(
          ops->SetPrintPosition(core, MillimetresToDots(entry.printX), MillimetresToDots(entry.printY)),
          false)) {
    return rc;
  }
  const std::int32_t width = MillimetresToDots(entry.printWidth);
  const std::int32_t height = MillimetresToDots(entry.printHeight);
  if (job.kind != PrintKind::kText && (width == 0 || height == 0)) return ERR_SIZE;
  if (std::int32_t rc = MapCoreResult(ops->SetPrintSize(core, width, height), false)) return rc;
  if (job.kind == PrintKind::kFile) {
    const int fd = ::open(job.text, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ERR_IMAGE_FILEOPEN;
    ::close(fd);
  }
  std::string expanded;
  std::array<std::uint8_t, 32> style{};
  std::optional<GlobalText> font;
  if (job.kind == PrintKind::kText) {
    expanded = ExpandPrintMarkup(job.text, PrintNumber(s));
    font.emplace(FontName(job.attributes.fontName));
    style = TextStyle(font->handle(), job.attributes.fontSize, job.attributes.attributes);
  }
  const bool run = s.monitor().IsSet(kRunActive);
  if (entry.buffering == 0 && !run) {
    if (std::int32_t rc = ClearBothStages(s)) return rc;
  }
  if (std::int32_t rc = MapCoreResult(ops->OpenPrintStage(core, run ? 1 : 0), false)) return rc;
  std::int32_t result;
  switch (job.kind) {
    case PrintKind::kText: result = ops->PrintText(core, expanded.c_str(), style.data()); break;
    case PrintKind::kFile: result = ops->PrintImageFile(core, job.text); break;
    default: result = ops->PrintImageMemory(core, job.data, job.descriptor); break;
  }
  ops->ClosePrintStage(core);
  return MapCoreResult(result, false);
}

// The character cell of an endorsement line (width, height in dots).
std::pair<std::uint16_t, std::uint16_t> LineCell(std::uint16_t font, std::uint16_t size) {
  const int column = size == 18 ? 1 : size == 33 ? 2 : size == 34 ? 3 : 0;
  static constexpr std::uint16_t kCells[2][4][2] = {
      {{12, 24}, {12, 48}, {24, 24}, {24, 48}},
      {{9, 17}, {9, 34}, {18, 17}, {18, 34}}};
  const auto& cell = kCells[font == 2 ? 1 : 0][column];
  return {cell[0], cell[1]};
}

}  // namespace

std::uint32_t PrintNumber(DeviceSession& s) {
  const std::uint16_t mode = s.settings().runMode();
  if (s.monitor().IsSet(kRunActive) && (mode == MF_MODE_CONTINUOUS || mode == MF_MODE_POST_PRINT)) {
    const auto oldest = s.documents().Oldest();
    return oldest ? oldest->transactionNumber : 0;
  }
  return s.settings().transactionNumber();
}

std::int32_t ClearStage(DeviceSession& s, std::int32_t stage) {
  EngineHubDevice* core = s.deviceCore();
  std::int32_t rc = core->operations->OpenPrintStage(core, stage);
  if (rc == 0) {
    rc = core->operations->ClearPrintStage(core);
    core->operations->ClosePrintStage(core);
  }
  return MapCoreResult(rc, false);
}

std::int32_t ClearBothStages(DeviceSession& s) {
  ClearStage(s, 1);
  return ClearStage(s, 0);
}

std::int32_t PrintEndorsement(DeviceSession& s, int mode, const std::optional<RecordCopy>& print) {
  if (!print) return 0;
  MF_PRINT record;
  std::memcpy(&record, print->bytes.data(), sizeof record);
  bool any = false;
  for (const auto& t : print->texts) any = any || t.has_value();
  if (record.printTiming != 2 || !any) return 0;
  EngineHubDevice* core = s.deviceCore();
  const auto* ops = core->operations;
  std::int32_t result =
      MapCoreResult(ops->SetPrintPosition(core, mode == MF_MODE_CONTINUOUS ? 40 : 270, 340), false);
  if (result != 0) return result;
  result = MapCoreResult(ops->OpenPrintStage(core, 2), false);
  if (result != 0) return result;
  result = MapCoreResult(ops->ClearPrintStage(core), false);
  const std::uint32_t number = PrintNumber(s);
  for (int i = 0; i < 3 && result == 0; ++i) {
    if (!print->texts[i]) continue;
    const std::string text = ExpandPrintMarkup(*print->texts[i], number);
    const auto [w, h] = LineCell(record.lineFont[i], record.lineSize[i]);
    const std::uint32_t a = record.lineAttributes[i];
    std::array<std::uint8_t, 32> style{};
    Put32(&style[4], 1);
    Put16(&style[8], w);
    Put16(&style[10], h);
    Put32(&style[12], (a & 0x200) ? 255 : 0);
    Put32(&style[16], (a & 0x1) ? 1 : 0);
    Put32(&style[20], (a & 0x1000) ? 1 : 0);
    Put32(&style[28], (a & 0x30) ? 1 : 0);
    result = MapCoreResult(ops->PrintText(core, text.c_str(), style.data()), false);
  }
  ops->ClosePrintStage(core);
  return result;
}

}  // namespace chequeapi

using namespace chequeapi;

#define KJ_BI extern "C" __attribute__((visibility("default"))) std::int32_t

KJ_BI BiGetPrintStation(std::int32_t handle, std::uint16_t* station) {
  return Call("BiGetPrintStation", handle, Ptr(station), [=](DeviceSession& s) {
    if (station == nullptr) return std::int32_t{ERR_PARAM};
    if (std::int32_t gate = s.monitor().CheckState(kGateOneDocument)) return gate;
    *station = s.settings().printStation();
    return std::int32_t{0};
  });
}

KJ_BI BiSetPrintStation(std::int32_t handle, std::uint32_t station) {
  const std::uint16_t value = station & 0xFFFF;
  return Call("BiSetPrintStation", handle, Arg(value), [=](DeviceSession& s) {
    if (value != kEndorsementStation) return std::int32_t{ERR_PARAM};
    if (std::int32_t gate = s.monitor().CheckState(kGateOneDocument)) return gate;
    s.settings().set_printStation(kEndorsementStation);
    return std::int32_t{0};
  });
}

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
  const std::uint16_t w = width & 0xFFFF, h = height & 0xFFFF;
  return Call("BiSetPrintSize", handle, Arg(w) + Arg(h), [=](DeviceSession& s) {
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
    if (s.settings().printStation() != kEndorsementStation) return std::int32_t{ERR_NOT_SUPPORT};
    if (std::int32_t gate = s.monitor().CheckState(kGateAnyRun)) return gate;
    s.settings().WithPrint([&](PrintStationSettings& p) {
      *x = p.printX;
      *y = p.printY;
    });
    return std::int32_t{0};
  });
}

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

KJ_BI BiBufferedPrint(std::int32_t handle, std::uint32_t mode) {
  return Call("BiBufferedPrint", handle, Arg(mode), [=](DeviceSession& s) {
    if (mode < 1 || mode > 3) return std::int32_t{ERR_PARAM};
    if (std::int32_t gate = s.monitor().CheckState(kGateAnyRun)) return gate;
    if (mode == 2) {
      s.settings().WithPrint([](PrintStationSettings& p) { p.buffering = 0; });
      return std::int32_t{0};
    }
    if (mode == 3) return ClearBothStages(s);
    std::int32_t result = 0;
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
  std::memcpy(&attributes, slots, sizeof attributes);
  return Call("BiPrintText", handle, Arg(text) + Arg(slot0) + Arg(slot1) + Arg(slot2),
              [&](DeviceSession& s) {
                if (text == nullptr || attributes.kind != 3) return std::int32_t{ERR_PARAM};
                return RunPrint(s, {PrintKind::kText, text, attributes});
              });
}

KJ_BI BiPrintImage(std::int32_t handle, const char* file) {
  return Call("BiPrintImage", handle, Arg(file), [=](DeviceSession& s) {
    if (file == nullptr) return std::int32_t{ERR_PARAM};
    return RunPrint(s, {PrintKind::kFile, file});
  });
}

KJ_BI BiPrintMemoryImage(std::int32_t handle, const std::uint8_t* data, std::uint32_t descriptor) {
  return Call("BiPrintMemoryImage", handle, Ptr(data) + Arg(descriptor), [=](DeviceSession& s) {
    if (data == nullptr || descriptor == 0) return std::int32_t{ERR_PARAM};
    PrintJob job{PrintKind::kMemory};
    job.data = data;
    job.descriptor = descriptor;
    return RunPrint(s, job);
  });
}
