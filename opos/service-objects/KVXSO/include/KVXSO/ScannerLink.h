// What the MICR device class needs of the scanner: the seam the driver proxy implements (the
// host service's link or a driver object of its own). The device owns one link for its life;
// the worker thread calls it.
//
// Thread safety: called from the device worker and from the application's thread; an
// implementation locks for itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KVXSO/OposDeviceConfig.h"
#include "platform/base/status.h"

namespace KVXSO {

class ScannerLink {
 public:
  virtual ~ScannerLink() = default;
  // Whether the calls go out of process to the host service, which holds the connection.
  virtual bool InServiceMode() const = 0;
  // The driver's retry count, message throttle and read retry delay, from the registry.
  virtual void SetRetries(std::int32_t cmd_retries, std::int32_t msg_throttle,
                          std::int32_t retry_delay_ms) = 0;
  // Connects with the connection the configuration chose (port, settings, device index).
  // Failure: 20001 when the driver found the scanner there and silent, else 20002.
  virtual kj::base::Status Connect(const OposDeviceConfig& config) = 0;
  virtual void Disconnect() = 0;
  // Drops the connection for a fresh start (after an enable whose worker ended early).
  virtual void ResetConnection() = 0;
  // The capability answer of CanDo.
  virtual bool CanDo(std::int32_t capability) = 0;

  // ---- What the device worker asks of the scanner ----
  // A failed call's status carries the driver's last return code (LastError) as its code. The
  // base class answers as a link with no scanner behind it: every call fails (code 20013).
  struct StatusRecord {
    std::int32_t status = 0, error_flags = 0, image_count = 0, free_memory = 0, ftp_status = 0;
  };
  struct Identity {
    std::string firmware_version, serial_number, model;
    std::int32_t scanner_type = 0, version_number = 0;
  };
  // The driver's last return code.
  virtual std::int32_t LastError() { return kNoScanner; }
  virtual kj::base::StatusOr<StatusRecord> ReadStatus();
  virtual kj::base::StatusOr<std::int32_t> ErrorDetail(std::uint8_t selector);
  virtual void AckPowerUp();
  // Initialises the scanner and reads its information record.
  virtual kj::base::StatusOr<Identity> ReadIdentity();
  virtual kj::base::StatusOr<std::int32_t> DocumentCount();
  virtual std::string CapabilityText();
  virtual std::int32_t CapabilityFlags(std::int32_t set);
  virtual bool DeviceConnected();
  // The code line (at most 128 characters).
  virtual kj::base::StatusOr<std::string> CodeLine();
  // The current document's image with the image options.
  virtual kj::base::StatusOr<std::vector<std::uint8_t>> Image(std::int32_t options);
  // The fast image transfer: whether the scanner offers it (SI_FASTIMAGEXFERAVAIL), and the
  // current document's image read while the scanner makes it (SI_GET_IMG_CONCURRENTLY), which
  // the per-document image thread calls.
  virtual bool FastImageTransferAvailable();
  virtual kj::base::StatusOr<std::vector<std::uint8_t>> ImageConcurrently(std::int32_t options);
  // A thread other than the device worker registers before its first call and unregisters
  // before it ends (the per-thread interface cache of the host service's link).
  virtual void RegisterThread() {}
  virtual void UnregisterThread() {}
  // Date and time, and IRN of the current document.
  virtual kj::base::StatusOr<std::string> DateTime();
  virtual kj::base::StatusOr<std::string> Irn();
  virtual void DocumentSize(std::int32_t* height, std::int32_t* width);
  // SI_SET_DONE with 1 (true) or 0.
  virtual void SetDone(bool done);
  virtual void PurgeStatusData();
  virtual void ResetStatus();
  virtual void GoReady();
  virtual bool IsStandby();
  struct MoveOptions {
    std::int32_t destination = 0, endorsing = 0, franking = 0, frank_override = 0,
                 frank_offset = 0, frank_length = 0, endorse_from_trailing_edge = 0;
  };
  virtual kj::base::Status MoveDocument(const MoveOptions& options);
  virtual std::int32_t FlowMode();
  // SI_CLEAR_COMM_CONN.
  virtual void ClearConnection();
  // The byte result of a configuration read (item, directive).
  virtual kj::base::StatusOr<std::int32_t> ConfigByte(std::int32_t item, std::int32_t directive);
  virtual kj::base::Status FtpProgress(std::int32_t* count, std::int32_t* maximum);
  virtual kj::base::Status LoadMsrData();
  virtual kj::base::Status LoadOcrData();
  virtual kj::base::Status SetCommPort(const std::string& settings);
  virtual kj::base::Status SetPortSettings(const std::string& settings, std::int32_t mode);
  // The scanner's answer to a raw command (without its count byte), at most 254 bytes.
  virtual kj::base::StatusOr<std::vector<std::uint8_t>> DirectCommand(
      std::uint8_t command, const std::vector<std::uint8_t>& data);
  // The diagnostics exchange; the answer is at most 255 bytes.
  virtual kj::base::StatusOr<std::vector<std::uint8_t>> Diagnostics(
      const std::vector<std::uint8_t>& request);
  virtual kj::base::Status RunSelfTest(std::uint8_t code);
  // The size of stored image `index`, and its TIFF bytes (the JPEG settings written first).
  // ---- The firmware download over the boot loader's direct serial link ----
  virtual kj::base::Status ConnectForDownload(const std::string& port, const std::string& settings,
                                              std::int32_t read_timeout, std::int32_t max_read_buffer);
  virtual bool IsScannerOn();
  virtual kj::base::Status SendBytes(const std::string& bytes);
  // What the scanner has sent (one block, up to a pause).
  virtual kj::base::StatusOr<std::string> ReadReply();
  // Exactly `count` bytes, or what came before the read time-out.
  virtual kj::base::StatusOr<std::string> ReadBytes(std::uint32_t count);

  // The JPEG settings of one surface (front 0, back 1), as the driver's record has them.
  struct JpegSettings {
    std::uint32_t quality = 100, constraint_quality = 100, quality_min = 1, quality_max = 100,
                  size_min = 0, size_max = 3000, result = 0;
    std::int32_t enabled = 0;
  };
  // Written before each image fetch.
  virtual kj::base::Status WriteJpegSettings(const JpegSettings& front, const JpegSettings& back);

  virtual kj::base::StatusOr<std::int32_t> StoredImageSize(std::int32_t index);
  // An image by SI_GET_IMG: index -1 is the current document's (made with the image options,
  // which the driver may post-process, e.g. stamp the virtual endorsement), any other a stored
  // image's number.
  virtual kj::base::StatusOr<std::vector<std::uint8_t>> StoredImage(std::int32_t index,
                                                                    bool header_only,
                                                                    std::int32_t options);
  virtual void InitCapabilities();

  // ---- The scanner's configuration (SI_CONFIG) ----
  struct ConfigAnswer {
    std::string text;         // at most 255 characters
    std::int32_t bytes = 0;   // the byte result
  };
  virtual kj::base::StatusOr<ConfigAnswer> ReadConfig(std::int32_t item, std::int32_t directive,
                                                      std::int32_t option);
  // The document options that go with a write of the capture mode.
  struct DocumentOptions {
    std::int32_t image_options = 0, document_destination = 0, franking_active = 0,
                 endorsing_active = 0, endorse_from_trailing_edge = 0, micr_read_error_handling = 0;
  };
  virtual kj::base::Status WriteConfig(std::int32_t item, std::int32_t directive,
                                       const std::string& text, std::int32_t bytes,
                                       std::int32_t option, const DocumentOptions* document);

  // ---- Overrides of the current document ----
  // SI_MODIFY_RECORD: the scanner's record `type` ('!' IRN, '"' amount, '#' date and time) of
  // the current document becomes `text`.
  virtual kj::base::Status ModifyRecord(std::int32_t type, const std::string& text);
  // The current document's image after an override (SI_GET_IMG_SIZE), empty when the driver
  // gives its size alone.
  virtual kj::base::StatusOr<std::vector<std::uint8_t>> OverriddenImage(std::int32_t options);

  // ---- The scanner's printer and the pass-through port (port C) ----
  virtual kj::base::Status PrintBuffer(const std::vector<std::uint8_t>& bytes);
  virtual kj::base::StatusOr<std::uint8_t> PrinterStatus();
  virtual kj::base::StatusOr<std::uint8_t> PassThroughConfig();
  // SI_SET_PASSTHROUGH: the port's switch (towards the device or the scanner).
  virtual kj::base::Status SetPassThrough(std::int32_t mode);
  virtual kj::base::Status SetPassThruValue(std::uint8_t value);
  // SI_CONNECTION_CONFIGURE: the read time-out (ms) and multiplier of later reads.
  virtual kj::base::Status ConfigureConnection(std::int32_t read_timeout, std::int32_t multiplier);

  // ---- The endorser's cartridge ----
  virtual kj::base::Status EndorserPurgeCartridge(std::int32_t level);
  virtual kj::base::Status EndorserResetInkLevel();

  // ---- The terminal (VTC) update of the older family ----
  // Switches the scanner between its terminal loader and its boot program (SI_VTC_EXIT_TO_RCP).
  virtual kj::base::Status VtcExitToRcp();
  virtual kj::base::Status VtcAbortDownload();
  // SI_SET_SOFT_VERSION_NUMBER; the scanner's numeric software version.
  virtual kj::base::StatusOr<std::int32_t> SetSoftVersionNumber();
  // The four texts of the download, each at most 255 characters.
  struct VtcParameters {
    std::string terminal_model, application_id, terminal_id, modem_phone;
  };
  virtual kj::base::Status SetVtcParameters(const VtcParameters& parameters);
  struct VtcStatusRecord {
    std::int32_t status = 0, error_code = 0;
  };
  virtual kj::base::StatusOr<VtcStatusRecord> VtcStatus();

  // ---- The scanner's image store and its FTP push (the older family) ----
  // SI_STORE_IMAGE: the current image into the scanner's memory.
  virtual kj::base::Status StoreImage();
  // SI_CLEAR_IMAGE_STORE.
  virtual kj::base::Status ClearImageStore();
  // SI_FTP_IMAGES: the scanner pushes its stored images to the FTP server of its own
  // configuration; the session descriptor travels as its low byte.
  virtual kj::base::Status FtpImages(std::uint8_t session, bool by_batch, std::int32_t send_option);

  // ---- Image-quality analysis (SI_IQA_IS_ACTIVE, SI_IQA_RESULTS) ----
  virtual kj::base::Status SetIqaActive(std::int32_t value);
  // The driver's whole value (0 when the read failed).
  virtual std::int32_t IqaActive();
  // The result of the last image's front (side nonzero) or back (0); 0 when the read failed.
  virtual std::int32_t IqaResult(std::int32_t side);

  // ---- The card stripe (MSR) the driver read and parsed ----
  enum class MsrText {
    kPrimaryAccountNumber, kTrackData, kAdditionalData, kDiscretionaryData, kExpirationDate,
    kServiceCode, kName, kFirstName, kMiddleInitial, kSurname,
  };
  // The text of the driver's current track (or the card's name); "[Error]" when it cannot be
  // read. At most 127 characters.
  virtual std::u16string MsrField(MsrText field);
  virtual bool MsrParseData();
  virtual kj::base::Status SetMsrParseData(std::int32_t parse);
  // The driver's 0-based current track.
  virtual kj::base::Status SetMsrTrack(std::int32_t index);
  virtual std::int32_t MsrTracksToRead();
  virtual kj::base::Status SetMsrTracksToRead(std::int32_t tracks);

  // ---- OCR zones and their results (the zone table lives in the driver) ----
  enum class OcrValue { kNumeric, kConfidenceLevel, kMicrDetect, kActive, kConfidenceResult,
                        kNumericId, kResultPosition };
  // The value as the driver answers it (switches read -1/0 or 1/0: nonzero is on); 0 when the
  // read failed.
  virtual std::int32_t GetOcrValue(OcrValue which);
  virtual kj::base::Status SetOcrValue(OcrValue which, std::int32_t value);
  // The recognition text of the current zone ("[Error]" when it cannot be read).
  virtual std::u16string OcrRecoResults();
  virtual kj::base::Status SetCurrentOcrZone(const std::string& zone_id);
  struct OcrZone {
    std::int16_t font = 0;
    std::string id;  // at most 99 characters
    std::int16_t x = 0, y = 0, w = 0, h = 0, orientation = 0;
    std::int32_t store_in_tiff = 0;
  };
  virtual kj::base::Status AddOcrZone(const OcrZone& zone);
  // An empty id clears every zone.
  virtual kj::base::Status ClearOcrZone(const std::string& zone_id);

  // ---- Endorsement sent before insertion and removal ----
  // SI_ENDORSER_SET_DATA: the text the endorser prints (at most 255 characters).
  virtual kj::base::Status SetEndorserText(const std::string& text);
  struct VirtualEndorsement {
    std::int32_t text_enable = 0, x = 0, y = 0, cx = 0, cy = 0;
    std::string text;  // at most 1023 characters
    std::string font;  // at most 255 characters
    std::int32_t font_size = 0, orientation = 0, reference_edge = 0;
  };
  // SI_VIRTUAL_ENDORSEMENT.
  virtual kj::base::Status SetVirtualEndorsement(const VirtualEndorsement& endorsement);

 protected:
  static constexpr std::int32_t kNoScanner = 20013;
};

// The link of a device with no driver to reach: every connection fails with 20002, so enabling
// ends with OPOS_E_FAILURE.
std::unique_ptr<ScannerLink> MakeUnreachableScannerLink();

}  // namespace KVXSO
