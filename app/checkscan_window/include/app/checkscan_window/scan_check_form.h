// ScanCheck: the check-scan payment window. The user picks a customer of the open company, scans
// a paper check with the scanner the company's CheckReader setting names (the first family
// through the ChequeApi library, the second through the OPOS control object "KVXCO.DAZIDUZ"),
// and charges it as an electronic check with its MICR line and images. It is a sale window of the
// payment-form base and submits through the payment engine; it reports its failures as
// "ScanCheck".
//
// A scan's files (the scanner's images, the MICR dump, the request's single-page images and the
// thumbnail) live in one private folder of the payment (kj::checkscanner::ScanFolder, 0700 inside the
// company's log folder). Clear, every new scan, the end of a submit whatever its outcome, and the
// window's unload delete it.
//
// While a scan runs the Scan and Process buttons are disabled, so nothing is submitted or scanned
// again from inside a scanner event. A failure inside a scanner event is reported there, closes
// the scanner and leaves the window usable; an image event after the scanner was closed is
// ignored. Every scan ends: Clear ends it, a scanner fault (the second family's error events, a
// status change that leaves the control object in error or closed, the first family's run ending
// with a fault) ends it with the scanner's own text, and a second-family scan that brings no
// image in time ends with a message; so does a first-family scan that waits for a check in an
// empty hopper (Clear ends it sooner). The user's entries stay whatever ended the scan. A fault
// is told in plain words, one message box per scan, with the technical detail in the error log.
//
// The code line is held to the boxes before anything is charged: a line as the scanner read it
// with a blank where a character may be missing in the routing or account field, or a check
// number not read whole (its field spoiled, emptied, or cut from the account), is refused and
// the field named; so is a line whose fields are not the boxes'. The person scans again, or
// types the line as printed into the MICR box: after a refused scan the boxes take the typed
// line's fields.
//
// One instance in the program's forms runtime (`runtime.Get<ScanCheck>()`); user-interface
// thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/checkscanner/api_usage.h"
#include "app/checkscanner/kvx_scanner.h"
#include "app/checkscanner/result_texts.h"
#include "app/checkscanner/scan_folder.h"
#include "app/checkscanner/scan_settings.h"
#include "app/engine/entries.h"
#include "app/payments/program_environment.h"
#include "app/paymentform/customer_sale_form.h"
#include "app/checkscan_window/check_request.h"
#include "app/shell/gateway_profile.h"
#include "platform/com/dispatch.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"
#include "platform/ui/list_controls.h"
#include "platform/win/window.h"

class ScanCheck : public kj::forms::CustomerSaleForm {
 public:
  explicit ScanCheck(platform::ui::Runtime& runtime);
  ~ScanCheck() override;

  // The first family's ChequeApi library: KJ_CHEQUEAPI_LIBRARY, else "libChequeApi.so" found by
  // the loader's search path.
  std::filesystem::path cheque_api_library;

  platform::ui::Label ReqMessage{this, "ReqMessage"};
  // Red "*" marks: Req(0) the customer, Req(1) the payment method (hidden).
  platform::ui::ControlArray<platform::ui::Label> Req{this, "Req", {0, 1}};
  platform::ui::ControlArray<platform::ui::OptionButton> PaymentType{this, "PaymentType", {1}};

  platform::ui::Frame ACHFrame{this, "ACHFrame"};
  platform::ui::Label RoutingNumberLabel{this, "RoutingNumberLabel"};
  platform::ui::TextBox RoutingNumber{this, "RoutingNumber"};
  platform::ui::Label AccountNumberLabel{this, "AccountNumberLabel"};
  platform::ui::TextBox AccountNumber{this, "AccountNumber"};
  platform::ui::TextBox CheckNumber{this, "CheckNumber"};
  platform::ui::Label CheckNameLabel{this, "CheckNameLabel"};
  platform::ui::TextBox CheckName{this, "CheckName"};
  platform::ui::Label AcctHolderTypeLabel{this, "AcctHolderTypeLabel"};
  platform::ui::ComboBox AcctHolderType{this, "AcctHolderType"};
  platform::ui::Label AccountTypeLabel{this, "AccountTypeLabel"};
  platform::ui::ComboBox AccountType{this, "AccountType"};
  platform::ui::Label SecCodeLabel{this, "SecCodeLabel"};
  platform::ui::ComboBox SecCode{this, "SecCode"};
  platform::ui::TextBox SECDesc{this, "SECDesc"};
  platform::ui::Label MicrLabel{this, "MicrLabel"};
  platform::ui::TextBox ScanTrack{this, "ScanTrack"};
  platform::ui::PictureBox CheckThumbnail{this, "CheckThumbnail"};
  platform::ui::CommandButton RunScanCheck{this, "RunScanCheck"};
  platform::ui::CommandButton ClearCheckScan{this, "ClearCheckScan"};
  platform::ui::CommandButton ConnectKVX{this, "ConnectKVX"};
  platform::ui::CommandButton btnMicrStatusBack{this, "btnMicrStatusBack"};
  // Bounds the second family's scan (see scan_time_limit).
  platform::ui::Timer ScanTimer{this, "ScanTimer"};

  // How long a second-family scan waits for the check (from Scan to its code line), and for the
  // image once the code line is in, before it ends with a message. Within the timer's range.
  std::chrono::milliseconds scan_time_limit{60000};
  std::chrono::milliseconds image_time_limit{15000};

  // --- Lists ---
  void BuildPaymentTypeDropDown() override;
  void BuildSECCodeDropDown();

  void ClearForm() override;
  void HideShow() override;
  // The Clear button: the MICR line, the routing, account and check numbers and the thumbnail
  // emptied, the scan's files deleted, a first-family connection ended.
  void Clear();
  void DeleteLeftoverImages();

  // --- Validation, request, submit ---
  // The request of the scanned check; a failure is reported and gives "".
  std::string BuildXML();
  void ProcessCheckTransaction(bool close_after);
  kj::engine::PaymentEntries Entries();

  // --- The scan ---
  void RunScanCheck_Click();
  void ConnectKVX_Click();
  void InitItemProcessing();
  // The control object's DataEvent (0: MICR fields ready; 1 or 2: an image ready; 10: the
  // document has ended, which decides it).
  void oKVX_DataEvent(std::int32_t status);
  // Its ErrorEvent: during a scan the scan ends, the scanned check's boxes and files go, and the
  // person is told what to do.
  void oKVX_ErrorEvent(std::int32_t result_code, std::int32_t extended, std::int32_t locus);
  // Its StatusUpdateEvent: a scan whose scanner is now in error or closed ends.
  void oKVX_StatusUpdateEvent(std::int32_t status);
  void LoadCheckImage(const std::filesystem::path& file);
  void CompleteVorlaConnection();
  // Whether a scan is under way (from the Scan button to the document's end, or the first
  // family's run).
  bool Scanning() const { return scanning_; }
  // The code line and its fields as a scan left them (the boxes ScanTrack, RoutingNumber,
  // AccountNumber and CheckNumber). The line stays the scanner's until the person changes the
  // MICR box; the entry check then holds the person's line to the boxes instead.
  void ShowScannedFields(const kj::checkscan_window::CodeLineFields& fields);
  kj::checkscan_window::LineSource CodeLineSource() const {
    return line_from_person_ ? kj::checkscan_window::LineSource::kPerson
                             : kj::checkscan_window::LineSource::kScanner;
  }

  bool MicrReceived = false;
  bool ImageReady = false;
  bool ImageSaved = false;
  std::filesystem::path DisplayImageFile;
  std::filesystem::path FrontFileName, BackFileName;
  kj::checkscanner::PropertiseClass* m_objConfig() { return config_.get(); }
  // The scan's private folder (null before the first scan, and after the files were deleted).
  const kj::checkscanner::ScanFolder* ScanFiles() const { return folder_.get(); }

 protected:
  void Form_Load() override;
  void Form_Unload(int& cancel) override;
  void ShowCustomerRead(const kj::engine::CustomerRead& read) override;
  SaleCheck CheckSaleEntries(const SaleEntries& sale) override;
  std::vector<TypedEntry> TypedEntries() const override;

 private:
  class FirstFamilyWindow;
  class EventSink;

  void PaymentMethods_Click();
  void Cancelbutton_Click();
  void ProcessClick(bool close_after);

  // The scan's private folder, made when a scan needs it.
  kj::checkscanner::ScanFolder* Folder();
  kj::checkscan_window::ReaderFamily Reader() const;
  void BeginScan();
  void EndScan();
  void ScanFirstFamily();
  void ScanSecondFamily();
  void RetrieveScannerImage();
  void SaveScannerImage();
  std::filesystem::path SaveDisplayImage(const std::string& suffix);
  void DisconnectKVX();
  // Ends the second family's scan once the control object's event has returned, then shows
  // `message` (none when empty).
  void CloseAfterEvent(std::string message = "");
  // A check the scanner reported a fault for is not charged: its boxes, thumbnail and files go.
  void ForgetScannedCheck();
  // Whether the second family's scanner went away during the scan (closed, or no longer enabled).
  bool ScannerLost();
  // Whether the scanner's status shows a document in its track.
  bool CheckInTrack();
  void ScanTimer_Timer();
  void ArmScanTimer(std::chrono::milliseconds limit);
  void AdviseEvents();
  void UnadviseEvents();
  platform::com::IDispatch* Control() const { return kvx_.control(); }
  // A member of the control object read or called; a failed invocation throws.
  platform::com::Variant ControlGet(const char* member);
  void ControlPut(const char* member, platform::com::Variant value);
  std::int32_t ControlCall(const char* member, std::vector<platform::com::Variant> args);
  // A scanner fault: the technical detail goes to the error log, the person is told `advice`
  // (plain words: what happened and what to do) in one message box per scan, whatever else
  // fails in the same scan.
  void ShowScanFault(const std::string& procedure, const kj::base::Status& failure,
                     const std::string& advice);
  // The one message box of a scan's fault (none when this scan's fault was already told).
  void TellScanFault(const std::string& text);
  // The connection steps of the second family's scanner (busy check, close, open, claim,
  // enable, reset); the scanner is closed again when one fails. `extended` receives the failed
  // step's ResultCodeExtended, read before that close (which reads the codes afresh): an enable
  // that found the scanner on the bus and silent answers 20001 there.
  kj::base::Status ConnectScanner(std::int32_t* extended);
  // A line the person typed after a scan whose line was refused (a character missing, a field
  // cut): the boxes then take the fields of the person's line.
  void TakeCorrectedCodeLine();

  kj::checkscanner::ScannerObjects kvx_;
  platform::com::ComPtr<platform::com::IDispatch> tiff_;
  platform::com::ComPtr<platform::com::IDispatch> sink_;
  EventSink* sink_object_ = nullptr;
  std::uint32_t sink_cookie_ = 0;
  bool events_advised_ = false;

  std::unique_ptr<kj::checkscanner::ChequeApiLibrary> cheque_api_;
  std::unique_ptr<kj::checkscanner::PropertiseClass> config_;
  std::unique_ptr<kj::checkscanner::ScanWindow> first_window_;
  std::unique_ptr<kj::checkscanner::ApiUsage> api_usage_;
  platform::win::HWND status_parent_ = 0, status_button_ = 0;
  std::unique_ptr<kj::checkscanner::ScanFolder> folder_;

  bool scanning_ = false;
  // Whether this scan's fault was shown (one message box per scan).
  bool fault_shown_ = false;
  // The fields as the last scan left them; whether the person changed the MICR box since, and
  // whether the window itself is setting it.
  kj::checkscan_window::CodeLineFields scanned_;
  bool line_from_person_ = false;
  bool setting_line_ = false;
  // The second family's scanner is open for this document (closed after the document's end).
  bool kvx_connected_ = false;
  // The document's image was fetched and shown; the scan waits for the document's end.
  bool image_taken_ = false;
  // The fault to tell of a document the scanner reported faults for, while the rest of its
  // faults may still come (the scan then reads nothing more of it).
  std::optional<kj::checkscanner::ScannerFault> document_fault_;
  // False once the window is gone: a close posted by a data event then does nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

namespace kj::checkscan_window {

// What the menu dispatcher does for "ScanCheck": load the window (its load runs before the
// company is known), put the company key into its hidden box, show it modeless, empty the
// thumbnail and the customer, untick AddToVault and clear the entries, which refills the SEC
// codes and the A/R and deposit lists with the company's defaults. Each step is traced.
void OpenScanCheck(platform::ui::Runtime& runtime, const std::string& company);

}  // namespace kj::checkscan_window
