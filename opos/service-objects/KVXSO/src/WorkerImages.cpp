// The device worker's images: the per-document image thread, the image fetch and its JPEG
// settings, GetStoredImage, the scanner's image store and its FTP push, and GetImage.

#include <mutex>
#include <thread>

#include "kvxcommon/ErrorUtils.h"
#include "KVXSO/DAZIDUZ.h"
#include "OposCommon/OposConstants.h"
#include "WorkerInternal.h"
#include "KVXSO/StoredImage.h"

namespace KVXSO {

using namespace worker;
namespace pc = platform::com;

// ---- The per-document image thread ----

bool CDAZIDUZDevice::ConcurrentImage() {
  return (EffectiveImageOptions() & 0x1) != 0 && link_->FastImageTransferAvailable();
}

void CDAZIDUZDevice::StartImageThread() {
  // The previous document's thread has normally ended (its document completed only once its
  // image was in); after a ClearInput it may still be reading, and is waited for.
  JoinImageThread();
  std::uint32_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(current_document_mu_);
    generation = document_generation_;
  }
  image_thread_ = std::thread([this, generation] { ImageThread(generation); });
}

void CDAZIDUZDevice::JoinImageThread() {
  if (image_thread_.joinable()) image_thread_.join();
}

void CDAZIDUZDevice::ClearCurrentDocument() {
  current_document_.Clear();
  ++document_generation_;
}

// The image of the document the thread was started for, read while the scanner makes it. Its
// events go through the event queue like the worker's, so the application sees them in order
// on its own thread: data 2 (ScanningMode 1) before the completion's 10, since the worker
// completes the document only once the pending marker is 0, which is set after the event is
// queued. A failed read is the driver's error event, and the document then completes without
// an image rather than waiting for one that never comes.
void CDAZIDUZDevice::ImageThread(std::uint32_t generation) {
  link_->RegisterThread();
  (void)WriteJpegSettings();
  kj::base::StatusOr<std::vector<std::uint8_t>> image =
      link_->ImageConcurrently(EffectiveImageOptions());
  bool current = false;
  {
    std::lock_guard<std::mutex> lock(current_document_mu_);
    current = generation == document_generation_ && current_document_.cleared == 0;
    if (current && image.ok()) {
      current_document_.image = std::move(*image);
      (void)PublishImageInfo(current_document_);
    }
  }
  if (current) {
    if (!image.ok()) {
      ErrorUtils::Trace("ImageThread: %s", image.status().ToString().c_str());
      QueueDriverError(image.status().code());
    } else if (ScanningMode() == 1) {
      QueueData(DataEvent::kImageData);
    }
    std::lock_guard<std::mutex> lock(current_document_mu_);
    if (generation == document_generation_) current_document_.pending = 0;
  }
  link_->UnregisterThread();
}

bool CDAZIDUZDevice::WriteJpegSettings() {
  ScannerLink::JpegSettings front, back;
  {
    std::lock_guard<std::mutex> lock(jpeg_mu_);
    front = jpeg_[0];
    back = jpeg_[1];
  }
  return link_->WriteJpegSettings(front, back).ok();
}

kj::base::StatusOr<std::vector<std::uint8_t>> CDAZIDUZDevice::FetchImage(std::int32_t index,
                                                                        bool header_only,
                                                                        std::int32_t options) {
  (void)WriteJpegSettings();
  TransferScope busy(this);
  return link_->StoredImage(index, header_only, options);
}

// The stored image in two stages: its status (data event 3), then the image with the document
// data of its TIFF tags (data event 4).
void CDAZIDUZDevice::StoredImageStep() {
  signals().Reset(sig_stored_[0]);
  SetState(opos::OPOS_S_BUSY);
  link_->ResetStatus();
  {
    std::lock_guard<std::mutex> lock(current_document_mu_);
    ClearCurrentDocument();
  }
  const std::int32_t index = stored_index_;
  if (kj::base::StatusOr<std::int32_t> size = link_->StoredImageSize(index); !size.ok()) {
    signals().Set(sig_stored_[2]);
    SetState(opos::OPOS_S_IDLE);
    ReportDriverError(size.status());
    return;
  }
  signals().Set(sig_stored_[1]);
  QueueData(DataEvent::kStoredImageStatus);
  kj::base::StatusOr<std::vector<std::uint8_t>> image = FetchImage(index, header_only_, 0);
  if (!image.ok()) {
    signals().Set(sig_stored_second_[1]);
    SetState(opos::OPOS_S_IDLE);
    ReportDriverError(image.status());
    return;
  }
  kj::base::StatusOr<StoredImageTags> tags = ReadStoredImageTags(*image);
  {
    std::lock_guard<std::mutex> lock(current_document_mu_);
    DocumentRecord& d = current_document_;
    if (tags.ok()) {
      d.irn = tags->irn;
      d.date_time = tags->date_time;
      SetCodeLine(d, tags->code_line);
    }
    d.image = std::move(*image);
    d.pending = 0;
  }
  signals().Set(sig_stored_second_[0]);
  QueueData(DataEvent::kStoredImage);
  SetState(opos::OPOS_S_IDLE);
}

// ---- The image store and its FTP push ----

std::int32_t CDAZIDUZDevice::ImageStoreRequest(const int (&triple)[3], std::int32_t block) {
  store_asynchronous_ = block == 0;
  if (block == 0) store_output_id_ = ++output_id_;
  std::int32_t rc = RequestAndWait(triple[0], triple[1], triple[2], platform::win::INFINITE);
  if (rc != opos::OPOS_E_FAILURE && block != 0) {
    // The scanner has taken the request: wait for it to report its processing finished.
    rc = RequestAndWait(-1, sig_document_idle_, sig().device_error, static_cast<std::uint32_t>(block));
  }
  return rc;
}

// The stored-image count and free memory, read a moment after the scanner took the request.
void CDAZIDUZDevice::StoreCountsAfterPause() {
  if (signals().Wait(sig().stop_worker, 300) == 0) throw WorkerJump{kStop};
  if (kj::base::StatusOr<ScannerLink::StatusRecord> r = link_->ReadStatus(); r.ok()) {
    stored_images_ = r->image_count;
    free_memory_ = r->free_memory;
  }
}

// SaveImage stores the current image (done cleared first), DeleteStoredImage clears the store
// (status reset first); both refresh the counts and, when asynchronous, mark the output-complete
// event that the scanner's finished processing releases.
void CDAZIDUZDevice::StoreImageStep() { ImageStoreStep(sig_save_, false); }
void CDAZIDUZDevice::ClearImageStoreStep() { ImageStoreStep(sig_delete_, true); }

void CDAZIDUZDevice::ImageStoreStep(const int (&triple)[3], bool clear) {
  signals().Reset(triple[0]);
  SetState(opos::OPOS_S_BUSY);
  if (clear) {
    link_->ResetStatus();
  } else {
    link_->SetDone(false);
  }
  if (kj::base::Status s = clear ? link_->ClearImageStore() : link_->StoreImage(); !s.ok()) {
    SetState(opos::OPOS_S_IDLE);
    signals().Set(triple[2]);
    ReportDriverError(s);
    return;
  }
  signals().Reset(sig_document_idle_);
  StoreCountsAfterPause();
  signals().Set(triple[1]);
  if (store_asynchronous_) {
    output_complete_pending_ = true;
    output_complete_id_ = store_output_id_;
  }
  status_refresh_ = true;
}

// The scanner pushes its stored images to its FTP server; the progress comes with the polls
// (state code 6 or 7, or a changed FTP status: status update 1). Session -1 ends a transfer.
void CDAZIDUZDevice::FtpStep() {
  signals().Reset(sig_ftp_[0]);
  SetState(opos::OPOS_S_BUSY);
  ftp_status_ = -1;
  const std::int32_t session = ftp_session_;
  if (session == -1) {
    link_->SetDone(true);
    link_->SetDone(false);
    status_refresh_ = false;
    signals().Set(sig_ftp_[1]);
    return;
  }
  link_->ResetStatus();
  if (kj::base::Status s = link_->FtpImages(static_cast<std::uint8_t>(session & 0xFF),
                                            ftp_by_batch_, ftp_send_option_);
      !s.ok()) {
    SetState(opos::OPOS_S_IDLE);
    signals().Set(sig_ftp_[2]);
    ReportDriverError(s);
    return;
  }
  signals().Reset(sig_document_idle_);
  status_refresh_ = true;
  signals().Set(sig_ftp_[1]);
}

// ---- GetImage ----

void CDAZIDUZDevice::ImageRequest() {
  signals().Reset(sig_image_[0]);
  SetState(opos::OPOS_S_BUSY);
  document_stage_ = DocumentStage::kStages;
  pending_steps_ = StartedSteps(pending_steps_) | kStepRequestedImage;
  document_stage_ = DocumentStage::kImageRequested;
}

// Once the scanner has the image (status 0x8000): the image for the stored-image index (-1, the
// current document).
bool CDAZIDUZDevice::ImageRequestStep() {
  if ((ScannerStatusWord() & kImageReady) == 0) return false;
  document_stage_ = DocumentStage::kLeaving;
  // The image as the application asked for it (sides, format, compression, resolution).
  kj::base::StatusOr<std::vector<std::uint8_t>> image =
      FetchImage(stored_index_, header_only_, EffectiveImageOptions());
  if (!image.ok()) {
    signals().Set(sig_image_[2]);
    ReportDriverError(image.status());
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(current_document_mu_);
    current_document_.image = std::move(*image);
    (void)PublishImageInfo(current_document_);
  }
  signals().Set(sig_image_[1]);
  SetState(opos::OPOS_S_IDLE);
  QueueData(DataEvent::kImageData);
  return true;
}

}  // namespace KVXSO
