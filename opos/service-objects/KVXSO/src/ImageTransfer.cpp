// The device's images: the per-document image thread, the image fetch and its JPEG settings,
// GetStoredImage and GetImage, the scanner's image store and its FTP push.

#include "ImageTransfer.h"

#include <cstdlib>
#include <mutex>
#include <thread>

#include "kvxcommon/ErrorUtils.h"
#include "KVXSO/StoredImage.h"
#include "OposCommon/OposConstants.h"
#include "WorkerInternal.h"

namespace KVXSO {

using namespace worker;

ImageTransfer::ImageTransfer(CDAZIDUZDevice& device, ScannerLink& link)
    : device_(device), link_(link) {
  SignalSet& signals = device_.signals();
  for (std::array<int, 3>* triple : {&sig_stored_, &sig_image_, &sig_save_, &sig_delete_, &sig_ftp_}) {
    for (int& s : *triple) s = signals.Add(true);
  }
  for (int& s : sig_stored_second_) s = signals.Add(true);
  sig_transfer_idle_ = signals.Add(true);
  signals.Set(sig_transfer_idle_);
}

// ---- Transfer busy ----

ImageTransfer::TransferScope::TransferScope(ImageTransfer& images) : images_(images) {
  images_.device_.signals().Reset(images_.sig_transfer_idle_);
}

ImageTransfer::TransferScope::~TransferScope() {
  images_.device_.signals().Set(images_.sig_transfer_idle_);
}

void ImageTransfer::SetTransferIdle() { device_.signals().Set(sig_transfer_idle_); }

bool ImageTransfer::WaitForTransferIdle(std::uint32_t timeout_ms) {
  SignalSet& signals = device_.signals();
  if (signals.IsSet(sig_transfer_idle_)) return true;
  ErrorUtils::Trace("WaitForTransferIdle: waiting for the image transfer to end");
  return signals.WaitAny({sig_transfer_idle_, device_.sig().device_error,
                          device_.sig().worker_ended},
                         timeout_ms) == 0;
}

// ---- The per-document image thread ----

bool ImageTransfer::ConcurrentImage() {
  return (device_.EffectiveImageOptions() & 0x1) != 0 && link_.FastImageTransferAvailable();
}

void ImageTransfer::StartImageThread() {
  // The previous document's thread has normally ended (its document completed only once its
  // image was in); after a ClearInput it may still be reading, and is waited for.
  JoinImageThread();
  std::uint32_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(device_.current_document_mu_);
    generation = document_generation_;
  }
  image_thread_ = std::thread([this, generation] { ImageThread(generation); });
}

void ImageTransfer::JoinImageThread() {
  if (image_thread_.joinable()) image_thread_.join();
}

void ImageTransfer::ClearCurrentDocument() {
  device_.current_document_.Clear();
  ++document_generation_;
}

void ImageTransfer::ForgetImageInFlight() { ++document_generation_; }

// The image of the document the thread was started for, read while the scanner makes it. Its
// events go through the event queue like the worker's, so the application sees them in order
// on its own thread: data 2 (ScanningMode 1) before the completion's 10, since the worker
// completes the document only once the pending marker is 0, which is set after the event is
// queued. A failed read is the driver's error event, and the document then completes without
// an image rather than waiting for one that never comes.
void ImageTransfer::ImageThread(std::uint32_t generation) {
  CDAZIDUZDevice& d = device_;
  link_.RegisterThread();
  (void)WriteJpegSettings();
  kj::base::StatusOr<std::vector<std::uint8_t>> image =
      link_.ImageConcurrently(d.EffectiveImageOptions());
  bool current = false;
  {
    std::lock_guard<std::mutex> lock(d.current_document_mu_);
    current = generation == document_generation_ && d.current_document_.cleared == 0;
    if (current && image.ok()) {
      d.current_document_.image = std::move(*image);
      (void)PublishImageInfo(d.current_document_);
    }
  }
  if (current) {
    if (!image.ok()) {
      ErrorUtils::Trace("ImageThread: %s", image.status().ToString().c_str());
      d.connection().QueueDriverError(image.status().code());
    } else if (d.ScanningMode() == 1) {
      d.QueueData(DataEvent::kImageData);
    }
    std::lock_guard<std::mutex> lock(d.current_document_mu_);
    if (generation == document_generation_) d.current_document_.pending = 0;
  }
  link_.UnregisterThread();
}

bool ImageTransfer::PublishImageInfo(DocumentRecord& record) {
  auto date = link_.DateTime();
  auto irn = link_.Irn();
  if (date.ok()) record.date_time = *date;
  if (irn.ok()) record.irn = irn->substr(0, 25);
  if (!record.image.empty()) link_.DocumentSize(&record.document_height, &record.document_width);
  record.image_quality_1 = link_.IqaResult(1);
  record.image_quality_0 = link_.IqaResult(0);
  return date.ok() && irn.ok();
}

// ---- Fetches ----

bool ImageTransfer::WriteJpegSettings() {
  ScannerLink::JpegSettings front, back;
  {
    std::lock_guard<std::mutex> lock(jpeg_mu_);
    front = jpeg_[0];
    back = jpeg_[1];
  }
  return link_.WriteJpegSettings(front, back).ok();
}

kj::base::StatusOr<std::vector<std::uint8_t>> ImageTransfer::FetchImage(std::int32_t index,
                                                                       bool header_only,
                                                                       std::int32_t options) {
  (void)WriteJpegSettings();
  TransferScope busy(*this);
  return link_.StoredImage(index, header_only, options);
}

std::optional<std::int32_t> ImageTransfer::ImageAtCompletion() {
  CDAZIDUZDevice& d = device_;
  kj::base::StatusOr<std::vector<std::uint8_t>> image =
      FetchImage(-1, false, d.EffectiveImageOptions());
  {
    std::lock_guard<std::mutex> lock(d.current_document_mu_);
    if (!image.ok()) {
      const std::int32_t code = image.status().code();
      ErrorUtils::TraceAssertionFailed(d.current_document_.irn.c_str(), "DAZIDUZDevice",
                                       static_cast<std::uint32_t>(code));
      return code;
    }
    d.current_document_.image = std::move(*image);
  }
  // Queued outside the lock: the delivery publishes from the record.
  d.QueueData(DataEvent::kEndorsedImage);
  return std::nullopt;
}

// The stored image in two stages: its status (data event 3), then the image with the document
// data of its TIFF tags (data event 4).
void ImageTransfer::StoredImageStep() {
  CDAZIDUZDevice& d = device_;
  d.signals().Reset(sig_stored_[0]);
  d.SetState(opos::OPOS_S_BUSY);
  link_.ResetStatus();
  {
    std::lock_guard<std::mutex> lock(d.current_document_mu_);
    ClearCurrentDocument();
  }
  const std::int32_t index = stored_index_;
  if (kj::base::StatusOr<std::int32_t> size = link_.StoredImageSize(index); !size.ok()) {
    d.signals().Set(sig_stored_[2]);
    d.SetState(opos::OPOS_S_IDLE);
    d.connection().ReportDriverError(size.status());
    return;
  }
  d.signals().Set(sig_stored_[1]);
  d.QueueData(DataEvent::kStoredImageStatus);
  kj::base::StatusOr<std::vector<std::uint8_t>> image = FetchImage(index, header_only_, 0);
  if (!image.ok()) {
    d.signals().Set(sig_stored_second_[1]);
    d.SetState(opos::OPOS_S_IDLE);
    d.connection().ReportDriverError(image.status());
    return;
  }
  kj::base::StatusOr<StoredImageTags> tags = ReadStoredImageTags(*image);
  {
    std::lock_guard<std::mutex> lock(d.current_document_mu_);
    DocumentRecord& doc = d.current_document_;
    if (tags.ok()) {
      doc.irn = tags->irn;
      doc.date_time = tags->date_time;
      SetCodeLine(doc, tags->code_line);
    }
    doc.image = std::move(*image);
    doc.pending = 0;
  }
  d.signals().Set(sig_stored_second_[0]);
  d.QueueData(DataEvent::kStoredImage);
  d.SetState(opos::OPOS_S_IDLE);
}

bool ImageTransfer::FetchRequestedImage() {
  CDAZIDUZDevice& d = device_;
  // The image as the application asked for it (sides, format, compression, resolution).
  kj::base::StatusOr<std::vector<std::uint8_t>> image =
      FetchImage(stored_index_, header_only_, d.EffectiveImageOptions());
  if (!image.ok()) {
    d.signals().Set(sig_image_[2]);
    d.connection().ReportDriverError(image.status());
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(d.current_document_mu_);
    d.current_document_.image = std::move(*image);
    (void)PublishImageInfo(d.current_document_);
  }
  d.signals().Set(sig_image_[1]);
  d.SetState(opos::OPOS_S_IDLE);
  d.QueueData(DataEvent::kImageData);
  return true;
}

// ---- The image store and its FTP push ----

std::int32_t ImageTransfer::ImageStoreRequest(const std::array<int, 3>& triple,
                                              std::int32_t block) {
  CDAZIDUZDevice& d = device_;
  store_asynchronous_ = block == 0;
  if (block == 0) store_output_id_ = d.properties().NextOutputId();
  std::int32_t rc = d.RequestAndWait(triple[0], triple[1], triple[2], platform::win::INFINITE);
  if (rc != opos::OPOS_E_FAILURE && block != 0) {
    // The scanner has taken the request: wait for it to report its processing finished.
    rc = d.RequestAndWait(-1, d.document().IdleSignal(), d.sig().device_error,
                          static_cast<std::uint32_t>(block));
  }
  return rc;
}

// The stored-image count and free memory, read a moment after the scanner took the request.
void ImageTransfer::StoreCountsAfterPause() {
  if (device_.signals().Wait(device_.sig().stop_worker, 300) == 0) throw WorkerJump{kStop};
  if (kj::base::StatusOr<ScannerLink::StatusRecord> r = link_.ReadStatus(); r.ok()) {
    stored_images_ = r->image_count;
    free_memory_ = r->free_memory;
  }
}

// SaveImage stores the current image (done cleared first), DeleteStoredImage clears the store
// (status reset first); both refresh the counts and, when asynchronous, mark the output-complete
// event that the scanner's finished processing releases.
void ImageTransfer::StoreImageStep() { ImageStoreStep(sig_save_, false); }
void ImageTransfer::ClearImageStoreStep() { ImageStoreStep(sig_delete_, true); }

void ImageTransfer::ImageStoreStep(const std::array<int, 3>& triple, bool clear) {
  CDAZIDUZDevice& d = device_;
  d.signals().Reset(triple[0]);
  d.SetState(opos::OPOS_S_BUSY);
  if (clear) {
    link_.ResetStatus();
  } else {
    link_.SetDone(false);
  }
  d.document().OwnOutcomeStarts(0);
  if (kj::base::Status s = clear ? link_.ClearImageStore() : link_.StoreImage(); !s.ok()) {
    d.SetState(opos::OPOS_S_IDLE);
    d.signals().Set(triple[2]);
    d.connection().ReportDriverError(s);
    return;
  }
  d.signals().Reset(d.document().IdleSignal());
  StoreCountsAfterPause();
  d.signals().Set(triple[1]);
  if (store_asynchronous_) {
    output_complete_pending_ = true;
    output_complete_id_ = store_output_id_;
  }
  d.document().SetStatusRefresh(true);
}

void ImageTransfer::ReleaseOutputComplete() {
  if (!output_complete_pending_) return;
  output_complete_pending_ = false;
  device_.QueueEvent(kOutputCompleteEvent, output_complete_id_, kEventWaitMs);
}

// The scanner pushes its stored images to its FTP server; the progress comes with the polls
// (state code 6 or 7, or a changed FTP status: status update 1). Session -1 ends a transfer.
void ImageTransfer::FtpStep() {
  CDAZIDUZDevice& d = device_;
  d.signals().Reset(sig_ftp_[0]);
  d.SetState(opos::OPOS_S_BUSY);
  ftp_status_ = -1;
  const std::int32_t session = ftp_session_;
  if (session == -1) {
    link_.SetDone(true);
    link_.SetDone(false);
    d.document().SetStatusRefresh(false);
    d.signals().Set(sig_ftp_[1]);
    return;
  }
  link_.ResetStatus();
  d.document().OwnOutcomeStarts(kFtpFailedFlag);
  if (kj::base::Status s = link_.FtpImages(static_cast<std::uint8_t>(session & 0xFF),
                                           ftp_by_batch_, ftp_send_option_);
      !s.ok()) {
    d.SetState(opos::OPOS_S_IDLE);
    d.signals().Set(sig_ftp_[2]);
    d.connection().ReportDriverError(s);
    return;
  }
  d.signals().Reset(d.document().IdleSignal());
  d.document().SetStatusRefresh(true);
  d.signals().Set(sig_ftp_[1]);
}

void ImageTransfer::TakeStatusCounts(const ScannerLink::StatusRecord& record) {
  stored_images_ = record.image_count;
  free_memory_ = record.free_memory;
  ftp_status_ = record.ftp_status;
}

void ImageTransfer::ResetFtpProgress() {
  ftp_count_ = 0;
  ftp_max_ = 0;
}

void ImageTransfer::ReportFtpProgress(std::int32_t state, std::int32_t previous_ftp_status) {
  if (state != 6 && state != 7 && ftp_status_ == previous_ftp_status) return;
  std::int32_t count = 0, maximum = 0;  // both 0 when the progress cannot be read
  (void)link_.FtpProgress(&count, &maximum);
  ftp_count_ = count;
  ftp_max_ = maximum;
  device_.QueueStatusUpdate(StatusUpdate::kFtpProgress);
}

void ImageTransfer::ResetCounts() {
  free_memory_ = 0;
  stored_images_ = 0;
}

// ---- The members' side ----

std::int32_t ImageTransfer::GetStoredImage(std::int32_t block, const std::string& id) {
  CDAZIDUZDevice& d = device_;
  std::int32_t index = -1;
  if (id == "FIRST") {
    index = 0;
  } else if (id == "NEXT") {
    index = stored_index_ + 1;
  } else if (!id.empty()) {
    index = static_cast<std::int32_t>(std::strtol(id.c_str(), nullptr, 10));
  }
  stored_index_ = index;
  for (int s : sig_stored_second_) d.signals().Reset(s);
  std::int32_t rc =
      d.RequestAndWait(sig_stored_[0], sig_stored_[1], sig_stored_[2], platform::win::INFINITE);
  if (rc != opos::OPOS_E_FAILURE && block != 0) {
    rc = d.RequestAndWait(-1, sig_stored_second_[0], sig_stored_second_[1],
                          static_cast<std::uint32_t>(block));
    if (rc == opos::OPOS_SUCCESS) {
      std::lock_guard<std::mutex> lock(d.current_document_mu_);
      d.PublishMicr(d.current_document_);
      d.PublishImageReference(d.current_document_);
      d.PublishImageData(d.current_document_);
    }
  }
  return rc;
}

std::int32_t ImageTransfer::GetImage(std::int32_t block) {
  CDAZIDUZDevice& d = device_;
  stored_index_ = -1;
  if (block == 0) {
    d.signals().Reset(sig_image_[1]);
    d.signals().Reset(sig_image_[2]);
    d.signals().Set(sig_image_[0]);
    d.SetResultCode(opos::OPOS_SUCCESS);
    return opos::OPOS_SUCCESS;
  }
  const std::int32_t rc = d.RequestAndWait(sig_image_[0], sig_image_[1], sig_image_[2],
                                           static_cast<std::uint32_t>(block));
  if (rc == opos::OPOS_SUCCESS) {
    std::lock_guard<std::mutex> lock(d.current_document_mu_);
    d.PublishImageReference(d.current_document_);
    d.PublishImageData(d.current_document_);
  }
  return rc;
}

void ImageTransfer::SetFtpOptions(bool by_batch, std::int32_t send_option) {
  ftp_by_batch_ = by_batch;
  ftp_send_option_ = send_option;
}

std::int32_t ImageTransfer::FtpImageUpload(std::int32_t session) {
  ftp_session_ = session;
  return device_.RequestAndWait(sig_ftp_[0], sig_ftp_[1], sig_ftp_[2], platform::win::INFINITE);
}

std::optional<std::int32_t> ImageTransfer::JpegProperty(std::int32_t index) {
  if (index < 19076 || index > 19084) return std::nullopt;
  std::lock_guard<std::mutex> lock(jpeg_mu_);
  const ScannerLink::JpegSettings& j = jpeg_[jpeg_surface_];
  const std::int32_t values[] = {static_cast<std::int32_t>(j.quality), jpeg_surface_,
                                 j.enabled != 0 ? -1 : 0,
                                 static_cast<std::int32_t>(j.constraint_quality),
                                 static_cast<std::int32_t>(j.quality_min),
                                 static_cast<std::int32_t>(j.quality_max),
                                 static_cast<std::int32_t>(j.size_min),
                                 static_cast<std::int32_t>(j.size_max),
                                 static_cast<std::int32_t>(j.result)};
  return values[index - 19076];
}

bool ImageTransfer::SetJpegProperty(std::int32_t index, std::int32_t value) {
  const auto in = [&](std::int32_t low, std::int32_t high) { return value >= low && value <= high; };
  std::lock_guard<std::mutex> lock(jpeg_mu_);
  ScannerLink::JpegSettings& j = jpeg_[jpeg_surface_];
  switch (index) {
    case 19077:
      if (in(0, 1)) {
        jpeg_surface_ = value;
        return true;
      }
      break;
    case 19078: j.enabled = value == -1 ? 1 : 0; return true;
    case 19079: if (in(0, 100)) { j.constraint_quality = static_cast<std::uint32_t>(value); return true; } break;
    case 19080: if (in(0, 100)) { j.quality_min = static_cast<std::uint32_t>(value); return true; } break;
    case 19081: if (in(0, 100)) { j.quality_max = static_cast<std::uint32_t>(value); return true; } break;
    case 19082: if (in(0, 3000)) { j.size_min = static_cast<std::uint32_t>(value); return true; } break;
    case 19083: if (in(0, 3000)) { j.size_max = static_cast<std::uint32_t>(value); return true; } break;
    default: break;
  }
  return false;
}

}  // namespace KVXSO
