// The device worker's documents: the stages of a document as the scanner reaches them, its
// completion and the next document's feed, and the requests that start and end a document
// (insertion, removal, ClearInput, ClearOutput) with the endorsement settings they send.

#include <algorithm>
#include <mutex>

#include "kvxcommon/ErrorUtils.h"
#include "KVXSO/DAZIDUZ.h"
#include "OposCommon/OposConstants.h"
#include "WorkerInternal.h"
#include "MicrCodeLine/Micrline.h"

namespace KVXSO {

using namespace worker;
namespace pc = platform::com;

// ---- Document stages ----

std::int32_t CDAZIDUZDevice::DocumentStep(std::int32_t steps) {
  switch (document_stage_) {
    case DocumentStage::kStages: return StartedSteps(steps);
    case DocumentStage::kImageRequested:
      if ((steps & kStepRequestedImage) != 0 && ImageRequestStep()) steps &= ~kStepRequestedImage;
      return steps;
    case DocumentStage::kLeaving: return CompletionStep(steps);
    case DocumentStage::kNone: break;
  }
  SetState(opos::OPOS_S_IDLE);
  return steps;
}

std::int32_t CDAZIDUZDevice::StartedSteps(std::int32_t steps) {
  const std::int32_t mode = ScanningMode();
  if (mode != 1 && mode != 2 && mode != 5) return steps;
  const std::int32_t status = ScannerStatusWord();
  const auto has = [&](std::int32_t bits) { return (status & bits) == bits; };
  // After a lost link no further stage talks to the scanner: the worker leaves for its
  // recovery once this step returns.
  const auto run = [&](std::int32_t step, bool ready, auto&& body) {
    if ((steps & step) == 0 || link_fault_ != 0) return;
    if (ready && body()) {
      steps &= ~step;
    } else if (link_fault_ == 0) {
      SetState(opos::OPOS_S_IDLE);
    }
  };
  run(kStepCodeLine, has(kCodeLineReady), [&] { return CodeLineStep(); });
  run(kStepStage, has(kStageReady), [&] {
    QueueData(DataEvent::kStage);
    return true;
  });
  const std::int32_t image_bits = FixedDocumentModel() ? kImagesFetchable : kCodeLineReady | kImagesFetchable;
  run(kStepImageThread, has(image_bits), [&] {
    if (FixedDocumentModel()) status_refresh_ = true;
    if (ConcurrentImage()) StartImageThread();
    return true;
  });
  // With the image thread the image step has nothing to do.
  run(kStepImage, has(kImageReady), [&] { return ConcurrentImage() || ImageStep(); });
  run(kStepOcr, has(kOcrReady), [&] { return OcrStep(); });
  if (link_fault_ != 0) return steps;
  // The image step moves the document on itself; an image read by the image thread is in once
  // the pending marker is 0.
  if (document_stage_ == DocumentStage::kStages && (steps & 0xF) == 0) {
    bool image_in = false;
    {
      std::lock_guard<std::mutex> lock(current_document_mu_);
      image_in = current_document_.pending == 0;
    }
    if (image_in) {
      document_stage_ = DocumentStage::kLeaving;
      return CompletionStep(steps);
    }
  }
  return steps;
}

void worker::SetCodeLine(DocumentRecord& d, const std::string& line) {
  const KVXMICR::MicrCodeLineFields f = KVXMICR::Micrline::ParseCodeline(line);
  d.code_line = line;
  d.transit_number = f.TransitNumber;
  d.bank_number = f.BankNumber;
  d.account_number = f.AccountNumber;
  d.check_number = f.CheckNumber;
  d.serial_number = f.SerialNumber;
  d.epc = f.EPC;
  d.tran_code = f.TranCode;
  d.amount = f.Amount;
  d.country_code = KVXMICR::Micrline::CountryCode(f.TransitNumber);
  d.check_type = KVXMICR::Micrline::CheckType(f.SerialNumber, d.country_code);
}

bool CDAZIDUZDevice::CodeLineStep() {
  signals().Reset(sig_document_idle_);
  status_refresh_ = true;
  kj::base::StatusOr<std::string> line = link_->CodeLine();
  if (!line.ok()) {
    ReportDriverError(line.status());
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(current_document_mu_);
    SetCodeLine(current_document_, *line);
  }
  if (ScanningMode() == 1) QueueData(DataEvent::kCodeLine);
  return true;
}

bool CDAZIDUZDevice::ImageStep() {
  document_stage_ = DocumentStage::kLeaving;
  kj::base::StatusOr<std::vector<std::uint8_t>> image = link_->Image(EffectiveImageOptions());
  if (!image.ok()) {
    ReportDriverError(image.status());
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(current_document_mu_);
    current_document_.image = std::move(*image);
    (void)PublishImageInfo(current_document_);
    current_document_.pending = 0;
  }
  if (ScanningMode() == 1) QueueData(DataEvent::kImage);
  return true;
}

bool CDAZIDUZDevice::OcrStep() {
  if (kj::base::Status s = link_->LoadOcrData(); !s.ok()) {
    ReportDriverError(s);
    return false;
  }
  QueueData(DataEvent::kOcr);
  return true;
}

bool CDAZIDUZDevice::PublishImageInfo(DocumentRecord& record) {
  auto date = link_->DateTime();
  auto irn = link_->Irn();
  if (date.ok()) record.date_time = *date;
  if (irn.ok()) record.irn = irn->substr(0, 25);
  if (!record.image.empty()) link_->DocumentSize(&record.document_height, &record.document_width);
  record.image_quality_1 = link_->IqaResult(1);
  record.image_quality_0 = link_->IqaResult(0);
  return date.ok() && irn.ok();
}

void CDAZIDUZDevice::CardSwipeStep() {
  if (card_swipe_pending_) {
    ErrorUtils::Trace("***ERROR: %s: Error raised at line %d of %s, rc=0x%x\n",
                      "ClearOutput() not called, ignoring unexpected MSR swipe", __LINE__,
                      "DAZIDUZDevice", 0);
    return;
  }
  card_swipe_pending_ = true;
  if (link_->MsrTracksToRead() == 0) {
    QueueData(DataEvent::kCardData);
    return;
  }
  if (kj::base::Status s = link_->LoadMsrData(); !s.ok()) {
    ReportDriverError(s);
    return;
  }
  QueueData(DataEvent::kCardData);
}

std::int32_t CDAZIDUZDevice::CompletionStep(std::int32_t steps) {
  if (document_in_progress_ && DocumentDestination() == 3) {
    SetState(opos::OPOS_S_IDLE);
    Completion empty;
    if (document_failed_) empty.status = kDocumentError;
    return SO_OnDocumentComplete(empty, steps);
  }
  Completion completion;
  bool complete = false, queue_document = false;
  {
    std::lock_guard<std::mutex> lock(current_document_mu_);
    DocumentRecord& d = current_document_;
    if (d.pending != 0 || (steps & 0xF) != 0) return steps;
    if (d.queued == 0) {
      d.queued = 1;
      queue_document = ScanningMode() == 2 || ScanningMode() == 5;
      if (queue_document) {
        ErrorUtils::Trace("Queuing IRN: %s", d.irn.c_str());
        DocumentRecord copy = d;
        copy.image = std::move(d.image);  // the image passes to the queue
        std::lock_guard<std::mutex> queue_lock(document_queue_mu_);
        document_queue_.push_back(std::move(copy));
        ++queued_documents_;
      }
    }
    completion = {d.completion_status, d.completion_error_flags, d.completion_detail};
    complete = (d.completion_status & kDocumentFinished) != 0;
  }
  if (queue_document) {
    QueueData(DataEvent::kDocumentQueued);
    (void)WaitForTransferIdle();
  }
  if (document_in_progress_ && !complete && ScannerType() < 4 && removal_active_) {
    SetState(opos::OPOS_S_IDLE);
    status_refresh_ = false;
    complete = true;
  }
  if (document_in_progress_ && complete) return SO_OnDocumentComplete(completion, steps);
  return steps;
}

std::int32_t CDAZIDUZDevice::SO_OnDocumentComplete(const Completion& c, std::int32_t steps) {
  const bool error = (c.status & kDocumentError) != 0;
  ErrorUtils::Trace("SO_OnDocumentComplete: ScanMode=%d, DSError=%d, DSErrFlags=%x, DSErrLocus=%d",
                    ScanningMode(), error ? 1 : 0, static_cast<unsigned>(c.error_flags), c.detail);
  document_stage_ = DocumentStage::kNone;
  if (suspend_double_feed_at_ != 0 && suspend_double_feed_at_ == document_counter_) {
    if (error && !PureDoubleFeed(c.error_flags, c.detail)) {
      suspend_double_feed_at_ = document_counter_ + 1;
    } else {
      suspend_double_feed_at_ = 0;
    }
  }
  const std::int32_t mode = ScanningMode();
  const bool insertion_requested = signals().IsSet(sig().insertion[0]);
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
      signals().Reset(sig().insertion[0]);
      signals().Set(sig().insertion[1]);
    }
  }
  std::optional<std::int32_t> image_failed;
  if (image_at_completion_ && mode == 1) image_failed = ImageAtCompletion();
  image_at_completion_ = false;
  QueueData(DataEvent::kDocumentComplete);
  if ((mode == 2 || mode == 5) && !FixedDocumentModel() && (ScannerStatusWord() & 0x8) == 0 &&
      (link_->CapabilityFlags(18) & 0x20) != 0) {
    QueueData(DataEvent::kFeederStatus);
  }
  removal_active_ = false;
  document_in_progress_ = false;
  if (insertion_pending_) {
    insertion_pending_ = false;
    if (document_failed_) {
      signals().Set(sig().insertion[2]);
    } else if (document_stage_ == DocumentStage::kStages) {
      signals().Set(sig().insertion[1]);  // the fed document is the one asked for
    } else {
      signals().Set(sig().insertion[0]);  // the insertion starts the next document
    }
  }
  signals().Set(sig_document_complete_);
  // The failed image fetch is the driver's error once the document is complete, so a lost link
  // goes to the reconnection with no completion left half done.
  if (image_failed) ReportDriverError(*image_failed);
  return steps;
}

std::optional<std::int32_t> CDAZIDUZDevice::ImageAtCompletion() {
  kj::base::StatusOr<std::vector<std::uint8_t>> image =
      FetchImage(-1, false, EffectiveImageOptions());
  {
    std::lock_guard<std::mutex> lock(current_document_mu_);
    if (!image.ok()) {
      const std::int32_t code = image.status().code();
      ErrorUtils::TraceAssertionFailed(current_document_.irn.c_str(), "DAZIDUZDevice",
                                       static_cast<std::uint32_t>(code));
      return code;
    }
    current_document_.image = std::move(*image);
  }
  // Queued outside the lock: the delivery publishes from the record.
  QueueData(DataEvent::kEndorsedImage);
  return std::nullopt;
}

bool CDAZIDUZDevice::QueueFull() {
  std::lock_guard<std::mutex> lock(document_queue_mu_);
  return document_queue_.size() >= kMaxQueuedDocuments;
}

std::int32_t CDAZIDUZDevice::FeedNextDocument(std::int32_t steps) {
  feed_held_ = false;
  if (!PrepareDocument(true)) return steps;
  document_stage_ = DocumentStage::kStages;
  return InitialSteps(false);
}

// A feed held back by a full document queue goes on once the application has taken a document;
// it is dropped when the mode changed or the insertion ended meanwhile.
void CDAZIDUZDevice::ResumeHeldFeed() {
  if (!feed_held_ || document_stage_ != DocumentStage::kNone) return;
  if (ScanningMode() != 2 || insertion_ended_) {
    feed_held_ = false;
    return;
  }
  if (!QueueFull()) pending_steps_ = FeedNextDocument(pending_steps_);
}

// ---- Requests ----

bool CDAZIDUZDevice::ApplyEndorsementSettings() {
  SetEffectiveImageOptions(ImageOptions() | (DocumentDestination() != 2 ? kPostProcess : 0));
  const std::int32_t pending = endorsement_pending_;
  if (pending == 0 || (ScannerStatusWord() & kDocumentError) != 0) return true;
  bool sent = true;
  // The endorser's text only where the scanner has an endorser (capability set 17, bit 1).
  if ((pending & kPendingText) != 0 && (link_->CapabilityFlags(17) & 0x1) != 0) {
    sent = SendEndorsementText() && sent;
  }
  if (link_fault_ != 0) return false;
  if ((pending & kPendingVirtual) != 0) sent = SendVirtualEndorsement() && sent;
  return sent;
}

// The text goes to the endorser after as many blanks as the offset takes at 8 characters an
// inch (80 × offset / 10000). The pending bit is cleared whether or not the scanner took it.
bool CDAZIDUZDevice::SendEndorsementText() {
  // The offsets are the application's: any 32-bit value, so the sum is taken in 64 bits and the
  // blanks are bounded by the line before anything is made of them.
  std::int64_t offset = 0;
  if (endorse_from_trailing_edge_ != 0) {
    offset = std::min<std::int64_t>(leading_edge_offset_, 10416);
  } else {
    const std::int32_t flow = link_->FlowMode();
    const bool hold = flow == 3 || flow == 6 || flow == 8;
    offset = std::int64_t{hold ? 5500 : 4200} - trailing_edge_offset_;
  }
  const std::int64_t blanks = std::clamp<std::int64_t>(80 * offset / 10000, 0, kEndorsementLine);
  std::string text(static_cast<std::size_t>(blanks), ' ');
  text += pc::Bstr(Text(kEndorsementText)).ToAnsi();
  text.resize(std::min<std::size_t>(text.size(), kEndorsementLine));
  endorsement_pending_ &= ~kPendingText;
  if (kj::base::Status s = link_->SetEndorserText(text); !s.ok()) {
    ReportDriverError(s);
    return false;
  }
  return true;
}

bool CDAZIDUZDevice::SendVirtualEndorsement() {
  ScannerLink::VirtualEndorsement e;
  e.text_enable = virtual_text_active_;
  e.reference_edge = virtual_zone_[0];
  e.x = virtual_zone_[1];
  e.y = virtual_zone_[2];
  e.cx = virtual_zone_[3];
  e.cy = virtual_zone_[4];
  e.text = pc::Bstr(Text(kVirtualEndorsementText)).ToAnsi().substr(0, 1023);
  e.font = pc::Bstr(Text(kVirtualEndorsementFont)).ToAnsi().substr(0, 255);
  e.font_size = virtual_font_size_;
  e.orientation = virtual_orientation_;
  endorsement_pending_ &= ~kPendingVirtual;
  if (kj::base::Status s = link_->SetVirtualEndorsement(e); !s.ok()) {
    ReportDriverError(s);
    return false;
  }
  return true;
}

bool CDAZIDUZDevice::PrepareDocument(bool automatic) {
  link_->PurgeStatusData();
  if (!automatic && !link_->IsStandby()) link_->ResetStatus();
  link_->GoReady();
  std::lock_guard<std::mutex> lock(current_document_mu_);
  ClearCurrentDocument();
  return true;
}

void CDAZIDUZDevice::InsertionRequest() {
  signals().Reset(sig().insertion[0]);
  if (document_in_progress_) {
    if (document_failed_) {
      signals().Set(sig().insertion[2]);
    } else {
      insertion_pending_ = true;
    }
    return;
  }
  image_at_completion_ = false;
  insertion_pending_ = false;
  insertion_ended_ = false;
  feed_held_ = false;
  SetState(opos::OPOS_S_BUSY);
  document_stage_ = DocumentStage::kNone;
  // Settings the scanner refused do not stop the insertion; a lost link does.
  if (!ApplyEndorsementSettings() && link_fault_ != 0) {
    signals().Set(sig().insertion[2]);
    return;
  }
  if (!PrepareDocument(false)) {
    signals().Set(sig().insertion[2]);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(document_queue_mu_);
    document_queue_.clear();
    queued_documents_ = 0;
  }
  document_stage_ = DocumentStage::kStages;
  pending_steps_ = InitialSteps(true);
  signals().Set(sig().insertion[1]);
}

void CDAZIDUZDevice::RemovalRequest() {
  signals().Reset(sig().removal[0]);
  SetState(opos::OPOS_S_BUSY);
  if (!ApplyEndorsementSettings() && link_fault_ != 0) {
    signals().Set(sig().removal[2]);
    return;
  }
  ScannerLink::MoveOptions o;
  o.destination = DocumentDestination();
  o.frank_override = franking_override_ ? 1 : 0;
  o.frank_offset = franking_offset_;
  o.frank_length = franking_length_;
  if (kj::base::Status s = link_->MoveDocument(o); !s.ok()) {
    ReportDriverError(s);
    signals().Set(sig().removal[2]);
    return;
  }
  if (o.destination != 3) {
    signals().Reset(sig_document_idle_);
    status_refresh_ = true;
  }
  removal_active_ = true;
  if (o.destination == 0 && virtual_text_active_ != 0 && (ImageOptions() & kPostProcess) == 0) {
    image_at_completion_ = true;
  }
  document_stage_ = DocumentStage::kLeaving;
  pending_steps_ = CompletionStep(pending_steps_);
  signals().Set(sig().removal[1]);
}

void CDAZIDUZDevice::ClearInputRequest() {
  signals().Reset(sig().clear_input[0]);
  if (document_in_progress_) {
    Completion empty;
    if (document_failed_) empty.status = kDocumentError;
    pending_steps_ = SO_OnDocumentComplete(empty, pending_steps_);
  }
  {
    std::lock_guard<std::mutex> lock(current_document_mu_);
    current_document_.cleared = 1;
    ++document_generation_;  // an image still being read belongs to nobody now
  }
  link_->SetDone(true);
  link_->SetDone(false);
  feed_held_ = false;
  status_refresh_ = false;
  SetState(opos::OPOS_S_IDLE);
  document_stage_ = DocumentStage::kNone;
  signals().Set(sig().clear_input[1]);
}

void CDAZIDUZDevice::ClearOutputRequest() {
  signals().Reset(sig().clear_output[0]);
  link_->PurgeStatusData();
  card_swipe_pending_ = false;
  signals().Set(sig().clear_output[1]);
}

// Command 48 ("0") is the diagnostics exchange; any other command goes to the scanner as it is.

}  // namespace KVXSO
