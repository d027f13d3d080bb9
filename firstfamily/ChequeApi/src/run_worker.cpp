#include "run_worker.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "chequeapi/result_codes.h"
#include "device_session.h"
#include "image_request.h"
#include "platform/win/clock.h"
#include "platform/win/message_queue.h"
#include "printing.h"
#include "run_rules.h"
#include "run_settings.h"
#include "scan_results.h"
#include "trace_log.h"

namespace chequeapi {

namespace {

using namespace std::chrono_literals;
using platform::win::CurrentClock;

constexpr std::int32_t kStatusBegun = 200, kStatusTakenUp = 201, kStatusSecondStep = 202,
                       kStatusResults = 203, kStatusDone = 204, kStatusEnded = 205,
                       kStatusDetail = 299;

// Writes a result into a caller's registered record (its result field is at 8) with its trace.
void WriteRecordResult(DeviceSession& s, int mode, RecordKind kind, std::int32_t result) {
  void* caller = s.settings().Caller(mode, kind);
  if (caller == nullptr) return;
  std::memcpy(static_cast<std::uint8_t*>(caller) + 8, &result, 4);
  if (TraceLog* trace = s.trace()) {
    static const char* const kNames[] = {"MFB", "MFM", "MFS", "MFS", "MFP"};
    if (kind > kPrintRecord) return;
    trace->Write(std::string(kNames[kind]) + "," + ThreadText() + "," + s.portName() + ":," +
                 Hex8(static_cast<std::uint32_t>(s.handle())) + "," +
                 DumpMfRecord(caller, MF_SET_BASE_PARAM + static_cast<std::uint32_t>(kind), true));
  }
}

std::int32_t ReadRecordResult(DeviceSession& s, int mode, RecordKind kind) {
  void* caller = s.settings().Caller(mode, kind);
  std::int32_t v = ERR_NOT_EXEC;
  if (caller != nullptr) std::memcpy(&v, static_cast<std::uint8_t*>(caller) + 8, 4);
  return v;
}

// The one-document mode reads into its own copy of the registered record and hands the caller
// the filled fields; a document the device core does not know is a failed step of that kind.
std::int32_t ReadOneDocumentImage(DeviceSession& s, int face,
                                  const std::optional<DocumentEntry>& doc) {
  const int m = MF_MODE_ONE_DOCUMENT;
  const RecordKind kind = face == 1 ? kScanBackRecord : kScanFrontRecord;
  auto copy = s.settings().Copy(m, kind);
  void* caller = s.settings().Caller(m, kind);
  if (!copy || caller == nullptr) return ERR_PARAM;
  MF_SCAN record;
  std::memcpy(&record, copy->bytes.data(), sizeof record);
  ScanRequest request;
  request.face = face;
  request.settings = s.settings().face(s.settings().scan().scanUnit, face);
  request.resolution = record.resolution;
  request.scanId = record.scanId;
  request.cancelPending = s.monitor().IsSet(kCancelRequested);
  request.printTiming = PrintTimingOf(s.settings(), m);
  const FaultRules rules = RulesFor(s, m);
  std::int32_t result =
      doc ? FillScanRecord(s.deviceCore(), doc, request, &record, &rules) : ERR_SCAN;
  if (result == ERR_NOT_EXEC) result = ERR_SCAN;
  record.result = result;
  if (doc) {
    s.documents().UpdateByKey(doc->documentKey, [&](DocumentEntry& e) {
      (face == 1 ? e.backScanId : e.frontScanId) = request.scanId;
    });
  }
  auto* out = static_cast<MF_SCAN*>(caller);
  out->imageFlags = record.imageFlags;
  out->imageStatus = record.imageStatus;
  out->imageValue1 = record.imageValue1;
  out->imageValue2 = record.imageValue2;
  out->imageSize = record.imageSize;
  out->image = record.image;
  WriteRecordResult(s, m, kind, result);
  return result;
}

std::int32_t ReadOneDocumentMicr(DeviceSession& s, const std::optional<DocumentEntry>& doc) {
  const int m = MF_MODE_ONE_DOCUMENT;
  auto copy = s.settings().Copy(m, kMicrRecord);
  void* caller = s.settings().Caller(m, kMicrRecord);
  if (!copy || caller == nullptr) return ERR_PARAM;
  MF_MICR record;
  std::memcpy(&record, copy->bytes.data(), sizeof record);
  const FaultRules rules = RulesFor(s, m);
  std::int32_t result = doc ? FillMicrRecord(s.deviceCore(), doc, &record, &rules, s.codeLineReader()) : ERR_MICR;
  if (result == ERR_NOT_EXEC) result = ERR_MICR;
  record.result = result;
  // Everything from the result on is output; the caller's settings fields stay as they are.
  auto* out = static_cast<MF_MICR*>(caller);
  out->micrFlags = record.micrFlags;
  out->micrStatus = record.micrStatus;
  std::memcpy(out->micrText, record.micrText, sizeof record - offsetof(MF_MICR, micrText));
  WriteRecordResult(s, m, kMicrRecord, result);
  return result;
}

class Run {
 public:
  Run(DeviceSession& s, int mode)
      : s_(s), mode_(mode), monitor_(s.monitor()), docs_(s.documents()), core_(s.deviceCore()) {}

  void Execute() { End(Body()); }

 private:
  bool Cancelled() const { return monitor_.IsSet(kCancelRequested); }
  bool LinkLost() const { return monitor_.linkState() == LINK_STATE_LOST; }
  void Pause(std::chrono::milliseconds d) { CurrentClock().SleepFor(d); }
  void Progress(platform::win::WPARAM step, platform::win::LPARAM value) {
    s_.PostOneDocumentMessage(kFunctionProgressMessage, step, value);
  }
  void Status(std::uint32_t number, std::int32_t status, std::int32_t detail = 0) {
    s_.SendMicrStatusBack(static_cast<std::int32_t>(number), status, detail);
  }
  FaultRules Rules() const { return RulesFor(s_, mode_); }
  std::int32_t Map(int flag, std::uint32_t value) const {
    return MapRunValue(flag, value, Rules());
  }

  // The oldest entry's value for `flag`, once it has it; see the wait rules of a run.
  //
  // The run's end is read before the list: the monitor lists a document before it marks the
  // run ended, so an end seen first means the list is final. Read the other way round, a
  // document and the run's end could both arrive between the two reads, and the run would end
  // with its document unprocessed.
  std::int32_t WaitFlag(std::uint8_t flag, bool watch_cancel) {
    for (;;) {
      const bool ended = monitor_.IsSet(kRunEnd);
      if (auto doc = docs_.Oldest()) {
        if (doc->eventFlags & flag) return Map(flag, ValueFor(*doc, flag));
        if (doc->eventFlags & 32) {
          return doc->errorValue != 0 ? Map(32, doc->errorValue) : Map(flag, ValueFor(*doc, flag));
        }
      } else if (ended) {
        return Map(32, monitor_.runError());
      }
      if (watch_cancel && mode_ != MF_MODE_CONTINUOUS && Cancelled()) {
        WaitRunEnd();
        return ERR_ABORT;
      }
      if (LinkLost()) return ERR_ACCESS;
      Pause(50ms);
    }
  }
  static std::uint32_t ValueFor(const DocumentEntry& e, std::uint8_t flag) {
    switch (flag) {
      case 1:
        return e.takeUpValue;
      case 2:
        return e.secondValue;
      case 16:
        return e.doneValue;
      default:
        return e.documentStatus;
    }
  }
  // The results (flags 4 and 8), then the document fault check.
  FaultCheck WaitResults() {
    const std::int32_t r = WaitFlag(8, true);
    if (r != 0) return {r, 0};
    const auto doc = docs_.Oldest();
    if (!doc) return {ERR_ACCESS, 0};
    return CheckDocumentFaults(*doc, Rules(), kAllRows);
  }
  std::int32_t WaitRunEnd() {
    for (;;) {
      const bool ended = monitor_.IsSet(kRunEnd);  // first, as in WaitFlag
      if (auto newest = docs_.Newest()) {
        if (newest->eventFlags & 32) return Map(32, newest->errorValue);
      } else if (ended) {
        return Map(32, monitor_.runError());
      }
      if (LinkLost()) return ERR_ACCESS;
      Pause(50ms);
    }
  }

  std::int32_t Stop() {
    core_->operations->Stop(core_);
    return ERR_ABORT;
  }

  std::int32_t Body();
  std::int32_t WaitForDocument();
  std::int32_t FeedDelay();
  std::int32_t StartFeeding();
  std::int32_t Continuous();
  std::int32_t PostPrint();
  std::int32_t OneDocument();
  std::int32_t DocumentSteps(bool resume);
  std::int32_t Endorse();
  void TakeNumber();
  void StoreDocumentSize();
  void FinishDocument();
  void EndFeed();
  void End(std::int32_t result);

 public:
  std::int32_t result() const { return lastResult_; }

 private:
  DeviceSession& s_;
  const int mode_;
  StatusMonitor& monitor_;
  DocumentList& docs_;
  EngineHubDevice* core_;
  std::uint32_t firstNumber_ = 0;
  std::uint32_t lastNumber_ = 0;
  std::int32_t lastResult_ = 0;
};

std::int32_t Run::Body() {
  firstNumber_ = lastNumber_ = s_.settings().transactionNumber();
  core_->operations->ResetRunState(core_);
  if (mode_ == MF_MODE_ONE_DOCUMENT) {
    Progress(0, 0);
    if (monitor_.StatusHas(0x400000)) Progress(0, 101);
  } else {
    Status(firstNumber_, kStatusBegun);
  }
  if (mode_ == MF_MODE_POST_PRINT) s_.settings().RenewPostPrintTexts();
  if (std::int32_t rc = SendRunSettings(s_, mode_)) return rc;
  if (std::int32_t rc = WaitForDocument()) return rc;
  if (std::int32_t rc = FeedDelay()) return rc;
  if (std::int32_t rc = StartFeeding()) return rc;
  switch (mode_) {
    case MF_MODE_CONTINUOUS:
      return Continuous();
    case MF_MODE_POST_PRINT:
      return PostPrint();
    default:
      return OneDocument();
  }
}

std::int32_t Run::WaitForDocument() {
  std::uint32_t wait_seconds = 0;
  if (auto base = s_.settings().Copy(mode_, kBaseRecord)) {
    std::memcpy(&wait_seconds, base->bytes.data() + offsetof(MF_BASE01, paperWaitSeconds), 4);
  }
  const platform::win::TimePoint start = CurrentClock().Now();
  std::int32_t answer;
  while ((answer = MapCoreResult(core_->operations->CheckDocument(core_, 0), false)) != 0) {
    if (answer == ERR_PAPER_EXIST || answer == ERR_ABORT) return answer;
    if (Cancelled()) return Stop();
    if (LinkLost()) return ERR_ACCESS;
    Pause(50ms);
    if (wait_seconds != 0 && CurrentClock().Now() - start >= std::chrono::seconds(wait_seconds)) {
      break;
    }
  }
  if (answer == ERR_TIMEOUT) {
    Stop();
    return ERR_PAPERINSERT_TIMEOUT;
  }
  return answer;
}

std::int32_t Run::FeedDelay() {
  std::uint32_t delay = 1000;
  if (auto p = s_.settings().Copy(mode_, kProcessRecord)) {
    std::memcpy(&delay, p->bytes.data() + offsetof(MF_PROCESS, feedDelay), 4);
  }
  const platform::win::TimePoint until = CurrentClock().Now() + std::chrono::milliseconds(delay);
  while (CurrentClock().Now() < until) {
    if (Cancelled()) return Stop();
    if (LinkLost()) return ERR_ACCESS;
    Pause(std::min<std::chrono::milliseconds>(
        50ms,
        std::chrono::duration_cast<std::chrono::milliseconds>(until - CurrentClock().Now()) + 1ms));
  }
  if (mode_ == MF_MODE_ONE_DOCUMENT) Progress(0, 102);
  return 0;
}

std::int32_t Run::StartFeeding() {
  if (std::int32_t rc = MapCoreResult(core_->operations->PrepareFeeding(core_), false)) return rc;
  std::lock_guard guard(s_.runLock());
  if (Cancelled()) return ERR_ABORT;
  if (std::int32_t rc = MapCoreResult(core_->operations->Feed(core_), false)) return rc;
  monitor_.SetEvent(kFeedStarted);
  return 0;
}

void Run::TakeNumber() {
  const std::uint32_t number = s_.settings().transactionNumber();
  std::uint32_t key = 0;
  docs_.UpdateOldest([&](DocumentEntry& e) {
    e.transactionNumber = number;
    key = e.documentKey;
  });
  lastNumber_ = number;
  if (TraceLog* trace = s_.trace()) {
    // Shaped as a class-3 document event: the code 0x100, the document's key, its number.
    trace->Write("SRC," + ThreadText() + "," + s_.portName() + ":," +
                 Hex8(static_cast<std::uint32_t>(s_.handle())) + "," + Hex8(0x100) + "," +
                 Hex8(key) + "," + Hex8(number));
  }
}

void Run::StoreDocumentSize() {
  std::int32_t w = 0, h = 0;
  if (core_->operations->DocumentSize(core_, &w, &h) != 0) return;
  // Tens of dots at 200 per inch to millimetres.
  auto mm = [](std::int32_t v) { return static_cast<std::uint16_t>(v * 10 * 25.4 / 200); };
  s_.settings().set_documentSize(mm(w), mm(h));
}

std::int32_t Run::Endorse() {
  const std::optional<RecordCopy> print = mode_ == MF_MODE_POST_PRINT
                                              ? s_.settings().PostPrintTexts()
                                              : s_.settings().Copy(mode_, kPrintRecord);
  const std::optional<std::int32_t> result = PrintEndorsement(s_, mode_, print);
  if (result && ReadRecordResult(s_, mode_, kPrintRecord) == ERR_NOT_EXEC) {
    WriteRecordResult(s_, mode_, kPrintRecord, *result);
  }
  return result.value_or(0);
}

void Run::FinishDocument() {
  ClearStage(s_, 1);
  core_->operations->EndOfDocument(core_);
  docs_.RemoveOldest();
  s_.settings().AdvanceTransaction();
}

// Steps 3 to 10 of a document of the continuous and post-print modes.
std::int32_t Run::DocumentSteps(bool look_at_second) {
  TakeNumber();
  const std::uint32_t number = lastNumber_;
  Status(number, kStatusTakenUp);
  const std::int32_t second = WaitFlag(2, false);
  if (look_at_second && second != 0) return second;
  Status(number, kStatusSecondStep);
  const FaultCheck check = WaitResults();
  if (check.result != 0) return check.result;
  if (check.detail != 0) Status(number, kStatusDetail, check.detail);
  StoreDocumentSize();
  Endorse();
  Status(number, kStatusResults);
  if (auto p = s_.settings().Copy(mode_, kProcessRecord);
      p && p->bytes[offsetof(MF_PROCESS, faultStop)] == 0) {
    monitor_.SetEvent(kDecisionReady);
  }
  if (std::int32_t rc = WaitFlag(16, true)) return rc;
  Status(number, kStatusDone);
  return 0;
}

std::int32_t Run::Continuous() {
  for (;;) {
    if (std::int32_t rc = WaitFlag(1, false)) return rc;
    // Resume feeding once the documents waiting for the application are few again.
    if (docs_.Count() <= s_.settings().scanResumeCount() && !Cancelled() &&
        monitor_.IsSet(kFeedSuspended)) {
      monitor_.ResetEvent(kFeedSuspended);
      std::int32_t answer = MapCoreResult(core_->operations->CheckDocument(core_, 0), false);
      if (answer == 0) {
        answer = MapCoreResult(core_->operations->PrepareFeeding(core_), false);
        if (answer == 0) answer = MapCoreResult(core_->operations->Feed(core_), false);
      } else {
        core_->operations->Stop(core_);
      }
      if (answer != 0) {
        if (monitor_.IsSet(kRunEnd)) return 1;
        monitor_.SetEvent(kRunEnd);
      }
    }
    if (std::int32_t rc = DocumentSteps(false)) return rc;
    FinishDocument();
  }
}

std::int32_t Run::PostPrint() {
  if (std::int32_t rc = WaitFlag(1, false)) return rc;
  if (std::int32_t rc = DocumentSteps(true)) return rc;
  const std::int32_t end = WaitRunEnd();
  FinishDocument();
  return end;
}

std::int32_t Run::OneDocument() {
  const int m = MF_MODE_ONE_DOCUMENT;
  if (std::int32_t rc = WaitFlag(1, false)) return rc;
  TakeNumber();
  if (std::int32_t rc = WaitFlag(2, false)) return rc;
  Progress(0, 100);
  const FaultCheck check = WaitResults();
  if (check.result != 0) return check.result;
  MF_BASE01 base{};
  if (auto copy = s_.settings().Copy(m, kBaseRecord))
    std::memcpy(&base, copy->bytes.data(), sizeof base);
  if (check.detail == ERR_PAPER_PILED && base.progressWindow != 0 && base.notifyKind != 1) {
    // A multiple feed: the application continues (code 1) or cancels. Its continuation is
    // taken from the moment it is told, so the flag is up before the progress message goes: an
    // application that answers at once is not refused (and the run left waiting for it).
    s_.set_awaitingContinue(true);
    Progress(0, 103);
    for (;;) {
      if (Cancelled()) {
        s_.set_awaitingContinue(false);
        return ERR_ABORT;
      }
      if (monitor_.IsSet(kCoreRequest)) {
        monitor_.ResetEvent(kCoreRequest);
        break;
      }
      Pause(100ms);
    }
    s_.set_awaitingContinue(false);
  }
  Endorse();
  for (RecordKind kind : {kScanBackRecord, kScanFrontRecord}) {
    if (s_.settings().Caller(m, kind) == nullptr) continue;
    if (Cancelled()) {
      WriteRecordResult(s_, m, kind, ERR_ABORT);
      return ERR_ABORT;
    }
    const bool back = kind == kScanBackRecord;
    Progress(2, back ? 0x10000 : 0);
    const std::int32_t rc = ReadOneDocumentImage(s_, back ? 1 : 0, docs_.Oldest());
    if (rc != 0) return rc;
    if (s_.settings().face(s_.settings().scan().scanUnit, back ? 1 : 0).autoSize == 1) {
      StoreDocumentSize();
    }
    Progress(2, back ? 0x10064 : 100);
  }
  if (s_.settings().Caller(m, kMicrRecord) != nullptr) {
    if (Cancelled()) {
      WriteRecordResult(s_, m, kMicrRecord, ERR_ABORT);
      return ERR_ABORT;
    }
    Progress(1, 0);
    ReadOneDocumentMicr(s_, docs_.Oldest());
    Progress(1, 100);
  }
  Progress(4, 0);
  if (std::int32_t rc = WaitFlag(16, true)) return rc;
  Progress(4, 100);
  const std::int32_t end = WaitRunEnd();
  ClearStage(s_, 1);
  s_.settings().AdvanceTransaction();
  return end;
}

// A run that ends while the device core still feeds for it (a document's results ended it, so
// a device core thread may be held for a decision nobody will give) stops the feeding, lets the
// held thread go and waits for the device core to report the feed's end. Until then a document
// of this feed may still be taken up, and it must not land in the next run's list.
void Run::EndFeed() {
  if (!monitor_.IsSet(kFeedStarted) || monitor_.IsSet(kRunEnd) ||
      monitor_.IsSet(kFeedSuspended) || LinkLost()) {
    return;
  }
  {
    std::lock_guard guard(s_.runLock());
    core_->operations->StopFeeding(core_);
  }
  monitor_.CloseDecisions();
  WaitRunEnd();
}

void Run::End(std::int32_t result) {
  if (result == 1 && monitor_.IsSet(kRunEnd)) result = 0;
  EndFeed();
  WriteRecordResult(s_, mode_, kBaseRecord, result);
  s_.runFinished().Set();
  monitor_.ResetEvent(kCancelRequested);
  monitor_.EndRun();
  if (mode_ == MF_MODE_ONE_DOCUMENT) {
    s_.PostOneDocumentMessage(kFunctionDoneMessage, 0, result);
  } else {
    Status(lastNumber_, kStatusEnded, result);
  }
  lastResult_ = result;
}

}  // namespace

namespace {

bool HasRecord(DeviceSession& s, int mode, RecordKind kind) {
  return s.settings().Caller(mode, kind) != nullptr;
}

// The state of a run that begins now, set on the starting thread so that neither a second start
// nor a cancel can slip in before the worker runs.
void PrepareRun(DeviceSession& s) {
  StatusMonitor& m = s.monitor();
  m.ResetEvent(kRunEnd);
  m.ResetEvent(kCancelRequested);
  s.documents().Clear();
  s.runFinished().Reset();
  m.ResetEvent(kFeedStarted);
  m.ResetEvent(kFeedSuspended);
  m.BeginRun();
}

}  // namespace

std::int32_t StartRun(DeviceSession& s, int mode) {
  DeviceSettings& st = s.settings();
  if (!HasRecord(s, mode, kBaseRecord)) return ERR_PARAM;
  const bool micr = HasRecord(s, mode, kMicrRecord);
  const bool front = HasRecord(s, mode, kScanFrontRecord);
  bool refused =
      !micr && !front && !HasRecord(s, mode, kScanBackRecord) && !HasRecord(s, mode, kPrintRecord);
  if (micr && !front) {
    const auto copy = st.Copy(mode, kMicrRecord);
    refused = refused || (copy->bytes[offsetof(MF_MICR, readMode)] & 2) != 0;
  }
  if (refused) {
    WriteRecordResult(s, mode, kBaseRecord, ERR_PARAM);
    return ERR_PARAM;
  }
  if (mode != MF_MODE_ONE_DOCUMENT && !s.HasMicrStatusBack()) {
    WriteRecordResult(s, mode, kBaseRecord, ERR_WITHOUT_CB);
    return ERR_WITHOUT_CB;
  }
  if (std::int32_t gate = s.monitor().CheckState(kGateAnyRun)) return gate;
  st.set_runMode(static_cast<std::uint16_t>(mode));
  std::uint32_t notify = 0;
  std::memcpy(&notify, st.Copy(mode, kBaseRecord)->bytes.data() + offsetof(MF_BASE01, notifyKind),
              4);
  PrepareRun(s);
  if (mode == MF_MODE_ONE_DOCUMENT && notify == 1) {
    Run run(s, mode);
    run.Execute();
    return run.result();
  }
  if (!s.LaunchRunThread([&s, mode] {
        Run run(s, mode);
        run.Execute();
      })) {
    s.monitor().EndRun();
    return ERR_NO_MEMORY;
  }
  return 0;
}

std::int32_t OneDocumentCode(DeviceSession& s, std::uint32_t code) {
  const int m = MF_MODE_ONE_DOCUMENT;
  auto progress = [&s](platform::win::WPARAM step, platform::win::LPARAM value) {
    s.PostOneDocumentMessage(kFunctionProgressMessage, step, value);
  };
  if (code == 1) {
    if (!s.awaitingContinue()) return ERR_PARAM;
    s.monitor().SetEvent(kCoreRequest);
    const platform::win::TimePoint start = CurrentClock().Now();
    while (CurrentClock().Now() - start < 20000ms) {
      if (!s.monitor().IsSet(kCoreRequest)) return 0;
      CurrentClock().SleepFor(500ms);
    }
    return s.monitor().IsSet(kCoreRequest) ? ERR_TIMEOUT : 0;
  }
  if (s.settings().runMode() != m) return ERR_PARAM;
  const auto doc = s.documents().Oldest();
  if (code == 2) {
    if (!HasRecord(s, m, kMicrRecord) || !doc) return ERR_PARAM;
    progress(1, 0);
    const std::int32_t result = ReadOneDocumentMicr(s, doc);
    WriteRecordResult(s, m, kBaseRecord, result);
    progress(1, 100);
    return result;
  }
  const int face = code == 4 ? 1 : 0;
  const RecordKind kind = face == 1 ? kScanBackRecord : kScanFrontRecord;
  const auto copy = s.settings().Copy(m, kind);
  if (!copy || !doc) return ERR_PARAM;
  std::uint16_t scan_id;
  std::memcpy(&scan_id, copy->bytes.data() + offsetof(MF_SCAN, scanId), 2);
  if ((face == 1 ? doc->backScanId : doc->frontScanId) != scan_id) return ERR_PARAM;
  progress(2, face == 1 ? 0x10000 : 0);
  const std::int32_t result = ReadOneDocumentImage(s, face, doc);
  WriteRecordResult(s, m, kBaseRecord, result);
  if (result == 0) progress(2, face == 1 ? 0x10064 : 100);
  return result;
}

std::int32_t CancelRun(DeviceSession& s, std::uint32_t kind) {
  StatusMonitor& m = s.monitor();
  if (kind > 1) return ERR_PARAM;
  if (m.IsSet(kCancelRequested)) return ERR_EXEC_FUNCTION;
  if (!m.IsSet(kRunActive)) return ERR_WITHOUT_CB;
  m.SetEvent(kCancelRequested);
  if (m.IsSet(kFeedSuspended)) {
    // Feeding is stopped already: the listed documents end the run.
    s.documents().MarkAllFailed(kCancelledByFeedStop);
    m.SetEvent(kRunEnd);
    return 0;
  }
  {
    std::lock_guard guard(s.runLock());
    EngineHubDevice* core = s.deviceCore();
    if (!m.IsSet(kFeedStarted)) {
      if (core != nullptr) core->operations->Stop(core);
      return 0;
    }
    if (core != nullptr) core->operations->StopFeeding(core);
  }
  // The worker waits for the status back this thread is handling: it cannot end before this
  // call returns, so waiting for it would only hang the application.
  if (s.OnRunThread() || s.HandlingStatusBack()) return 0;
  platform::win::Clock& clock = CurrentClock();
  auto queue = platform::win::MessageQueue::ForCurrentThread();
  const platform::win::TimePoint start = clock.Now();
  while (m.IsSet(kRunActive) && clock.Now() - start < 20000ms) {
    queue->RunPendingSent();
    s.runFinished().Wait(10);
  }
  const platform::win::TimePoint second = clock.Now();
  while ((m.StatusHas(0x20000000) || m.IsSet(kRunActive)) && clock.Now() - second < 10000ms) {
    queue->RunPendingSent();
    clock.SleepFor(100ms);
  }
  return 0;
}

}  // namespace chequeapi
