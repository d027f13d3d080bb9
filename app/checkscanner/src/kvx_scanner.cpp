/*
 * Drives a check scanner through a COM control that is called by name, turning each property read,
 * property write or method call into a Status. Invoke is the gateway behind GetI4, GetBool,
 * GetText, Put and Method, so COM errors are translated in one place. After most device commands,
 * Store copies the control's result codes into last_result_code_ and last_extended_. Failure
 * builds its text from those two fields, so Store has to run first. A session opens, claims and
 * enables the device in that order; each of these steps returns Ok at once if already done.
 * ScannerObjects creates the control on first use and owns the scanner bound to it.
 */
#include "app/checkscanner/kvx_scanner.h"

#include <array>
#include <chrono>
#include <ctime>
#include <utility>

#include "OposCommon/OposConstants.h"
#include "app/checkscanner/result_texts.h"
#include "app/shell/secret_mask.h"
#include "platform/base/status_macros.h"
#include "platform/com/class_registry.h"
#include "platform/com/error_info.h"
#include "platform/win/clock.h"

namespace kj::checkscanner {
namespace {

using kj::base::Status;
using kj::base::StatusOr;
namespace com = platform::com;
using com::Variant;

// Code carried by failures that IsAlive, IsBusy and DoesScannerHaveImages decide themselves from a
// value that was read successfully, as opposed to codes from COM or the control.
constexpr std::int32_t kOwnCheck = 999;
// Values of the control's State property. Any other value counts here as open and not busy.
constexpr std::int32_t kStateClosed = 1, kStateBusy = 3;
// The return of Close that CloseScanner reports as a failed precondition instead of through
// Failure.
constexpr std::int32_t kClosed = 101;
constexpr const char* kDeviceName = "DERODE";
// PrintReceipt prints a blank when the control hands back exactly this text in place of a check
// field.
constexpr const char* kNotOpenText = "[Error]";

// Strips blanks only, not tabs or line ends. For "  12 3 " first is 2 and last is 5, so four
// characters, "12 3", remain. Text made only of blanks gives "".
std::string Trim(std::string text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// The health text's component names by keyword.
constexpr std::array<const char*, 21> kComponents = {
    "CPU",     "DSP",     "FRANKER",  "IMAGER",   "MICR",   "MODEL",    "MODEM",
    "STORAGE", "BOARD",   "SERIALNO", "NETWORK",  "USB",    "SERIAL",   "MSR",
    "DPDI",    "PRINTER", "UIM",      "ENDORSER", "FEEDER", "CARDSCAN", "LAUNCHBTN"};

// Keeps the last two decimal digits of a non-negative value: 7 gives "07" and 131 gives "31".
std::string TwoDigits(int value) {
  return std::string(1, static_cast<char>('0' + value / 10 % 10)) +
         static_cast<char>('0' + value % 10);
}

}  // namespace

// Calls InvokeByName directly because a destructor has nobody to report a failure to, so the
// outcome is dropped. A scanner that never got a control sends nothing.
KVXScanner::~KVXScanner() {
  if (control_) {
    Variant ignored;
    (void)com::InvokeByName(control_.get(), "Close", com::DISPATCH_METHOD, {}, &ignored);
  }
}

// Has to run before the device methods: until a control is bound, Invoke answers them with
// E_POINTER.
void KVXScanner::SetKVXCO(com::ComPtr<com::IDispatch> control) { control_ = std::move(control); }

// Only stores the data. The control sees it at the next InitCaptureMode, where the position of a
// text in numeric_chars becomes the index sent with it.
void KVXScanner::SetOcrData(std::vector<std::string> numeric_chars, std::vector<OcrZone> zones) {
  ocr_numeric_chars_ = std::move(numeric_chars);
  ocr_zones_ = std::move(zones);
}

StatusOr<Variant> KVXScanner::Invoke(std::string_view member, std::uint16_t flags,
                                     std::vector<Variant> args) {
  if (!control_) {
    return Status(kj::base::StatusKind::kFailedPrecondition, com::E_POINTER, "KVXScanner",
                  "No control object is bound to the scanner.");
  }
  Variant result;
  com::ExcepInfo excep;
  const com::HRESULT hr =
      com::InvokeByName(control_.get(), member, flags, std::move(args), &result, &excep);
  if (com::FAILED(hr)) {
    // DISP_E_EXCEPTION means the control itself raised the error and described it in excep. For
    // other failures, such as an unknown member name, excep says nothing, so source and text are
    // built from the member name.
    const bool raised = hr == com::DISP_E_EXCEPTION;
    // The scode is more specific than hr, which would only say that an exception occurred. A zero
    // scode falls back to hr so that the status keeps a failing code.
    const com::HRESULT code = raised && excep.scode != 0 ? excep.scode : hr;
    return Status(
        com::HresultKind(code), code,
        raised && excep.source.length() > 0 ? excep.source.ToAnsi() : std::string(member),
        raised ? excep.description.ToAnsi() : "The call of " + std::string(member) + " failed.");
  }
  return result;
}

// A failed call passes through unchanged; a value that arrives but cannot be converted becomes
// DISP_E_TYPEMISMATCH with the property's name as source. GetBool and GetText follow the same
// rule.
StatusOr<std::int32_t> KVXScanner::GetI4(std::string_view member) {
  StatusOr<Variant> v = Invoke(member, com::DISPATCH_PROPERTYGET);
  if (!v.ok()) return v.status();
  std::int32_t out = 0;
  if (com::FAILED(v->ToI4(&out)))
    return Status(com::DISP_E_TYPEMISMATCH, std::string(member), "Type mismatch");
  return out;
}

StatusOr<bool> KVXScanner::GetBool(std::string_view member) {
  StatusOr<Variant> v = Invoke(member, com::DISPATCH_PROPERTYGET);
  if (!v.ok()) return v.status();
  bool out = false;
  if (com::FAILED(v->ToBool(&out)))
    return Status(com::DISP_E_TYPEMISMATCH, std::string(member), "Type mismatch");
  return out;
}

StatusOr<std::string> KVXScanner::GetText(std::string_view member) {
  StatusOr<Variant> v = Invoke(member, com::DISPATCH_PROPERTYGET);
  if (!v.ok()) return v.status();
  com::Bstr out;
  if (com::FAILED(v->ToBstr(&out)))
    return Status(com::DISP_E_TYPEMISMATCH, std::string(member), "Type mismatch");
  return out.ToAnsi();
}

// Ok means only that COM accepted the write. Whether the device went along shows in ResultCode,
// which callers that care fetch with Store afterwards.
Status KVXScanner::Put(std::string_view member, Variant value) {
  std::vector<Variant> args;
  args.push_back(std::move(value));
  StatusOr<Variant> v = Invoke(member, com::DISPATCH_PROPERTYPUT, std::move(args));
  return v.ok() ? Status::Ok() : v.status();
}

StatusOr<std::int32_t> KVXScanner::Method(std::string_view member, std::vector<Variant> args) {
  StatusOr<Variant> v = Invoke(member, com::DISPATCH_METHOD, std::move(args));
  if (!v.ok()) return v.status();
  // A method without a return value leaves the variant empty. Reading that as 0 lets callers treat
  // it like any other successful return.
  if (v->is_empty()) return 0;
  std::int32_t out = 0;
  if (com::FAILED(v->ToI4(&out)))
    return Status(com::DISP_E_TYPEMISMATCH, std::string(member), "Type mismatch");
  return out;
}

// Call it straight after a command, before another one can change the control's codes. Writing a
// property yields no return value, so those callers pass last_return_ back in and leave it as it
// was. If a read fails, the fields set before it keep their new values.
Status KVXScanner::Store(std::int32_t returned) {
  last_return_ = returned;
  StatusOr<std::int32_t> code = GetI4("ResultCode");
  if (!code.ok()) return code.status();
  last_result_code_ = *code;
  StatusOr<std::int32_t> extended = GetI4("ResultCodeExtended");
  if (!extended.ok()) return extended.status();
  last_extended_ = *extended;
  return Status::Ok();
}

// The number picks the kind and code of the status, while the text comes from the codes of the
// last Store.
Status KVXScanner::Failure(std::int32_t number, std::string source) const {
  return Status(opos::OposResultKind(number), number, std::move(source),
                ResultCodeText(last_result_code_, last_extended_));
}

// Passing -1 asks the control for its current code; any other value is translated without touching
// the control.
StatusOr<std::string> KVXScanner::ResultCodeStr(std::int32_t result_code) {
  if (result_code == -1) {
    KJ_ASSIGN_OR_RETURN(auto current, GetI4("ResultCode"));
    result_code = current;
  }
  // The qualifier selects the free function. Unqualified, the name would find this member again
  // and recurse.
  return checkscanner::ResultCodeStr(result_code);
}

// Treats -1 as ResultCodeStr does, but reads the extended code.
StatusOr<std::string> KVXScanner::ResultCodeExtendedStr(std::int32_t extended) {
  if (extended == -1) {
    KJ_ASSIGN_OR_RETURN(auto current, GetI4("ResultCodeExtended"));
    extended = current;
  }
  return checkscanner::ResultCodeExtendedStr(extended);
}

std::string KVXScanner::LocusStr(std::int32_t locus) const { return checkscanner::LocusStr(locus); }

// Does not return false: a closed scanner is a failure. Callers can therefore propagate the status
// and discard the bool.
StatusOr<bool> KVXScanner::IsAlive() {
  KJ_ASSIGN_OR_RETURN(auto state, GetI4("State"));
  if (state == kStateClosed) {
    return Status(kj::base::StatusKind::kFailedPrecondition, kOwnCheck, "Scanner.IsAlive",
                  "Scanner is closed.");
  }
  return true;
}

// The only successful answer is false; a busy scanner comes back as a failure.
StatusOr<bool> KVXScanner::IsBusy() {
  KJ_ASSIGN_OR_RETURN(auto state, GetI4("State"));
  if (state == kStateBusy) {
    return Status(kj::base::StatusKind::kFailedPrecondition, kOwnCheck, "Scanner.IsBusy",
                  "Scanner is busy.");
  }
  return false;
}

// An empty store is reported as kNotFound, so a successful answer is true.
StatusOr<bool> KVXScanner::DoesScannerHaveImages() {
  KJ_ASSIGN_OR_RETURN(auto count, GetI4("StoredImageCount"));
  if (count == 0) {
    return Status(kj::base::StatusKind::kNotFound, kOwnCheck, "DoesScannerHaveImages",
                  "Scanner is empty.");
  }
  return true;
}

// Any State other than closed counts as already open, and Open is not sent again.
Status KVXScanner::OpenScanner() {
  KJ_ASSIGN_OR_RETURN(auto state, GetI4("State"));
  if (state != kStateClosed) return Status::Ok();
  KJ_ASSIGN_OR_RETURN(auto returned, Method("Open", {Variant::Utf8(kDeviceName)}));
  KJ_RETURN_IF_ERROR(Store(returned));
  // Read before the verdict because the failure text below includes it. If this read fails, its
  // own status is returned in place of the result of Open.
  KJ_ASSIGN_OR_RETURN(auto open_result, GetI4("OpenResult"));
  if (returned != 0 || last_result_code_ != 0) {
    // The source carries the method's return, so a return of 104 shows as "OpenScanner(104)",
    // while the status code is the stored result code.
    return Status(opos::OposResultKind(last_result_code_), last_result_code_,
                  "OpenScanner(" + std::to_string(returned) + ")",
                  ResultCodeText(last_result_code_, last_extended_) +
                      "\r\nOpen Result: " + OposOpenResultText(open_result));
  }
  return Status::Ok();
}

Status KVXScanner::ClaimScanner() {
  KJ_ASSIGN_OR_RETURN(auto claimed, GetBool("Claimed"));
  if (claimed) return Status::Ok();
  // In OPOS the argument is a timeout in milliseconds; 0 makes one attempt and does not wait for
  // another holder to release the device.
  KJ_ASSIGN_OR_RETURN(auto returned, Method("ClaimDevice", {Variant::I4(0)}));
  KJ_RETURN_IF_ERROR(Store(returned));
  if (returned != 0 || last_result_code_ != 0) {
    return Failure(last_result_code_, "ClaimScanner(" + std::to_string(returned) + ")");
  }
  return Status::Ok();
}

// The connection type is written before the device is switched on. If the device is already
// enabled, the method returns early and connection_type has no effect.
Status KVXScanner::EnableScanner(std::int32_t connection_type) {
  KJ_ASSIGN_OR_RETURN(auto enabled, GetBool("DeviceEnabled"));
  if (enabled) return Status::Ok();
  KJ_RETURN_IF_ERROR(Put("ConnectionType", Variant::I4(connection_type)));
  KJ_RETURN_IF_ERROR(Put("DeviceEnabled", Variant::Bool(true)));
  // The write of DeviceEnabled gives no return value, so the device's verdict has to be fetched
  // from ResultCode.
  KJ_RETURN_IF_ERROR(Store(last_return_));
  if (last_result_code_ != 0) return Failure(last_result_code_, "EnableScanner");
  // Comes last, so data events are requested only once the device is known to be enabled.
  return Put("DataEventEnabled", Variant::Bool(true));
}

// Writes DeviceEnabled without looking at its current value first, unlike EnableScanner.
Status KVXScanner::DisableScanner() {
  KJ_RETURN_IF_ERROR(Put("DeviceEnabled", Variant::Bool(false)));
  KJ_RETURN_IF_ERROR(Store(last_return_));
  if (last_result_code_ != 0) return Failure(last_result_code_, "DisableScanner");
  return Status::Ok();
}

// The verdict rests on the return of Close alone; the codes that Store fetches serve only the
// failure text.
Status KVXScanner::CloseScanner() {
  KJ_ASSIGN_OR_RETURN(auto state, GetI4("State"));
  if (state == kStateClosed) return Status::Ok();
  KJ_ASSIGN_OR_RETURN(auto returned, Method("Close"));
  KJ_RETURN_IF_ERROR(Store(returned));
  if (returned == kClosed) {
    return Status(kj::base::StatusKind::kFailedPrecondition, returned, "CloseScanner ",
                  "Already Closed.");
  }
  if (returned != 0) return Failure(returned, "CloseScanner ");
  return Status::Ok();
}

// Starts the health check but does not return its findings. They are left in the control's
// CheckHealthText, which GetComponent reads, so call this before asking for component details. The
// method's return is discarded and Store is not called.
Status KVXScanner::ComponentCheck() {
  KJ_ASSIGN_OR_RETURN(auto alive, IsAlive());
  (void)alive;
  KJ_ASSIGN_OR_RETURN(auto returned, Method("CheckHealth", {Variant::I4(1)}));
  (void)returned;
  return Status::Ok();
}

StatusOr<bool> KVXScanner::IsComponentAvailable(std::int32_t what) {
  KJ_ASSIGN_OR_RETURN(auto alive, IsAlive());
  (void)alive;
  // Goes through Invoke because Method would turn the answer into a number and fail where it
  // cannot. Here an answer that does not convert to a bool simply means no.
  StatusOr<Variant> answer = Invoke("CanDo", com::DISPATCH_METHOD, {Variant::I4(what)});
  if (!answer.ok()) return answer.status();
  bool yes = false;
  if (com::FAILED(answer->ToBool(&yes))) return false;
  return yes;
}

StatusOr<bool> KVXScanner::IsDevice(std::int32_t device_id, std::int32_t capable) {
  KJ_ASSIGN_OR_RETURN(auto alive, IsAlive());
  (void)alive;
  KJ_ASSIGN_OR_RETURN(auto details, Method("CanDoEx", {Variant::I4(device_id)}));
  // Every bit asked for must be present. With capable 6, details 14 gives 6 and passes, while
  // details 10 gives 2 and does not. A capable of 0 is met by any device.
  return (capable & details) == capable;
}

// Maps a feature number from 1 to 12 to the firmware it needs. A closed scanner is a failure even
// for numbers out of range; those give false without reading the firmware version.
StatusOr<bool> KVXScanner::Supports(std::int32_t what) {
  KJ_ASSIGN_OR_RETURN(auto alive, IsAlive());
  (void)alive;
  if (what < 1 || what > 12) return false;
  KJ_ASSIGN_OR_RETURN(auto firmware, GetI4("FirmwareVersion"));
  switch (what) {
    case 1:
    case 2:
      return firmware > 0x10309;
    case 3:
    case 4:
    case 6:
    case 8:
      return firmware > 0x20197;
    case 5:
    case 7:
      return firmware > 0x30100;
    // The one inclusive bound: at exactly 0x40000 feature 10 is available, while 9 and 11 are not
    // yet.
    case 10:
      return firmware >= 0x40000;
    case 9:
    case 11:
      return firmware > 0x40000;
    // Only 12 gets here, since the range check above has removed everything else.
    default:
      return firmware > 0x60000;
  }
}

// Cuts one component out of the health text by its position in kComponents. A keyword out of
// range, a name not found or a missing closing tag all give "".
std::string ComponentOfHealthText(std::string_view health, std::int32_t keyword) {
  if (keyword < 0 || keyword >= static_cast<std::int32_t>(kComponents.size())) return "";
  // The quotes belong to the search so that "SERIAL" does not match inside "SERIALNO".
  const std::string quoted = std::string("\"") + kComponents[keyword] + "\"";
  const std::size_t start = health.find(quoted);
  if (start == std::string_view::npos) return "";
  const std::size_t close = health.find("</COMPONENT>", start + quoted.size());
  if (close == std::string_view::npos) return "";
  // The piece starts at the quote before the name and leaves out the one character just ahead of
  // the closing tag. The search for the tag starts behind the quoted name, so the length cannot go
  // below zero.
  return std::string(health.substr(start, close - 1 - start));
}

// Takes the text between the quotes after the attribute's name. Looking for Status in "CPU"
// Status="OK", the match is at 6, the value starts at 14 and ends before 16, giving OK. A missing
// or unterminated attribute gives "", just like an empty one.
std::string ComponentAttribute(std::string_view component, std::string_view attribute) {
  const std::string opening = std::string(attribute) + "=\"";
  const std::size_t at = component.find(opening);
  if (at == std::string_view::npos) return "";
  const std::size_t start = at + opening.size();
  const std::size_t end = component.find('"', start);
  if (end == std::string_view::npos) return "";
  return std::string(component.substr(start, end - start));
}

// The text describes the last health check, so run ComponentCheck first for current data. A failed
// read gives "" as well, and callers cannot tell it from an absent component.
std::string KVXScanner::GetComponent(std::int32_t keyword) {
  if (keyword < 0 || keyword >= static_cast<std::int32_t>(kComponents.size())) return "";
  StatusOr<std::string> health = GetText("CheckHealthText");
  return health.ok() ? ComponentOfHealthText(*health, keyword) : std::string();
}

std::string KVXScanner::GetComponentDetails(std::int32_t keyword) {
  return ComponentAttribute(GetComponent(keyword), "Details");
}

std::string KVXScanner::GetComponentStatus(std::int32_t keyword) {
  return ComponentAttribute(GetComponent(keyword), "Status");
}

// Sends the text exactly as given; the caller supplies the line end. The length travels as a
// separate argument next to the bytes.
Status KVXScanner::PrintLine(const std::string& text) {
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  // Passed by reference below, so this variable must stay alive until the call has returned.
  Variant buffer = Variant::Bytes(std::span<const std::uint8_t>(bytes));
  KJ_ASSIGN_OR_RETURN(
      auto returned, Method("ScannerPrint", {Variant::ByRefVariant(&buffer),
                                             Variant::I4(static_cast<std::int32_t>(text.size()))}));
  KJ_RETURN_IF_ERROR(Store(returned));
  if (last_result_code_ != 0) return Failure(last_result_code_, "PrintLine");
  return Status::Ok();
}

// Collects the whole slip in lines before printing, so a failure while reading a check field puts
// nothing on paper. The target device has already been switched by then.
Status KVXScanner::PrintReceipt(const std::string& sale_amount, std::int32_t target_device) {
  KJ_RETURN_IF_ERROR(Put("PortCTargetDevice", Variant::I4(target_device)));
  const std::string esc(1, '\x1B');
  std::vector<std::string> lines;
  lines.push_back(esc + "I1" + esc + "W1" + esc + "w1" + " KVX " + esc + "w0" + esc + "W0" + esc +
                  "I0" + " Corporation ");
  const std::time_t now =
      std::chrono::system_clock::to_time_t(platform::win::CurrentClock().WallNow());
  std::tm local{};
  localtime_r(&now, &local);
  // tm_mon counts from 0, hence the + 1. tm_year counts from 1900, so 131 is printed as 31.
  lines.push_back("Date:" + TwoDigits(local.tm_mon + 1) + "/" + TwoDigits(local.tm_mday) + "/" +
                  TwoDigits(local.tm_year % 100) + " " + TwoDigits(local.tm_hour) + ":" +
                  TwoDigits(local.tm_min) + ":" + TwoDigits(local.tm_sec));
  lines.push_back("");
  // Without an amount, the bank, account and check lines are left out and their properties are not
  // read.
  if (!sale_amount.empty()) {
    auto field = [this](std::string_view member) -> StatusOr<std::string> {
      StatusOr<std::string> text = GetText(member);
      if (!text.ok()) return text.status();
      // The comparison comes before trimming, so only the exact error text is blanked.
      return *text == kNotOpenText ? std::string() : Trim(*text);
    };
    KJ_ASSIGN_OR_RETURN(auto transit, field("TransitNumber"));
    KJ_ASSIGN_OR_RETURN(auto account, field("AccountNumber"));
    KJ_ASSIGN_OR_RETURN(auto check, field("CheckNumber"));
    lines.push_back("BANK NO:     " + transit);
    // A printed slip leaves the counter with the customer: the account shows its last four.
    lines.push_back("ACCOUNT NO:  " + (account.empty() ? account : kj::MaskSecret(account)));
    lines.push_back("CHECK NO:    " + check);
    lines.push_back("SALE AMOUNT: $" + Trim(sale_amount));
  }
  lines.push_back("");
  for (const char* text : {"Check payment authorizes", "a one time electronic",
                           "fund transfer from your", "account."}) {
    lines.push_back(text);
  }
  lines.push_back("");
  const std::string rule(24, '-');
  for (const std::string& text : {std::string(), rule, std::string("(Print Name)"), std::string(),
                                  rule, std::string("(Signature)")}) {
    lines.push_back(text);
  }
  // Empty entries still print a line end, so the paper moves on nine lines after the signature.
  for (int i = 0; i < 9; ++i) lines.push_back("");
  // Each line is its own print command with its own result check. The first failure stops the
  // slip, with the earlier lines already printed.
  for (const std::string& line : lines) KJ_RETURN_IF_ERROR(PrintLine(line + "\n"));
  return Status::Ok();
}

// Uses the same control method as ImageUpload, but with -1 instead of 0 as first argument.
Status KVXScanner::ImageUploadAbort() {
  KJ_ASSIGN_OR_RETURN(
      auto returned,
      Method("FtpImageUpload", {Variant::I4(-1), Variant::Bool(false), Variant::I2(0)}));
  KJ_RETURN_IF_ERROR(Store(returned));
  if (returned != 0 || last_result_code_ != 0) return Failure(returned, "ImageUploadAbort");
  return Status::Ok();
}

Status KVXScanner::ImageUpload(bool by_batch, std::int32_t send_option) {
  KJ_ASSIGN_OR_RETURN(auto firmware, GetI4("FirmwareVersion"));
  // Lowers the request to what older firmware takes, with the bounds Supports uses for features 1
  // to 4. At 0x20000, by_batch true with send_option 2 goes out as true and 0; at 0x10309 or below
  // both options are cleared.
  if (firmware <= 0x10309) {
    by_batch = false;
    send_option = 0;
  } else if (firmware <= 0x20197) {
    send_option = 0;
  }
  KJ_ASSIGN_OR_RETURN(auto returned, Method("FtpImageUpload",
                                            {Variant::I4(0), Variant::Bool(by_batch),
                                             Variant::I2(static_cast<std::int16_t>(send_option))}));
  KJ_RETURN_IF_ERROR(Store(returned));
  if (returned != 0 || last_result_code_ != 0) return Failure(returned, "ImageUpload");
  return Status::Ok();
}

Status KVXScanner::BeginItemProcessing() {
  // In OPOS a timeout of -1 means wait forever, so the call can block until a check is inserted.
  KJ_ASSIGN_OR_RETURN(auto returned, Method("BeginInsertion", {Variant::I4(-1)}));
  KJ_RETURN_IF_ERROR(Store(returned));
  if (returned != 0 || last_result_code_ != 0) return Failure(returned, "BeginItemProcessing");
  return Status::Ok();
}

Status KVXScanner::BeginItemRemoval(std::int32_t destination) {
  // The destination has to be in place before BeginRemoval starts moving the document.
  KJ_RETURN_IF_ERROR(Put("DocumentDestination", Variant::I4(destination)));
  KJ_ASSIGN_OR_RETURN(auto returned, Method("BeginRemoval", {Variant::I4(-1)}));
  KJ_RETURN_IF_ERROR(Store(returned));
  if (returned != 0 || last_result_code_ != 0) return Failure(returned, "BeginItemRemoval");
  return Status::Ok();
}

// Both values travel as 16-bit integers, so they must lie between -32768 and 32767.
Status KVXScanner::FRANKRegionOverride(std::int32_t offset, std::int32_t length) {
  KJ_ASSIGN_OR_RETURN(auto returned, Method("FRANKRegionOverride",
                                            {Variant::I2(static_cast<std::int16_t>(offset)),
                                             Variant::I2(static_cast<std::int16_t>(length))}));
  KJ_RETURN_IF_ERROR(Store(returned));
  if (returned != 0 || last_result_code_ != 0) return Failure(returned, "FRANKRegionOverride");
  return Status::Ok();
}

// Reports only whether the request succeeded; the image itself is not returned here.
Status KVXScanner::GetStoredImage(const std::string& item, bool header_only) {
  KJ_ASSIGN_OR_RETURN(
      auto returned, Method("GetStoredImage",
                            {Variant::I4(65000), Variant::Utf8(item), Variant::Bool(header_only)}));
  KJ_RETURN_IF_ERROR(Store(returned));
  if (returned != 0 || last_result_code_ != 0) return Failure(returned, "ScannerGetStoredImage");
  return Status::Ok();
}

StatusOr<std::int32_t> KVXScanner::DeleteScannerImages() {
  KJ_ASSIGN_OR_RETURN(auto returned,
                      Method("DeleteStoredImage", {Variant::I4(0), Variant::Utf8("0")}));
  KJ_RETURN_IF_ERROR(Store(returned));
  if (returned != 0 || last_result_code_ != 0) return Failure(returned, "DeleteScannerImages");
  // Read only after the delete has succeeded, so the number belongs to a request the control
  // accepted.
  return GetI4("OutputID");
}

// Clears input before output and drops both returns. Only a failing COM call is reported, and the
// codes kept by Store stay as they were.
Status KVXScanner::Reset() {
  KJ_ASSIGN_OR_RETURN(auto input, Method("ClearInput"));
  (void)input;
  KJ_ASSIGN_OR_RETURN(auto output, Method("ClearOutput"));
  (void)output;
  return Status::Ok();
}

// Success means the calls themselves went through; ResultCode is not consulted.
Status KVXScanner::SetMsrOptions(std::int32_t tracks_to_read, bool /*decode*/, bool parse) {
  KJ_RETURN_IF_ERROR(Put("MsrTracksToRead", Variant::I4(tracks_to_read)));
  KJ_RETURN_IF_ERROR(Put("ParseMsrData", Variant::Bool(parse)));
  KJ_ASSIGN_OR_RETURN(auto output, Method("ClearOutput"));
  (void)output;
  return Status::Ok();
}

Status KVXScanner::InitCaptureMode(bool ocra_n, bool ocra_an, bool ocrb_n, bool ocrb_an) {
  KJ_RETURN_IF_ERROR(Put("OCRConfidenceLevel", Variant::I4(95)));
  // The position is the index the control receives, for at most five entries. Empty texts are
  // skipped without closing the gap: "0", "" and "7" are sent as indexes 0 and 2.
  for (std::size_t id = 0; id < ocr_numeric_chars_.size() && id < 5; ++id) {
    const std::string& text = ocr_numeric_chars_[id];
    if (text.empty()) continue;
    // Only the first character is sent. The cast through unsigned char keeps a byte such as 0xE9
    // at 233 instead of -23.
    StatusOr<Variant> put =
        Invoke("OCRANumeric", com::DISPATCH_PROPERTYPUT,
               {Variant::I2(static_cast<std::int16_t>(id)),
                Variant::I2(static_cast<std::int16_t>(static_cast<unsigned char>(text[0])))});
    if (!put.ok()) return put.status();
  }
  // Comes ahead of the first OCRZoneAdd, and also runs when no zone is wanted.
  KJ_ASSIGN_OR_RETURN(auto cleared, Method("OCRZoneClear", {Variant::Utf8("")}));
  (void)cleared;
  for (const OcrZone& zone : ocr_zones_) {
    // The flags do not follow the type numbers in order: ocrb_n selects type 3 and ocrb_an type 2.
    const bool wanted = (ocra_n && zone.type == 0) || (ocra_an && zone.type == 1) ||
                        (ocrb_n && zone.type == 3) || (ocrb_an && zone.type == 2);
    if (!wanted) continue;
    KJ_ASSIGN_OR_RETURN(
        auto returned,
        Method("OCRZoneAdd",
               {Variant::I2(static_cast<std::int16_t>(zone.type)), Variant::Utf8(zone.zone_id),
                Variant::I2(static_cast<std::int16_t>(zone.x)),
                Variant::I2(static_cast<std::int16_t>(zone.y)),
                Variant::I2(static_cast<std::int16_t>(zone.width)),
                Variant::I2(static_cast<std::int16_t>(zone.height)), Variant::I2(zone.orientation),
                Variant::Bool(zone.store_in_tiff != 0)}));
    // Checked for each zone. A rejected zone ends the loop, and those added before it stay in the
    // control.
    KJ_RETURN_IF_ERROR(Store(returned));
    if (returned != 0 || last_result_code_ != 0) return Failure(returned, "InitCaptureMode");
  }
  return Status::Ok();
}

// Loads characters and zones first, then switches OCR on or off, and only then selects the capture
// mode.
Status KVXScanner::SendCaptureMode(bool check, bool ocra_n, bool ocra_an, bool ocrb_n,
                                   bool ocrb_an) {
  KJ_RETURN_IF_ERROR(InitCaptureMode(ocra_n, ocra_an, ocrb_n, ocrb_an));
  ocr_active_ = ocra_n || ocra_an || ocrb_n || ocrb_an;
  KJ_RETURN_IF_ERROR(Put("OCRActive", Variant::Bool(ocr_active_)));
  if (ocr_active_) KJ_RETURN_IF_ERROR(Put("OCRMicrDetect", Variant::Bool(check)));
  KJ_ASSIGN_OR_RETURN(auto confirmed, GetBool("OCRActive"));
  // Decided by the value read back, not by the one requested. If the control did not take
  // OCRActive, the mode falls back to 113 with check set and 114 without; with OCR confirmed it is
  // 0.
  const std::int32_t mode = confirmed ? 0 : check ? 113 : 114;
  // This property takes several arguments with the new value last, so it goes through Invoke; Put
  // passes a value alone.
  StatusOr<Variant> put = Invoke(
      "vConfig", com::DISPATCH_PROPERTYPUT,
      {Variant::I4(kConfigItemCaptureMode), Variant::I4(0), Variant::I4(0), Variant::I4(mode)});
  if (!put.ok()) return put.status();
  KJ_RETURN_IF_ERROR(Store(last_return_));
  if (last_result_code_ != 0) return Failure(last_result_code_, "SendCaptureMode ");
  return Status::Ok();
}

// Sends the mode as given and leaves ocr_active_ and the control's OCRActive untouched.
Status KVXScanner::SendCustomCaptureMode(std::int32_t mode) {
  StatusOr<Variant> put = Invoke(
      "vConfig", com::DISPATCH_PROPERTYPUT,
      {Variant::I4(kConfigItemCaptureMode), Variant::I4(0), Variant::I4(0), Variant::I4(mode)});
  if (!put.ok()) return put.status();
  KJ_RETURN_IF_ERROR(Store(last_return_));
  if (last_result_code_ != 0) return Failure(last_result_code_, "SendCustomCaptureMode ");
  return Status::Ok();
}

Status KVXScanner::SendImageOptions(std::int32_t options) {
  KJ_RETURN_IF_ERROR(Put("ImageOptions", Variant::I4(options)));
  KJ_RETURN_IF_ERROR(Store(last_return_));
  if (last_result_code_ != 0) return Failure(last_result_code_, "SendImageOptions");
  return Status::Ok();
}

// Creates the control at the first call and returns the same scanner afterwards. This object keeps
// ownership of the returned pointer. A failure stores nothing, so the next call tries again. The
// device is not opened here; that is left to OpenScanner.
StatusOr<KVXScanner*> ScannerObjects::Scanner() {
  if (scanner_) return scanner_.get();
  com::ComPtr<com::IDispatch> control;
  const com::HRESULT hr =
      com::CreateInstanceByProgID(kKvxControlProgId, com::IID_IDispatch, control.put_void());
  if (com::FAILED(hr) || !control) {
    return Status(kj::base::StatusKind::kUnavailable, hr, "ScannerObjects",
                  "The check scanner's control object (" + std::string(kKvxControlProgId) +
                      ") is not available on this machine.");
  }
  // Copied before the move below, so this object and the scanner each hold a reference to the same
  // control.
  control_ = control;
  scanner_ = std::make_unique<KVXScanner>();
  scanner_->SetKVXCO(std::move(control));
  return scanner_.get();
}

}  // namespace kj::checkscanner
