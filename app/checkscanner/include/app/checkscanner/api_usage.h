// The first-family scan driver (`ApiUsage`): one object per press of the window's Scan button.
//
// Creating it opens device "QK-R4200U" through the ChequeApi library; the window then calls
// SetStatusBackWnd (its hidden status button), Configure (the six parameter records for the
// continuous or the post-print mode), GetTransactionNumber and Scan. The library runs the
// documents on its worker thread and reports each step by a synchronous WM_COMMAND to the
// button's parent; the window's handler calls MicrStatusCallback, which reads the MICR fields,
// fetches the images for display and for the files "NNN.front.tif" / "NNN.back.tif" in the
// payment's private ScanFolder, prints the endorsement and applies the confirmation behaviour.
// ScanEnd closes the device.
//
// The library keeps the address of every record it is given, and writes results into them
// during a run: the records live in one heap block owned by the object, which is neither
// copyable nor movable, so their addresses hold for the object's whole life.
//
// Each library function is bound by name at its first call; a missing library or function is a
// failure of the calling operation. A failed checked call shows the window a message (the call
// written out, titled with the ERR_ name of its result) and ends the operation.
//
// The library, the window and the folder given to Create must outlive the driver (its end closes
// the device through the library).
//
// User-interface thread only. MicrStatusCallback never throws: whatever fails inside it goes to
// the window's ReportError, never back into the library's waiting worker.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>

#include "app/checkscanner/scan_folder.h"
#include "app/checkscanner/scan_settings.h"
#include "platform/base/status.h"
#include "platform/win/shared_library.h"
#include "platform/win/window.h"

namespace kj::checkscanner {

// What the driver needs of the check-scan window (`m_objMainForm`).
class ScanWindow {
 public:
  virtual ~ScanWindow() = default;
  // The run ended (or could not start: 0).
  virtual void Complate(std::int32_t transaction_number) = 0;
  // Nothing the run read is to be charged: a document fault (`api_result`, the library's ERR_
  // code) ended the run or came with a document. Called once at most a run, just before
  // Complate; the fault's message follows Complate.
  virtual void VoidDocuments(std::int32_t api_result) = 0;
  // An image for display; the bytes are valid during the call only.
  virtual void SetImage(std::span<const std::uint8_t> image, bool front) = 0;
  virtual void LoadCheckImage(const std::filesystem::path& file) = 0;
  // FrontFileName / BackFileName.
  virtual void SetImageFileName(bool front, const std::filesystem::path& file) = 0;
  // The boxes ScanTrack, RoutingNumber, AccountNumber and CheckNumber.
  virtual void SetMicrFields(const std::string& scan_track, const std::string& routing,
                             const std::string& account, const std::string& check_number) = 0;
  // The result check's message box (OK button).
  virtual void ShowMessage(const std::string& text, const std::string& title) = 0;
  // A failure inside the status handling (a file that could not be written, ...).
  virtual void ReportError(const kj::base::Status& error) = 0;
};

// The ChequeApi library, loaded from `path` at the first call; each export bound by name at its
// first call.
class ChequeApiLibrary {
 public:
  explicit ChequeApiLibrary(std::filesystem::path path) : path_(std::move(path)) {}

  // The export as a function of the caller's type, or why it cannot be had.
  template <class F>
  kj::base::StatusOr<F*> Function(const std::string& name) {
    kj::base::StatusOr<void*> symbol = Symbol(name);
    if (!symbol.ok()) return symbol.status();
    return reinterpret_cast<F*>(*symbol);
  }

 private:
  kj::base::StatusOr<void*> Symbol(const std::string& name);

  std::filesystem::path path_;
  std::shared_ptr<platform::win::SharedLibrary> library_;
  std::unordered_map<std::string, void*> bound_;
};

struct ApiUsageRecords;  // the six parameter records, packed as the library reads them

class ApiUsage {
 public:
  // Opens the device. A failed open leaves a negative handle (and showed its message); the
  // object stays usable and every later call answers ERR_HANDLE. A missing library is returned.
  static kj::base::StatusOr<std::unique_ptr<ApiUsage>> Create(ChequeApiLibrary& library,
                                                              ScanWindow& window,
                                                              ScanFolder& folder);
  ~ApiUsage();
  ApiUsage(const ApiUsage&) = delete;
  ApiUsage& operator=(const ApiUsage&) = delete;
  ApiUsage(ApiUsage&&) = delete;
  ApiUsage& operator=(ApiUsage&&) = delete;

  // `m_objConfig`: the settings in use (the window replaces them before any other call).
  PropertiseClass m_objConfig;

  kj::base::Status SetStatusBackWnd(platform::win::HWND status_button);
  kj::base::Status Configure();
  kj::base::Status Scan();
  kj::base::Status Cancel();
  kj::base::Status ScanEnd();
  // The handler of the status button's click (user-interface thread, during the worker's send).
  void MicrStatusCallback() noexcept;
  std::int32_t GetTransactionNumber();
  std::int32_t GetStartWaitTime() const;

  std::int32_t handle() const { return m_lHandle; }
  // The records as the library sees them (for the window's diagnostics and the tests).
  const ApiUsageRecords& records() const { return *records_; }

 private:
  ApiUsage(ChequeApiLibrary& library, ScanWindow& window, ScanFolder& folder);

  template <class... A>
  kj::base::StatusOr<std::int32_t> Call(const char* name, A... args);
  // A checked call: true when it returned 0; otherwise the message was shown.
  kj::base::StatusOr<bool> Checked(kj::base::StatusOr<std::int32_t> result,
                                   const std::string& text);
  kj::base::StatusOr<bool> ConfigureMode(bool post_print);
  kj::base::StatusOr<bool> PrintEndorseImage();
  kj::base::Status HandleStatus();
  kj::base::Status ReadMicr();
  kj::base::Status ProcessFace(bool front);
  kj::base::Status PrintEndorseText();
  kj::base::Status WriteMicrDump();

  ChequeApiLibrary& library_;
  ScanWindow& window_;
  ScanFolder& folder_;
  std::unique_ptr<ApiUsageRecords> records_;
  std::int32_t m_lHandle = 0;
  // The status variables the library's worker writes before each notification.
  std::int32_t transaction_ = 0;
  std::uint16_t status_ = 0;
  std::uint16_t detail_ = 0;
  // The fault a document of the current run came with (status 299), the double feed before any
  // other; 0 while none did.
  std::int16_t document_fault_ = 0;
  // The window asked for the run's end (Cancel): its end by abort is no fault.
  bool cancel_asked_ = false;
};

}  // namespace kj::checkscanner
