// The scanner object of the older-scanner driver: one per driver object. It owns the serial link,
// the card-stripe store, the capability table and the image-library objects, connects over the
// serial port with a line-speed search, initialises the scanner, and serves the commands, the
// scanner-side image store, file transfer and download of the older family.
//
// Results are Status / StatusOr with the driver's result codes; `last_result()` keeps the code of
// the last failure as the driver reports it.
//
// Thread safety: the driver object's thread, except the last result code: a service object's
// worker and its per-document image thread both call the driver (their commands one at a time
// through the exchange's command lock), and either may set it on a failure.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "TarnScannerInterface/ConfigItems.h"
#include "TarnScannerInterface/OcrZones.h"
#include "TarnScannerInterface/ScannerComm.h"
#include "TarnScannerInterface/SerialSettings.h"
#include "TarnScannerInterface/VirtualEndorse.h"
#include "kvxcommon/KVXScannerLib.h"
#include "TarnXScannerInterface/DeviceCapabilities.h"
#include "TarnXScannerInterface/Msr.h"

namespace tarn {

inline constexpr std::int32_t kConfigRefusedCode = 221;

// Driver result codes of this object.
namespace code {
inline constexpr std::int32_t kSuccess = 16;
inline constexpr std::int32_t kWaitExpired = 20001;
inline constexpr std::int32_t kSelfTestFailed = 20022;
inline constexpr std::int32_t kNotReady = 10000;
inline constexpr std::int32_t kNoSpeed = 20002;
inline constexpr std::int32_t kTimeoutsFailed = 20003;
inline constexpr std::int32_t kLineFlagsFailed = 20004;
inline constexpr std::int32_t kOpenFailed = 20005;
inline constexpr std::int32_t kNoScannerForm = 20008;
inline constexpr std::int32_t kEmptyChunk = 20010;
inline constexpr std::int32_t kGrowFailed = 20014;
inline constexpr std::int32_t kEndorseFailed = 20027;
inline constexpr std::int32_t kToTiffFailed = 20038;
inline constexpr std::int32_t kChunkFailed = 20040;
inline constexpr std::int32_t kPassThroughFailed = 20041;
// Texts that do not fit one command (ours).
inline constexpr std::int32_t kTooLong = 20000;
// Printing: the exchange failed, the printer's faults in the order of enPrinterStatusCodes
// (paper out, head open, voltage, cutter, head hot, head wait), a status byte outside the table,
// and the scanner busy.
inline constexpr std::int32_t kPrintFailed = 20045;
inline constexpr std::int32_t kPrinterFatal = 20046;
inline constexpr std::int32_t kPaperOut = 20047;
inline constexpr std::int32_t kPrinterBusy = 20053;
}  // namespace code

// Status conditions: the codes of commands 20 (set) and 21 (clear) and the status bits they
// stand for.
namespace condition {
inline constexpr std::uint8_t kPowerUp = 1, kStandby = 2, kDataHeld = 3, kDone = 4, kCardSwiped = 5;
inline constexpr std::uint32_t kPowerUpBit = 0x10, kStandbyBit = 0x100, kDataHeldBits = 0xD000,
                               kOverrideAllowed = 0x8000, kCardSwipedBit = 0x40000,
                               kDoneBit = 0x2000000;
}  // namespace condition

// Room of the texts the driver hands out: 19 characters and a terminator.
inline constexpr std::size_t kShortTextField = 20;

struct StatusReport {
  std::uint32_t status_word = 0;
  std::int32_t error_flags = 0;
  std::int32_t image_count = 0;
  std::int32_t free_memory = 0;
  std::int32_t ftp_status = 0;
};

struct FtpCounts {
  std::int32_t count = 0;
  std::int32_t maximum = 0;
};

struct VtcStatus {
  std::int32_t status = 0;
  std::int32_t error_code = 0;
};

class TarnScanner {
 public:
  explicit TarnScanner(ModemLines* lines = nullptr);
  ~TarnScanner();
  TarnScanner(const TarnScanner&) = delete;
  TarnScanner& operator=(const TarnScanner&) = delete;

  ScannerComm& comm() { return comm_; }
  std::int32_t last_result() const { return last_result_; }
  std::int32_t connected() const { return connected_; }
  const std::string& model_name() const { return model_name_; }
  const std::string& serial_number() const { return serial_number_; }
  const std::string& software_version_text() const { return software_version_text_; }
  std::int32_t software_version() const { return software_version_; }
  std::int32_t scanner_type() const { return scanner_type_; }
  std::int32_t max_read_chunk = 253;

  // ---- Connection and initialisation ----
  // Serial connect with the line-speed search; the settings text that answered (at most 19
  // characters).
  StatusOr<std::string> ConnectDirect(std::string_view port, std::string_view settings,
                                      std::uint32_t read_timeout_ms);
  Status ConnectBootCode(std::string_view port, std::string_view settings,
                         std::uint32_t read_timeout_ms);
  Status ConfigureConnection(std::uint32_t constant, std::uint32_t multiplier);
  Status SetPortSettings(std::string_view text, std::int32_t mode);
  Status SetCommPort(std::string_view text, std::uint8_t port_number);
  Status SetPassThrough(std::int32_t state);
  bool IsScannerOn();
  Status ClearCommConnection();
  Status ResetCommConnection();
  Status Initialize();
  // The set-up steps of the initialise on their own (SI_SET_SOFT_VERSION_NUMBER,
  // SI_INIT_CAPABILITIES).
  Status ReadSoftwareVersion();
  void QueryCapabilities();
  bool IsDeviceConnected();
  bool IsFastImageTransferAvailable() const { return software_version_ > 131479; }
  Status Disconnect();

  // The model rule: 1 DS3.., 2 DS4.., 3 DS51.., else 0.
  static std::int32_t ScannerTypeOf(std::string_view model);

  // ---- Status, commands, image store ----
  StatusOr<StatusReport> ReadStatus();
  StatusOr<std::vector<std::uint8_t>> GetDiagnostics(const std::vector<std::uint8_t>& request);
  StatusOr<std::int32_t> GetDocumentCount();
  StatusOr<std::uint32_t> GetImageSize();
  StatusOr<std::uint32_t> GetStoredImageSize(std::int32_t index);
  // The current image (index -1) or a stored one; with `header_only` only up to the image data.
  StatusOr<std::vector<std::uint8_t>> GetImage(std::uint32_t image_options, std::int32_t index,
                                               bool header_only);
  StatusOr<std::vector<std::uint8_t>> GetImageConcurrently(std::uint32_t image_options);
  Status StoreImage();
  Status ClearImageStore();
  StatusOr<std::string> GetCodeline(std::size_t buffer_size);
  Status FtpImages(std::uint8_t descriptor, bool by_batch, std::int32_t image_option);
  // The scanner's FTP count and maximum; `changed` tells whether either differs from `previous`.
  struct FtpStatusRead {
    FtpCounts counts;
    bool changed = false;
  };
  StatusOr<FtpStatusRead> GetFtpStatus(FtpCounts previous);
  StatusOr<VtcStatus> GetVtcStatus();
  Status VtcAbortDownload();
  Status VtcExitToBootCode();
  Status SetVtcParameters(std::string_view model, std::string_view application,
                          std::string_view terminal, std::string_view phone);
  // Pass-through: the query answers whether reply byte 0 is 'n'. Failures give 20041.
  StatusOr<bool> IsPassThrough();
  Status SetPassThroughState(std::uint8_t state);
  // Record `id` of the document gets the text (its length taken modulo 256, no terminator).
  Status ModifyRecord(std::uint16_t id, std::string_view text);
  // Clears condition 2 (standby) without waiting.
  Status GoReady();
  // The document's item reference number and date-time texts, cut to `buffer_size` - 1.
  StatusOr<std::string> GetIrn(std::size_t buffer_size);
  StatusOr<std::string> GetDateTime(std::size_t buffer_size);
  // Height and width; 0 for a record that cannot be read, or firmware 4.00.00 and older.
  struct DocDimensions {
    std::int32_t height = 0;
    std::int32_t width = 0;
  };
  DocDimensions GetDocDimensions();
  // Firmware 4.00.00 or older moves documents itself: nothing is sent.
  Status MoveDocument(std::int32_t destination, bool franking, bool region_override,
                      std::uint8_t frank_offset, std::uint8_t frank_length);

  // ---- Status conditions and control (the waits are bounded: see set_condition_wait) ----
  // Reads the status word: true when the masked bits are all clear (`wanted_set` false) or any
  // is set (`wanted_set` true); false also when the read fails.
  bool TestStatusBit(std::uint32_t mask, bool wanted_set);
  // Unless the condition is set already: command 20, then status reads until it is.
  Status SetStatusBit(std::uint32_t mask, std::uint8_t code);
  // Unless it is clear already (code 3 is always sent): command 21, then with `wait` status
  // reads until it is clear.
  Status ClearStatusBit(std::uint32_t mask, std::uint8_t code, bool wait);
  void ResetStatus();
  Status AcknowledgePowerUp();
  void SetDone();
  void ClearDone();
  void StatusPurgeData();
  bool IsStandby();
  bool IsOverrideAllowed();
  // The bound of a condition wait: status reads and time on the process clock (20001 after).
  void set_condition_wait(int reads, std::chrono::milliseconds time) {
    condition_wait_reads_ = reads;
    condition_wait_ = time;
  }
  // Firmware 2.01.97 and older has no error details: refused without a command.
  StatusOr<std::int32_t> GetErrorDetails(std::int32_t module);
  // Any failure is 20022.
  Status RunSelfTest(std::int32_t mode);
  // The caller's command and data through the exchange; the reply (length byte, then the data)
  // lands in btResponseMsg whatever the outcome.
  Status DirectCommand(KVXScannerLib::stCommandMsg& message);

  // ---- Printer ----
  // In chunks of at most 249 bytes, each after a 100 ms pause; stops at the first refusal.
  Status PrintLine(std::span<const std::uint8_t> buffer);
  StatusOr<std::uint8_t> PrinterStatus();

  // ---- Card stripe ----
  // The tracks selected in the store's tracks-to-read (command 89 per track).
  void LoadMsrData();
  tarnx::MsrStore& msr() { return msr_; }

  // ---- OCR zones ----
  // The results of every defined zone, as the scanner read them (command 71: length, text,
  // confidences). True at once while OCR is off; false at the first failed or malformed reply
  // (the zones read before keep their results).
  Status LoadOcrData();
  OcrZoneTable ocr;

  // ---- Configuration records (SI_CONFIG) ----
  // A get of an item that is not this family's, or of a write-only record, fails (221).
  StatusOr<ConfigAnswer> GetConfig(const ConfigRequest& request);
  // A put of an unknown item succeeds without a command; a firmware-gated value that this
  // firmware does not take is refused without a command (221, last result unchanged).
  Status PutConfig(const ConfigRequest& request);
  // The flow-mode code the document-flow record keeps (SI_FLOW_MODE).
  std::uint8_t flow_mode() const { return flow_mode_; }

  // The endorsement options of SI_VIRTUAL_ENDORSEMENT.
  EndorsementOptions endorsement;
  tarnx::CDeviceCapabilities& capabilities() { return capabilities_; }

 private:
  Status Fail(std::int32_t code, const char* what);
  StatusOr<std::uint32_t> ReadStatusWord();
  // Status reads until the masked bits are (any) set or (all) clear, within the wait's bound.
  Status WaitForCondition(std::uint32_t mask, bool wanted_set);
  Status Exchange(std::uint8_t command, const std::vector<std::uint8_t>& data,
                  std::uint8_t* reply = nullptr);
  bool TrySettings(std::string_view settings);
  Status OpenPort(std::string_view port, std::uint32_t read_timeout_ms, bool with_codes);
  // Reads `total` bytes in chunks; `request(offset, length)` makes one chunk's command data.
  using ChunkRequest = std::function<std::vector<std::uint8_t>(std::uint32_t, std::uint8_t)>;
  StatusOr<std::vector<std::uint8_t>> ReadChunks(std::uint8_t command, std::uint32_t total,
                                                 const ChunkRequest& request,
                                                 std::int32_t failure_code, bool header_only);
  StatusOr<std::vector<std::uint8_t>> IdentityBlock();
  Status PutDocumentFlow(const ConfigRequest& request);
  // A configuration write: refused (221) before anything is sent when it does not fit one
  // command.
  Status WriteConfig(const std::vector<std::uint8_t>& data);
  StatusOr<std::string> DocumentText(std::uint8_t record, std::size_t buffer_size);
  // The endorsement after an image read, when enabled and asked for by the image options.
  Status EndorseIfAsked(std::vector<std::uint8_t>& image, std::uint32_t image_options);

  ScannerComm comm_;
  tarnx::MsrStore msr_;
  tarnx::CDeviceCapabilities capabilities_;
  std::string model_name_;
  std::string serial_number_;
  std::string software_version_text_;
  std::int32_t software_version_ = 0;
  std::int32_t scanner_type_ = 0;
  // The code of the last failure (or success) of any thread: what LastScannerReturnCode reports
  // for the driver object as a whole, so it stays one value and is not kept per thread.
  std::atomic<std::int32_t> last_result_{0};
  std::int32_t connected_ = 0;
  std::uint32_t last_status_word_ = 0;
  std::int32_t image_count_ = 0;
  std::uint8_t flow_mode_ = 1;
  int condition_wait_reads_ = 200;
  std::chrono::milliseconds condition_wait_{10000};
};

}  // namespace tarn
