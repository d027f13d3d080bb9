// The current document: the stages of a document as the scanner reaches them, its completion and
// the next document's feed, the scanner's status as it bears on the document, and the requests
// that start and end a document (insertion, removal, ClearInput, ClearOutput, GetImage) with the
// endorsement settings they send.

#include "DocumentFlow.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "kvxcommon/ErrorUtils.h"
#include "OposCommon/OposConstants.h"
#include "WorkerInternal.h"
#include "MicrCodeLine/Micrline.h"
#include "platform/win/clock.h"

namespace KVXSO {

using namespace worker;
namespace pc = platform::com;

DocumentFlow::DocumentFlow(CDAZIDUZDevice& device, ScannerLink& link)
    : device_(device), link_(link) {}

void DocumentFlow::CreateSignals() {
  if (sig_document_idle_ < 0) {
    sig_document_idle_ = device_.signals().Add(true);
    sig_document_complete_ = device_.signals().Add(true);
  }
  device_.signals().Set(sig_document_complete_);
}

void DocumentFlow::OverrideFranking(std::int32_t offset, std::int32_t length) {
  franking_override_ = true;
  franking_offset_ = offset;
  franking_length_ = length;
}

void DocumentFlow::Start() {
  (void)DropDocument();
  pending_steps_ = InitialSteps(true);
}

bool DocumentFlow::DropDocument() {
  CDAZIDUZDevice& d = device_;
  const bool had = document_in_progress_ || document_stage_ != DocumentStage::kNone;
  {
    std::lock_guard<std::mutex> lock(d.current_document_mu_);
    if (had) d.current_document_.cleared = 1;
    d.images().ForgetImageInFlight();
  }
  document_stage_ = DocumentStage::kNone;
  pending_steps_ = kept_initial_steps_;
  document_in_progress_ = false;
  document_failed_ = false;
  insertion_pending_ = false;
  removal_ready_ = false;
  removal_active_ = false;
  image_at_completion_ = false;
  feed_held_ = false;
  status_refresh_ = false;
  ForgetOutcome();
  track_unknown_ = true;
  outcome_unknown_ = true;
  d.signals().Set(sig_document_idle_);
  d.signals().Set(sig_document_complete_);
  if (had) d.SetState(opos::OPOS_S_IDLE);
  return had;
}

void DocumentFlow::Step() { pending_steps_ = DocumentStep(pending_steps_); }

// ---- The scanner's status ----

bool DocumentFlow::PureDoubleFeed(std::int32_t flags, std::int32_t detail) const {
  return (flags & 0x7F1) == kFeedFailedFlag && detail == kDoubleFeedDetail;
}

bool DocumentFlow::DoubleFeedSuspended() const { return suspend_double_feed_at_ != 0; }

void DocumentFlow::ProcessStatus(std::int32_t previous, std::int32_t previous_ftp,
                                 std::int32_t error_flags) {
  CDAZIDUZDevice& d = device_;
  error_flags_ = error_flags;
  const std::int32_t status = d.ScannerStatusWord();
  const auto rose = [&](std::int32_t bit) { return (status & bit) != 0 && (previous & bit) == 0; };
  if (rose(kRemovalReady)) removal_ready_ = true;
  // A document in the track is the device's document only while it holds one (an insertion or
  // a feed started it): paper left in the track when the link went, or by a disable, is not, and
  // the next insertion moves it out (ClearTrack).
  if (DocumentInTrack(status) && document_stage_ != DocumentStage::kNone) {
    document_in_progress_ = true;
  }
  if ((status & kDocumentFinished) == 0) leftover_outcome_ = false;
  // Only the first status after the worker's start or a lost link can show such a leftover:
  // any later outcome is of what the device itself started.
  const bool first_status = std::exchange(outcome_unknown_, false);
  if ((status & kDocumentFinished) != 0 && first_status && !leftover_outcome_) {
    leftover_outcome_ = true;
    leftover_flags_ = error_flags_;
    ErrorUtils::Trace("The scanner shows the outcome of a document the device holds no record "
                      "of (status 0x%x, flags 0x%x): it is cleared and set aside",
                      static_cast<unsigned>(status), static_cast<unsigned>(error_flags_));
    status_refresh_ = true;  // the scanner is set done below
  }
  if ((status & kDocumentFinished) != 0) {
    bool error = (status & kDocumentError) != 0 && !leftover_outcome_;
    std::int32_t detail = 0;
    if (error) status_refresh_ = true;
    // The finished bit stays while the scanner holds the document's outcome: each flag of the
    // document is told once, however many polls see it.
    const auto report_new_flags = [&] {
      const std::int32_t fresh = error_flags_ & ~reported_flags_;
      reported_flags_ |= fresh;
      if (fresh != 0) ReportErrorFlags(fresh, detail);
    };
    if (error && (error_flags_ & kFeedFailedFlag) != 0) {
      if (!feed_detail_) feed_detail_ = FeedFailedDetail();
      // A scanner gone during the read: the loss is told, not the document's flags.
      if (!feed_detail_) return;
      detail = *feed_detail_;
      if (PureDoubleFeed(error_flags_, detail)) {
        if (!double_feed_as_error_) {
          error = false;
          report_new_flags();  // the warning alone, unless suspended
        } else if (DoubleFeedSuspended()) {
          error = false;
        }
      }
    }
    d.SetState(opos::OPOS_S_IDLE);
    d.signals().Set(sig_document_idle_);
    if (error) {
      document_failed_ = true;
      if (insertion_pending_) {
        insertion_pending_ = false;
        d.signals().Set(d.sig().insertion[2]);
      }
      report_new_flags();
      // A scanner gone while a flag's detail was read: nothing further is asked of it.
      if (d.connection().LinkFault()) return;
    } else {
      document_failed_ = false;
      if (removal_ready_) {
        removal_ready_ = false;
        const std::int32_t flow = link_.FlowMode();
        if (flow != 8 && flow != 9) d.QueueData(DataEvent::kRemovalReady);
      }
    }
    if (auto count = link_.DocumentCount(); count.ok()) document_counter_ = *count;
    if (status_refresh_) {
      d.images().ResetFtpProgress();
      status_refresh_ = false;
      link_.SetDone(true);
      if (d.connection().NoteLinkLoss()) return;
    }
    d.images().ReleaseOutputComplete();
    std::lock_guard<std::mutex> lock(d.current_document_mu_);
    if (document_in_progress_ && !error && !removal_ready_ && d.DocumentDestination() != 2 &&
        d.current_document_.completion_status == 0) {
      d.current_document_.completion_status = status;
      d.current_document_.completion_error_flags = error_flags_;
      d.current_document_.completion_detail = detail;
    }
  }
  if (status != previous) {
    ErrorUtils::Trace("Scanner status has changed to 0x%x", static_cast<unsigned>(status));
    d.QueueStatusUpdate(StatusUpdate::kScannerStatus);
  }
  if (rose(kCardSwiped)) {
    CardSwipeStep();
    if (d.connection().LinkFault()) return;
  }
  const std::int32_t state = static_cast<std::int32_t>((static_cast<std::uint32_t>(status) >> 26) & 0x3F);
  d.images().ReportFtpProgress(state, previous_ftp);
}

void DocumentFlow::OwnOutcomeStarts(std::int32_t own_flags) {
  outcome_unknown_ = false;
  if (leftover_outcome_) reported_flags_ |= leftover_flags_;
  leftover_outcome_ = false;
  reported_flags_ &= ~own_flags;
}

void DocumentFlow::ForgetOutcome() {
  // A leftover outcome the scanner still shows as a document starts stays set aside: its flags
  // are not the new document's.
  reported_flags_ = leftover_outcome_ ? leftover_flags_ : 0;
  leftover_outcome_ = false;
  feed_detail_.reset();
}

kj::base::StatusOr<std::int32_t> DocumentFlow::ReadDetail(std::uint8_t module) {
  const kj::base::StatusOr<std::int32_t> detail = link_.ErrorDetail(module);
  if (detail.ok() && *detail != 0) return detail;
  const kj::base::Status failure =
      detail.ok() ? kj::base::Status(link_.LastError(), "KVXSO", "no detail") : detail.status();
  if (ScannerConnection::IsLinkLost(failure)) {
    ErrorUtils::Trace("The detail of module %d was not read: %s", module,
                      failure.ToString().c_str());
    device_.connection().ReportDriverError(failure);
    return failure;
  }
  if (!detail.ok()) return failure;
  return 0;
}

std::optional<std::int32_t> DocumentFlow::FeedFailedDetail() {
  for (int read = 1;; ++read) {
    const kj::base::StatusOr<std::int32_t> detail = ReadDetail(kFeedFailedDetailModule);
    if (device_.connection().LinkFault()) return std::nullopt;
    if (detail.ok() && *detail != 0) return *detail;
    if (read == kFeedDetailReads) {
      ErrorUtils::Trace("The feed failure's detail reads 0 (%s)",
                        detail.ok() ? "refused" : detail.status().ToString().c_str());
      return 0;
    }
  }
}

void DocumentFlow::ReportErrorFlags(std::int32_t flags, std::int32_t feed_detail) {
  CDAZIDUZDevice& d = device_;
  for (const FlagEvent& e : kFlagEvents) {
    if ((flags & e.flag) == 0) continue;
    if (e.flag == kFtpFailedFlag) {
      const kj::base::StatusOr<std::int32_t> detail = ReadDetail(60);
      if (d.connection().LinkFault()) return;  // the loss is told, not the flags after it
      if (detail.ok()) d.QueueErrorEvent(e.extended, *detail);
    } else if (e.flag == kFeedFailedFlag) {
      if (feed_detail != kDoubleFeedDetail) {
        d.QueueErrorEvent(e.extended, feed_detail);
      } else if (!DoubleFeedSuspended()) {
        d.QueueErrorEvent(kDoubleFeedWarning, 2);
      }
    } else {
      d.QueueErrorEvent(e.extended, 1);
    }
  }
}

// ---- Document stages ----

std::int32_t DocumentFlow::InitialSteps(bool refresh) {
  if (!refresh) return kept_initial_steps_;
  std::int32_t steps = device_.connection().FixedDocumentModel() ? 0x1C : 0x2F;
  if (auto ocr = link_.ConfigByte(kConfigItemOcr, 0); ocr.ok() && *ocr == 0) steps &= ~kStepStage;
  kept_initial_steps_ = steps;
  return steps;
}

std::int32_t DocumentFlow::DocumentStep(std::int32_t steps) {
  switch (document_stage_) {
    case DocumentStage::kStages: return StartedSteps(steps);
    case DocumentStage::kImageRequested:
      if ((steps & kStepRequestedImage) != 0 && ImageRequestStep()) steps &= ~kStepRequestedImage;
      return steps;
    case DocumentStage::kLeaving: return CompletionStep(steps);
    case DocumentStage::kNone: break;
  }
  device_.SetState(opos::OPOS_S_IDLE);
  return steps;
}

std::int32_t DocumentFlow::StartedSteps(std::int32_t steps) {
  CDAZIDUZDevice& d = device_;
  const ScannerConnection& connection = d.connection();
  ImageTransfer& images = d.images();
  const std::int32_t mode = d.ScanningMode();
  if (mode != 1 && mode != 2 && mode != 5) return steps;
  const std::int32_t status = d.ScannerStatusWord();
  const auto has = [&](std::int32_t bits) { return (status & bits) == bits; };
  // After a lost link no further stage talks to the scanner: the worker leaves for its
  // recovery once this step returns.
  const auto run = [&](std::int32_t step, bool ready, auto&& body) {
    if ((steps & step) == 0 || connection.LinkFault()) return;
    if (ready && body()) {
      steps &= ~step;
    } else if (!connection.LinkFault()) {
      d.SetState(opos::OPOS_S_IDLE);
    }
  };
  run(kStepCodeLine, has(kCodeLineReady), [&] { return CodeLineStep(); });
  run(kStepStage, has(kStageReady), [&] {
    d.QueueData(DataEvent::kStage);
    return true;
  });
  const bool fixed = connection.FixedDocumentModel();
  const std::int32_t image_bits = fixed ? kImagesFetchable : kCodeLineReady | kImagesFetchable;
  run(kStepImageThread, has(image_bits), [&] {
    if (fixed) status_refresh_ = true;
    if (images.ConcurrentImage()) images.StartImageThread();
    return true;
  });
  // With the image thread the image step has nothing to do.
  run(kStepImage, has(kImageReady), [&] { return images.ConcurrentImage() || ImageStep(); });
  run(kStepOcr, has(kOcrReady), [&] { return OcrStep(); });
  if (connection.LinkFault()) return steps;
  // The image step moves the document on itself; an image read by the image thread is in once
  // the pending marker is 0.
  if (document_stage_ == DocumentStage::kStages && (steps & 0xF) == 0) {
    bool image_in = false;
    {
      std::lock_guard<std::mutex> lock(d.current_document_mu_);
      image_in = d.current_document_.pending == 0;
    }
    if (image_in) {
      document_stage_ = DocumentStage::kLeaving;
      return CompletionStep(steps);
    }
  }
  return steps;
}

void worker::SetCodeLine(DocumentRecord& d, const std::string& line) {
  const MicrCodeLine::MicrCodeLineFields f = MicrCodeLine::Micrline::ParseCodeline(line);
  d.code_line = line;
  d.transit_number = f.TransitNumber;
  d.bank_number = f.BankNumber;
  d.account_number = f.AccountNumber;
  d.check_number = f.CheckNumber;
  d.serial_number = f.SerialNumber;
  d.epc = f.EPC;
  d.tran_code = f.TranCode;
  d.amount = f.Amount;
  d.country_code = MicrCodeLine::Micrline::CountryCode(f.TransitNumber);
  d.check_type = MicrCodeLine::Micrline::CheckType(f.SerialNumber, d.country_code);
}

bool DocumentFlow::CodeLineStep() {
  CDAZIDUZDevice& d = device_;
  d.signals().Reset(sig_document_idle_);
  status_refresh_ = true;
  kj::base::StatusOr<std::string> line = link_.CodeLine();
  if (!line.ok()) {
    d.connection().ReportDriverError(line.status());
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(d.current_document_mu_);
    SetCodeLine(d.current_document_, *line);
  }
  if (d.ScanningMode() == 1) d.QueueData(DataEvent::kCodeLine);
  return true;
}

bool DocumentFlow::ImageStep() {
  CDAZIDUZDevice& d = device_;
  document_stage_ = DocumentStage::kLeaving;
  kj::base::StatusOr<std::vector<std::uint8_t>> image = link_.Image(d.EffectiveImageOptions());
  if (!image.ok()) {
    d.connection().ReportDriverError(image.status());
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(d.current_document_mu_);
    d.current_document_.image = std::move(*image);
    (void)d.images().PublishImageInfo(d.current_document_);
    d.current_document_.pending = 0;
  }
  if (d.ScanningMode() == 1) d.QueueData(DataEvent::kImage);
  return true;
}

bool DocumentFlow::OcrStep() {
  if (kj::base::Status s = link_.LoadOcrData(); !s.ok()) {
    device_.connection().ReportDriverError(s);
    return false;
  }
  device_.QueueData(DataEvent::kOcr);
  return true;
}

void DocumentFlow::CardSwipeStep() {
  if (card_swipe_pending_) {
    ErrorUtils::Trace("***ERROR: %s: Error raised at line %d of %s, rc=0x%x\n",
                      "ClearOutput() not called, ignoring unexpected MSR swipe", __LINE__,
                      "DAZIDUZDevice", 0);
    return;
  }
  card_swipe_pending_ = true;
  if (link_.MsrTracksToRead() == 0) {
    device_.QueueData(DataEvent::kCardData);
    return;
  }
  if (kj::base::Status s = link_.LoadMsrData(); !s.ok()) {
    device_.connection().ReportDriverError(s);
    return;
  }
  device_.QueueData(DataEvent::kCardData);
}

std::int32_t DocumentFlow::CompletionStep(std::int32_t steps) {
  CDAZIDUZDevice& d = device_;
  if (document_in_progress_ && d.DocumentDestination() == 3) {
    d.SetState(opos::OPOS_S_IDLE);
    Completion empty;
    if (document_failed_) empty.status = kDocumentError;
    return SO_OnDocumentComplete(empty, steps);
  }
  Completion completion;
  bool complete = false, queue_document = false;
  {
    std::lock_guard<std::mutex> lock(d.current_document_mu_);
    DocumentRecord& doc = d.current_document_;
    if (doc.pending != 0 || (steps & 0xF) != 0) return steps;
    if (doc.queued == 0) {
      doc.queued = 1;
      queue_document = d.ScanningMode() == 2 || d.ScanningMode() == 5;
      if (queue_document) {
        ErrorUtils::Trace("Queuing IRN: %s", doc.irn.c_str());
        DocumentRecord copy = doc;
        copy.image = std::move(doc.image);  // the image passes to the queue
        std::lock_guard<std::mutex> queue_lock(d.document_queue_mu_);
        d.document_queue_.push_back(std::move(copy));
        ++queued_documents_;
      }
    }
    completion = {doc.completion_status, doc.completion_error_flags, doc.completion_detail};
    complete = (doc.completion_status & kDocumentFinished) != 0;
  }
  if (queue_document) {
    d.QueueData(DataEvent::kDocumentQueued);
    (void)d.images().WaitForTransferIdle();
  }
  if (document_in_progress_ && !complete && d.ScannerType() < 4 && removal_active_) {
    d.SetState(opos::OPOS_S_IDLE);
    status_refresh_ = false;
    complete = true;
  }
  if (document_in_progress_ && complete) return SO_OnDocumentComplete(completion, steps);
  return steps;
}

std::int32_t DocumentFlow::SO_OnDocumentComplete(const Completion& c, std::int32_t steps) {
  CDAZIDUZDevice& d = device_;
  const bool error = (c.status & kDocumentError) != 0;
  ErrorUtils::Trace("SO_OnDocumentComplete: ScanMode=%d, DSError=%d, DSErrFlags=%x, DSErrLocus=%d",
                    d.ScanningMode(), error ? 1 : 0, static_cast<unsigned>(c.error_flags), c.detail);
  document_stage_ = DocumentStage::kNone;
  if (suspend_double_feed_at_ != 0 && suspend_double_feed_at_ == document_counter_) {
    if (error && !PureDoubleFeed(c.error_flags, c.detail)) {
      suspend_double_feed_at_ = document_counter_ + 1;
    } else {
      suspend_double_feed_at_ = 0;
    }
  }
  const std::int32_t mode = d.ScanningMode();
  const bool insertion_requested = d.signals().IsSet(d.sig().insertion[0]);
  if (mode == 2 && !error && !insertion_ended_) {
    if (QueueFull()) {
      // The application has not taken the documents read ahead: the next one is fed once it has.
      ErrorUtils::Trace("Document queue full (%d), feeding held",
                      static_cast<int>(kMaxQueuedDocuments));
      feed_held_ = true;
    } else {
      steps = FeedNextDocument(steps);
    }
  } else if (mode == 5 && (insertion_pending_ || insertion_requested)) {
    steps = FeedNextDocument(steps);
    if (insertion_requested && !insertion_pending_ && document_stage_ == DocumentStage::kStages) {
      // The fed document answers the waiting BeginInsertion; handled as a fresh insertion it
      // would empty the queue before the application read the document just queued.
      d.signals().Reset(d.sig().insertion[0]);
      d.signals().Set(d.sig().insertion[1]);
    }
  }
  std::optional<std::int32_t> image_failed;
  if (image_at_completion_ && mode == 1) image_failed = d.images().ImageAtCompletion();
  image_at_completion_ = false;
  d.QueueData(DataEvent::kDocumentComplete);
  if ((mode == 2 || mode == 5) && !d.connection().FixedDocumentModel() &&
      (d.ScannerStatusWord() & 0x8) == 0 && (link_.CapabilityFlags(18) & 0x20) != 0) {
    d.QueueData(DataEvent::kFeederStatus);
  }
  removal_active_ = false;
  document_in_progress_ = false;
  if (insertion_pending_) {
    insertion_pending_ = false;
    if (document_failed_) {
      d.signals().Set(d.sig().insertion[2]);
    } else if (document_stage_ == DocumentStage::kStages) {
      d.signals().Set(d.sig().insertion[1]);  // the fed document is the one asked for
    } else {
      d.signals().Set(d.sig().insertion[0]);  // the insertion starts the next document
    }
  }
  d.signals().Set(sig_document_complete_);
  // The failed image fetch is the driver's error once the document is complete, so a lost link
  // goes to the reconnection with no completion left half done.
  if (image_failed) d.connection().ReportDriverError(*image_failed);
  return steps;
}

bool DocumentFlow::QueueFull() {
  std::lock_guard<std::mutex> lock(device_.document_queue_mu_);
  return device_.document_queue_.size() >= kMaxQueuedDocuments;
}

std::int32_t DocumentFlow::FeedNextDocument(std::int32_t steps) {
  feed_held_ = false;
  if (!PrepareDocument(true)) return steps;
  ForgetOutcome();
  document_stage_ = DocumentStage::kStages;
  return InitialSteps(false);
}

void DocumentFlow::ResumeHeldFeed() {
  if (!feed_held_ || document_stage_ != DocumentStage::kNone) return;
  if (device_.ScanningMode() != 2 || insertion_ended_) {
    feed_held_ = false;
    return;
  }
  if (!QueueFull()) pending_steps_ = FeedNextDocument(pending_steps_);
}

// ---- Requests ----

bool DocumentFlow::DocumentInTrack(std::int32_t status) {
  return (status & kDocumentInTrack) != 0 &&
         ((static_cast<std::uint32_t>(status) >> 26) & 0x3F) == 2;
}

bool DocumentFlow::ClearTrack() {
  CDAZIDUZDevice& d = device_;
  if (!track_unknown_ || !DocumentInTrack(d.ScannerStatusWord())) {
    track_unknown_ = false;
    return true;
  }
  ErrorUtils::Trace("A document the device holds no record of is in the track: it is ejected");
  ScannerLink::MoveOptions exit;  // to the exit, neither endorsed nor franked
  exit.destination = 0;
  if (kj::base::Status s = link_.MoveDocument(exit); !s.ok()) {
    // A document that cannot move (jammed) is refused: the status below tells. A scanner that
    // left the bus during the eject is the connection's loss: nothing more is asked of it (each
    // command would wait out the driver's retries first).
    ErrorUtils::Trace("The eject was refused: %s", s.ToString().c_str());
    if (d.connection().IsLinkLost(s)) {
      d.connection().ReportDriverError(s);
      return false;
    }
  }
  platform::win::Clock& clock = platform::win::CurrentClock();
  const platform::win::TimePoint deadline = clock.Now() + kTrackClearLimit;
  for (;;) {
    if (d.connection().LinkFault() || !d.connection().PollStatus()) return false;
    if (!DocumentInTrack(d.ScannerStatusWord())) {
      track_unknown_ = false;
      return true;
    }
    if (clock.Now() >= deadline) break;
    if (d.signals().Wait(d.sig().stop_worker, 100) == 0) return false;
  }
  ErrorUtils::Trace("The document stays in the track (status 0x%x)",
                    static_cast<unsigned>(d.ScannerStatusWord()));
  return false;
}

bool DocumentFlow::ApplyEndorsementSettings() {
  CDAZIDUZDevice& d = device_;
  d.SetEffectiveImageOptions(d.ImageOptions() | (d.DocumentDestination() != 2 ? kPostProcess : 0));
  const std::int32_t pending = d.properties().EndorsementPending();
  if (pending == 0 || (d.ScannerStatusWord() & kDocumentError) != 0) return true;
  bool sent = true;
  // The endorser's text only where the scanner has an endorser (capability set 17, bit 1).
  if ((pending & kPendingText) != 0 && (link_.CapabilityFlags(17) & 0x1) != 0) {
    sent = SendEndorsementText() && sent;
  }
  if (d.connection().LinkFault()) return false;
  if ((pending & kPendingVirtual) != 0) sent = SendVirtualEndorsement() && sent;
  return sent;
}

// The text goes to the endorser after as many blanks as the offset takes at 8 characters an
// inch (80 × offset / 10000). The pending bit is cleared whether or not the scanner took it.
bool DocumentFlow::SendEndorsementText() {
  CDAZIDUZDevice& d = device_;
  const std::int64_t offset = d.properties().EndorserOffset();
  const std::int64_t blanks = std::clamp<std::int64_t>(80 * offset / 10000, 0, kEndorsementLine);
  std::string text(static_cast<std::size_t>(blanks), ' ');
  text += pc::Bstr(d.Text(kEndorsementText)).ToAnsi();
  text.resize(std::min<std::size_t>(text.size(), kEndorsementLine));
  d.properties().ClearEndorsementPending(kPendingText);
  if (kj::base::Status s = link_.SetEndorserText(text); !s.ok()) {
    d.connection().ReportDriverError(s);
    return false;
  }
  return true;
}

bool DocumentFlow::SendVirtualEndorsement() {
  DeviceProperties& properties = device_.properties();
  const ScannerLink::VirtualEndorsement e = properties.VirtualEndorsement();
  properties.ClearEndorsementPending(kPendingVirtual);
  if (kj::base::Status s = link_.SetVirtualEndorsement(e); !s.ok()) {
    device_.connection().ReportDriverError(s);
    return false;
  }
  return true;
}

bool DocumentFlow::PrepareDocument(bool automatic) {
  // The scanner's answers to these are not read; a scanner gone meanwhile is the connection's
  // loss, and nothing further is sent to it.
  ScannerConnection& connection = device_.connection();
  link_.PurgeStatusData();
  if (connection.NoteLinkLoss()) return false;
  if (!automatic && !link_.IsStandby()) {
    link_.ResetStatus();
    if (connection.NoteLinkLoss()) return false;
  }
  link_.GoReady();
  if (connection.NoteLinkLoss()) return false;
  std::lock_guard<std::mutex> lock(device_.current_document_mu_);
  device_.images().ClearCurrentDocument();
  return true;
}

void DocumentFlow::InsertionRequest() {
  CDAZIDUZDevice& d = device_;
  d.signals().Reset(d.sig().insertion[0]);
  if (document_in_progress_) {
    if (document_failed_) {
      d.signals().Set(d.sig().insertion[2]);
    } else {
      ErrorUtils::Trace("InsertionRequest: waits for the completion of the document in the track");
      insertion_pending_ = true;
    }
    return;
  }
  image_at_completion_ = false;
  insertion_pending_ = false;
  insertion_ended_ = false;
  feed_held_ = false;
  d.SetState(opos::OPOS_S_BUSY);
  document_stage_ = DocumentStage::kNone;
  if (!ClearTrack()) {
    // A lost link is the connection's to report, a stop the disable's; paper that stays in the
    // track is the insertion's answer: the person takes the document out.
    if (!d.connection().LinkFault() && !d.signals().IsSet(d.sig().stop_worker)) {
      d.SetResultCode(opos::OPOS_E_EXTENDED);
      d.SetResultCodeExtended(kDocumentFeedFailed);
      d.SetState(opos::OPOS_S_IDLE);
    }
    d.signals().Set(d.sig().insertion[2]);
    return;
  }
  ForgetOutcome();
  // Settings the scanner refused do not stop the insertion; a lost link does.
  if (!ApplyEndorsementSettings() && d.connection().LinkFault()) {
    d.signals().Set(d.sig().insertion[2]);
    return;
  }
  if (!PrepareDocument(false)) {
    d.signals().Set(d.sig().insertion[2]);
    return;
  }
  // The scanner's status data was purged for this document: whatever outcome the next poll
  // finds is the insertion's own, also when no poll has read the status since the worker
  // started (an insertion asked at once after the enable), never one left from before.
  OwnOutcomeStarts(0);
  {
    std::lock_guard<std::mutex> lock(d.document_queue_mu_);
    d.document_queue_.clear();
    queued_documents_ = 0;
  }
  document_stage_ = DocumentStage::kStages;
  pending_steps_ = InitialSteps(true);
  d.signals().Set(d.sig().insertion[1]);
}

void DocumentFlow::RemovalRequest() {
  CDAZIDUZDevice& d = device_;
  d.signals().Reset(d.sig().removal[0]);
  d.SetState(opos::OPOS_S_BUSY);
  if (!ApplyEndorsementSettings() && d.connection().LinkFault()) {
    d.signals().Set(d.sig().removal[2]);
    return;
  }
  ScannerLink::MoveOptions o;
  o.destination = d.DocumentDestination();
  o.frank_override = franking_override_ ? 1 : 0;
  o.frank_offset = franking_offset_;
  o.frank_length = franking_length_;
  if (kj::base::Status s = link_.MoveDocument(o); !s.ok()) {
    d.connection().ReportDriverError(s);
    d.signals().Set(d.sig().removal[2]);
    return;
  }
  if (o.destination != 3) {
    d.signals().Reset(sig_document_idle_);
    status_refresh_ = true;
  }
  removal_active_ = true;
  if (o.destination == 0 && d.properties().VirtualTextActive() &&
      (d.ImageOptions() & kPostProcess) == 0) {
    image_at_completion_ = true;
  }
  document_stage_ = DocumentStage::kLeaving;
  pending_steps_ = CompletionStep(pending_steps_);
  d.signals().Set(d.sig().removal[1]);
}

void DocumentFlow::ClearInputRequest() {
  CDAZIDUZDevice& d = device_;
  d.signals().Reset(d.sig().clear_input[0]);
  if (document_in_progress_) {
    Completion empty;
    if (document_failed_) empty.status = kDocumentError;
    pending_steps_ = SO_OnDocumentComplete(empty, pending_steps_);
  }
  {
    std::lock_guard<std::mutex> lock(d.current_document_mu_);
    d.current_document_.cleared = 1;
    d.images().ForgetImageInFlight();  // an image still being read belongs to nobody now
  }
  // A scanner gone meanwhile: the worker leaves for its recovery, whose device error ends the
  // wait of the member.
  link_.SetDone(true);
  if (d.connection().NoteLinkLoss()) return;
  link_.SetDone(false);
  if (d.connection().NoteLinkLoss()) return;
  feed_held_ = false;
  status_refresh_ = false;
  d.SetState(opos::OPOS_S_IDLE);
  document_stage_ = DocumentStage::kNone;
  d.signals().Set(d.sig().clear_input[1]);
}

void DocumentFlow::ClearOutputRequest() {
  CDAZIDUZDevice& d = device_;
  d.signals().Reset(d.sig().clear_output[0]);
  link_.PurgeStatusData();
  if (d.connection().NoteLinkLoss()) return;
  card_swipe_pending_ = false;
  d.signals().Set(d.sig().clear_output[1]);
}

// ---- GetImage ----

void DocumentFlow::ImageRequest() {
  CDAZIDUZDevice& d = device_;
  d.signals().Reset(d.images().ImageSignals()[0]);
  d.SetState(opos::OPOS_S_BUSY);
  document_stage_ = DocumentStage::kStages;
  pending_steps_ = StartedSteps(pending_steps_) | kStepRequestedImage;
  document_stage_ = DocumentStage::kImageRequested;
}

// Once the scanner has the image (status 0x8000).
bool DocumentFlow::ImageRequestStep() {
  if ((device_.ScannerStatusWord() & kImageReady) == 0) return false;
  document_stage_ = DocumentStage::kLeaving;
  return device_.images().FetchRequestedImage();
}

}  // namespace KVXSO
