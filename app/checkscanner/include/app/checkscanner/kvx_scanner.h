// The second-family scanner wrapper (`KVXScanner`) over the OPOS MICR control object
// "KVXCO.DAZIDUZ", which it reaches through IDispatch by member name only (no header of the
// control object is used). Each operation calls one or a few members, keeps the result codes
// and, when the scanner reports a failure, returns it as a Status whose code is the OPOS result
// (or the call's return value), whose source names the operation and whose description is the
// readable text of result_texts.h. An error of the invocation itself (the object not reachable)
// comes back with its HRESULT and the control object's own source and text.
//
// The receipt shows the account number as its last four digits only.
//
// `ScannerObjects` creates the control object (and the wrapper over it) on first use only, so a
// machine without the control object gets a failure to report, not a window that cannot open.
//
// One thread (the window's). The wrapper holds one reference to the control object and closes it
// when it ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"
#include "platform/com/dispatch.h"

namespace kj::checkscanner {

inline constexpr std::string_view kKvxControlProgId = "KVXCO.DAZIDUZ";
inline constexpr std::int32_t kConfigItemCaptureMode = 28425;

// One OCR zone of the capture-mode set-up (`OcrZoneTable`).
struct OcrZone {
  std::int32_t type =
      0;  // 0 OCR-A numeric, 1 OCR-A alphanumeric, 2 OCR-B alphanumeric, 3 OCR-B numeric
  std::string zone_id;
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  std::int16_t orientation = 0;
  std::int16_t store_in_tiff = 0;
};

// The component of a health text (an IMAGESCANNER element from the control object) for
// nKeyword 0-20: from the quote before the component's name up to the character before its
// "</COMPONENT>", without that character; "" for another keyword or a name not in the text.
// ComponentAttribute gives the text between the quotes after `attribute` and "=".
std::string ComponentOfHealthText(std::string_view health, std::int32_t keyword);
std::string ComponentAttribute(std::string_view component, std::string_view attribute);

class KVXScanner {
 public:
  KVXScanner() = default;
  ~KVXScanner();
  KVXScanner(const KVXScanner&) = delete;
  KVXScanner& operator=(const KVXScanner&) = delete;

  // `KVXScanner.KVXCO`: the control object every operation uses.
  void SetKVXCO(platform::com::ComPtr<platform::com::IDispatch> control);

  // The OCR set-up's data (`OcrNumericChars`, `OcrZoneTable`); empty unless set. An empty
  // character is not written; an empty table adds no zone.
  void SetOcrData(std::vector<std::string> numeric_chars, std::vector<OcrZone> zones);

  // Texts: -1 stands for the control object's current code.
  kj::base::StatusOr<std::string> ResultCodeStr(std::int32_t result_code = -1);
  kj::base::StatusOr<std::string> ResultCodeExtendedStr(std::int32_t extended = -1);
  std::string LocusStr(std::int32_t locus) const;
  bool IsOCRActive() const { return ocr_active_; }

  // Own checks: error 999 when closed / busy / empty.
  kj::base::StatusOr<bool> IsAlive();
  kj::base::StatusOr<bool> IsBusy();
  kj::base::StatusOr<bool> DoesScannerHaveImages();

  // The state-gated steps: each does nothing when the device is already where it would take it.
  kj::base::Status OpenScanner();
  kj::base::Status ClaimScanner();
  kj::base::Status EnableScanner(std::int32_t connection_type);
  kj::base::Status DisableScanner();
  kj::base::Status CloseScanner();

  kj::base::Status ComponentCheck();
  kj::base::StatusOr<bool> IsComponentAvailable(std::int32_t what);
  kj::base::StatusOr<bool> IsDevice(std::int32_t device_id, std::int32_t capable);
  kj::base::StatusOr<bool> Supports(std::int32_t what);
  // The health text's component (nKeyword 0-20); "" when absent or on any failure.
  std::string GetComponent(std::int32_t keyword);
  std::string GetComponentDetails(std::int32_t keyword);
  std::string GetComponentStatus(std::int32_t keyword);

  kj::base::Status PrintReceipt(const std::string& sale_amount, std::int32_t target_device);
  kj::base::Status ImageUploadAbort();
  kj::base::Status ImageUpload(bool by_batch, std::int32_t send_option);
  kj::base::Status BeginItemProcessing();
  kj::base::Status BeginItemRemoval(std::int32_t destination);
  kj::base::Status FRANKRegionOverride(std::int32_t offset, std::int32_t length);
  kj::base::Status GetStoredImage(const std::string& item, bool header_only);
  // The delete request's id (`IDAZIDUZ::OutputID`).
  kj::base::StatusOr<std::int32_t> DeleteScannerImages();
  kj::base::Status Reset();
  kj::base::Status SetMsrOptions(std::int32_t tracks_to_read, bool decode, bool parse);
  kj::base::Status SendCaptureMode(bool check, bool ocra_n, bool ocra_an, bool ocrb_n,
                                   bool ocrb_an);
  kj::base::Status SendCustomCaptureMode(std::int32_t mode);
  kj::base::Status SendImageOptions(std::int32_t options);

  std::int32_t last_return() const { return last_return_; }
  std::int32_t last_result_code() const { return last_result_code_; }
  std::int32_t last_result_code_extended() const { return last_extended_; }

 private:
  kj::base::StatusOr<platform::com::Variant> Invoke(std::string_view member, std::uint16_t flags,
                                                    std::vector<platform::com::Variant> args = {});
  kj::base::StatusOr<std::int32_t> GetI4(std::string_view member);
  kj::base::StatusOr<bool> GetBool(std::string_view member);
  kj::base::StatusOr<std::string> GetText(std::string_view member);
  kj::base::Status Put(std::string_view member, platform::com::Variant value);
  kj::base::StatusOr<std::int32_t> Method(std::string_view member,
                                          std::vector<platform::com::Variant> args = {});
  // Stores `returned`, then reads and stores ResultCode and ResultCodeExtended.
  kj::base::Status Store(std::int32_t returned);
  kj::base::Status Failure(std::int32_t number, std::string source) const;
  kj::base::Status InitCaptureMode(bool ocra_n, bool ocra_an, bool ocrb_n, bool ocrb_an);
  kj::base::Status PrintLine(const std::string& text);

  platform::com::ComPtr<platform::com::IDispatch> control_;
  std::int32_t last_return_ = 0;
  std::int32_t last_result_code_ = 0;
  std::int32_t last_extended_ = 0;
  bool ocr_active_ = false;
  std::vector<std::string> ocr_numeric_chars_;
  std::vector<OcrZone> ocr_zones_;
};

// The second family's objects, made when the chosen reader first needs them.
class ScannerObjects {
 public:
  // The wrapper over a new control object (made once; a failure is returned each time it is
  // asked for, and asked again next time).
  kj::base::StatusOr<KVXScanner*> Scanner();
  platform::com::IDispatch* control() const { return control_.get(); }

 private:
  platform::com::ComPtr<platform::com::IDispatch> control_;
  std::unique_ptr<KVXScanner> scanner_;
};

}  // namespace kj::checkscanner
