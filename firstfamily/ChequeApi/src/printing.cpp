// The printing calls and the endorsement print of the runs.
#include "printing.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>

#include "chequeapi/result_codes.h"
#include "device_session.h"
#include "export_frame.h"
#include "platform/win/global_memory.h"
#include "print_markup.h"

namespace chequeapi {

namespace {

void Put32(std::uint8_t* at, std::uint32_t v) { std::memcpy(at, &v, 4); }
void Put16(std::uint8_t* at, std::uint16_t v) { std::memcpy(at, &v, 2); }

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
    if (auto name = platform::win::GlobalReadText(block);
        name && !name->empty() && name->size() <= 31) {
      return *name;
    }
  }
  return "Arial";
}

class GlobalText {
 public:
  explicit GlobalText(const std::string& text) : block_(platform::win::GlobalAllocText(text)) {}
  ~GlobalText() {
    if (block_ != 0) platform::win::GlobalFree(block_);
  }
  GlobalText(const GlobalText&) = delete;
  GlobalText& operator=(const GlobalText&) = delete;
  std::uint32_t handle() const { return block_; }

 private:
  platform::win::HGLOBAL block_;
};

// The character cell of an endorsement line (width, height in dots).
std::pair<std::uint16_t, std::uint16_t> LineCell(std::uint16_t font, std::uint16_t size) {
  const int column = size == 18 ? 1 : size == 33 ? 2 : size == 34 ? 3 : 0;
  static constexpr std::uint16_t kCells[2][4][2] = {{{12, 24}, {12, 48}, {24, 24}, {24, 48}},
                                                    {{9, 17}, {9, 34}, {18, 17}, {18, 34}}};
  const auto& cell = kCells[font == 2 ? 1 : 0][column];
  return {cell[0], cell[1]};
}

}  // namespace

std::int32_t PrintOnStage(DeviceSession& s, const PrintJob& job) {
  EngineHubDevice* core = s.deviceCore();
  const auto* ops = core->operations;
  const PrintStationSettings entry =
      s.settings().WithPrint([](PrintStationSettings& p) { return p; });
  if (std::int32_t rc = MapCoreResult(ops->SetPrintPosition(core, MillimetresToDots(entry.printX),
                                                            MillimetresToDots(entry.printY)),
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
    case PrintKind::kText:
      result = ops->PrintText(core, expanded.c_str(), style.data());
      break;
    case PrintKind::kFile:
      result = ops->PrintImageFile(core, job.text);
      break;
    default:
      result = ops->PrintImageMemory(core, job.data, job.descriptor);
      break;
  }
  ops->ClosePrintStage(core);
  return MapCoreResult(result, false);
}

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

std::optional<std::int32_t> PrintEndorsement(DeviceSession& s, int mode,
                                             const std::optional<RecordCopy>& print) {
  if (!print) return std::nullopt;
  MF_PRINT record;
  std::memcpy(&record, print->bytes.data(), sizeof record);
  bool any = false;
  for (const auto& t : print->texts) any = any || t.has_value();
  if (record.printTiming != 2 || !any) return std::nullopt;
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
