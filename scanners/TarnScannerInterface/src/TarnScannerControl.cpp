// The older family's status conditions and control commands, error details, self test, direct
// command, the printer and the card-stripe read.
#include <algorithm>
#include <cstring>

#include "ByteOrder.h"
#include "kvxcommon/ErrorUtils.h"
#include "ReplyReaders.h"
#include "TarnScannerInterface/TarnScanner.h"
#include "platform/win/clock.h"

namespace tarn {

namespace {
// Sends condition, diagnostic, printer, stripe and OCR commands to the scanner and turns its
// replies into results. A reply starts with a count byte, which is checked before the data behind
// it is read. For conditions, ReadStatusWord fetches a 32-bit word, TestStatusBit and
// WaitForCondition compare it with a mask, and SetStatusBit and ClearStatusBit send a command
// between such a test and a wait. The stripe read depends on the tracks chosen in msr_, which
// StatusPurgeData resets, so a purge must not come between the choice and the read.
constexpr const char* kUnit = "TarnScanner";
constexpr std::uint8_t kStatusCommand = 34;
constexpr std::uint8_t kSetCondition = 20;
constexpr std::uint8_t kClearCondition = 21;
constexpr std::uint8_t kErrorDetails = 72;
constexpr std::uint8_t kSelfTest = 73;
constexpr std::uint8_t kPrintLine = 105;
constexpr std::uint8_t kPrinterStatus = 106;
constexpr std::uint8_t kStripeTrack = 89;
constexpr std::uint8_t kStripeRead = 0x12;
// Firmware up to 2.01.97 knows no error details.
constexpr std::int32_t kLastVersionWithoutDetails = 131479;
constexpr std::size_t kPrintChunk = 249;
constexpr auto kPrintPause = std::chrono::milliseconds(100);
// The scanner's busy reply code as the exchange reports it.
constexpr std::int32_t kScannerBusy = 20019;
}  // namespace

// ---- Status conditions ----

StatusOr<std::uint32_t> TarnScanner::ReadStatusWord() {
  std::uint8_t reply[tarnx::kReplyBufferSize] = {};
  const std::int32_t r = comm_.exchange().IssueCommand(kStatusCommand, nullptr, 0, reply);
  if (r != code::kSuccess) return Fail(r, "the status could not be read");
  // The word sits behind three other bytes, so the count must reach 3 + 4 = 7. A shorter reply
  // leaves last_status_word_ at its previous value.
  if (reply[0] < 7) return Fail(code::kEmptyChunk, "a status reply without its word");
  last_status_word_ = Le32(reply + 1 + 3);
  return last_status_word_;
}

// False means either that the bit differs or that the status could not be read, so it does not
// prove the opposite state. With a mask of several bits, one set bit is enough for "set", while
// "clear" needs them all at 0.
bool TarnScanner::TestStatusBit(std::uint32_t mask, bool wanted_set) {
  StatusOr<std::uint32_t> word = ReadStatusWord();
  return word.ok() && ((*word & mask) != 0) == wanted_set;
}

// Polls until the mask matches, bounded both by the number of reads and by the deadline; whichever
// runs out first gives kWaitExpired. A failed read ends the wait at once with its own error. The
// loop has no pause of its own, and a limit of zero expires without a read.
Status TarnScanner::WaitForCondition(std::uint32_t mask, bool wanted_set) {
  platform::win::Clock& clock = platform::win::CurrentClock();
  const auto deadline = clock.Now() + condition_wait_;
  for (int i = 0; i < condition_wait_reads_ && clock.Now() < deadline; ++i) {
    StatusOr<std::uint32_t> word = ReadStatusWord();
    if (!word.ok()) return word.status();
    if (((*word & mask) != 0) == wanted_set) return Status::Ok();
  }
  return Fail(code::kWaitExpired, "the condition did not come within the wait");
}

// Sends nothing when the bit is set already; an unreadable status counts as not set, so the
// command still goes out.
Status TarnScanner::SetStatusBit(std::uint32_t mask, std::uint8_t c) {
  if (TestStatusBit(mask, true)) return Status::Ok();
  const Status sent = Exchange(kSetCondition, {c});
  if (!sent.ok()) ErrorUtils::TraceErrorRaised(kUnit, c);
  // This family waits for the condition whether or not the command went through.
  if (Status s = WaitForCondition(mask, true); !s.ok()) return s;
  // The condition has come, but a failed command is still reported. Had the wait failed too, its
  // error would have been returned instead.
  return sent;
}

Status TarnScanner::ClearStatusBit(std::uint32_t mask, std::uint8_t c, bool wait) {
  // Held data is cleared without this test, so its command is sent even when the bits read as 0.
  if (c != condition::kDataHeld && TestStatusBit(mask, false)) return Status::Ok();
  // Unlike SetStatusBit, a refused command ends here without a wait.
  if (Status s = Exchange(kClearCondition, {c}); !s.ok()) {
    ErrorUtils::TraceErrorRaised(kUnit, c);
    return s;
  }
  // Without the wait, Ok means just that the command was accepted; the bit may still be set.
  return wait ? WaitForCondition(mask, false) : Status::Ok();
}

void TarnScanner::ResetStatus() {
  // Done is set before it is cleared because ClearStatusBit sends nothing for a bit that is
  // already 0. Failures are dropped throughout, so a failed step does not keep the later ones from
  // running.
  SetDone();
  ClearDone();
  StatusPurgeData();
  SetStatusBit(condition::kStandbyBit, condition::kStandby).IgnoreError();
}

Status TarnScanner::AcknowledgePowerUp() {
  return ClearStatusBit(condition::kPowerUpBit, condition::kPowerUp, true);
}

// No standby check in this family.
void TarnScanner::SetDone() { SetStatusBit(condition::kDoneBit, condition::kDone).IgnoreError(); }

void TarnScanner::ClearDone() {
  ClearStatusBit(condition::kDoneBit, condition::kDone, true).IgnoreError();
}

void TarnScanner::StatusPurgeData() {
  ClearStatusBit(condition::kDataHeldBits, condition::kDataHeld, true).IgnoreError();
  // The swipe bit is not waited for, so it can still read as set when msr_ is reset. The reset
  // happens whether or not the two commands worked.
  ClearStatusBit(condition::kCardSwipedBit, condition::kCardSwiped, false).IgnoreError();
  msr_.Reset();
}

bool TarnScanner::IsStandby() { return TestStatusBit(condition::kStandbyBit, true); }

// Reads the status up to five times, the first at once and the rest 100 ms apart, so a refusal
// takes at least 400 ms. An unreadable status counts as a no for that round.
bool TarnScanner::IsOverrideAllowed() {
  platform::win::Clock& clock = platform::win::CurrentClock();
  for (int i = 0; i < 5; ++i) {
    if (i > 0) clock.SleepFor(std::chrono::milliseconds(100));
    if (TestStatusBit(condition::kOverrideAllowed, true)) return true;
  }
  return false;
}

Status TarnScanner::GoReady() {
  return ClearStatusBit(condition::kStandbyBit, condition::kStandby, false);
}

// ---- Error details, self test, direct command ----

StatusOr<std::int32_t> TarnScanner::GetErrorDetails(std::int32_t module) {
  // Version 2.01.97 itself is refused too, before a command is sent.
  if (software_version_ <= kLastVersionWithoutDetails) {
    return kj::base::Status(kj::base::StatusKind::kUnsupported, code::kTooLong, kUnit,
                            "this firmware has no error details");
  }
  std::uint8_t reply[tarnx::kReplyBufferSize] = {};
  if (Status s = Exchange(kErrorDetails, {static_cast<std::uint8_t>(module)}, reply); !s.ok()) {
    return s;
  }
  // Two bytes must follow the count for Le16, which makes the returned code 0 to 65535.
  if (reply[0] < 2) return Fail(code::kEmptyChunk, "error details without a code");
  return static_cast<std::int32_t>(Le16(reply + 1));
}

Status TarnScanner::RunSelfTest(std::int32_t mode) {
  // Whatever made the exchange fail, the caller gets kSelfTestFailed; the exchange's own code is
  // not passed on.
  if (!Exchange(kSelfTest, {static_cast<std::uint8_t>(mode)}).ok()) {
    return Fail(code::kSelfTestFailed, "the self test failed");
  }
  return Status::Ok();
}

Status TarnScanner::DirectCommand(KVXScannerLib::stCommandMsg& message) {
  // Going through one byte keeps the length within 0 to 255: -1 becomes 255 instead of a huge
  // size_t.
  const auto length = static_cast<std::size_t>(static_cast<std::uint8_t>(message.lCmdMsgLen));
  std::uint8_t reply[tarnx::kReplyBufferSize] = {};
  const std::int32_t r = comm_.exchange().IssueCommand(static_cast<std::uint8_t>(message.lCmd),
                                                       length > 0 ? message.btCmdMsg : nullptr,
                                                       length, reply);
  // Copied before the result is checked, so the caller also sees the reply of a failed command.
  // The whole buffer is copied, so btResponseMsg must hold kReplyBufferSize bytes; those the
  // exchange did not fill are 0.
  std::memcpy(message.btResponseMsg, reply, sizeof reply);
  if (r != code::kSuccess) {
    ErrorUtils::TraceAssertionFailed(kUnit, static_cast<std::uint32_t>(r));
    return Fail(r, "the direct command failed");
  }
  last_result_ = r;
  return Status::Ok();
}

// ---- Printer ----


Status TarnScanner::PrintLine(std::span<const std::uint8_t> buffer) {
  platform::win::Clock& clock = platform::win::CurrentClock();
  // Cuts the data into chunks: 600 bytes go out as 249, 249 and 102. A failure stops the loop, but
  // chunks already sent are not taken back. An empty buffer sends nothing and succeeds.
  for (std::size_t at = 0; at < buffer.size(); at += kPrintChunk) {
    const std::size_t n = std::min(kPrintChunk, buffer.size() - at);
    // The pause comes before the first chunk as well, so three chunks take at least 300 ms.
    clock.SleepFor(kPrintPause);
    std::uint8_t reply[tarnx::kReplyBufferSize] = {};
    const std::int32_t r = comm_.exchange().IssueCommand(kPrintLine, buffer.data() + at, n, reply);
    if (r != code::kSuccess) {
      ErrorUtils::TraceAssertionFailed(kUnit, static_cast<std::uint32_t>(r));
      return Fail(r == kScannerBusy ? code::kPrinterBusy : code::kPrintFailed, "print failed");
    }
    // A reply without its status byte cannot say the chunk was taken.
    const std::optional<std::uint8_t> status = PrintLineStatus(reply);
    const std::int32_t p = status ? PrinterResult(*status) : code::kPrinterFatal;
    // The exchange can succeed while the printer refuses, so the status byte in the reply is
    // judged separately.
    if (p != code::kSuccess) {
      if (p == code::kPrinterFatal) {
        ErrorUtils::Trace("Tarn_PrintLine - SCANNER_E_PRINTERFATAL=%d", status.value_or(0));
      }
      return Fail(p, "the printer refused the line");
    }
  }
  last_result_ = code::kSuccess;
  return Status::Ok();
}

StatusOr<std::uint8_t> TarnScanner::PrinterStatus() {
  std::uint8_t reply[tarnx::kReplyBufferSize] = {};
  if (Status s = Exchange(kPrinterStatus, {}, reply); !s.ok()) return s;
  // The byte is returned as the printer gave it, not mapped through PrinterResult as in PrintLine.
  if (reply[0] < 1) return Fail(code::kEmptyChunk, "printer status without its byte");
  return reply[1];
}

// ---- Card stripe ----

void TarnScanner::LoadMsrData() {
  for (int track = 0; track < 3; ++track) {
    // Tracks 0, 1 and 2 have the bits 1, 2 and 4, so a tracks_to_read of 5 reads tracks 0 and 2.
    // The same bit names the track in the request.
    const auto bit = static_cast<std::uint8_t>(1u << track);
    if (!(msr_.tracks_to_read() & bit)) continue;
    const std::uint8_t request[2] = {bit, kStripeRead};
    std::uint8_t reply[tarnx::kReplyBufferSize] = {};
    // Card data: a failed reply is traced with its header only.
    if (comm_.exchange().IssueCommand(kStripeTrack, request, sizeof request, reply,
                                      tarnx::ReplyTrace::kHeaderOnly) != code::kSuccess) {
      // One unreadable track does not keep the others from being read; the caller is not told.
      continue;
    }
    if (auto bits = StripeTrackBits(reply)) (void)msr_.StoreRaw(track, bits->data(), bits->size());
  }
}

}  // namespace tarn

// ---- OCR zones ----

namespace tarn {

// Asks three times per zone: sub-command 4 for the length, 5 for the text and 6 for the
// confidences. The first failure ends the run, and zones filled before it keep their results.
Status TarnScanner::LoadOcrData() {
  if (!ocr.active) return Status::Ok();
  constexpr std::uint8_t kOcrResults = 71;
  for (OcrZone& z : ocr.zones()) {
    if (z.id.empty()) continue;
    auto request = [&z](std::uint8_t sub) {
      // Built byte by byte (the optimiser's bounds warning on an insert after a short list).
      std::vector<std::uint8_t> d;
      // Four leading bytes and the closing 0 make the 5. For id "AB" and sub 4 the request is 00
      // 00 04 23 41 42 00.
      d.reserve(z.id.size() + 5);
      for (std::uint8_t b : {std::uint8_t{0x00}, std::uint8_t{0x00}, sub, std::uint8_t{0x23}}) d.push_back(b);
      for (char c : z.id) d.push_back(static_cast<std::uint8_t>(c));
      d.push_back(0);
      return d;
    };
    std::uint8_t reply[tarnx::kReplyBufferSize] = {};
    if (Status s = Exchange(kOcrResults, request(4), reply); !s.ok()) return s;
    // The length is taken out of the reply now because the next two exchanges reuse the buffer,
    // and both of their readers need it.
    const std::optional<std::size_t> length = OcrResultLength(reply);
    if (!length) return Fail(code::kEmptyChunk, "an OCR length the zone cannot hold");
    if (Status s = Exchange(kOcrResults, request(5), reply); !s.ok()) return s;
    if (!TakeOcrText(reply, *length, z)) return Fail(code::kEmptyChunk, "an OCR text shorter than its length");
    if (Status s = Exchange(kOcrResults, request(6), reply); !s.ok()) return s;
    if (!TakeOcrConfidences(reply, *length, z)) {
      return Fail(code::kEmptyChunk, "fewer confidences than characters");
    }
  }
  return Status::Ok();
}

}  // namespace tarn
