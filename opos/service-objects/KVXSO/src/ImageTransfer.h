// The device's images: the per-document image thread, the image fetch with its JPEG settings and
// the transfer-busy signal, GetStoredImage and GetImage, and the scanner's image store (SaveImage,
// DeleteStoredImage) with its FTP push.
//
// Threads: the image thread is started and joined by the worker only, and the worker joins it
// before it leaves RunDevice in any way, so the thread never outlives the worker; the thread
// stores into the current record only while it is the record the thread was started for
// (document_generation_, under the base's current_document_mu_, bumped whenever the record is
// cleared or ClearInput drops it). The JPEG settings are the application's, under jpeg_mu_, and
// copied by the worker (or the image thread) before each fetch. The requests' parameters
// (stored index, header only, FTP options, asynchronous store and its output id) are atomics
// written by the members and read by the worker; output_complete_pending_ and
// output_complete_id_ are the worker's. The counts and FTP progress are written by the worker and
// read by the properties.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "KVXSO/DocumentRecord.h"
#include "KVXSO/ScannerLink.h"
#include "platform/base/status.h"
#include "platform/win/sync.h"

namespace KVXSO {

class CDAZIDUZDevice;

class ImageTransfer {
 public:
  ImageTransfer(CDAZIDUZDevice& device, ScannerLink& link);
  ImageTransfer(const ImageTransfer&) = delete;
  ImageTransfer& operator=(const ImageTransfer&) = delete;

  // Transfer busy for the length of one fetch on the worker, however the fetch ends. Transfer
  // busy is kept as its opposite: a manual-reset signal set while no image fetch runs, so every
  // waiter sees the end, and an end nobody waited for leaves nothing behind that a later wait
  // could take for the end of another fetch.
  class TransferScope {
   public:
    explicit TransferScope(ImageTransfer& images);
    ~TransferScope();
    TransferScope(const TransferScope&) = delete;
    TransferScope& operator=(const TransferScope&) = delete;

   private:
    ImageTransfer& images_;
  };
  void SetTransferIdle();
  // While the worker fetches an image (or runs the diagnostics exchange), waits for the fetch to
  // end (true), or for a lost link, the worker's end or the time-out (false); at once true when
  // none runs.
  bool WaitForTransferIdle(std::uint32_t timeout_ms = platform::win::INFINITE);

  // ---- Worker ----
  // With AutoGet and the fast transfer, the document's image is read on a thread of its own
  // while the worker goes on polling and running the document's other steps.
  bool ConcurrentImage();
  void StartImageThread();
  void JoinImageThread();
  // Clears the current record for a new document, and drops an image still being read for the
  // one before (the caller holds current_document_mu_).
  void ClearCurrentDocument();
  void ForgetImageInFlight();
  // The date, IRN, size and image-quality results of the document just read. False when the
  // date or IRN could not be read.
  bool PublishImageInfo(DocumentRecord& record);
  // The image read again once the document is complete (ScanningMode 1, data event 12). A
  // failed fetch is traced with the document's IRN and gives the driver's code.
  std::optional<std::int32_t> ImageAtCompletion();
  // GetImage once the scanner has the image: the image for the requested index (-1 the current
  // document's), as the application asked for it.
  bool FetchRequestedImage();
  void StoredImageStep();
  void StoreImageStep();
  void ClearImageStoreStep();
  void FtpStep();
  // The counts of a status record, and what a status poll does for the store: the output
  // complete of an asynchronous store released once the scanner finished, the FTP progress.
  void TakeStatusCounts(const ScannerLink::StatusRecord& record);
  std::int32_t FtpStatus() const { return ftp_status_; }
  void ClearFtpStatus() { ftp_status_ = 0; }
  void ReleaseOutputComplete();
  void ResetFtpProgress();
  void ReportFtpProgress(std::int32_t state, std::int32_t previous_ftp_status);

  // ---- Members (the application's thread) ----
  void SetHeaderOnly(bool header_only) { header_only_ = header_only; }
  // GetStoredImage: "FIRST" is image 0, "NEXT" the one after the last asked for, empty the
  // current document, any other text the image's number.
  std::int32_t GetStoredImage(std::int32_t block, const std::string& id);
  std::int32_t GetImage(std::int32_t block);
  std::int32_t SaveImage(std::int32_t block) { return ImageStoreRequest(sig_save_, block); }
  std::int32_t DeleteStoredImage(std::int32_t block) {
    return ImageStoreRequest(sig_delete_, block);
  }
  void SetFtpOptions(bool by_batch, std::int32_t send_option);
  std::int32_t FtpImageUpload(std::int32_t session);
  // The JPEG properties 19076-19084 of the chosen surface: the value, or none for another
  // index; a write inside its range is taken (true).
  std::optional<std::int32_t> JpegProperty(std::int32_t index);
  bool SetJpegProperty(std::int32_t index, std::int32_t value);
  std::int32_t StoredImages() const { return stored_images_; }
  std::int32_t FreeMemory() const { return free_memory_; }
  std::int32_t FtpCount() const { return ftp_count_; }
  std::int32_t FtpMax() const { return ftp_max_; }
  void ResetCounts();

  const std::array<int, 3>& StoredImageSignals() const { return sig_stored_; }
  const std::array<int, 3>& ImageSignals() const { return sig_image_; }
  const std::array<int, 3>& SaveSignals() const { return sig_save_; }
  const std::array<int, 3>& DeleteSignals() const { return sig_delete_; }
  const std::array<int, 3>& FtpSignals() const { return sig_ftp_; }

 private:
  void ImageThread(std::uint32_t generation);
  bool WriteJpegSettings();
  // An image by its index (-1 the current document's) by SI_GET_IMG: the JPEG settings written
  // first, then the fetch with transfer busy for its length.
  kj::base::StatusOr<std::vector<std::uint8_t>> FetchImage(std::int32_t index, bool header_only,
                                                           std::int32_t options);
  // The caller's side of SaveImage and DeleteStoredImage: Block 0 takes a new output id;
  // otherwise the wait for the scanner to finish.
  std::int32_t ImageStoreRequest(const std::array<int, 3>& triple, std::int32_t block);
  void ImageStoreStep(const std::array<int, 3>& triple, bool clear);
  void StoreCountsAfterPause();

  CDAZIDUZDevice& device_;
  ScannerLink& link_;
  int sig_transfer_idle_ = -1;
  std::thread image_thread_;               // worker only
  std::uint32_t document_generation_ = 0;  // under current_document_mu_
  // GetStoredImage: the request with its first stage, then the second stage's done and failed.
  std::array<int, 3> sig_stored_{-1, -1, -1};
  std::array<int, 2> sig_stored_second_{-1, -1};
  std::atomic<std::int32_t> stored_index_{-1};
  std::atomic<bool> header_only_{false};
  std::array<int, 3> sig_image_{-1, -1, -1};
  // SaveImage, DeleteStoredImage and FtpImageUpload. An asynchronous store or delete (Block 0)
  // carries its output id; the worker marks its output-complete pending when the scanner took
  // the request, and the event goes out once the scanner reports its processing finished.
  std::array<int, 3> sig_save_{-1, -1, -1}, sig_delete_{-1, -1, -1}, sig_ftp_{-1, -1, -1};
  std::atomic<bool> store_asynchronous_{false};
  std::atomic<std::int32_t> store_output_id_{0};
  bool output_complete_pending_ = false;  // worker only
  std::int32_t output_complete_id_ = 0;   // worker only
  std::atomic<std::int32_t> ftp_session_{0}, ftp_send_option_{0};
  std::atomic<bool> ftp_by_batch_{false};
  // The JPEG settings of both surfaces and the surface the properties 19076-19084 address.
  std::mutex jpeg_mu_;
  ScannerLink::JpegSettings jpeg_[2];
  std::int32_t jpeg_surface_ = 0;
  std::atomic<std::int32_t> ftp_status_{0}, stored_images_{0}, free_memory_{0};
  std::atomic<std::int32_t> ftp_count_{0}, ftp_max_{0};
};

}  // namespace KVXSO
