// The check-scan window's scan: the scanner the company's CheckReader setting names, the first
// family through the scan driver ApiUsage (its status notifications arrive as the hidden status
// button's command on this thread), the second through the OPOS control object and the
// KVXScanner wrapper (its DataEvents arrive through the control object's connection point). The
// display image is written by the TIFF automation object "KVXTIFF.TIFF"; the thumbnail is a BMP
// made by the TIFF kit. Every file of the scan is in the payment's private folder.
#include <algorithm>
#include <exception>
#include <string>

#include "app/checkscan_window/scan_check_form.h"
#include "app/checkscan_window/tiff_kit.h"
#include "app/checkscanner/result_texts.h"
#include "app/shell/app_error.h"
#include "app/shell/logs.h"
#include "app/shell/settings.h"
#include "platform/com/class_registry.h"
#include "platform/com/connection_point.h"
#include "platform/com/error_info.h"
#include "platform/ui/runtime.h"
#include "platform/win/known_folders.h"
#include "platform/win/message_queue.h"

namespace ui = platform::ui;
namespace com = platform::com;
namespace win = platform::win;
namespace checkscanner = kj::checkscanner;
using kj::base::Status;
using kj::checkscan_window::ReaderFamily;

namespace {

constexpr char kObject[] = "ScanCheck";
// The control object's event interface (its published DataEvent source) and DataEvent's id.
constexpr com::Guid kControlEvents = com::MakeGuid("{23780D3F-2B37-4BF1-8ED6-2EB2872F4AE3}");
constexpr com::DISPID kDataEvent = 1, kErrorEvent = 3, kStatusUpdateEvent = 5;
// The DataEvent statuses the window acts on: the code line, an image, the document's end.
constexpr std::int32_t kCodeLineData = 0, kImageData = 1, kImageDataFetched = 2,
                       kDocumentComplete = 10;
// The control object's states (OPOS): closed and error.
constexpr std::int32_t kStateClosed = 1, kStateError = 4;
// The result code of a device error that carries an extended code (OPOS_E_EXTENDED).
constexpr std::int32_t kResultExtended = 114;
// The extended code of a document whose feed failed; its ErrorLocus is the failure's detail.
constexpr std::int32_t kFeedFailedExtended = 20054;
constexpr std::int32_t kImageBlock = 50000;
constexpr int kStatusButtonId = 1;

// A failed scan step: its technical detail, and what the person is told.
class ControlError : public std::exception {
 public:
  explicit ControlError(Status s, checkscanner::ScannerFault fault = checkscanner::ScannerFault::kOther)
      : status(std::move(s)), fault(fault) {}
  const char* what() const noexcept override { return "control object"; }
  Status status;
  checkscanner::ScannerFault fault;
};

// A second-family failure as the person is told it: by its OPOS result when it has one.
checkscanner::ScannerFault FaultOf(const Status& s, std::int32_t extended = 0) {
  return checkscanner::OposFault(s.code(), extended);
}

// A fault that ends a running scan, as the person is told it.
std::string ScanStopped(checkscanner::ScannerFault fault) {
  const std::string advice = fault == checkscanner::ScannerFault::kOther
                                 ? "Check the scanner, then scan the check again."
                                 : checkscanner::FaultAdvice(fault);
  return "The check scanner stopped the scan.  " + advice + "  Your entries are kept.";
}

}  // namespace

// The driver's view of the window (`m_objMainForm`).
class ScanCheck::FirstFamilyWindow : public checkscanner::ScanWindow {
 public:
  explicit FirstFamilyWindow(ScanCheck& f) : f_(f) {}
  void Complate(std::int32_t) override {
    if (!void_run_) {
      f_.EndScan();
      return;
    }
    // Nothing the run read is charged. The driver's connection ends (with its files) once the
    // library's notification has returned, from the window's message loop: the driver is still
    // inside it now. The scan stays on until then, so nothing of the run can be processed.
    void_run_ = false;
    win::MessageQueue::ForCurrentThread()->Post([&f = f_, alive = f_.alive_] {
      if (!*alive) return;
      f.ForgetScannedCheck();
      if (f.scanning_) f.EndScan();
    });
  }
  void VoidDocuments(std::int32_t) override { void_run_ = true; }
  void SetImage(std::span<const std::uint8_t>, bool) override {}
  void LoadCheckImage(const std::filesystem::path& file) override { f_.LoadCheckImage(file); }
  void SetImageFileName(bool front, const std::filesystem::path& file) override {
    (front ? f_.FrontFileName : f_.BackFileName) = file;
  }
  void SetMicrFields(const std::string& track, const std::string& routing,
                     const std::string& account, const std::string& check) override {
    f_.ShowScannedFields({track, routing, account, check});
  }
  // The driver's messages name the library's calls and results: they go to the log, and the
  // person is told the fault in plain words.
  void ShowMessage(const std::string& text, const std::string& title) override {
    checkscanner::ScannerFault fault = checkscanner::ApiFaultNamed(title);
    // Whatever the library answers while the device is opened, the person cannot reach it.
    if (opening && fault == checkscanner::ScannerFault::kOther) {
      fault = checkscanner::ScannerFault::kNotConnected;
    }
    f_.ShowScanFault("ApiUsage", Status(-1, title, text), checkscanner::FaultAdvice(fault));
  }
  void ReportError(const Status& error) override {
    f_.ShowScanFault("MicrStatusCallback", error,
                     checkscanner::FaultAdvice(checkscanner::ScannerFault::kNotRead));
  }

  // The device is being opened (ApiUsage::Create).
  bool opening = false;

 private:
  ScanCheck& f_;
  bool void_run_ = false;  // the ending run's documents are not to be charged
};

// The window's sink of the control object's events: the data, error and status events reach the
// window; the others are not used. Nothing the window does throws back into the control object.
class ScanCheck::EventSink : public com::IDispatch {
 public:
  explicit EventSink(ScanCheck* f) : f_(f) {}
  virtual ~EventSink() = default;
  void* FindInterface(const com::Guid& iid) {
    if (iid == com::IID_IUnknown || iid == com::IID_IDispatch || iid == kControlEvents) {
      return static_cast<com::IDispatch*>(this);
    }
    return nullptr;
  }
  void Detach() { f_ = nullptr; }
  com::HRESULT GetTypeInfoCount(std::uint32_t* n) override {
    *n = 0;
    return com::S_OK;
  }
  com::HRESULT GetIDsOfNames(const com::Guid&, std::span<const std::u16string>, std::uint32_t,
                             com::DISPID*) override {
    return com::DISP_E_UNKNOWNNAME;
  }
  com::HRESULT Invoke(com::DISPID id, const com::Guid&, std::uint32_t, std::uint16_t,
                      com::DispParams* params, com::Variant*, com::ExcepInfo*,
                      std::uint32_t*) override {
    if (f_ == nullptr || params == nullptr) return com::S_OK;
    com::DispArgs args(*params);
    std::int32_t first = -1, second = 0, third = 0;
    const bool one = args.size() == 1 && args.I4(0, &first) == com::S_OK;
    try {
      if (id == kDataEvent && one) {
        f_->oKVX_DataEvent(first);
      } else if (id == kStatusUpdateEvent && one) {
        f_->oKVX_StatusUpdateEvent(first);
      } else if (id == kErrorEvent && args.size() >= 3 && args.I4(0, &first) == com::S_OK &&
                 args.I4(1, &second) == com::S_OK && args.I4(2, &third) == com::S_OK) {
        f_->oKVX_ErrorEvent(first, second, third);
      }
    } catch (...) {
      f_->ReportFailure("oKVX_Event");
    }
    return com::S_OK;
  }

 private:
  ScanCheck* f_;
};

ScanCheck::~ScanCheck() {
  *alive_ = false;
  UnadviseEvents();
  if (sink_object_ != nullptr) sink_object_->Detach();
  api_usage_.reset();
  if (status_button_ != 0) win::DestroyWindow(status_button_);
  if (status_parent_ != 0) win::DestroyWindow(status_parent_);
}

void ScanCheck::Form_Unload(int& /*cancel*/) {
  CompleteVorlaConnection();
  if (kvx_connected_) DisconnectKVX();
  DeleteLeftoverImages();
  EndScan();
}

ReaderFamily ScanCheck::Reader() const {
  return kj::checkscan_window::ReaderFamilyOf(a_GlobalFunctions::LookupCheckReader(CompanyName.Text()));
}

checkscanner::ScanFolder* ScanCheck::Folder() {
  if (!folder_) {
    auto made = checkscanner::ScanFolder::Create(
        win::ToNativePath(a_GlobalFunctions::LookupLogDir(CompanyName.Text())));
    if (!made.ok()) throw ControlError(made.status());
    folder_ = std::move(made).value();
  }
  return folder_.get();
}

void ScanCheck::DeleteLeftoverImages() {
  Trace("Kill any left over images");
  // The driver writes into the folder until its connection ends.
  if (api_usage_) CompleteVorlaConnection();
  if (folder_) {
    folder_->Discard().IgnoreError();  // nothing left to report: the folder is gone either way
    folder_.reset();
  }
  FrontFileName.clear();
  BackFileName.clear();
  DisplayImageFile.clear();
}

void ScanCheck::ShowScanFault(const std::string& procedure, const Status& failure,
                              const std::string& advice) {
  a_GlobalFunctions::LogError(
      std::string(kObject) + " - Encountered error on " + procedure + ": " + failure.description(),
      CompanyName.Text(), failure.code(), failure.source());
  TellScanFault(advice);
}

void ScanCheck::TellScanFault(const std::string& text) {
  if (fault_shown_) return;
  fault_shown_ = true;
  runtime().MsgBox(text, ui::vbOKOnly, build.brand + " KJ");
}

// --- The state guard ---

// While a scan runs, the scanner waits for a check to be fed: the Scan button says so.
constexpr char kScanCaption[] = "Scan";
constexpr char kWaitingCaption[] = "Feed the check";

void ScanCheck::BeginScan() {
  scanning_ = true;
  for (ui::CommandButton* b : {&RunScanCheck, &Command1, &Command2}) b->SetEnabled(false);
  RunScanCheck.SetCaption(kWaitingCaption);
}

void ScanCheck::EndScan() {
  ArmScanTimer(std::chrono::milliseconds(0));
  scanning_ = false;
  for (ui::CommandButton* b : {&RunScanCheck, &Command1, &Command2}) b->SetEnabled(true);
  RunScanCheck.SetCaption(kScanCaption);
}

// --- Scan ---

void ScanCheck::RunScanCheck_Click() {
  if (scanning_) return;
  fault_shown_ = false;
  FrontFileName.clear();
  BackFileName.clear();
  if (CustomerList.Text().empty()) {
    runtime().MsgBox("You must select a customer before you can scan a check.", ui::vbOKOnly,
                     build.brand + " KJ");
    return;
  }
  try {
    Clear();
    switch (Reader()) {
      case ReaderFamily::kFirst: ScanFirstFamily(); break;
      case ReaderFamily::kSecond: ScanSecondFamily(); break;
      case ReaderFamily::kNone:
        runtime().MsgBox(
            "No Check Reader Configured.  Please cancel this transaction, and use the Setup to "
            "select a Check Reader.",
            ui::vbOKOnly, build.brand + " KJ");
        break;
    }
  } catch (const ControlError& e) {
    EndScan();
    ShowScanFault("RunScanCheck_Click", e.status, checkscanner::FaultAdvice(e.fault));
  } catch (...) {
    EndScan();
    const kj::AppError e = kj::AppErrorFrom(std::current_exception());
    ShowScanFault("RunScanCheck_Click", e.ToStatus(),
                  checkscanner::FaultAdvice(checkscanner::ScannerFault::kOther));
  }
}

void ScanCheck::ScanFirstFamily() {
  if (!config_) {
    config_ = std::make_unique<checkscanner::PropertiseClass>();
    config_->SetValue("Front Save", -1);
    config_->SetValue("Back Save", -1);
  }
  btnMicrStatusBack.SetEnabled(false);
  if (!cheque_api_) {
    // The library finds its modules by the path it was loaded from: a path relative to the
    // working folder is made whole first (a bare name is left to the loader's search path).
    std::filesystem::path library = cheque_api_library;
    if (library.has_parent_path()) library = std::filesystem::absolute(library);
    cheque_api_ = std::make_unique<checkscanner::ChequeApiLibrary>(library);
  }
  if (!first_window_) first_window_ = std::make_unique<FirstFamilyWindow>(*this);
  if (status_parent_ == 0) {
    // The library reports each status by a command for the hidden status button to its parent.
    status_parent_ = win::CreateHiddenWindow(
        [this](win::HWND, win::UINT msg, win::WPARAM w, win::LPARAM) -> win::LRESULT {
          if (msg == win::WM_COMMAND && w == kStatusButtonId && api_usage_) {
            api_usage_->MicrStatusCallback();
          }
          return 0;
        });
    status_button_ = win::CreateHiddenWindow({}, status_parent_, kStatusButtonId);
  }
  api_usage_.reset();
  auto& window = static_cast<FirstFamilyWindow&>(*first_window_);
  window.opening = true;
  auto created = checkscanner::ApiUsage::Create(*cheque_api_, window, *Folder());
  window.opening = false;
  // The library or one of its exports could not be loaded.
  if (!created.ok()) throw ControlError(created.status(), checkscanner::ScannerFault::kNotInstalled);
  api_usage_ = std::move(created).value();
  // A device that could not be opened was told (the driver's message); nothing more is tried.
  if (api_usage_->handle() < 0) {
    api_usage_.reset();
    return;
  }
  api_usage_->m_objConfig = *config_;
  BeginScan();
  for (Status s : {api_usage_->SetStatusBackWnd(status_button_), api_usage_->Configure()}) {
    if (!s.ok()) throw ControlError(s);
  }
  (void)api_usage_->GetTransactionNumber();
  if (Status s = api_usage_->Scan(); !s.ok()) throw ControlError(s);
  // The run goes on by status notifications; its end (Complate) ends the scan. A scanner whose
  // hopper stays empty waits within the scan's bound (Clear ends it sooner).
  if (scanning_) ArmScanTimer(scan_time_limit);
}

void ScanCheck::CompleteVorlaConnection() {
  if (!api_usage_) return;
  if (Reader() == ReaderFamily::kFirst) api_usage_->ScanEnd().IgnoreError();  // errors ignored
  api_usage_.reset();
  if (scanning_ && Reader() == ReaderFamily::kFirst) EndScan();
}

// --- Second family ---

void ScanCheck::AdviseEvents() {
  if (events_advised_ || Control() == nullptr) return;
  com::ComPtr<com::IConnectionPointContainer> container;
  if (Control()->QueryInterface(com::IID_IConnectionPointContainer, container.put_void()) !=
      com::S_OK) {
    throw ControlError(Status(kj::base::StatusKind::kUnsupported, -1, "ScanCheck",
                              "the scanner's control object has no events"));
  }
  com::ComPtr<com::IConnectionPoint> point;
  if (container->FindConnectionPoint(kControlEvents, point.put()) != com::S_OK) {
    throw ControlError(Status(kj::base::StatusKind::kUnsupported, -1, "ScanCheck",
                              "the scanner's control object has no data events"));
  }
  if (!sink_) {
    auto sink = com::ComObject<EventSink>::Create(this);
    sink_object_ = sink.get();
    sink_ = com::ComPtr<com::IDispatch>(static_cast<com::IDispatch*>(sink.get()));
  }
  if (point->Advise(sink_.get(), &sink_cookie_) != com::S_OK) {
    throw ControlError(Status(kj::base::StatusKind::kUnavailable, -1, "ScanCheck",
                              "the scanner's data events could not be received"));
  }
  events_advised_ = true;
}

void ScanCheck::UnadviseEvents() {
  if (!events_advised_ || Control() == nullptr) return;
  com::ComPtr<com::IConnectionPointContainer> container;
  com::ComPtr<com::IConnectionPoint> point;
  if (Control()->QueryInterface(com::IID_IConnectionPointContainer, container.put_void()) ==
          com::S_OK &&
      container->FindConnectionPoint(kControlEvents, point.put()) == com::S_OK) {
    point->Unadvise(sink_cookie_);
  }
  events_advised_ = false;
}

com::Variant ScanCheck::ControlGet(const char* member) {
  com::Variant out;
  com::ExcepInfo excep;
  const com::HRESULT hr =
      com::InvokeByName(Control(), member, com::DISPATCH_PROPERTYGET, {}, &out, &excep);
  if (hr != com::S_OK)
    throw ControlError(com::StatusFromHresult(hr, member, "the scanner did not answer"));
  return out;
}

void ScanCheck::ControlPut(const char* member, com::Variant value) {
  com::Variant ignored;
  const com::HRESULT hr = com::InvokeByName(Control(), member, com::DISPATCH_PROPERTYPUT,
                                            {std::move(value)}, &ignored);
  if (hr != com::S_OK)
    throw ControlError(com::StatusFromHresult(hr, member, "the scanner did not take it"));
}

std::int32_t ScanCheck::ControlCall(const char* member, std::vector<com::Variant> args) {
  com::Variant out;
  const com::HRESULT hr =
      com::InvokeByName(Control(), member, com::DISPATCH_METHOD, std::move(args), &out);
  if (hr != com::S_OK)
    throw ControlError(com::StatusFromHresult(hr, member, "the scanner did not answer"));
  return out.integer();
}

void ScanCheck::ScanSecondFamily() {
  auto scanner = kvx_.Scanner();
  if (!scanner.ok()) throw ControlError(scanner.status(), checkscanner::ScannerFault::kNotInstalled);
  checkscanner::KVXScanner& kvx = **scanner;
  if (!tiff_) {
    com::ComPtr<com::IDispatch> tiff;
    if (com::CreateInstanceByProgID("KVXTIFF.TIFF", com::IID_IDispatch, tiff.put_void()) !=
        com::S_OK) {
      throw ControlError(Status(kj::base::StatusKind::kNotFound, -1, "ScanCheck",
                                "the TIFF object KVXTIFF.TIFF is not installed"),
                         checkscanner::ScannerFault::kNotInstalled);
    }
    tiff_ = std::move(tiff);
  }
  AdviseEvents();
  image_taken_ = false;
  document_fault_.reset();
  BeginScan();
  // A scanner that cannot be connected ends the scan here, with one message.
  std::int32_t extended = 0;
  if (Status s = ConnectScanner(&extended); !s.ok()) throw ControlError(s, FaultOf(s, extended));
  for (auto check : {kvx.IsAlive(), kvx.IsBusy()}) {
    if (!check.ok()) {
      kvx.CloseScanner().IgnoreError();
      throw ControlError(check.status(), FaultOf(check.status()));
    }
  }
  kvx_connected_ = true;
  InitItemProcessing();
  if (Status s = kvx.BeginItemProcessing(); !s.ok()) {
    const checkscanner::ScannerFault fault = FaultOf(s, kvx.last_result_code_extended());
    DisconnectKVX();
    throw ControlError(s, fault);
  }
  // The run goes on by DataEvents, within its bound.
  ArmScanTimer(scan_time_limit);
}

void ScanCheck::ConnectKVX_Click() {
  fault_shown_ = false;
  auto scanner = kvx_.Scanner();
  if (!scanner.ok()) {
    ShowScanFault("ConnectKVX_Click", scanner.status(),
                  checkscanner::FaultAdvice(checkscanner::ScannerFault::kNotInstalled));
    return;
  }
  std::int32_t extended = 0;
  if (Status s = ConnectScanner(&extended); !s.ok()) {
    ShowScanFault("ConnectKVX_Click", s, checkscanner::FaultAdvice(FaultOf(s, extended)));
  }
}

Status ScanCheck::ConnectScanner(std::int32_t* extended) {
  *extended = 0;
  auto scanner = kvx_.Scanner();
  if (!scanner.ok()) return scanner.status();
  checkscanner::KVXScanner& kvx = **scanner;
  runtime().SetMousePointer(13);
  runtime().DoEvents();
  const std::string type = a_GlobalFunctions::ReadCompanySetting(CompanyName.Text(), "ConnectionType");
  Status failure;
  if (auto busy = kvx.IsBusy(); !busy.ok()) failure = busy.status();
  for (auto step : {+[](checkscanner::KVXScanner& k, std::int32_t) { return k.CloseScanner(); },
                    +[](checkscanner::KVXScanner& k, std::int32_t) { return k.OpenScanner(); },
                    +[](checkscanner::KVXScanner& k, std::int32_t) { return k.ClaimScanner(); },
                    +[](checkscanner::KVXScanner& k, std::int32_t t) { return k.EnableScanner(t); },
                    +[](checkscanner::KVXScanner& k, std::int32_t) { return k.Reset(); }}) {
    if (!failure.ok()) break;
    failure = step(kvx, type == "SERIAL" ? 0 : 1);
  }
  runtime().SetMousePointer(0);
  if (!failure.ok()) {
    // The caller logs the step's failure and tells the person, by the step's own codes.
    *extended = kvx.last_result_code_extended();
    kvx.CloseScanner().IgnoreError();
  }
  return failure;
}

void ScanCheck::InitItemProcessing() {
  try {
    auto scanner = kvx_.Scanner();
    if (!scanner.ok()) throw ControlError(scanner.status());
    if (ControlGet("FirmwareVersion").integer() > 0x40000) {
      ControlPut("DocumentDestination", com::Variant::I4(0));
      if (a_GlobalFunctions::ReadCompanySetting(CompanyName.Text(), "FrankChecks") != "1") {
        ControlPut("FRANKingActive", com::Variant::Bool(false));
      }
    }
    if (Status s = (*scanner)->SendCaptureMode(true, false, false, false, false); !s.ok()) {
      throw ControlError(s);
    }
    ControlPut("ImageOptions", com::Variant::I4(ControlGet("ImageOptions").integer() & ~4));
  } catch (const ControlError& e) {
    // The scan goes on to the insertion: what the person can act on is told if the scan fails.
    a_GlobalFunctions::LogError(
        std::string(kObject) + " - Encountered error on InitItemProcessing: " +
            e.status.description(),
        CompanyName.Text(), e.status.code(), e.status.source());
  }
}

void ScanCheck::oKVX_DataEvent(std::int32_t status) {
  // A document the scanner reported a fault for is not read further; its end tells its faults
  // are all in.
  if (document_fault_) {
    if (status == kDocumentComplete && kvx_connected_) {
      CloseAfterEvent(ScanStopped(*document_fault_));
    }
    return;
  }
  if (status == kDocumentComplete) {
    if (!kvx_connected_) return;
    // The document has left the track with no fault: the scan is done. A document that ended
    // without its image is not a check to charge.
    if (image_taken_) {
      CloseAfterEvent();
    } else {
      ForgetScannedCheck();
      a_GlobalFunctions::LogError(std::string(kObject) + " - The document ended without an image",
                                  CompanyName.Text(), kDocumentComplete, "oKVX_DataEvent");
      CloseAfterEvent(ScanStopped(checkscanner::ScannerFault::kNotRead));
    }
    return;
  }
  if (status == kCodeLineData) {
    // A code line after the scan ended (a fault voided it, Clear, the bound) belongs to no scan
    // of this window: the emptied boxes stay empty.
    if (!kvx_connected_) return;
    ImageSaved = false;
    ImageReady = false;
    MicrReceived = true;
    image_taken_ = false;
    try {
      kj::checkscan_window::CodeLineFields read;
      read.code_line = ControlGet("RawData").bstr().ToUtf8();
      read.account_number = ControlGet("AccountNumber").bstr().ToUtf8();
      read.routing_number = ControlGet("TransitNumber").bstr().ToUtf8();
      read.check_number = ControlGet("CheckNumber").bstr().ToUtf8();
      ShowScannedFields(read);
      // The image follows the code line closely.
      if (kvx_connected_) ArmScanTimer(image_time_limit);
    } catch (const ControlError& e) {
      ShowScanFault("oKVX_DataEvent", e.status, ScanStopped(checkscanner::ScannerFault::kNotRead));
      CloseAfterEvent();
    }
    return;
  }
  if (status != kImageData && status != kImageDataFetched) return;
  // A document's first image is fetched and shown; a later image event of the same document
  // has nothing new (GetImage's own event among them).
  if (!kvx_connected_ || image_taken_) return;
  ImageReady = true;
  try {
    RetrieveScannerImage();
    image_taken_ = true;
    // The document is decided at its end: a fault the scanner reports until then (a double
    // feed found late, a jam at the exit) voids it. The end follows the image closely.
    ArmScanTimer(image_time_limit);
    return;
  } catch (const ControlError& e) {
    // Nothing of a check without its image stays to be charged. A scanner that left while its
    // image was asked for is told as gone, whatever else the failed call answered; one the
    // call found there and silent (its extended code) as not answering.
    ForgetScannedCheck();
    const bool silent = e.fault == checkscanner::ScannerFault::kNotAnswering;
    ShowScanFault("RetrieveScannerImage", e.status,
                  ScanStopped(!silent && ScannerLost() ? checkscanner::ScannerFault::kNotConnected
                                                       : e.fault));
  } catch (...) {
    const kj::AppError e = kj::AppErrorFrom(std::current_exception());
    ForgetScannedCheck();
    ShowScanFault("RetrieveScannerImage", e.ToStatus(),
                  ScanStopped(ScannerLost() ? checkscanner::ScannerFault::kNotConnected
                                            : checkscanner::ScannerFault::kOther));
  }
  CloseAfterEvent();
}

bool ScanCheck::ScannerLost() {
  // The window enabled the device for the scan: closed, in error after a lost link, or no
  // longer enabled, the scanner went away (its cable or power) during the scan.
  try {
    const std::int32_t state = ControlGet("State").integer();
    if (state == kStateClosed) return true;
    return ControlGet("DeviceEnabled").integer() == 0;
  } catch (const ControlError&) {
    return true;  // a control object that no longer answers is as good as gone
  }
}

void ScanCheck::ForgetScannedCheck() {
  ShowScannedFields({});
  CheckThumbnail.SetPicture("");
  DeleteLeftoverImages();
  image_taken_ = false;
}

void ScanCheck::CloseAfterEvent(std::string message) {
  document_fault_.reset();
  // The scan of the document is over: a later event of it finds nothing to do. The control object
  // is closed once its event has returned, by the window's message loop: closing it inside its
  // own event would release the service object that is still delivering the event. The
  // buttons stay disabled until the scanner is closed.
  kvx_connected_ = false;
  ArmScanTimer(std::chrono::milliseconds(0));
  win::MessageQueue::ForCurrentThread()->Post([this, alive = alive_, message = std::move(message)] {
    if (!*alive) return;
    DisconnectKVX();
    EndScan();
    if (!message.empty()) TellScanFault(message);
  });
}

void ScanCheck::oKVX_ErrorEvent(std::int32_t result_code, std::int32_t extended,
                                std::int32_t locus) {
  Trace("Scanner error event " + std::to_string(result_code) + "/" + std::to_string(extended) +
        "/" + std::to_string(locus));
  if (!kvx_connected_) return;  // no scan of this window is waiting for the scanner
  std::string text = checkscanner::ResultCodeText(result_code, extended);
  if (text.empty()) text = "Result code " + std::to_string(result_code) + ".";
  a_GlobalFunctions::LogError(std::string(kObject) + " - The scanner ended the scan: " + text,
                              CompanyName.Text(), result_code, "oKVX_ErrorEvent");
  // Whatever the scanner reported for the document, up to its end, voids it: nothing of it
  // stays to be charged.
  ForgetScannedCheck();
  checkscanner::ScannerFault fault = checkscanner::OposFault(result_code, extended);
  // A feed that failed on a check the scanner then moved out of the track left nothing stuck.
  if (fault == checkscanner::ScannerFault::kJam && !CheckInTrack()) {
    fault = checkscanner::ScannerFault::kFeedFailed;
    // The detail of a failed feed is 0 when the scanner could not tell it (every read of it
    // refused): it may have been two checks at once, which the person must hear.
    if (extended == kFeedFailedExtended && locus == 0) {
      fault = checkscanner::ScannerFault::kFeedFailedMaybeDouble;
    }
  }
  if (result_code != kResultExtended || !checkscanner::IsDocumentFlagCode(extended)) {
    CloseAfterEvent(ScanStopped(fault));
    return;
  }
  // The scanner tells a document's faults together, one event a flag (a double feed after the
  // others), then the change of its status (or the document's end): the person is told the one
  // to act on first once they are all in, or at once for a double feed, which comes before any
  // other.
  document_fault_ = document_fault_ ? checkscanner::FirstToAct(*document_fault_, fault) : fault;
  if (*document_fault_ == checkscanner::ScannerFault::kDoubleFeed) {
    CloseAfterEvent(ScanStopped(*document_fault_));
  }
}

bool ScanCheck::CheckInTrack() {
  // The scanner's status word: bit 0x1000000 with state code 2 (bits 26-31) while a document is
  // in the track. A status that cannot be read leaves the check where the fault said.
  try {
    const auto status = static_cast<std::uint32_t>(ControlGet("ScannerStatus").integer());
    return (status & 0x1000000u) != 0 && ((status >> 26) & 0x3F) == 2;
  } catch (const ControlError&) {
    return true;
  }
}

void ScanCheck::oKVX_StatusUpdateEvent(std::int32_t status) {
  Trace("Scanner status event " + std::to_string(status));
  if (!kvx_connected_) return;
  if (document_fault_) {
    // The document's faults are all in: the scan ends with the one to act on first.
    CloseAfterEvent(ScanStopped(*document_fault_));
    return;
  }
  std::int32_t state = kStateClosed;
  try {
    state = ControlGet("State").integer();
  } catch (const ControlError&) {
    // A control object that no longer answers is as good as closed.
  }
  if (state != kStateClosed && state != kStateError) return;
  a_GlobalFunctions::LogError(std::string(kObject) + " - The scanner is " +
                                  (state == kStateClosed ? "closed" : "in error"),
                              CompanyName.Text(), state, "oKVX_StatusUpdateEvent");
  ForgetScannedCheck();
  CloseAfterEvent(ScanStopped(state == kStateClosed ? checkscanner::ScannerFault::kNotConnected
                                                    : checkscanner::ScannerFault::kOther));
}

void ScanCheck::ArmScanTimer(std::chrono::milliseconds limit) {
  // The timer counts up to its range; 0 stops it, a new interval starts the count again.
  ScanTimer.SetInterval(static_cast<int>(std::clamp<std::int64_t>(limit.count(), 0, 65535)));
}

void ScanCheck::ScanTimer_Timer() {
  ArmScanTimer(std::chrono::milliseconds(0));
  // A second-family scan waits for its events; a first-family one for its run (an empty hopper
  // is polled until a check is put in).
  const bool first_family = api_usage_ != nullptr && !kvx_connected_;
  if (!scanning_ || (!first_family && !kvx_connected_)) return;
  if (!first_family && document_fault_) {
    // The status change after a document's faults never came: the scan ends with them.
    const std::string message = ScanStopped(*document_fault_);
    document_fault_.reset();
    kvx_connected_ = false;
    DisconnectKVX();
    EndScan();
    TellScanFault(message);
    return;
  }
  const bool code_line = !ScanTrack.Text().empty();
  // An image in hand whose document never ended: the scanner did not finish with the check,
  // which is not charged.
  const bool unfinished = !first_family && image_taken_;
  if (first_family) {
    CompleteVorlaConnection();
  } else {
    kvx_connected_ = false;
    DisconnectKVX();
  }
  EndScan();
  if (unfinished) {
    ForgetScannedCheck();
    TellScanFault(
        "The check scanner did not finish with the check in time, so the scan was stopped.  "
        "Take the check out of the scanner, then scan it again.  Your entries are kept.");
    return;
  }
  TellScanFault(
      code_line ? "The check scanner read the check's MICR line but sent no image of it in time, "
                  "so the scan was stopped.  Check the scanner and its cable, then scan the "
                  "check again.  Your entries are kept."
                : "No check was scanned in time, so the scan was stopped.  Put the check into "
                  "the scanner and press Scan again.  Your entries are kept.");
}

void ScanCheck::SaveScannerImage() {
  if (!(MicrReceived && ImageReady && !ImageSaved)) return;
  ImageSaved = true;
  // Only a scanner with an image store is asked to keep the image. One that reports neither
  // free image memory nor a stored image has none (the newer family keeps none): the service
  // object would wait the whole block for a store that never happens, then report a time-out,
  // on every check. A full store is asked all the same, so the scanner's answer is shown; a
  // read that fails leaves the save to be tried.
  try {
    if (ControlGet("ScannerMemory").integer() == 0 &&
        ControlGet("StoredImageCount").integer() == 0) {
      Trace("The scanner keeps no images: the image is not saved in it");
      return;
    }
  } catch (const ControlError&) {
  }
  runtime().DoEvents();
  // A service object that keeps no image store refuses the call: as with a result code other
  // than 0, the user is told and the image the document brought is fetched all the same.
  com::Variant ignored;
  const com::HRESULT saved = com::InvokeByName(Control(), "SaveImage", com::DISPATCH_METHOD,
                                               {com::Variant::I4(kImageBlock)}, &ignored);
  if (const std::int32_t rc = ControlGet("ResultCode").integer(); rc != 0 || com::FAILED(saved)) {
    auto scanner = kvx_.Scanner();
    std::string text;
    if (scanner.ok()) {
      auto t = (*scanner)->ResultCodeStr(-1);
      if (t.ok()) text = *t;
    }
    runtime().MsgBox("Result Code = " + text, ui::vbOKOnly);
  }
  runtime().DoEvents();
}

void ScanCheck::RetrieveScannerImage() {
  SaveScannerImage();
  runtime().DoEvents();
  const std::int32_t got =
      ControlCall("GetImage", {com::Variant::I4(kImageBlock), com::Variant::I4(0)});
  if (got != 0) {
    std::int32_t extended = 0;
    try {
      extended = ControlGet("ResultCodeExtended").integer();
    } catch (const ControlError&) {
    }
    const Status failed(got, "GetImage",
                        "the scanner gave no image (result " + std::to_string(got) + "/" +
                            std::to_string(extended) + ")");
    throw ControlError(failed, FaultOf(failed, extended));
  }
  DisplayImageFile = SaveDisplayImage("cPOS");
  // An image that could not be written leaves no thumbnail (and no file to send).
  if (!DisplayImageFile.empty()) LoadCheckImage(DisplayImageFile);
}

std::filesystem::path ScanCheck::SaveDisplayImage(const std::string& suffix) {
  std::int32_t address = 0, size = 0;
  std::string irn;
  try {
    address = ControlGet("ImageData").integer();
    irn = ControlGet("IRN").bstr().ToUtf8();
    size = ControlGet("ImageSize").integer();
  } catch (const ControlError&) {
    return {};
  }
  // The item reference number names a file: digits and letters only.
  if (irn.empty() || irn.size() > 32) return {};
  for (char c : irn) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return {};
  }
  checkscanner::ScanFolder* folder = Folder();
  const std::string name = "Display_" + irn + suffix;
  // The TIFF object appends: the earlier file goes first.
  if (!folder->Remove(name).ok()) return {};
  const std::filesystem::path path = folder->PathOf(name);
  com::Variant ignored;
  if (com::InvokeByName(tiff_.get(), "UtilWriteToFile", com::DISPATCH_METHOD,
                        {com::Variant::I4(address), com::Variant::I4(size),
                         com::Variant::Utf8(path.string())},
                        &ignored) != com::S_OK) {
    folder->Remove(name).IgnoreError();
    return {};
  }
  std::error_code ec;
  if (size <= 0 || std::filesystem::file_size(path, ec) != static_cast<std::uintmax_t>(size)) {
    folder->Remove(name).IgnoreError();
    return {};
  }
  return path;
}

void ScanCheck::LoadCheckImage(const std::filesystem::path& file) {
  const std::filesystem::path thumbnail = Folder()->PathOf("checkdisplayimage.bmp");
  CheckThumbnail.SetPicture("");
  if (Status s = kj::checkscan_window::MakeThumbnail(file, thumbnail); !s.ok()) {
    throw ControlError(s);
  }
  CheckThumbnail.SetPicture(thumbnail.string());
}

void ScanCheck::DisconnectKVX() {
  kvx_connected_ = false;
  auto scanner = kvx_.Scanner();
  if (!scanner.ok()) return;
  checkscanner::KVXScanner& kvx = **scanner;
  if (auto alive = kvx.IsAlive(); alive.ok()) kvx.Reset().IgnoreError();
  kvx.CloseScanner().IgnoreError();  // the scanner ends closed whatever failed before
}
