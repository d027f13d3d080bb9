// The scanner object's operations on the document and its printers: moving the document to a
// pocket, printing a line, the endorser's print data, ink and dot count; the per-document texts
// and dimensions, and the capability queries.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "TarnXScannerInterface/GlyphTable.h"
#include "TarnXScannerInterface/TarnXScanner.h"
#include "kvxcommon/ErrorUtils.h"
#include "kvxcommon/KVXScannerLib.h"
#include "platform/win/clock.h"

namespace tarnx {

namespace {
constexpr const char* kUnit = "TarnXScanner";
using kj::base::Status;
using kj::base::StatusOr;
namespace R = KVXScannerLib::KVXResult;

constexpr std::uint8_t kMoveDocument = 0x4E, kPrintLine = 0x69, kPrinterStatus = 0x6A,
                       kEndorserData = 0x6B, kResetInk = 0x6C, kDotCount = 0x6D, kPurge = 0x6E;
constexpr std::uint32_t kDocumentMoving = 0x20000000;
constexpr std::size_t kPrintChunk = 249;
constexpr std::size_t kEndorserChunk = 240;

// Print-line results.
constexpr std::int32_t kPrinterFailed = 20045, kPrinterFatal = 20046, kPrinterBusy = 20053;

// The printer's faults by bit, in the order of enPrinterStatusCodes.
struct PrinterFault {
  std::uint8_t bit;
  std::int32_t result;
};
constexpr PrinterFault kPrinterFaults[] = {
    {0x01, 20047},  // paper out
    {0x02, 20048},  // head open
    {0x04, 20049},  // voltage
    {0x08, 20050},  // cutter
    {0x10, 20051},  // head hot
    {0x20, 20052},  // head wait
};

std::uint32_t Le32(const std::vector<std::uint8_t>& d) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4 && i < d.size(); ++i) v |= std::uint32_t{d[i]} << (8 * i);
  return v;
}

// `size` bytes holding the text cut to leave its NUL, zero-filled.
std::vector<std::uint8_t> TextBuffer(const std::string& text, std::size_t size) {
  std::vector<std::uint8_t> out(size, 0);
  if (size > 0) std::memcpy(out.data(), text.data(), std::min(text.size(), size - 1));
  return out;
}
}  // namespace

std::optional<std::uint8_t> MoveActionOf(std::int32_t destination, bool endorsing, bool franking,
                                         bool endorses_by_flow) {
  switch (destination) {
    case 0:
      if (franking) return endorsing && !endorses_by_flow ? 6 : 3;
      if (endorsing) return endorses_by_flow ? 2 : 5;
      return 2;
    case 1:
      return 1;
    case 2:
    case 3:
      return 4;
    default:
      // Above 3, and a negative destination, name no pocket.
      return std::nullopt;
  }
}

std::int32_t PrintStatusResult(std::uint8_t status) {
  if (status == 0 || status == 0x11 || status == 0x13) return R::kSuccess;
  if (status < 0xC0) return kPrinterFatal;
  for (const PrinterFault& f : kPrinterFaults) {
    if (status & f.bit) return f.result;
  }
  return R::kSuccess;
}

Status CTarnXScanner::TarnX_MoveDocument(const MoveDocumentOptions& o) {
  ErrorUtils::Trace("TarnX_MoveDocument - documentdestination=%d, endorsingactive=%s, frankingactive=%s",
                    o.destination, o.endorsing ? "True" : "False", o.franking ? "True" : "False");
  const bool by_flow = flow_mode_ == 5 || flow_mode_ == 7 || flow_mode_ == 9 ||
                       (flow_mode_ == 6 && o.endorsement_edge == 1);
  const std::optional<std::uint8_t> action =
      MoveActionOf(o.destination, o.endorsing, o.franking, by_flow);
  // No pocket: nothing is sent and the last result stays as it was.
  if (!action) return ScannerError(ScannerFailure::kBadSize, "no such pocket");
  std::vector<std::uint8_t> data{*action};
  if (o.destination == 0 && o.franking && o.frank_region_override) {
    data.insert(data.end(), {0x00, 0xA1, static_cast<std::uint8_t>(o.frank_offset),
                             static_cast<std::uint8_t>(o.frank_length)});
  }
  auto moved = Exchange(kMoveDocument, data);
  if (!moved.ok()) return moved.status();
  if (TarnX_TestStatusBit(kDocumentMoving, true, 0)) {
    // The done bit ends the wait; it gives up silently after 4 s.
    platform::win::Clock& clock = platform::win::CurrentClock();
    for (int waited = 0; waited < 4000 && !TarnX_TestStatusBit(condition::kDoneBit, true, 0);
         waited += 100) {
      clock.SleepFor(std::chrono::milliseconds(100));
    }
  }
  if (o.endorsing) TarnX_EndorserGetDotCount().IgnoreError();  // the move's outcome stands
  return Status::Ok();
}

Status CTarnXScanner::TarnX_PrintLine(std::span<const std::uint8_t> buffer) {
  ErrorUtils::Trace("TarnX_PrintLine - printbuffersize=%zu", buffer.size());
  platform::win::Clock& clock = platform::win::CurrentClock();
  for (std::size_t sent = 0; sent < buffer.size();) {
    const std::size_t n = std::min(kPrintChunk, buffer.size() - sent);
    clock.SleepFor(std::chrono::milliseconds(100));
    auto reply = Exchange(kPrintLine, buffer.subspan(sent, n));
    if (!reply.ok()) {
      const std::int32_t code = last_result_ == R::kReplyD3 ? kPrinterBusy : kPrinterFailed;
      return Record(KVXScannerLib::KvxFailure(code, kUnit, "the print line was not accepted"));
    }
    // The printer's byte follows the agent's own; an agent that sent only its own byte has
    // nothing to report for the printer (read as 0).
    const std::uint8_t status = reply->size() > 1 ? (*reply)[1] : 0;
    const std::int32_t result = PrintStatusResult(status);
    if (result == kPrinterFatal) ErrorUtils::Trace("TarnX_PrintLine - SCANNER_E_PRINTERFATAL=%d", status);
    if (result != R::kSuccess)
      return Record(KVXScannerLib::KvxFailure(result, kUnit, "the printer reported a fault"));
    sent += n;
  }
  return Status::Ok();
}

StatusOr<std::uint8_t> CTarnXScanner::TarnX_PrinterStatus() {
  auto reply = Exchange(kPrinterStatus, {});
  if (!reply.ok()) return reply.status();
  // A reply without data reports nothing: 0.
  const std::uint8_t status = reply->empty() ? 0 : (*reply)[0];
  ErrorUtils::Trace("TarnX_PrinterStatus - printstatus=0x%x", status);
  return status;
}

Status CTarnXScanner::TarnX_EndorserClearData() {
  const std::uint8_t none[3] = {0, 0, 0};
  auto r = Exchange(kEndorserData, none);
  return r.ok() ? Status::Ok() : r.status();
}

Status CTarnXScanner::TarnX_EndorserSetData(std::string_view text) {
  const std::vector<std::uint8_t> glyphs = TextToPrintData(text);
  std::uint16_t word_offset = 0;
  for (std::size_t at = 0; at < glyphs.size();) {
    const std::size_t n = std::min(kEndorserChunk, glyphs.size() - at);
    const std::uint8_t words = static_cast<std::uint8_t>(n / 2);
    std::vector<std::uint8_t> data{static_cast<std::uint8_t>(word_offset),
                                   static_cast<std::uint8_t>(word_offset >> 8), words};
    data.insert(data.end(), glyphs.begin() + static_cast<std::ptrdiff_t>(at),
                glyphs.begin() + static_cast<std::ptrdiff_t>(at + n));
    auto r = Exchange(kEndorserData, data);
    if (!r.ok()) return r.status();
    word_offset = static_cast<std::uint16_t>(word_offset + words);
    at += n;
  }
  return Status::Ok();
}

Status CTarnXScanner::TarnX_EndorserResetInkLevel() {
  auto r = Exchange(kResetInk, {});
  return r.ok() ? Status::Ok() : r.status();
}

Status CTarnXScanner::TarnX_EndorserPurgeCartridge(std::int32_t level) {
  const std::uint8_t b = static_cast<std::uint8_t>(level);
  auto r = Exchange(kPurge, std::span(&b, 1));
  return r.ok() ? Status::Ok() : r.status();
}

Status CTarnXScanner::TarnX_EndorserGetDotCount() {
  auto r = Exchange(kDotCount, {});
  if (!r.ok()) return r.status();
  // The endorser's count belongs in the dot count, never in the document count.
  dot_count_ = static_cast<std::int32_t>(Le32(*r));
  ErrorUtils::Trace("TarnX_EndorserGetDotCount dotcount=%d", dot_count_);
  return Status::Ok();
}

bool CTarnXScanner::TarnX_ModifyRecord(std::int32_t record_id, std::string_view text) {
  ErrorUtils::Trace("TarnX_ModifyRecord recordid=0x%x, p_override=%.*s",
                    static_cast<unsigned>(record_id), static_cast<int>(text.size()), text.data());
  if (scanner_type_ == 0) return false;
  // Each text is cut to its field, less the field's NUL.
  auto fit = [&](std::size_t field) { return std::string(text.substr(0, field - 1)); };
  switch (record_id) {
    case 33: document_name_ = fit(30); break;
    case 34: document_description2_ = fit(12); break;
    case 35: document_time_ = fit(20); break;
    default: break;
  }
  return true;
}

void CTarnXScanner::TarnX_GoReady() {
  if (scanner_type_ == 0) return;
  TarnX_ClearStatusBit(condition::kStandbyBit, condition::kStandby, false).IgnoreError();
  ResetDocument();
}

StatusOr<std::vector<std::uint8_t>> CTarnXScanner::TarnX_GetIrn(std::size_t size) const {
  if (scanner_type_ == 0)
    return kj::base::Status(kj::base::StatusKind::kFailedPrecondition, R::kWriteFailed, kUnit,
                            "not a scanner of the family");
  return TextBuffer(document_name_, size);
}

StatusOr<std::vector<std::uint8_t>> CTarnXScanner::TarnX_GetDateTime(std::size_t size) const {
  if (scanner_type_ == 0)
    return kj::base::Status(kj::base::StatusKind::kFailedPrecondition, R::kWriteFailed, kUnit,
                            "not a scanner of the family");
  return TextBuffer(document_time_, size);
}

KVXScannerLib::stImgDimensions CTarnXScanner::TarnX_GetDocDimensions() const {
  KVXScannerLib::stImgDimensions d{};
  if (scanner_type_ == 0) return d;
  const std::int32_t v = request_.resolution;
  const std::int32_t h = scan_mode_ == 't' ? 2 * request_.resolution : request_.resolution;
  if (v <= 0 || h <= 0) {
    ErrorUtils::TraceErrorRaised("Agent", static_cast<std::uint32_t>(v));
    return d;
  }
  d.lHeight = static_cast<std::int32_t>((std::int64_t{final_rows_} * 1000 + v / 2) / v);
  d.lWidth = static_cast<std::int32_t>((std::int64_t{final_bytes_per_line_} * 1000 + h / 2) / h);
  return d;
}

Status CTarnXScanner::TarnX_GetImageSize(HeapBlock& out, std::uint32_t options, bool from_override) {
  if (scanner_type_ == 0)
    return kj::base::Status(kj::base::StatusKind::kFailedPrecondition, data_code::kImageFailed,
                            kUnit, "not a scanner of the family");
  if (from_override) return Status::Ok();
  return TarnX_GetImage(out, options);
}

std::int32_t CTarnXScanner::TarnX_IsCapable(std::int32_t id) const {
  ErrorUtils::Trace("TarnX_IsCapable capabilityid=%d", id);
  return caps_.IsCapable(id);
}

std::uint32_t CTarnXScanner::TarnX_GetCapFlags(std::int32_t id) const {
  ErrorUtils::Trace("TarnX_GetCapFlags capabilityid=%d", id);
  return caps_.Flags(id);
}

}  // namespace tarnx
