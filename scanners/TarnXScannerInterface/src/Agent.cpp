// The data entry points of the newer driver: the code line from the MICR waveform and the
// card-stripe tracks.
#include <algorithm>

#include "TarnXScannerInterface/TarnXScanner.h"
#include "kvxcommon/ErrorUtils.h"
#include "kvxcommon/KVXScannerLib.h"

namespace tarnx {

namespace {
// Answers code-line and card-stripe requests for the current document. A code-line request first
// has AcquireSide fetch the front, which can also produce the recognition image, then takes the
// waveform from the agent and hands both to the recognition library. The line is kept in
// code_line_, so a later request on the same waveform answers it without decoding again.
// TarnX_GetCodeline wraps this, reports the outcome to the scanner and turns a reading of nothing
// into a successful answer.
constexpr const char* kUnit = "Agent";
using kj::base::Status;
using kj::base::StatusOr;
namespace R = KVXScannerLib::KVXResult;

// Also the rate behind the type 5 skip below: 108 x 27126 / 1000 gives 2929 bytes after
// truncation.
constexpr std::int32_t kMicrSpeed = 27126;
// Scanner type 5 starts its waveform 108 ms of transport early.
constexpr std::int32_t kType5Skip = 108 * kMicrSpeed / 1000;
// Outcome conditions of a code-line request.
constexpr std::uint8_t kCodeLineRead = 11, kCodeLineNotRead = 12;
}  // namespace

// A value below 256 gives 0 whatever its low byte, and so does a low byte of 0: 0x0005 and 0x0100
// give 0, 0x0101 gives 1, 0x0105 gives 2.
std::int32_t OcrDirectiveOf(std::uint16_t d) {
  const std::uint8_t low = static_cast<std::uint8_t>(d);
  if (d < 256 || low == 0) return 0;
  return low == 1 ? 1 : 2;
}

std::uint8_t MicrFontCodeOf(std::uint8_t setting) { return setting == 12 ? 2 : 1; }

StatusOr<std::string> CTarnXScanner::Agent_GetCodeline() {
  if (doc_.waveform_fetched) {
    ErrorUtils::Trace("Agent_GetCodeline available");
    return code_line_;
  }
  if (micr_off_) {
    ErrorUtils::Trace("Agent_GetCodeline m_MicrOffActive is TRUE");
    return std::string();
  }
  // Must come before the recognition image is looked at below, since fetching the front is what
  // fills doc_.recognition.
  if (Status s = AcquireSide(doc_.front); !s.ok()) {
    ErrorUtils::Trace("Agent_GetCodeline Failed to get the assist image");
    return Record(s);
  }
  MicrDecode call;
  call.directive = OcrDirectiveOf(ocr_directive_);
  call.font = MicrFontCodeOf(micr_font_);
  call.speed = kMicrSpeed;
  ErrorUtils::Trace("Agent_GetCodeline ocrdirective=%d", call.directive);
  if (call.directive != 0 && doc_.recognition_fetched) {
    call.image = doc_.recognition.data.data();
    call.image_height = doc_.recognition.height;
    call.image_width = doc_.recognition.width;
  }
  doc_.waveform_fetched = agent_.GetAgentBuffer(kStreamMicr, doc_.waveform).ok();
  if (!doc_.waveform_fetched) {
    ErrorUtils::Trace("Agent_GetCodeline - Failed to get waveform from agent");
    return Record(KVXScannerLib::KvxFailure(data_code::kCodeLineFailed, kUnit, "no waveform"));
  }
  ErrorUtils::Trace("Agent_GetCodeline - waveform bytes=%zu", doc_.waveform.size());
  const std::int32_t skip = scanner_type_ == 5 ? kType5Skip : 0;
  std::int32_t rc;
  std::string text;
  // Equality counts too: a type 5 waveform of exactly 2929 bytes has no sample left after the
  // skip, just like an empty one of another type.
  if (static_cast<std::int64_t>(doc_.waveform.size()) <= skip) {
    rc = -21;  // what the engine answers a sample count below its range; nothing is passed
  } else {
    call.samples = doc_.waveform.data() + skip;
    call.sample_count = static_cast<std::int32_t>(
        std::min<std::size_t>(doc_.waveform.size() - static_cast<std::size_t>(skip), INT32_MAX));
    rc = recog_.RecogMICR(call, &text);
  }
  // The engine may read up to 130 characters; the field keeps 99.
  code_line_ = text.substr(0, kCodeLineField - 1);
  if (rc != 0) {
    ErrorUtils::Trace("Agent_GetCodeline - Failed to DecodeMicr [%d]", rc);
    // Nothing read keeps a code of its own because TarnX_GetCodeline answers that one case with
    // success.
    const std::int32_t code =
        rc == agent_code::kNothingRead ? data_code::kNoCodeLine : data_code::kCodeLineFailed;
    return Record(KVXScannerLib::KvxFailure(code, kUnit, "the code line was not read"));
  }
  last_result_ = R::kSuccess;
  return code_line_;
}

void CTarnXScanner::ReportOutcome(std::uint8_t code) {
  if (!Exchange(0x14, std::span(&code, 1)).ok()) ErrorUtils::TraceErrorRaised(kUnit, code);
}

StatusOr<std::string> CTarnXScanner::TarnX_GetCodeline() {
  if (scanner_type_ == 0) {
    return kj::base::Status(kj::base::StatusKind::kFailedPrecondition, data_code::kCodeLineFailed,
                            kUnit, "not a scanner of the family");
  }
  auto line = Agent_GetCodeline();
  if (line.ok()) {
    ReportOutcome(kCodeLineRead);
    last_result_ = R::kSuccess;
    return line;
  }
  // Saved first, because the report is an exchange with the scanner and this code still decides
  // the answer below.
  const std::int32_t kept = last_result_;
  ReportOutcome(kCodeLineNotRead);
  last_result_ = kept;
  ErrorUtils::TraceErrorRaised(kUnit, static_cast<std::uint32_t>(kept));
  // A line the engine read nothing of is a read of an empty line.
  if (kept == data_code::kNoCodeLine) return code_line_;
  return line.status();
}

Status CTarnXScanner::TarnX_LoadMsrData() {
  if (scanner_type_ == 0)
    return kj::base::Status(kj::base::StatusKind::kFailedPrecondition, R::kWriteFailed, kUnit,
                            "not a scanner of the family");
  msr_.ReadFromScanner(comm_);
  // The swipe bit is cleared after the tracks are read, and a clear that fails does not fail the
  // request.
  TarnX_ClearStatusBit(condition::kCardSwipedBit, condition::kCardSwiped, false).IgnoreError();
  return Status::Ok();
}

}  // namespace tarnx
