// The newer driver's scanner object: connection through the agent, identity, configuration items,
// the status word and the control commands.
//
// CTarnXScanner owns the agent and recognition library wrappers (loaded by absolute path from the
// install folder), the agent pipe link with its command exchange and the capability table. Every
// operation returns a Status (or StatusOr) inside the driver; what the driver's clients see as
// the last scanner result code (`LastScannerReturnCode`) is that status turned into a driver
// result code by `DriverResultOf`, the one mapping of this surface.
//
// Waits: the agent connect waits at most about 6.1 s for the scanner; the wait for a condition
// to clear is bounded (200 status reads and 10 s on the process clock by default) and ends
// with 20001; the override query takes five status reads with four 100 ms sleeps.
//
// Loss: the first exchange that gets no reply on any try (20001, or 20000 when no frame goes
// out) marks the scanner lost (ScannerComm::hold_loss). The rest of that operation, and every
// later one, gets the same code at once without a frame; the connection query answers not
// connected without a command; a new connect asks the scanner afresh. So a removal or a silence
// costs one command's tries (retry count x read time-out) whatever operation it meets.
//
// Thread safety: one object per driver object, used from that object's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "KVXImageUtils/KVXImageUtils.h"
#include "kvxcommon/KVXScannerLib.h"
#include "TarnXScannerInterface/AgentPipe.h"
#include "TarnXScannerInterface/DeviceCapabilities.h"
#include "TarnXScannerInterface/DocumentRecords.h"
#include "TarnXScannerInterface/Fstc.h"
#include "TarnXScannerInterface/KVXAgentWrap.h"
#include "TarnXScannerInterface/Msr.h"
#include "TarnXScannerInterface/ScannerComm.h"
#include "TarnXScannerInterface/VirtualEndorsement.h"
#include "platform/base/status.h"

namespace tarnx {

// Failures of the scanner object's own (not of an exchange); ScannerError gives each its driver
// result code (shown beside it).
enum class ScannerFailure : std::int32_t {
  kConnect = 1,      // 20002: the agent, the pipe or the presence check failed
  kValueRefused,     // 221: a configuration value refused before it is sent
  kSelfTest,         // 20022
  kEmptyChunk,       // 20010: a diagnostics chunk without data
  kWaitExpired,      // 20001: a condition did not come within the bounded wait
  kBadSize,          // 20000: a size from a caller or the device outside its bounds
};
inline constexpr const char* kScannerSource = "CTarnXScanner";

kj::base::Status ScannerError(ScannerFailure f, std::string description);
// The driver result code of a status: 16 for success, its code otherwise (the object's own
// failures carry theirs from ScannerError on).
std::int32_t DriverResultOf(const kj::base::Status& status);

// Status conditions (codes of commands 20 and 21) and the status bits they stand for.
namespace condition {
inline constexpr std::uint8_t kPowerUp = 1, kStandby = 2, kDataHeld = 3, kDone = 4,
                              kCardSwiped = 5, kLaunchButton = 6;
inline constexpr std::uint32_t kPowerUpBit = 0x10, kErrorFlagsValid = 0x40, kStandbyBit = 0x100,
                               kDataHeldBits = 0xD000, kOverrideAllowed = 0x8000,
                               kOcrResults = 0x20000, kCardSwipedBit = 0x40000,
                               kNoPurge = 0x1000000, kDoneBit = 0x2000000;
}  // namespace condition

// Configuration items (lConfigItem).
namespace config_item {
inline constexpr std::int32_t kWidth = 0x1D2E, kItem3D2C = 0x3D2C, kMicrFont = 0x5D2A,
                              kByteOrder = 0x6D29, kDocumentFlow = 0x6F09, kItem7D28 = 0x7D28,
                              kTextCD23 = 0xCD23, kOcrDirective = 0xCF03, kTextFD20 = 0xFD20;
}  // namespace config_item

// Result codes of the data path.
namespace data_code {
inline constexpr std::int32_t kNoCodeLine = 10002;      // nothing read, or a character rejected
inline constexpr std::int32_t kCodeLineFailed = 20025;  // no waveform, or the decode failed
inline constexpr std::int32_t kImageFailed = 20027;     // a side or an output could not be made
inline constexpr std::int32_t kJoinFailed = 20043;      // the back page could not be joined
inline constexpr std::int32_t kBadRequest = 20060;      // format, colour and compression, or side
inline constexpr std::int32_t kImagerCannot = 20061;    // colour or 300 dpi from a grey imager
inline constexpr std::int32_t kStampCopyFailed = 10003;
inline constexpr std::int32_t kStampTooLarge = 10004;   // the endorsed side grew
inline constexpr std::int32_t kOcrFailed = 20029;       // a zone could not be read or deciphered
}  // namespace data_code

// Why the last decipher of a zone result failed: a system error number and the step.
struct OcrDecipherStatus {
  std::uint32_t last_error = 0;
  std::string step;
};
// Deciphers a zone's result text in place (its length stays: RC4 keeps it), with the pass phrase
// setting the recognition library enciphers with. A length of 0 fails (27, "zero length
// buffer"), as does a length the cipher refuses.
bool DecipherOcrResult(OcrZone& zone, OcrDecipherStatus& status);

// The recognition option of an OCR directive: 0 (no image help) below 256 or with a low byte of
// 0, else 1 for a low byte of 1 and 2 for any other. The font code of a MICR font setting: 2
// (CMC-7) for 12, else 1 (E-13B).
std::int32_t OcrDirectiveOf(std::uint16_t directive);
std::uint8_t MicrFontCodeOf(std::uint8_t setting);

// The edge-search limits of a side (the scanner type, the scan mode, the document's horizontal
// and vertical resolutions).
kvx::EdgeSearchLimits EdgeLimitsFor(std::int32_t scanner_type, char scan_mode, bool back,
                                    std::uint32_t h, std::uint32_t v);

// The first stage of a side, on its raw scan as the agent gave it: rows of `bytes_per_row`
// bytes, `bytes_per_pixel` each. Interlaces colour planes, finds the background, moves and cuts
// the document to its edges and turns it into image orientation; `between` runs on the scan
// after the cut along the transport (where the recognition image is taken). A failing image
// step's code is returned negated; a scan of fewer than 9 rows gives -10006.
struct RawSideGeometry {
  std::int32_t bytes_per_pixel = 1;
  std::int32_t bytes_per_row = 800;
  bool colour = false;
  kvx::EdgeSearchLimits limits{};
};
std::int32_t PrepareRawSide(kvx::IImageUtil& iu, const RawSideGeometry& g, ImageRecord& raw,
                            const std::function<void(const ImageRecord&)>& between);

// The grey image the recognition engine reads, made from a prepared raw scan: one byte a pixel,
// the complement of the weighted channel sum; at 300 dpi two rows and columns of every three are
// kept. False when memory cannot be had.
bool BuildRecognitionImage(const ImageRecord& raw, const float weights[3], bool reduce_300,
                           RecognitionImage& out);

// An image request's options word, decoded: output format (1 TIFF, 2 DIB, 3 BMP, 4 raw side),
// colour kind (1 bilevel, 2 grey, 3 colour), resolution, compression (1 none, 4 Group 4,
// 6 JPEG), photometric interpretation, sides (2 front, 4 back, 6 both), virtual endorsement.
struct ImageRequest {
  std::int32_t format = 1, colour = 1, resolution = 200, compression = 4, photometric = 1,
               sides = 0;
  bool endorse = false;
};
ImageRequest DecodeImageOptions(std::uint32_t options);

// Document transport (command 78): the action byte for a destination, endorsing and franking,
// and whether the scanner endorses by its flow mode; none for a destination above 3.
std::optional<std::uint8_t> MoveActionOf(std::int32_t destination, bool endorsing, bool franking,
                                         bool endorses_by_flow);
// The result of a print-line reply's printer status byte: 16 when the chunk was accepted, else
// the printer's fault (20046 to 20052).
std::int32_t PrintStatusResult(std::uint8_t status);

// The options of SI_MOVE_DOCUMENT, in record order.
struct MoveDocumentOptions {
  std::int32_t destination = 0;
  bool endorsing = false, franking = false, frank_region_override = false;
  std::int32_t frank_offset = 0, frank_length = 0, endorsement_edge = 0;
};

// The JPEG settings of one side, as SI_JPEG_PROPERTIES carries them (the size search reads them;
// sizes in kilobytes of 1024 bytes). `quality` and `result` report the last constrained
// compression: the quality used and -1, 0 or 1 for below, inside or above the size window.
struct JpegSettings {
  std::uint32_t quality = 100, constraint_quality = 100, quality_min = 1, quality_max = 100;
  std::uint32_t size_min = 0, size_max = 3000;
  std::int32_t result = 0;
  bool enabled = false;
};
// The size search: its normalisation of the settings (the quality bounds widened to the first
// quality, the size bounds in order) and its next quality after a compression of `current_kb`
// (0 before the first): false when the search stops.
void JpegConstraintsInit(JpegSettings& p);
bool JpegConstraintsNextQ(const JpegSettings& p, std::uint32_t current_kb, std::uint32_t& quality);
// The most compressions of one side by the size search.
inline constexpr int kJpegAttempts = 4;

struct DiagnosticsBlock {
  std::uint32_t total_size = 0;
  std::vector<std::uint8_t> block;  // empty when only the size was asked for
};

class CTarnXScanner {
 public:
  explicit CTarnXScanner(const std::filesystem::path& install_folder);
  ~CTarnXScanner();
  CTarnXScanner(const CTarnXScanner&) = delete;
  CTarnXScanner& operator=(const CTarnXScanner&) = delete;

  // The bound of a condition wait: status reads and time on the process clock.
  void set_condition_wait(int reads, std::chrono::milliseconds time) {
    condition_wait_reads_ = reads;
    condition_wait_ = time;
  }
  static constexpr std::uint32_t kMaxDiagnostics = 1u << 20;

  std::int32_t LastScannerReturnCode() const { return last_result_; }
  ScannerComm& comm() { return comm_; }
  AgentPipeTransport& transport() { return transport_; }
  AgentLibrary& agent() { return agent_; }
  RecogLibrary& recog() { return recog_; }
  const CDeviceCapabilities& capabilities() const { return caps_; }
  MsrStore& msr() { return msr_; }
  // The current document's heap records (the data path fills them).
  DocumentRecords& document() { return doc_; }

  // Connection and identity.
  kj::base::Status TarnX_Connect(std::int32_t device_index, std::uint32_t read_timeout_ms);
  kj::base::Status Connection_Configure(std::uint32_t read_total_constant,
                                        std::uint32_t read_multiplier);
  kj::base::Status TarnX_Initialize();
  kj::base::Status Setup_SoftwareVersion();
  void Setup_ScannerCapabilities();
  kj::base::Status Setup_ScannerSerialNumber();
  void Setup_ScannerModel();
  // Whether the agent has told that the scanner left the bus (its removal message, looked for
  // once an exchange got no reply): a scanner on the bus that does not answer has not left.
  bool ScannerLeft();
  bool TarnX_IsDeviceConnected();
  kj::base::Status TarnX_Disconnect();
  KVXScannerLib::stScannerInfo ScannerInfo() const;
  static std::int32_t ScannerTypeOf(const std::string& upper_model);

  // Status word and control.
  kj::base::Status TarnX_ReadStatus();
  KVXScannerLib::stScannerStatus StatusRecord() const;
  bool TarnX_TestStatusBit(std::uint32_t mask, bool wanted_set, std::uint8_t selector);
  void TarnX_SetStatusBit(std::uint32_t mask, std::uint8_t code);
  kj::base::Status TarnX_ClearStatusBit(std::uint32_t mask, std::uint8_t code, bool wait);
  void TarnX_ResetStatus();
  kj::base::Status TarnX_AcknowledgePowerUp();
  void TarnX_SetDone();
  void TarnX_ClearDone();
  void TarnX_StatusPurgeData();
  bool TarnX_IsStandby();
  bool TarnX_IsOverrideAllowed();
  kj::base::StatusOr<std::int32_t> TarnX_GetErrorDetails(std::int32_t module);
  kj::base::Status TarnX_RunSelfTest(std::int32_t mode);
  kj::base::Status TarnX_DirectCommand(KVXScannerLib::stCommandMsg& message);
  kj::base::Status TarnX_SendBytes(std::span<const std::uint8_t> bytes);
  kj::base::StatusOr<std::vector<std::uint8_t>> TarnX_GetBytes(std::int32_t count);
  kj::base::StatusOr<std::vector<std::uint8_t>> TarnX_GetBytesEx();
  kj::base::StatusOr<DiagnosticsBlock> TarnX_GetDiagnostics(std::span<const std::uint8_t> request);
  kj::base::Status SetMaxReadChunk(std::int32_t bytes);
  // The card-swipe test: waits for 25 swipes, reading the three tracks of each and clearing the
  // swipe, then pauses 3 s. A failed status read (the scanner gone) ends it with that failure, and
  // so does a wait of `test_swipe_wait` (10 minutes) without a swipe: the person has gone, and
  // the driver's callers are queued behind the test. CancelTestCode (below) ends it at once,
  // without the pause.
  kj::base::Status TarnX_RunTestCode();
  static constexpr int kTestSwipes = 25;
  void set_test_swipe_wait(std::chrono::milliseconds wait) { test_swipe_wait_ = wait; }
  // From any thread: ends a running card-swipe test at its next look (within 10 ms); true when
  // one was running. A request while none runs is forgotten.
  bool CancelTestCode();

  // Configuration items (SI_CONFIG put and get).
  kj::base::Status PutConfig(const KVXScannerLib::stConfigOpts& opts);
  kj::base::StatusOr<KVXScannerLib::stConfigOpts> GetConfig(const KVXScannerLib::stConfigOpts& opts);

  // The code line of the current document (SI_GETCODELINE): condition 11 or 12 reports the
  // outcome; a line the engine read nothing of (10002) counts as read.
  kj::base::StatusOr<std::string> TarnX_GetCodeline();
  // The MICR waveform decoded through the recognition engine (once per document), cut to the
  // code-line field of 99 characters.
  kj::base::StatusOr<std::string> Agent_GetCodeline();
  // The once-per-document first stage of a side (0 front, 1 back).
  kj::base::Status AcquireSide(SideImages& side);
  // The OCR zones of the front (side 0), read from its recognition image through the engine and
  // deciphered; nothing for the back or while OCR is off. A zone that fails leaves 20029 as the
  // result code and the others are read; the document's OCR results are then ready.
  void Agent_GetOcr(std::uint8_t side);
  // The OCR zone table (SI_OCR_* items and commands) and the last decipher failure.
  OcrZoneTable ocr;
  const OcrDecipherStatus& decipher_status() const { return decipher_status_; }
  // The stripe tracks the caller selected, read from the scanner into the stripe store; the swipe
  // is then cleared (condition 5).
  kj::base::Status TarnX_LoadMsrData();
  // An image of the current document (SI_GET_IMG): the output the options word asks for in
  // `out` (reallocated; the caller's). The first request of a document reports its outcome
  // with condition 13 or 14.
  kj::base::Status TarnX_GetImage(HeapBlock& out, std::uint32_t options);
  kj::base::Status Agent_GetImage(HeapBlock& out, std::uint32_t options);
  kj::base::Status Agent_ValidateImageRequest(std::uint32_t options);
  // The image-quality flags of a side (bit 0 too dark, bit 1 too light).
  std::uint32_t TarnX_GetIqaResults(bool front) const { return fstc_.Results(front); }
  void set_iqa_active(bool on) { fstc_.set_active(on); }
  const ImageRequest& image_request() const { return request_; }
  std::int32_t final_rows() const { return final_rows_; }
  std::int32_t final_bytes_per_line() const { return final_bytes_per_line_; }
  // The tag record of the front or back TIFF page as the current request makes it.
  kvx::TiffPageDescription PageDescription(bool front) const;
  const std::string& code_line() const { return code_line_; }
  static constexpr std::size_t kCodeLineField = 100;

  // Document transport, printing and the endorser.
  kj::base::Status TarnX_MoveDocument(const MoveDocumentOptions& o);
  kj::base::Status TarnX_PrintLine(std::span<const std::uint8_t> buffer);
  kj::base::StatusOr<std::uint8_t> TarnX_PrinterStatus();
  kj::base::Status TarnX_EndorserClearData();
  kj::base::Status TarnX_EndorserSetData(std::string_view text);
  kj::base::Status TarnX_EndorserResetInkLevel();
  kj::base::Status TarnX_EndorserPurgeCartridge(std::int32_t level);
  kj::base::Status TarnX_EndorserGetDotCount();
  std::int32_t dot_count() const { return dot_count_; }
  std::int32_t document_count() const { return document_count_; }
  // Record 33 (document name), 34 (second description text) or 35 (date-time) of the current
  // document; a text longer than its field is cut to fit. False while no scanner type is known.
  bool TarnX_ModifyRecord(std::int32_t record_id, std::string_view text);
  const std::string& document_description2() const { return document_description2_; }
  void TarnX_GoReady();
  // The item reference number and date-time texts of the document, as `size` bytes: the text,
  // cut to leave room for its NUL, zero-filled. Fails while no scanner type is known.
  kj::base::StatusOr<std::vector<std::uint8_t>> TarnX_GetIrn(std::size_t size) const;
  kj::base::StatusOr<std::vector<std::uint8_t>> TarnX_GetDateTime(std::size_t size) const;
  // Height and width of the last image returned, in thousandths of an inch (0 and 0 without a
  // scanner type or a resolution).
  KVXScannerLib::stImgDimensions TarnX_GetDocDimensions() const;
  // SI_GET_IMG_SIZE: with `from_override` nothing is built and the block stays empty.
  kj::base::Status TarnX_GetImageSize(HeapBlock& out, std::uint32_t options, bool from_override);
  std::int32_t TarnX_IsCapable(std::int32_t id) const;
  std::uint32_t TarnX_GetCapFlags(std::int32_t id) const;

  // Settings of the image pipeline: JPEG (0 front, 1 back) and the virtual endorsement.
  JpegSettings jpeg[2];
  EndorsementOptions endorsement;
  bool iqa_active() const { return fstc_.active(); }

  // Imager defaults and the per-document reset.
  void SetImagerDefaults();
  void ResetDocument();
  std::uint32_t AdjustStatusWord(std::uint32_t word) const;

  // State read by other steps.
  const std::string& model_name() const { return model_name_; }
  const std::string& serial_number() const { return serial_; }
  const std::string& software_version_text() const { return version_text_; }
  std::int32_t software_version() const { return version_; }
  std::int32_t scanner_type() const { return scanner_type_; }
  bool connected() const { return connected_; }
  std::uint8_t flow_mode() const { return flow_mode_; }
  char scan_mode() const { return scan_mode_; }
  bool micr_off() const { return micr_off_; }
  bool double_sided() const { return double_sided_; }
  std::uint8_t micr_font() const { return micr_font_; }
  std::uint16_t ocr_directive() const { return ocr_directive_; }
  std::uint16_t byte_order_item() const { return byte_order_; }
  const std::string& config_text_cd23() const { return text_cd23_; }
  const std::string& config_text_fd20() const { return text_fd20_; }
  bool colour_imager() const { return colour_imager_; }
  std::int32_t raw_line_width() const { return raw_line_width_; }
  std::uint32_t bytes_per_pixel() const { return bytes_per_pixel_; }
  const float* grey_weights() const { return grey_weights_; }
  const std::string& document_name() const { return document_name_; }
  const std::string& document_time() const { return document_time_; }
  std::int32_t image_resolution() const { return resolution_; }
  std::int32_t horizontal_resolution() const { return h_resolution_; }
  std::int32_t vertical_resolution() const { return v_resolution_; }
  void set_ocr_results_ready(bool v) { ocr_results_ready_ = v; }

 private:
  kj::base::Status Record(kj::base::Status s);
  kj::base::StatusOr<std::vector<std::uint8_t>> Exchange(std::uint8_t command,
                                                         std::span<const std::uint8_t> data);
  kj::base::Status ConnectChain(std::int32_t device_index, std::uint32_t read_timeout_ms);
  kj::base::StatusOr<std::vector<std::uint8_t>> ReadStatusReply();
  kj::base::Status PutDocumentFlow(const KVXScannerLib::stConfigOpts& opts);
  // Tells the scanner the outcome of a data request (command 20 with 11 to 14).
  void ReportOutcome(std::uint8_t code);
  // The stages of a side after its first.
  kj::base::Status Agent_SetupImageSide(SideImages& side, bool endorse);
  // The stamped copy of the raw side, with the endorsement text when `endorse` and the text is on.
  kj::base::Status Image_ApplyVirtualTextEndorsement(SideImages& side, bool endorse);
  kj::base::Status Image_AdjustColor(SideImages& side);
  kj::base::Status Image_AdjustDpi(SideImages& side);
  void Image_PerformIQA(SideImages& side);
  kj::base::Status Image_ApplyCompression(SideImages& side);
  kj::base::Status Image_CompressJpegSide(SideImages& side);
  kj::base::Status Image_JpegDib(SideImages& side, HeapBlock& dib);
  kj::base::Status Image_CompressToJpeg(SideImages& side, const HeapBlock& dib, std::uint32_t quality);
  kj::base::Status TiffPageOf(SideImages& side, bool with_page_name);

  MsrStore msr_;
  CDeviceCapabilities caps_;
  RecogLibrary recog_;
  AgentLibrary agent_;
  AgentPipeTransport transport_;
  ScannerComm comm_{&transport_};
  bool via_agent_ = false;

  std::string model_name_, serial_, version_text_;
  std::int32_t version_ = 0;
  std::int32_t scanner_type_ = 0;
  std::int32_t last_result_ = 0;
  std::chrono::milliseconds test_swipe_wait_ = std::chrono::minutes(10);
  // The card-swipe test's run and its cancel request (CancelTestCode's thread and the test's).
  std::mutex test_mu_;
  bool test_running_ = false;
  std::atomic<bool> test_cancelled_{false};
  bool connected_ = false;
  std::uint32_t status_word_ = 0;
  std::int32_t document_count_ = 0, error_flags_ = 0, extended_status_ = 0, image_count_ = 0;
  std::int32_t max_read_chunk_ = 253;
  int condition_wait_reads_ = 200;
  std::chrono::milliseconds condition_wait_{10000};
  bool ocr_results_ready_ = false;
  OcrDecipherStatus decipher_status_;

  // Configuration kept for other steps.
  std::uint8_t flow_mode_ = 1;
  char scan_mode_ = 's';
  bool micr_off_ = false;
  bool double_sided_ = true;
  std::uint8_t micr_font_ = 14;
  std::uint16_t ocr_directive_ = 0;
  std::uint16_t byte_order_ = 0xFFA3;
  std::uint8_t item_3d2c_ = 0;
  std::uint16_t width_item_ = 0;
  std::string text_cd23_, text_fd20_;

  // Imager defaults and the per-document tag record.
  bool colour_imager_ = false;
  std::int32_t raw_line_width_ = 0;
  std::uint32_t bytes_per_pixel_ = 0;
  float grey_weights_[3] = {};
  std::string document_name_, document_time_, document_description2_;
  std::int32_t dot_count_ = 0;
  std::int32_t resolution_ = 0, h_resolution_ = 0, v_resolution_ = 0;
  DocumentRecords doc_;
  std::string code_line_;  // at most kCodeLineField - 1 characters
  ImageRequest request_;
  bool page_names_ = false;
  std::int32_t final_rows_ = 0, final_bytes_per_line_ = 0;
  CFstc fstc_;

  // The image library's objects, for the scanner object's life.
  struct ImageLibrary {
    kvx::IImageUtil* iu = GetIU();
    kvx::IKvxTiff* tiff = GetTiff();
    kvx::ICCITTG4* g4 = GetG4();
    ImageLibrary() = default;
    ImageLibrary(const ImageLibrary&) = delete;
    ImageLibrary& operator=(const ImageLibrary&) = delete;
    ~ImageLibrary() {
      if (g4) g4->Release();
      if (tiff) tiff->Release();
      if (iu) iu->Release();
    }
  } images_;
};

}  // namespace tarnx
