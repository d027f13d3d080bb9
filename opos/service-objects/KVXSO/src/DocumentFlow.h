// The current document as the worker moves it through the scanner: the stages it reaches (code
// line, stage position, image, OCR), its completion and the next document's feed in the read-
// ahead modes, the requests that start and end a document (insertion, removal, ClearInput,
// ClearOutput, GetImage) with the endorsement settings they send first, and the scanner's status
// as it bears on the document.
//
// Threads: the stage, the pending steps and the document flags are the worker's alone. The
// application's members write double_feed_as_error_, suspend_double_feed_at_ and
// insertion_ended_ (atomics) and the franking override (kept plain as the member writes it
// before the removal it is for); the worker writes document_counter_ and queued_documents_,
// which the properties read. The idle and complete signals are made once, when the device's
// events are created, and then only set, reset and waited for.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/base/status.h"

namespace KVXSO {

class CDAZIDUZDevice;
class ScannerLink;

class DocumentFlow {
 public:
  DocumentFlow(CDAZIDUZDevice& device, ScannerLink& link);
  DocumentFlow(const DocumentFlow&) = delete;
  DocumentFlow& operator=(const DocumentFlow&) = delete;

  // Made once; set while the scanner has no document in hand (document idle), and when a
  // document has completed.
  void CreateSignals();
  int IdleSignal() const { return sig_document_idle_; }

  // ---- Worker ----
  // The worker's start: no document (a document left half-done by a lost link or a disable is
  // dropped), the initial steps read afresh.
  void Start();
  // The link to the scanner is gone: the document in hand (if any) is dropped, so that the next
  // insertion after the link's return waits for a new document as on a fresh enable. True when
  // there was a document to drop.
  bool DropDocument();
  // The document's next steps after a poll.
  void Step();
  // A feed held back by a full document queue goes on once the application has taken a
  // document; it is dropped when the mode changed or the insertion ended meanwhile.
  void ResumeHeldFeed();
  // What a new status word means for the document (the status word is already the base's).
  void ProcessStatus(std::int32_t previous_status, std::int32_t previous_ftp_status,
                     std::int32_t error_flags);
  void InsertionRequest();
  void RemovalRequest();
  void ClearInputRequest();
  void ClearOutputRequest();
  // GetImage: the document's steps, then the requested image once the scanner has it.
  void ImageRequest();
  // A request of the device's own that makes the scanner give an outcome (the image store, the
  // FTP push) has cleared the scanner's done condition: any finished outcome shown after it is
  // that request's, never a leftover of before the worker's start or a lost link, however few
  // polls saw the condition clear in between (a push to a site the scanner cannot reach ends at
  // once). A leftover set aside keeps its flags told; `own_flags` are the request's own and are
  // told again for it (each push's failure once).
  void OwnOutcomeStarts(std::int32_t own_flags);
  // The status is read again when the document finishes (the FTP progress reset, done set).
  void SetStatusRefresh(bool refresh) { status_refresh_ = refresh; }
  void SetDocumentCounter(std::int32_t count) { document_counter_ = count; }

  // ---- Members (the application's thread) ----
  void EndInsertion() { insertion_ended_ = true; }
  void SuspendDoubleFeedDetection() { suspend_double_feed_at_ = document_counter_ + 1; }
  bool DoubleFeedAsError() const { return double_feed_as_error_; }
  void SetDoubleFeedAsError(bool as_error) { double_feed_as_error_ = as_error; }
  void OverrideFranking(std::int32_t offset, std::int32_t length);
  std::int32_t DocumentCounter() const { return document_counter_; }
  std::int32_t QueuedDocuments() const { return queued_documents_; }
  void ResetCounter() { document_counter_ = 0; }

 private:
  struct Completion {
    std::int32_t status = 0, error_flags = 0, detail = 0;
  };
  // Where the current document is: no document, its stages running, a GetImage waiting for the
  // scanner's image, leaving the track towards its completion.
  enum class DocumentStage { kNone, kStages, kImageRequested, kLeaving };

  std::int32_t DocumentStep(std::int32_t steps);
  std::int32_t StartedSteps(std::int32_t steps);
  std::int32_t CompletionStep(std::int32_t steps);
  std::int32_t InitialSteps(bool refresh);
  bool CodeLineStep();
  bool ImageStep();
  bool OcrStep();
  void CardSwipeStep();
  bool ImageRequestStep();
  // Raises the error events of `flags`; `feed_detail` is the detail behind the feed-failed flag
  // (FeedFailedDetail), read once for the document's outcome.
  void ReportErrorFlags(std::int32_t flags, std::int32_t feed_detail);
  // The detail behind the feed-failed flag (15: two documents taken at once). The driver answers
  // a detail it could not read as 0, so a 0 is asked again, up to kFeedDetailReads reads in all:
  // one refused exchange is no answer that the feed was not a double feed. Nothing when the
  // link is gone (ReadDetail).
  std::optional<std::int32_t> FeedFailedDetail();
  // One detail of the scanner's error flags. The driver answers a detail it could not read as 0,
  // its last return code telling why; a lost link met here is the connection's loss (reported:
  // no further command goes to the scanner) and the read's failure.
  kj::base::StatusOr<std::int32_t> ReadDetail(std::uint8_t module);
  // A new document's outcome: no flag told yet (but a leftover's), no detail read.
  void ForgetOutcome();
  std::int32_t SO_OnDocumentComplete(const Completion& completion, std::int32_t steps);
  bool PureDoubleFeed(std::int32_t flags, std::int32_t detail) const;
  bool DoubleFeedSuspended() const;
  bool PrepareDocument(bool automatic);
  // Whether the status word shows a document in the track (bit 0x1000000 with state code 2).
  static bool DocumentInTrack(std::int32_t status);
  // Before the first insertion after the worker's start or a lost link: a document in the track
  // then is none the device holds a record of (paper left when the link went, or by a disable
  // mid-document), and it is moved to the exit; the status is read until the track is free
  // (within kTrackClearLimit). False when the document stays (jammed), the link is lost or the
  // worker is stopped. Later insertions find only the device's own documents.
  bool ClearTrack();
  // Before insertion and removal: the effective image options, then the endorsement settings
  // the application changed (pending bits 1 and 2) sent to the scanner. False when sending
  // failed.
  bool ApplyEndorsementSettings();
  bool SendEndorsementText();
  bool SendVirtualEndorsement();
  // ScanningMode 2 and 5: the next document fed after a completion, and the feed held back
  // while the document queue is full.
  std::int32_t FeedNextDocument(std::int32_t steps);
  bool QueueFull();

  CDAZIDUZDevice& device_;
  ScannerLink& link_;
  int sig_document_idle_ = -1, sig_document_complete_ = -1;
  // Documents read ahead and not taken by the application: at most this many; the count of
  // documents queued since the insertion (19068).
  static constexpr std::size_t kMaxQueuedDocuments = 64;
  std::atomic<std::int32_t> queued_documents_{0};
  bool feed_held_ = false;
  DocumentStage document_stage_ = DocumentStage::kNone;
  std::int32_t pending_steps_ = 0;
  std::int32_t kept_initial_steps_ = 0x2F;
  std::int32_t error_flags_ = 0;
  // The current document's error flags already told by an event, and the detail of its feed
  // failure once read (every poll of the finished document sees the same outcome).
  std::int32_t reported_flags_ = 0;
  std::optional<std::int32_t> feed_detail_;
  // Set by the worker's start and a lost link, until an insertion found the track free.
  bool track_unknown_ = true;
  // Set by the worker's start and a lost link, until the next status read: an outcome that
  // status shows (its finished bit, with or without error flags) is a document's the device
  // holds no record of, kept by the scanner across the loss or the disable.
  bool outcome_unknown_ = true;
  // The finished outcome the scanner shows is such a leftover: it is cleared at the scanner
  // (done) and set aside, never told as a fault, until the finished bit drops or a request of
  // the device's own clears the outcome (OwnOutcomeStarts); a document started before that is
  // not told the leftover's flags.
  bool leftover_outcome_ = false;
  std::int32_t leftover_flags_ = 0;
  bool document_in_progress_ = false, document_failed_ = false, insertion_pending_ = false;
  bool removal_ready_ = false, removal_active_ = false, card_swipe_pending_ = false;
  bool status_refresh_ = false;
  // The document's image is read again once it is complete, with the virtual endorsement the
  // scanner stamps on the way out: set by a removal to the exit (DocumentDestination 0) with
  // VirtualTextEndorsingActive and ImageOptions without the post-processing bit; cleared by an
  // insertion and by the completion.
  bool image_at_completion_ = false;
  std::int32_t franking_offset_ = 0, franking_length_ = 0;
  bool franking_override_ = false;
  std::atomic<bool> double_feed_as_error_{false};
  std::atomic<std::int32_t> document_counter_{0}, suspend_double_feed_at_{0};
  std::atomic<bool> insertion_ended_{false};
};

}  // namespace KVXSO
