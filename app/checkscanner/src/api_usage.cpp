/*
 * Runs a check scanner through a library whose functions are bound by name at run time. Create
 * opens the device, SetStatusBackWnd names the words the library reports in, Configure sends the
 * settings and Scan starts a run. From then on the library's status drives the work:
 * MicrStatusCallback enters HandleStatus, which fetches the code line and the images of the
 * transaction in transaction_ and hands them to the window and the scan folder. A function that
 * cannot be bound comes back as a failed Status, while a refusal that goes through Checked is
 * shown in the window and is no failure to the caller. The library works on records_ and on
 * members of this object, so both must stay in place until ScanEnd has closed the device.
 */
#include "app/checkscanner/api_usage.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <sstream>

#include "app/checkscanner/api_usage_records.h"
#include "app/checkscanner/registry.h"
#include "app/checkscanner/result_texts.h"
#include "app/shell/secret_mask.h"
#include "chequeapi/result_codes.h"
#include "platform/win/global_memory.h"

namespace kj::checkscanner {
namespace {

using kj::base::Status;
using kj::base::StatusOr;
namespace win = platform::win;
using U = std::uint32_t;

constexpr const char* kDevice = "QK-R4200U";
constexpr U kPrintStationEndorsement = 4;  // MF_ST_E_ENDORSEMENT
constexpr U kPrintBuffering = 1, kPrintExec = 2, kPrintClear = 3;
constexpr U kEjectDischarge = 0;  // MF_EJECT_DISCHARGE
// The values of the status word that HandleStatus acts on; it ignores any other value.
constexpr std::uint16_t kStatusResultsReady = 203, kStatusRunEnded = 205,
                        kStatusDocumentFault = 299;
constexpr U kFormatTiff = 1, kFormatBmp = 3;
constexpr std::int32_t kMaxStartWait = 6400;
constexpr std::int32_t kOverflow = 6;  // what a value too large for a byte raised

// The endorsement text: the library fills the field in angle brackets with the number.
constexpr const char* kEndorseText = "Transaction#:<00000000>";

// A record field of 81 bytes as the window's boxes show it: up to the first NUL.
template <std::size_t N>
std::string BoxText(const char (&field)[N]) {
  // strnlen stops at N, so a field filled to its last byte, with no NUL, is not read past its end.
  return std::string(field, strnlen(field, N));
}
// The whole field, NUL padding included (the dump's layout).
template <std::size_t N>
std::string BytesToText(const char (&field)[N]) {
  // The explicit length keeps the NULs; building the string from the pointer alone would stop at
  // the first one.
  return std::string(field, N);
}

// Rejects a setting that does not fit a byte instead of cutting it: 300 or -1 gives the overflow
// failure with the setting's name and value in its text. A name missing from the table reads 0 and
// passes.
StatusOr<std::uint8_t> AsByte(const PropertiseClass& config, const char* key) {
  const std::int16_t value = config.GetValue(key);
  if (value < 0 || value > 255) {
    return Status(kj::base::StatusKind::kInvalidArgument, kOverflow, "ApiUsage.Configure",
                  std::string("Overflow: \"") + key + "\" = " + std::to_string(value));
  }
  return static_cast<std::uint8_t>(value);
}

// Pads the number to at least three digits and never shortens it: 7 gives "007.front.tif", 1234
// gives "1234.front.tif".
std::string ImageFileName(std::int32_t transaction, bool front) {
  std::string number = std::to_string(transaction);
  if (number.size() < 3) number.insert(0, 3 - number.size(), '0');
  return number + (front ? ".front.tif" : ".back.tif");
}

// A TIFF file begins with an 8-byte header: the byte-order mark, the number 42 in that order, and
// the offset of the first directory. Only the mark and the 42 are compared; the size test keeps
// memcmp inside the data.
bool IsTiff(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kIntel[4] = {'I', 'I', 42, 0};
  static constexpr std::uint8_t kMotorola[4] = {'M', 'M', 0, 42};
  return bytes.size() >= 8 && (std::memcmp(bytes.data(), kIntel, 4) == 0 ||
                               std::memcmp(bytes.data(), kMotorola, 4) == 0);
}

// The image block the library handed over, bounded by both the record's size and the block's.
std::span<const std::uint8_t> ImageOf(const MF_SCAN& scan) {
  // The result points into the library's block, so it is valid only until FreeImage releases that
  // block.
  std::span<std::uint8_t> block = win::GlobalLock(scan.image);
  return block.first(std::min<std::size_t>(block.size(), scan.imageSize));
}

// Clearing the handle makes a second call harmless and keeps the record, which is used again for
// the next check, from naming a freed block.
void FreeImage(MF_SCAN& scan) {
  if (scan.image != 0) win::GlobalFree(scan.image);
  scan.image = 0;
}

}  // namespace

// Loads the library at the first lookup and remembers each symbol found. Failures are not
// remembered, so a library or function that was missing is looked for again at the next call.
StatusOr<void*> ChequeApiLibrary::Symbol(const std::string& name) {
  if (auto found = bound_.find(name); found != bound_.end()) return found->second;
  if (!library_) {
    StatusOr<std::shared_ptr<win::SharedLibrary>> loaded = win::SharedLibrary::Load(path_);
    if (!loaded.ok()) return loaded.status();
    library_ = std::move(loaded).value();
  }
  StatusOr<void*> symbol = library_->Symbol(name);
  if (symbol.ok()) bound_.emplace(name, *symbol);
  return symbol;
}

// The explicit template arguments at each call become the C signature the function is called with,
// so they must match the library's parameters exactly; left to deduction, a literal 0 would be
// passed as an int where the library takes an unsigned value. A failed result means that the
// function could not be bound; the library's own code is the value.
template <class... A>
StatusOr<std::int32_t> ApiUsage::Call(const char* name, A... args) {
  StatusOr<std::int32_t (*)(A...)> fn = library_.Function<std::int32_t(A...)>(name);
  if (!fn.ok()) return fn.status();
  return (*fn)(args...);
}

// Turns a library result into three outcomes: a failed Status when the call could not be made,
// true for code 0, and false for any other code once the window has shown it. Callers stop on
// false but have nothing left to report.
StatusOr<bool> ApiUsage::Checked(StatusOr<std::int32_t> result, const std::string& text) {
  if (!result.ok()) return result.status();
  // The library's results are 16-bit values.
  const std::int32_t code = static_cast<std::int16_t>(*result);
  if (code == 0) return true;
  window_.ShowMessage(text, ChangeErrorCode(code));
  return false;
}

ApiUsage::ApiUsage(ChequeApiLibrary& library, ScanWindow& window, ScanFolder& folder)
    : library_(library),
      window_(window),
      folder_(folder),
      records_(std::make_unique<ApiUsageRecords>()) {
  // The sizes and versions are stamped here, before Create makes the first library call, so no
  // record can reach the library without them.
  ApiUsageRecords& r = *records_;
  r.base.size = MF_BASE01_SIZE;
  r.base.version = MF_BASE01_VERSION;
  r.micr.size = MF_MICR_SIZE;
  r.micr.version = MF_MICR_VERSION;
  for (MF_SCAN* scan : {&r.scan_front, &r.scan_back}) {
    scan->size = MF_SCAN_SIZE;
    scan->version = MF_SCAN_VERSION;
  }
  r.print.size = MF_PRINT_SIZE;
  r.print.version = MF_PRINT_VERSION;
  r.process.size = MF_PROCESS_SIZE;
  r.process.version = MF_PROCESS_VERSION;
}

StatusOr<std::unique_ptr<ApiUsage>> ApiUsage::Create(ChequeApiLibrary& library, ScanWindow& window,
                                                     ScanFolder& folder) {
  // Holding the driver in a unique_ptr from the start means that an early return below also runs
  // the destructor.
  std::unique_ptr<ApiUsage> driver(new ApiUsage(library, window, folder));
  StatusOr<std::int32_t> enabled = driver->Call<U>("BiESCNEnable", 0);
  if (!enabled.ok()) return enabled.status();
  StatusOr<std::int32_t> opened =
      driver->Call<std::int32_t, const char*>("BiOpenMonPrinter", 2, kDevice);
  if (!opened.ok()) return opened.status();
  driver->m_lHandle = *opened;
  // A device that does not open is shown to the user but is no failed Status: the caller still
  // receives a driver, with the negative handle in it. SetStatusBackWnd and ScanEnd do nothing for
  // such a handle.
  if (driver->m_lHandle < 0) {
    window.ShowMessage(
        "Unable to connect to printer\r\n\r\nEnsure Driver installed correctly\r\n"
        "and Printer is powered on",
        ChangeErrorCode(static_cast<std::int16_t>(driver->m_lHandle)));
  }
  return driver;
}

ApiUsage::~ApiUsage() {
  // Closing the device ends the library's use of the records before they go.
  ScanEnd().IgnoreError();
}

// Gives the library the addresses of transaction_, status_ and detail_, the words HandleStatus
// later reads. The object must therefore not move or go away before ScanEnd cancels the status
// reports.
Status ApiUsage::SetStatusBackWnd(win::HWND status_button) {
  if (m_lHandle < 0) return Status::Ok();
  StatusOr<bool> ok = Checked(
      Call<std::int32_t, U, std::int32_t*, std::uint16_t*, std::uint16_t*>(
          "BiSCNMICRSetStatusBackWnd", m_lHandle, status_button, &transaction_, &status_, &detail_),
      "BiSCNMICRSetStatusBackWnd");
  return ok.ok() ? Status::Ok() : ok.status();
}

// Selects the endorsement station and clears the print buffer before the scan settings are sent.
// Ok means only that the calls could be made: a step the library refused ends the configuration
// early, was shown by Checked, and still returns Ok.
Status ApiUsage::Configure() {
  StatusOr<bool> ok =
      Checked(Call<std::int32_t, U>("BiSetPrintStation", m_lHandle, kPrintStationEndorsement),
              "BiSetPrintStation(m_lHandle, MF_ST_E_ENDORSEMENT)");
  if (!ok.ok() || !*ok) return ok.ok() ? Status::Ok() : ok.status();
  ok = Checked(Call<std::int32_t, U>("BiBufferedPrint", m_lHandle, kPrintClear),
               "BiBufferedPrint(m_lHandle, MF_PRT_CLEAR)");
  if (!ok.ok() || !*ok) return ok.ok() ? Status::Ok() : ok.status();
  ok = ConfigureMode(m_objConfig.GetValue("ScanFunction") == 1);
  return ok.ok() ? Status::Ok() : ok.status();
}

// Sends each record in a fixed pattern: the GET code has the library fill in its defaults, the
// wanted fields are changed, and the SET code hands the record back. A field changed before its
// GET would be overwritten by the default.
StatusOr<bool> ApiUsage::ConfigureMode(bool post_print) {
  const char* const function =
      post_print ? "BiSCNMICRFunctionPostPrint" : "BiSCNMICRFunctionContinuously";
  ApiUsageRecords& r = *records_;
  // One checked step: F(m_lHandle, <record>, <code>).
  auto step = [&](void* record, const char* record_name, U code,
                  const char* code_name) -> StatusOr<bool> {
    return Checked(Call<std::int32_t, void*, U>(function, m_lHandle, record, code),
                   std::string(function) + "(m_lHandle, " + record_name + ", " + code_name + ")");
  };
// A macro because it has to return from ConfigureMode itself and because #code puts the constant's
// own spelling into the message. The do/while makes each use one statement.
#define KJ_STEP(record, name, code)                           \
  do {                                                        \
    StatusOr<bool> done = step(&(record), name, code, #code); \
    if (!done.ok() || !*done) return done;                    \
  } while (0)

  KJ_STEP(r.base, "m_objmfBase01", MF_GET_BASE_DEFAULT);
  KJ_STEP(r.base, "m_objmfBase01", MF_SET_BASE_PARAM);
  KJ_STEP(r.micr, "m_objmfMicr", MF_GET_MICR_DEFAULT);
  const std::int16_t font = m_objConfig.GetValue("Micr Font");
  // Any other value leaves the font that the GET step has just filled in. A setting missing from
  // the table reads 0 and so selects font 0.
  if (font == 0 || font == 1) r.micr.micrFont = static_cast<std::uint8_t>(font);
  KJ_STEP(r.micr, "m_objmfMicr", MF_SET_MICR_PARAM);
  if (m_objConfig.GetValue("Front Scan") != 0) {
    KJ_STEP(r.scan_front, "m_objmfScanFront", MF_GET_SCAN_FRONT_DEFAULT);
    KJ_STEP(r.scan_front, "m_objmfScanFront", MF_SET_SCAN_FRONT_PARAM);
  } else {
    KJ_STEP(r.scan_front, "m_objmfScanFront", MF_CLEAR_SCAN_FRONT_PARAM);
  }
  if (m_objConfig.GetValue("Back Scan") != 0) {
    KJ_STEP(r.scan_back, "m_objmfScanBack", MF_GET_SCAN_BACK_DEFAULT);
    KJ_STEP(r.scan_back, "m_objmfScanBack", MF_SET_SCAN_BACK_PARAM);
  } else {
    KJ_STEP(r.scan_back, "m_objmfScanBack", MF_CLEAR_SCAN_BACK_PARAM);
  }
  KJ_STEP(r.print, "m_objmfPrint01", MF_GET_PRINT_DEFAULT);
  {
    // The first print text: an empty text that lives through the set call (the library copies
    // it).
    const win::HGLOBAL empty = win::GlobalAllocText("");
    r.print.lineText[0] = empty;
    // Written out instead of using KJ_STEP, whose early return would skip the two lines that clear
    // the handle in the record and free the block.
    StatusOr<bool> done =
        step(&r.print, "m_objmfPrint01", MF_SET_PRINT_PARAM, "MF_SET_PRINT_PARAM");
    r.print.lineText[0] = 0;
    win::GlobalFree(empty);
    if (!done.ok() || !*done) return done;
  }
  KJ_STEP(r.process, "m_objmfProcess", MF_GET_PROCESS_DEFAULT);
  {
    // FillProcessParams: byte 8 and the five option groups.
    r.process.faultStop = m_objConfig.GetValue("Confirmation Mode") == 0 ? 1 : 0;
    // Ties four setting names to the four record bytes they fill, in the order detect, eject,
    // stamp, cancel. The pointers lead into records_->process, so writing through them changes the
    // record that is sent below.
    struct Group {
      const char* detect;
      const char* eject;
      const char* stamp;
      const char* cancel;
      std::uint8_t* bytes[4];
    };
    MF_PROCESS& p = r.process;
    // GetValue compares names exactly and reads 0 for an unknown one, so a name here that differs
    // from the table's by a letter would quietly switch its option off.
    const Group groups[] = {
        {"PaperMisInsert Detect",
         "PaperMisInsert EjectType",
         "PaperMisInsert Stamp",
         "PaperMisInsert Cancel",
         {&p.step2Enabled, &p.step2Action, &p.step2Report, &p.step2Stop}},
        {"Noise Detect",
         "Noise EjectType",
         "Noise Stamp",
         "Noise Cancel",
         {&p.step4Enabled, &p.step4Action, &p.step4Report, &p.step4Stop}},
        {"Dobule Detect",
         "Double EjectType",
         "Double Stamp",
         "Double Cancel",
         {&p.step8Enabled, &p.step8Action, &p.step8Report, &p.step8Stop}},
        {"Baddata Detect",
         "Baddata EjectType",
         "Baddata Stamp",
         "Baddata Cancel",
         {&p.step16Enabled, &p.step16Action, &p.step16Report, &p.step16Stop}},
        {"Nodata Detect",
         "Nodata EjectType",
         "Nodata Stamp",
         "Nodata Cancel",
         {&p.step32Enabled, &p.step32Action, &p.step32Report, &p.step32Stop}},
    };
    // With "Noise Detect" 5, "Noise EjectType" 2, "Noise Stamp" 1 and "Noise Cancel" 3,
    // step4Enabled becomes 1, step4Action 40, step4Report 1 and step4Stop 0.
    for (const Group& g : groups) {
      StatusOr<std::uint8_t> detect = AsByte(m_objConfig, g.detect);
      StatusOr<std::uint8_t> eject = AsByte(m_objConfig, g.eject);
      StatusOr<std::uint8_t> stamp = AsByte(m_objConfig, g.stamp);
      StatusOr<std::uint8_t> cancel = AsByte(m_objConfig, g.cancel);
      // The four values of a group are checked before any of them is stored. An overflow returns
      // before the SET step, so the library never receives a half-filled process record.
      for (const auto* v : {&detect, &eject, &stamp, &cancel}) {
        if (!v->ok()) return v->status();
      }
      *g.bytes[0] = ToDetectFlag(*detect);
      *g.bytes[1] = ToEjectType(*eject);
      *g.bytes[2] = ToOnOffFlag(*stamp);
      *g.bytes[3] = ToOnOffFlag(*cancel);
    }
    // The count is a plain number and is stored as it stands, without one of the flag conversions.
    StatusOr<std::uint8_t> count = AsByte(m_objConfig, "Baddata Count");
    if (!count.ok()) return count.status();
    p.step16Value = *count;
  }
  KJ_STEP(r.process, "m_objmfProcess", MF_SET_PROCESS_PARAM);
#undef KJ_STEP

  if (m_objConfig.GetValue("Electronic Endorse Image") != 0) {
    StatusOr<bool> ok =
        Checked(Call<std::int32_t, U>("BiBufferedPrint", m_lHandle, kPrintBuffering),
                "BiBufferedprint(m_lHandle, MF_PRT_BUFFERING)");
    if (!ok.ok() || !*ok) return ok;
    // Only a failed Status ends the sequence here; after a refused image step, which has been
    // shown, the buffered print is still executed.
    ok = PrintEndorseImage();
    if (!ok.ok()) return ok;
    return Checked(Call<std::int32_t, U>("BiBufferedPrint", m_lHandle, kPrintExec),
                   "Bibufferedprint(m_lHandle, MF_PRT_EXEC)");
  }
  return true;
}

// Position and size are set before the image is printed, and a refusal of either leaves the image
// out. The picture is read from the program's own folder.
StatusOr<bool> ApiUsage::PrintEndorseImage() {
  StatusOr<bool> ok = Checked(Call<std::int32_t, U, U>("BiSetPrintPosition", m_lHandle, 100, 30),
                              "BiPrintPosition(m_lHandle, 100, 30)");
  if (!ok.ok() || !*ok) return ok;
  ok = Checked(Call<std::int32_t, U, U>("BiSetPrintSize", m_lHandle, 30, 30),
               "BiSetPrintSize(m_lHandle, 30, 30)");
  if (!ok.ok() || !*ok) return ok;
  const std::string image = AppPathWithSlash() + "Image.JPG";
  return Checked(Call<std::int32_t, const char*>("BiPrintImage", m_lHandle, image.c_str()),
                 "BiPrintImage(m_lHandle, Image.JPG");
}

Status ApiUsage::Scan() {
  // Reads the same setting as Configure, so the run starts through the function that received the
  // records. Changing "ScanFunction" between the two calls would start the other function.
  const bool post_print = m_objConfig.GetValue("ScanFunction") == 1;
  const char* const function =
      post_print ? "BiSCNMICRFunctionPostPrint" : "BiSCNMICRFunctionContinuously";
  // Both are cleared before the start, because a status can arrive as soon as the run begins and
  // must not be judged by what the previous run left.
  document_fault_ = 0;
  cancel_asked_ = false;
  StatusOr<bool> ok = Checked(Call<std::int32_t, void*, U>(function, m_lHandle, nullptr, MF_EXEC),
                              std::string(function) + "(m_lHandle, Null, MF_EXEC)");
  if (!ok.ok()) return ok.status();
  // A refused start has no run to report an end for, so the window is told here, with transaction
  // 0.
  if (!*ok) window_.Complate(0);
  return Status::Ok();
}

Status ApiUsage::Cancel() {
  // Set before the call, so that a run-ended status arriving while the library is still cancelling
  // is already recognised as asked for.
  cancel_asked_ = true;
  StatusOr<bool> ok =
      Checked(Call<std::int32_t, U>("BiSCNMICRCancelFunction", m_lHandle, kEjectDischarge),
              "BiSCNMICRCancelFunction(m_lHandle, MF_EJECT_DISCHARGE)");
  return ok.ok() ? Status::Ok() : ok.status();
}

// Stops the status reports first, then the scan, then closes the device. All three calls are made
// even if one fails, and the first that could not be made is returned; the library's own result
// codes are not looked at. Clearing m_lHandle makes a second call, such as the destructor's, do
// nothing.
Status ApiUsage::ScanEnd() {
  if (m_lHandle < 1) return Status::Ok();
  const std::int32_t handle = m_lHandle;
  StatusOr<std::int32_t> a = Call<std::int32_t>("BiSCNMICRCancelStatusBack", handle);
  StatusOr<std::int32_t> b =
      Call<std::int32_t, U>("BiSCNMICRCancelFunction", handle, kEjectDischarge);
  StatusOr<std::int32_t> c = Call<std::int32_t>("BiCloseMonPrinter", handle);
  m_lHandle = 0;
  for (const auto* r : {&a, &b, &c}) {
    if (!r->ok()) return r->status();
  }
  return Status::Ok();
}

// Gives 0 both when the function cannot be bound and when the library refuses, so a caller cannot
// tell the two apart.
std::int32_t ApiUsage::GetTransactionNumber() {
  std::int32_t number = 0;
  StatusOr<std::int32_t> r =
      Call<std::int32_t, std::int32_t*>("BiGetTransactionNumber", m_lHandle, &number);
  return r.ok() && *r == 0 ? number : 0;
}

// Uses the delay in the process record, which holds the library's default once Configure has
// fetched it, and caps it: 7000 gives 6400, 500 stays 500.
std::int32_t ApiUsage::GetStartWaitTime() const {
  const std::int32_t wait = static_cast<std::int32_t>(records_->process.feedDelay);
  return std::min(wait, kMaxStartWait);
}

// Catches everything because the method is noexcept: an exception leaving it would end the
// program. Failures go to the window's ReportError instead.
void ApiUsage::MicrStatusCallback() noexcept {
  // The library's worker waits in its send while this runs: nothing may travel back to it.
  try {
    Status handled = HandleStatus();
    if (!handled.ok()) window_.ReportError(handled);
  } catch (const std::exception& e) {
    // ReportError may throw too, and here nothing is left to report to, so that exception is
    // dropped.
    try {
      window_.ReportError(Status(-1, "ApiUsage.MicrStatusCallback", e.what()));
    } catch (...) {
    }
  } catch (...) {
    try {
      window_.ReportError(Status(-1, "ApiUsage.MicrStatusCallback", "Unknown failure"));
    } catch (...) {
    }
  }
}

Status ApiUsage::HandleStatus() {
  const std::int32_t transaction = transaction_;
  const std::int16_t status = static_cast<std::int16_t>(status_);
  // The library's words are unsigned while the ERR_ codes are negative, so detail_ is read as a
  // signed 16-bit number before it is compared.
  if (status == kStatusDocumentFault) {
    // A document fault the run goes on after (two sheets taken at once, a check put in wrongly,
    // an image that could not be had): the document is not a check to charge. The double feed
    // is kept before any other fault of the run. A code line read with gaps or not at all is
    // the window's to judge: it refuses the line and the person may type it.
    const std::int16_t fault = static_cast<std::int16_t>(detail_);
    const bool code_line_only = fault == ERR_MICR_NODATA || fault == ERR_MICR_BADDATA;
    // The first fault of the run is kept, and only ERR_PAPER_PILED may replace it. A misfeed
    // followed by a double feed thus ends as the double feed, and the reverse order gives the
    // same.
    if (fault != 0 && !code_line_only && (document_fault_ == 0 || fault == ERR_PAPER_PILED)) {
      document_fault_ = fault;
    }
    return Status::Ok();
  }
  if (status == kStatusRunEnded) {
    // The detail word holds the run's result: a fault (a jam, the device gone, a document
    // fault in its results) voids what the run read and is shown with the library's name for
    // it once the window is ready for the next scan, as is a fault a document came with. A run
    // the window cancelled was ended on purpose.
    const std::int16_t result = static_cast<std::int16_t>(detail_);
    // An abort counts as no fault only if Cancel was called during this run; one that nobody asked
    // for stays a fault.
    std::int16_t fault = result == ERR_ABORT && cancel_asked_ ? 0 : result;
    // The run's own result wins over a document's fault unless that is a double feed. A jam after
    // a misread image reports the jam, a jam after ERR_PAPER_PILED reports the double feed, and a
    // clean end reports whichever document fault was kept.
    if (document_fault_ != 0 && (fault == 0 || document_fault_ == ERR_PAPER_PILED)) {
      fault = document_fault_;
    }
    document_fault_ = 0;
    if (fault != 0) window_.VoidDocuments(fault);
    window_.Complate(transaction);
    if (fault != 0) {
      window_.ShowMessage("The check scanner stopped the scan: " + ChangeErrorCode(fault) + " (" +
                              std::to_string(fault) +
                              ").  Check the scanner, then scan the check again.",
                          ChangeErrorCode(fault));
    }
    return Status::Ok();
  }
  if (status != kStatusResultsReady) return Status::Ok();
  Status first;  // the first failure; the later steps still run
  auto keep = [&first](Status s) {
    if (first.ok() && !s.ok()) first = std::move(s);
  };
  if (m_objConfig.GetValue("MICR") != 0) keep(ReadMicr());
  // A bitwise test: both settings must share a set bit. 1 and 1 write the dump, while 1 and 2 do
  // not, although neither is zero.
  if ((m_objConfig.GetValue("Micr Save") & m_objConfig.GetValue("Micr Save Enable")) != 0) {
    keep(WriteMicrDump());
  }
  if (m_objConfig.GetValue("Front Scan") != 0) keep(ProcessFace(true));
  if (m_objConfig.GetValue("Electronic Endorse Text") != 0) keep(PrintEndorseText());
  if (m_objConfig.GetValue("Back Scan") != 0) keep(ProcessFace(false));
  if (m_objConfig.GetValue("Confirmation Mode") == 1 &&
      m_objConfig.GetValue("Run ScnToResult") == 1 &&
      m_objConfig.GetValue("No call ScnToResult") == 1) {
    // Unlike AsByte this cuts the value to its low byte instead of failing: an eject type of 258
    // becomes 2 and is sent as 40.
    auto byte = [this](const char* key) {
      return static_cast<std::uint8_t>(m_objConfig.GetValue(key) & 0xFF);
    };
    StatusOr<std::int32_t> r = Call<std::int32_t, U, U, U>(
        "BiSetBehaviorToScnResult", m_lHandle, ToEjectType(byte("Confirmation EjectType")),
        ToOnOffFlag(byte("Confirmation Stamp")), ToNextCheck(byte("Confirmation NextCheck")));
    if (!r.ok()) keep(r.status());
  }
  return first;
}

Status ApiUsage::ReadMicr() {
  MF_MICR& micr = records_->micr;
  micr.readMode = 1;
  micr.parseFields = 0xFFFFFFFFu;
  // Uses the transaction number the library last stored, so the fields belong to the check this
  // status is about.
  StatusOr<std::int32_t> r = Call<std::int32_t, U, MF_MICR*>("BiGetMicrText", m_lHandle,
                                                             static_cast<U>(transaction_), &micr);
  if (!r.ok()) return r.status();
  // Whatever the read answered, the boxes get what the record's fields hold now.
  window_.SetMicrFields(BoxText(micr.micrText), BoxText(micr.transit), BoxText(micr.account),
                        BoxText(micr.serial));
  return Status::Ok();
}

// Handles one side of the check: selects the face, sets the quality, then fetches the image up to
// twice, as BMP for the window and as TIFF for the file, since the format has to be set before
// each fetch. A face the library does not select is passed over without a failure.
Status ApiUsage::ProcessFace(bool front) {
  MF_SCAN& scan = front ? records_->scan_front : records_->scan_back;
  const std::string prefix = front ? "Front " : "Back ";
  StatusOr<std::int32_t> selected =
      Call<std::int32_t, U>("BiSCNSelectScanFace", m_lHandle, front ? 0u : 1u);
  if (!selected.ok()) return selected.status();
  if (*selected != 0) return Status::Ok();
  const U depth = m_objConfig.GetValue(prefix + "Grayscale") != 0 ? 8 : 1;
  StatusOr<std::int32_t> quality =
      Call<std::int32_t, U, U, U, U>("BiSCNSetImageQuality", m_lHandle, depth, 0, 48, 50);
  if (!quality.ok()) return quality.status();

  if (m_objConfig.GetValue(prefix + "Display") != 0) {
    StatusOr<std::int32_t> format =
        Call<std::int32_t, U>("BiSCNSetImageFormat", m_lHandle, kFormatBmp);
    if (!format.ok()) return format.status();
    if (*format == 0) {
      StatusOr<std::int32_t> fetched = Call<std::int32_t, U, MF_SCAN*>(
          "BiGetScanImage", m_lHandle, static_cast<U>(transaction_), &scan);
      if (!fetched.ok()) return fetched.status();
      // Frees the library's block on every way out of this scope. The window is therefore given
      // bytes that last only for the SetImage call.
      struct Release {
        MF_SCAN& s;
        ~Release() { FreeImage(s); }
      } release{scan};
      if (*fetched == 0) window_.SetImage(ImageOf(scan), front);
    }
  }

  if (m_objConfig.GetValue(prefix + "Save") != 0) {
    StatusOr<std::int32_t> format =
        Call<std::int32_t, U>("BiSCNSetImageFormat", m_lHandle, kFormatTiff);
    if (!format.ok()) return format.status();
    const std::string name = ImageFileName(transaction_, front);
    const std::filesystem::path file = folder_.PathOf(name);
    // The window learns the path before the image exists, so after a failed fetch the path names
    // no file.
    window_.SetImageFileName(front, file);
    // The target goes first: a fetch that fails must not leave an earlier check's image here.
    if (Status removed = folder_.Remove(name); !removed.ok()) return removed;
    StatusOr<std::int32_t> fetched = Call<std::int32_t, U, MF_SCAN*>(
        "BiGetScanImage", m_lHandle, static_cast<U>(transaction_), &scan);
    struct Release {
      MF_SCAN& s;
      ~Release() { FreeImage(s); }
    } release{scan};
    if (!fetched.ok()) return fetched.status();
    // A record without an image is no failure; since the old file was removed, the name then
    // stands for nothing.
    if (scan.imageSize != 0 && scan.image != 0) {
      const std::span<const std::uint8_t> image = ImageOf(scan);
      // ImageOf never returns more than the block holds, so a shorter result means that the record
      // claims too much: an imageSize of 5000 with a block of 4096 bytes is refused rather than
      // saved cut off.
      if (image.size() != scan.imageSize || !IsTiff(image)) {
        // The library's own code is reported if the fetch gave one; ERR_IMAGE_FAILED stands in
        // when the fetch claimed success.
        return Status(*fetched != 0 ? *fetched : ERR_IMAGE_FAILED, "ApiUsage.MicrStatusCallback",
                      "The scanner gave no TIFF image for " + name);
      }
      if (Status written = folder_.Write(name, image); !written.ok()) return written;
      // Comes after the write has succeeded, so the window loads a complete file. Only the front
      // image is loaded.
      if (front) window_.LoadCheckImage(file);
    }
  }
  return Status::Ok();
}

Status ApiUsage::PrintEndorseText() {
  StatusOr<bool> ok = Checked(Call<std::int32_t, U, U>("BiSetPrintPosition", m_lHandle, 10, 60),
                              "BiPrintPosition(m_lHandle, 10, 60)");
  if (!ok.ok()) return ok.status();
  if (!*ok) return Status::Ok();
    // The text-print library's decoration record (12 bytes, packed): option word 512, kind 3, no
    // font name, size 30. The API library takes the same record by value in three 32-bit slots.
#pragma pack(push, 1)
  struct Decorate {
    std::uint32_t options = 512;
    std::uint16_t kind = 3;
    std::uint32_t font_name = 0;
    std::uint16_t size = 30;
  } decorate;
#pragma pack(pop)
  // Without the packing the compiler would align font_name to four bytes and the record would grow
  // to 16, no longer fitting the three slots.
  static_assert(sizeof(Decorate) == 12);
  U slots[3];
  // The fields do not line up with the slots: on Windows' little-endian layout slot 0 is 512, slot
  // 1 holds the kind and the lower half of font_name (3), and slot 2 the upper half and the size
  // (30 * 65536 = 1966080).
  std::memcpy(slots, &decorate, sizeof slots);
  ok = Checked(Call<std::int32_t, const char*, U, U, U>("BiPrintText", m_lHandle, kEndorseText,
                                                        slots[0], slots[1], slots[2]),
               "BiPrintText(m_lHandle, szText, mfDecorate)");
  return ok.ok() ? Status::Ok() : ok.status();
}

// Builds the text in memory and writes it in one go. The code line is read again here, so the dump
// does not depend on ReadMicr having run; if that read cannot be made, no dump is written.
Status ApiUsage::WriteMicrDump() {
  std::ostringstream out;
  const char* const crlf = "\r\n";
  out << "# MICR Data Output" << crlf << crlf << "# General Transaction Information:" << crlf
      << crlf << "m_lTransactionNumber = " << transaction_ << crlf;
  if (m_objConfig.GetValue("MICR") != 0) {
    MF_MICR& micr = records_->micr;
    micr.readMode = 1;
    micr.parseFields = 0xFFFFFFFFu;
    StatusOr<std::int32_t> r = Call<std::int32_t, U, MF_MICR*>("BiGetMicrText", m_lHandle,
                                                               static_cast<U>(transaction_), &micr);
    if (!r.ok()) return r.status();
    // The account shows its last four digits only, in its own line and inside the code line.
    const std::string account = BoxText(micr.account);
    const std::string masked = MaskSecret(account);
    std::string raw = BytesToText(micr.micrText);
    // An empty account would match at every position of the code line, so the search is skipped.
    if (!account.empty()) {
      // Replaces each occurrence and goes on behind the inserted mask, so the masked text is never
      // searched again.
      for (std::size_t at = raw.find(account); at != std::string::npos;
           at = raw.find(account, at + masked.size())) {
        raw.replace(at, account.size(), masked);
      }
    }
    std::string account_field = masked;
    // Pads the mask with NULs to the width of the record's field, so this line keeps the layout of
    // the other whole fields.
    account_field.resize(sizeof micr.account, '\0');
    out << "Result = " << ChangeErrorCode(micr.result) << crlf
        << "Status = " << static_cast<int>(micr.micrFlags) << crlf
        << "Detail = " << static_cast<int>(micr.micrStatus) << crlf << crlf << crlf
        << "# Magnetic Character Results:" << crlf << crlf << "Raw Data       = " << raw << crlf
        << "Account Number = " << account_field << crlf
        << "Amount         = " << BytesToText(micr.amount) << crlf
        << "Bank Number    = " << BytesToText(micr.bank) << crlf
        << "Serial Number  = " << BytesToText(micr.serial) << crlf
        << "EPC Property   = " << BytesToText(micr.epc) << crlf
        << "Transit Number = " << BytesToText(micr.transit) << crlf;
    out << "Check Type     = ";
    // A code without a name here is written as it stands, so an unexpected value still shows in
    // the dump; the country code below works the same way.
    switch (micr.checkType) {
      case 1:
        out << "CHECK_PERSONAL";
        break;
      case 2:
        out << "CHECK_BUSINESS";
        break;
      case 99:
        out << "CHECK_UNKNOWN";
        break;
      default:
        out << micr.checkType;
    }
    out << crlf << "Country Code   = ";
    switch (micr.countryCode) {
      case 1:
        out << "COUNTRY_USA";
        break;
      case 2:
        out << "COUNTRY_CANADA";
        break;
      case 3:
        out << "COUNTRY_MEXICO";
        break;
      case 99:
        out << "COUNTRY_UNKNOWN";
        break;
      default:
        out << micr.countryCode;
    }
    out << crlf;
  }
  const std::string text = out.str();
  // The length is passed along because the text contains NULs from the padded fields. The number
  // is not padded here, unlike in the image names: transaction 7 gives "7.Micr.txt" beside
  // "007.front.tif".
  return folder_.Write(std::to_string(transaction_) + ".Micr.txt",
                       std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace kj::checkscanner
