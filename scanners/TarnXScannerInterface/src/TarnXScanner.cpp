/*
 * Drives a document scanner one command and one reply at a time: it connects through an agent,
 * identifies the device, polls and clears its status conditions, and writes and reads
 * configuration items. Exchange carries most commands, strips the reply to its data and leaves the
 * driver result code in last_result_; after a false from TarnX_TestStatusBit that field tells a
 * failed read from a negative answer. A connection has to stand before TarnX_Initialize runs,
 * because its steps ask the scanner and feed one another. A scanner found lost counts as lost
 * until a new connection is made.
 */
#include "TarnXScannerInterface/TarnXScanner.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "kvxcommon/ErrorUtils.h"
#include "kvxcommon/KVXScannerLib.h"
#include "platform/win/clock.h"
#include "platform/win/message_queue.h"

namespace tarnx {

namespace R = KVXScannerLib::KVXResult;
using kj::base::Status;
using kj::base::StatusOr;

namespace {
constexpr const char* kUnit = "TarnXScanner";
constexpr std::int32_t kConnectFailed = 20002;
constexpr std::int32_t kSelfTestFailed = 20022;
constexpr std::int32_t kEmptyChunk = 20010;

// An empty string passes, since all_of holds for an empty range, so an empty configuration text is
// accepted. Bytes from 0x80 up fail whether char is signed or not.
bool Printable(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7E;
  });
}

// A byte missing from a short reply reads as 0, so decoding never runs past the end; callers
// cannot tell a missing byte from a real zero.
std::uint8_t At(const std::vector<std::uint8_t>& d, std::size_t i) { return i < d.size() ? d[i] : 0; }

// Low byte first, with bytes past the end counted as 0: a vector that ends in 34 12 at this
// position gives 0x1234.
std::uint32_t Le32(const std::vector<std::uint8_t>& d, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (at + i < d.size()) v |= std::uint32_t{d[at + i]} << (8 * i);
  }
  return v;
}
std::uint16_t Le16(const std::vector<std::uint8_t>& d, std::size_t at) {
  // The shift binds tighter than the or, so bytes 34 12 give 0x34 | 0x1200 = 0x1234.
  return static_cast<std::uint16_t>(At(d, at) | At(d, at + 1) << 8);
}

// The configuration text kept: at most 19 characters.
std::string KeptText(const std::string& s) { return s.substr(0, 19); }

// The switch has no default, which lets the compiler warn when a new failure kind gets no code.
// kBadSize leaves the switch and shares kWriteFailed.
std::int32_t DriverCodeOf(ScannerFailure f) {
  switch (f) {
    case ScannerFailure::kConnect: return kConnectFailed;
    case ScannerFailure::kValueRefused: return R::kConfigRefused;
    case ScannerFailure::kSelfTest: return kSelfTestFailed;
    case ScannerFailure::kEmptyChunk: return kEmptyChunk;
    case ScannerFailure::kWaitExpired: return R::kNoReply;
    case ScannerFailure::kBadSize: break;
  }
  return R::kWriteFailed;
}
}  // namespace

Status ScannerError(ScannerFailure f, std::string description) {
  // The status holds the driver result code from the start, as an exchange's status does, so
  // every status of the driver speaks one code space and none needs telling apart later.
  return KVXScannerLib::KvxFailure(DriverCodeOf(f), kScannerSource, std::move(description));
}

std::int32_t DriverResultOf(const Status& status) {
  return status.ok() ? R::kSuccess : status.code();
}

CTarnXScanner::CTarnXScanner(const std::filesystem::path& install_folder)
    : recog_(install_folder), agent_(install_folder) {
  // A scanner found gone by one exchange is not asked again before a new connection.
  comm_.hold_loss = true;
  // The lambda captures this, so the object has to stay at one address for as long as comm_ may
  // call it.
  comm_.scanner_left = [this] { return ScannerLeft(); };
  ErrorUtils::Trace("CTarnXScanner - constructor");
}

CTarnXScanner::~CTarnXScanner() {
  ErrorUtils::Trace("CTarnXScanner - destructor");
  // After an earlier TarnX_Disconnect this only closes the transport again, because via_agent_ is
  // already false by then.
  TarnX_Disconnect().IgnoreError();  // the destructor reports nothing
  recog_.Unload();
}

// Stores the code and hands the same status back, so that an error path can record and return in
// one expression. An ok status resets last_result_ to kSuccess.
Status CTarnXScanner::Record(Status s) {
  last_result_ = DriverResultOf(s);
  if (!s.ok()) ErrorUtils::TraceAssertionFailed(kUnit, static_cast<std::uint32_t>(last_result_));
  return s;
}

// Sets last_result_ on every path, success included. The wait loops depend on this when they look
// at the field after a status test came back false.
StatusOr<std::vector<std::uint8_t>> CTarnXScanner::Exchange(std::uint8_t command,
                                                            std::span<const std::uint8_t> data) {
  if (data.size() > kMaxCommandData) {
    return Record(ScannerError(ScannerFailure::kBadSize, "command data beyond one frame"));
  }
  std::uint8_t reply[kReplyBufferSize] = {};
  const std::int32_t rc = comm_.IssueCommand(command, data.data(), data.size(), reply);
  if (rc != R::kSuccess) {
    return Record(KVXScannerLib::KvxFailure(rc, "ScannerComm", "the scanner exchange failed"));
  }
  last_result_ = rc;
  // The first reply byte is the length of the data behind it: 03 05 02 01 returns {05, 02, 01}. A
  // length can reach 255, so kReplyBufferSize must not drop below 256.
  return std::vector<std::uint8_t>(reply + 1, reply + 1 + reply[0]);
}

// ---- Connection and identity ----

Status CTarnXScanner::ConnectChain(std::int32_t device_index, std::uint32_t read_timeout_ms) {
  // An earlier agent connection is closed first (there is none to close without the library).
  if (agent_.loaded()) {
    // A close that fails ends the attempt here, before the agent is asked for a new connection.
    if (Status s = agent_.Close(); !s.ok()) return s;
  }
  auto name = agent_.Connect(device_index);
  if (!name.ok()) return name.status();
  if (!transport_.SetConnectionHandle(*name)) {
    return ScannerError(ScannerFailure::kConnect, "the agent's pipe cannot be opened");
  }
  transport_.set_read_timeout(read_timeout_ms);
  comm_.read_timeout_ms = read_timeout_ms;
  comm_.ForgetLoss();  // a new connection asks the scanner afresh
  // Opening the pipe only proves that the agent is there; the ping shows that the scanner itself
  // answers.
  if (!comm_.PingScanner()) {
    // The exchange tells a scanner that stays on the bus and gave no reply (20001) from one the
    // agent reported gone.
    if (comm_.lost_code() == R::kNoReply) {
      return KVXScannerLib::KvxFailure(R::kNoReply, kScannerSource, "no answer to ping");
    }
    return ScannerError(ScannerFailure::kConnect, "no answer to ping");
  }
  return Status::Ok();
}

Status CTarnXScanner::TarnX_Connect(std::int32_t device_index, std::uint32_t read_timeout_ms) {
  ErrorUtils::Trace("TarnX_Connect deviceindex=%d readtimeout=%u", device_index, read_timeout_ms);
  // Set before the chain runs, because ScannerLeft answers false without it, and because
  // TarnX_Disconnect would otherwise skip the agent after an attempt that failed halfway.
  via_agent_ = true;
  const Status s = ConnectChain(device_index, read_timeout_ms);
  connected_ = s.ok();
  if (s.ok()) return Record(Status::Ok());
  // A scanner on the bus that does not answer keeps the no-reply code, so that its user hears
  // it is there and silent, not absent; every other failure is the connection's.
  if (s.code() == R::kNoReply) {
    return Record(
        KVXScannerLib::KvxFailure(R::kNoReply, kScannerSource, "connect failed: " + s.ToString()));
  }
  return Record(ScannerError(ScannerFailure::kConnect, "connect failed: " + s.ToString()));
}

Status CTarnXScanner::Connection_Configure(std::uint32_t read_total_constant, std::uint32_t) {
  transport_.set_read_timeout(read_total_constant);
  comm_.read_timeout_ms = read_total_constant;
  return Status::Ok();
}

Status CTarnXScanner::Setup_SoftwareVersion() {
  auto r = Exchange(0x22, {});
  if (!r.ok()) return r.status();
  // The version stands in the first three bytes of the status reply, lowest part first; the status
  // word follows from byte 3.
  const std::uint8_t patch = At(*r, 0), minor = At(*r, 1), major = At(*r, 2);
  // Major 2, minor 0x10 and patch 3 give the number 0x021003 and the text "2.10.03", as the text
  // prints its parts in hexadecimal.
  version_ = major << 16 | minor << 8 | patch;
  char text[32];
  std::snprintf(text, sizeof text, "%X.%02X.%02X", major, minor, patch);
  version_text_ = text;
  ErrorUtils::Trace("Setup_SoftwareVersion %s", text);
  return Status::Ok();
}

// Fills the rows that the serial number, the model and the imager defaults are taken from, so it
// has to run before them. It returns no result; initialization notices missing data through an
// empty serial number row.
void CTarnXScanner::Setup_ScannerCapabilities() {
  ErrorUtils::Trace("Setup_ScannerCapabilities");
  caps_.QueryAll(comm_);
}

Status CTarnXScanner::Setup_ScannerSerialNumber() {
  const std::string& serial = caps_.row(CDeviceCapabilities::SERIALNO).text;
  if (serial.empty())
    return KVXScannerLib::KvxFailure(last_result_, kUnit, "the scanner has no serial number");
  // With at most 19 characters here, the eight-digit number that ResetDocument appends still fits
  // within the 30 characters of a document name.
  serial_ = serial.substr(0, 19);
  ErrorUtils::Trace("Setup_ScannerSerialNumber %s", serial_.c_str());
  return Status::Ok();
}

// Expects upper case, which Setup_ScannerModel provides. "DS46" gives 6, "DS56" gives 4 and any
// "DS7" model 5; "DS45" gives 0 because its fourth character does not match. Other names starting
// with "DS", even "DS" alone, give 7, and names without that prefix give 0.
std::int32_t CTarnXScanner::ScannerTypeOf(const std::string& m) {
  if (m.size() < 2 || m[0] != 'D' || m[1] != 'S') return 0;
  const char third = m.size() > 2 ? m[2] : 0;
  const char fourth = m.size() > 3 ? m[3] : 0;
  switch (third) {
    case '4': return fourth == '6' ? 6 : 0;
    case '5': return fourth == '6' ? 4 : 0;
    case '7': return 5;
    default: return 7;
  }
}

void CTarnXScanner::Setup_ScannerModel() {
  // Cleared first, so that a scanner without a model row ends with type 0 and an empty name and
  // not with the values of an earlier one.
  scanner_type_ = 0;
  model_name_.clear();
  const std::string& model = caps_.row(CDeviceCapabilities::MODEL).text;
  if (!model.empty()) {
    model_name_ = model.substr(0, 19);
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a signed char can hold.
    for (char& c : model_name_) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    scanner_type_ = ScannerTypeOf(model_name_);
  }
  ErrorUtils::Trace("Setup_ScannerModel TarnX_ModelName '%s' (TarnX_ScannerType=%d)",
                    model_name_.c_str(), scanner_type_);
}

// Only a failed version read or a missing serial number stops it. The capabilities come before the
// serial number and the model, which read their rows, and the serial number comes before
// ResetDocument, which builds the document name from it.
Status CTarnXScanner::TarnX_Initialize() {
  ErrorUtils::Trace("TarnX_Initialize");
  if (Status s = Setup_SoftwareVersion(); !s.ok()) return s;
  Setup_ScannerCapabilities();
  if (Status s = Setup_ScannerSerialNumber(); !s.ok()) return s;
  Setup_ScannerModel();
  ResetDocument();
  TarnX_SetStatusBit(condition::kStandbyBit, condition::kStandby);
  SetImagerDefaults();
  return Status::Ok();
}

// Answers true only when the agent has reported the removal, which shows as PumpMessages returning
// false. Without an agent connection there is nobody to ask, so the answer is false.
bool CTarnXScanner::ScannerLeft() {
  if (!via_agent_) return false;
  // The agent hears of a removal through its window on this thread: what is pending runs first
  // (as at any wait of the thread), then the agent's removal message is looked for.
  (void)platform::win::DoEvents();
  if (agent_.PumpMessages()) return false;
  connected_ = false;
  return true;
}

// Goes from the cheapest evidence to the dearest: the stored flag, the agent's messages, a loss
// found by an earlier exchange, and only then a ping. Once the answer is false it stays false
// until TarnX_Connect succeeds, because the first test returns early.
bool CTarnXScanner::TarnX_IsDeviceConnected() {
  if (!connected_) return false;
  if (!via_agent_) {
    connected_ = false;
    return false;
  }
  if (!agent_.PumpMessages()) {
    connected_ = false;
  } else if (comm_.lost_code() != 0) {
    // An exchange found the scanner gone or silent: as after the agent's removal message, not
    // connected without a further command, until a new connect.
    connected_ = false;
  } else {
    connected_ = comm_.PingScanner();
    // A presence check that found the scanner lost leaves what it found as the last result: the
    // scanner left (20000), or stays and gave no reply (20001).
    if (!connected_ && comm_.lost_code() != 0) last_result_ = comm_.lost_code();
  }
  return connected_;
}

Status CTarnXScanner::TarnX_Disconnect() {
  transport_.CloseConnection();
  if (!via_agent_) return Status::Ok();
  // Cleared before the agent is called, so a repeated disconnect returns early and ScannerLeft no
  // longer consults the agent.
  via_agent_ = false;
  connected_ = false;
  doc_.FreeBlocks();
  // Both closing calls run even if the first fails; the first failure is the one returned.
  const Status device = agent_.DeviceClose();
  const Status close = agent_.Close();
  return device.ok() ? close : device;
}

KVXScannerLib::stScannerInfo CTarnXScanner::ScannerInfo() const {
  // The record starts zeroed and each copy leaves out the last byte, so every string ends in a NUL
  // even when its source is longer than the field.
  KVXScannerLib::stScannerInfo info{};
  std::strncpy(info.szModelName, model_name_.c_str(), sizeof info.szModelName - 1);
  std::strncpy(info.szSerialNumber, serial_.c_str(), sizeof info.szSerialNumber - 1);
  std::strncpy(info.szSoftwareVersion, version_text_.c_str(), sizeof info.szSoftwareVersion - 1);
  info.lScannerType = scanner_type_;
  info.lSoftwareVersionNumber = version_;
  return info;
}

// ---- Status word ----

StatusOr<std::vector<std::uint8_t>> CTarnXScanner::ReadStatusReply() { return Exchange(0x22, {}); }

// Takes one reply apart: status word at byte 3, image count at 7, error flags at 9, document count
// at 17 and extended status at 21. If the exchange fails, the stored values stay as they were.
Status CTarnXScanner::TarnX_ReadStatus() {
  const std::uint32_t previous = status_word_;
  auto r = ReadStatusReply();
  if (!r.ok()) return r.status();
  status_word_ = AdjustStatusWord(Le32(*r, 3));
  // The flag bytes count only while the status word marks them valid; otherwise the stored flags
  // become 0.
  error_flags_ = (status_word_ & condition::kErrorFlagsValid) ? Le16(*r, 9) : 0;
  // The image count is taken over only when the status word differs from the stored one, which
  // TarnX_TestStatusBit also updates.
  if (status_word_ != previous) image_count_ = Le16(*r, 7);
  const std::int32_t documents = static_cast<std::int32_t>(Le32(*r, 17));
  // A count of zero, or one with its top bit set and so negative here, keeps the earlier number,
  // from which ResetDocument derives the next document name.
  if (documents > 0) document_count_ = documents;
  extended_status_ = static_cast<std::int32_t>(Le32(*r, 21));
  return Status::Ok();
}

KVXScannerLib::stScannerStatus CTarnXScanner::StatusRecord() const {
  KVXScannerLib::stScannerStatus s{};
  s.lStatus = static_cast<std::int32_t>(status_word_);
  s.lDocumentCount = document_count_;
  s.lErrorFlags = error_flags_;
  s.lImageCount = image_count_;
  s.lExtendedStatus = extended_status_;
  return s;
}

// Reads the status afresh for each test. False means either that the bits are in the other state
// or that the read failed; last_result_ tells which. With several bits in the mask, "set" needs
// one of them and "clear" needs none: mask 0x06 on 0x02 is set, and not clear.
bool CTarnXScanner::TarnX_TestStatusBit(std::uint32_t mask, bool wanted_set, std::uint8_t selector) {
  auto r = ReadStatusReply();
  if (!r.ok()) {
    ErrorUtils::TraceErrorRaised(kUnit, selector);
    return false;
  }
  status_word_ = Le32(*r, 3);
  extended_status_ = static_cast<std::int32_t>(Le32(*r, 21));
  // The selector chooses the word: the launch button is looked up in the extended status,
  // everything else in the status word.
  const std::uint32_t value =
      selector == condition::kLaunchButton ? static_cast<std::uint32_t>(extended_status_) : status_word_;
  return ((value & mask) != 0) == wanted_set;
}

void CTarnXScanner::TarnX_SetStatusBit(std::uint32_t mask, std::uint8_t code) {
  // Nothing is sent when the bit is already set. A failed read also answers false, so the command
  // is then tried anyway, and its own failure is only traced.
  if (TarnX_TestStatusBit(mask, true, code)) return;
  if (!Exchange(0x14, std::span(&code, 1)).ok()) ErrorUtils::TraceErrorRaised(kUnit, code);
}

Status CTarnXScanner::TarnX_ClearStatusBit(std::uint32_t mask, std::uint8_t code, bool wait) {
  // kDataHeld is sent without looking at the bits first; the other codes are skipped when their
  // bit already reads clear.
  if (code != condition::kDataHeld && TarnX_TestStatusBit(mask, false, code)) return Status::Ok();
  auto r = Exchange(0x15, std::span(&code, 1));
  if (!r.ok()) {
    ErrorUtils::TraceErrorRaised(kUnit, code);
    return r.status();
  }
  if (!wait) return Status::Ok();
  // The scanner may take a while; the wait has a bound in reads and in time.
  platform::win::Clock& clock = platform::win::CurrentClock();
  const auto deadline = clock.Now() + condition_wait_;
  // Whichever bound is reached first ends the wait. There is no sleep between the reads, so only
  // the exchanges themselves pace the loop.
  for (int i = 0; i < condition_wait_reads_ && clock.Now() < deadline; ++i) {
    if (TarnX_TestStatusBit(mask, false, code)) return Status::Ok();
    // A false answer may come from a failed read. Without this check a lost scanner would be asked
    // again until the bounds ran out and then be reported as an expired wait.
    if (last_result_ != R::kSuccess)
      return KVXScannerLib::KvxFailure(last_result_, "ScannerComm", "status read failed");
  }
  return Record(ScannerError(ScannerFailure::kWaitExpired, "the condition did not clear"));
}

// Each step traces or ignores its own failure, so the later steps run even when an earlier one did
// not succeed.
void CTarnXScanner::TarnX_ResetStatus() {
  TarnX_SetDone();
  TarnX_ClearDone();
  TarnX_StatusPurgeData();
  TarnX_SetStatusBit(condition::kStandbyBit, condition::kStandby);
}

Status CTarnXScanner::TarnX_AcknowledgePowerUp() {
  ErrorUtils::Trace("TarnX_AcknowledgePowerUp");
  // With wait set, Ok means that the bit was read as clear, not merely that the command was
  // accepted.
  return TarnX_ClearStatusBit(condition::kPowerUpBit, condition::kPowerUp, true);
}

void CTarnXScanner::TarnX_SetDone() {
  if (!TarnX_IsStandby()) TarnX_SetStatusBit(condition::kDoneBit, condition::kDone);
}

void CTarnXScanner::TarnX_ClearDone() {
  // Does not wait for the bit to drop; Ok from the scanner only means that the command went
  // through.
  TarnX_ClearStatusBit(condition::kDoneBit, condition::kDone, false).IgnoreError();
}

void CTarnXScanner::TarnX_StatusPurgeData() {
  ErrorUtils::Trace("TarnX_StatusPurgeData");
  // While kNoPurge is set nothing is cleared, the stored msr_ state included. A failed read
  // answers false, so the purge is then attempted.
  if (TarnX_TestStatusBit(condition::kNoPurge, true, 0)) return;
  TarnX_ClearStatusBit(condition::kDataHeldBits, condition::kDataHeld, false).IgnoreError();
  TarnX_ClearStatusBit(condition::kCardSwipedBit, condition::kCardSwiped, false).IgnoreError();
  msr_.Reset();
}

bool CTarnXScanner::TarnX_IsStandby() {
  return TarnX_TestStatusBit(condition::kStandbyBit, true, condition::kStandby);
}

// Asks up to five times, 100 ms apart, with no pause before the first try: a yes can return at
// once, while a no takes at least 400 ms. A failed read counts as a no for that try.
bool CTarnXScanner::TarnX_IsOverrideAllowed() {
  platform::win::Clock& clock = platform::win::CurrentClock();
  for (int i = 0; i < 5; ++i) {
    if (i > 0) clock.SleepFor(std::chrono::milliseconds(100));
    if (TarnX_TestStatusBit(condition::kOverrideAllowed, true, 0)) {
      ErrorUtils::Trace("TarnX_IsOverrideAllowed - Yes");
      return true;
    }
  }
  ErrorUtils::Trace("TarnX_IsOverrideAllowed - No");
  return false;
}

StatusOr<std::int32_t> CTarnXScanner::TarnX_GetErrorDetails(std::int32_t module) {
  ErrorUtils::Trace("TarnX_GetErrorDetails module=%d", module);
  // Only the low byte of the module number is sent. The answer is a 16-bit value, so the result
  // lies in 0..65535.
  const std::uint8_t n = static_cast<std::uint8_t>(module);
  auto r = Exchange(0x48, std::span(&n, 1));
  if (!r.ok()) return r.status();
  return static_cast<std::int32_t>(Le16(*r, 0));
}

Status CTarnXScanner::TarnX_RunSelfTest(std::int32_t mode) {
  ErrorUtils::Trace("TarnX_RunSelfTest mode=0x%x", static_cast<unsigned>(mode));
  const std::uint8_t m = static_cast<std::uint8_t>(mode);
  auto r = Exchange(0x49, std::span(&m, 1));
  // Exchange has already recorded the transport's code; recording again replaces it with the
  // self-test code, while the original text survives in the description.
  if (!r.ok()) return Record(ScannerError(ScannerFailure::kSelfTest, r.status().ToString()));
  return Status::Ok();
}

Status CTarnXScanner::TarnX_DirectCommand(KVXScannerLib::stCommandMsg& message) {
  ErrorUtils::Trace("TarnX_DirectCommand command=0x%x, commandmessagesize=0x%x",
                    static_cast<unsigned>(message.lCmd), static_cast<unsigned>(message.lCmdMsgLen));
  // The negative case has to be caught before the cast to size_t, which would turn -1 into a huge
  // length.
  if (message.lCmdMsgLen < 0 || message.lCmdMsgLen > static_cast<std::int32_t>(kMaxCommandData)) {
    return Record(ScannerError(ScannerFailure::kBadSize, "command message size outside 0..249"));
  }
  std::uint8_t reply[kReplyBufferSize] = {};
  const std::int32_t rc = comm_.IssueCommand(static_cast<std::uint8_t>(message.lCmd),
                                             message.btCmdMsg,
                                             static_cast<std::size_t>(message.lCmdMsgLen), reply);
  // Copied before the result is checked, so the caller gets the buffer after a failure too. It is
  // the whole reply, length byte first, so btResponseMsg must hold at least kReplyBufferSize
  // bytes.
  std::memcpy(message.btResponseMsg, reply, sizeof reply);
  if (rc != R::kSuccess)
    return Record(KVXScannerLib::KvxFailure(rc, "ScannerComm", "direct command failed"));
  last_result_ = rc;
  return Status::Ok();
}

// Writes straight to the transport, past comm_, and reads no reply. A write that takes fewer bytes
// than given counts as a failure.
Status CTarnXScanner::TarnX_SendBytes(std::span<const std::uint8_t> bytes) {
  ErrorUtils::Trace("TarnX_SendBytes buffersize=%zu", bytes.size());
  if (bytes.empty() || bytes.size() > kMaxCommandFrame) {
    return Record(ScannerError(ScannerFailure::kBadSize, "send size outside 1..255"));
  }
  int error = 0;
  if (!transport_.connected() ||
      transport_.Write(bytes, &error) != static_cast<long>(bytes.size())) {
    return Record(kj::base::Status(kj::base::StatusKind::kUnavailable, R::kWriteFailed,
                                   "ScannerComm", "the bytes could not be written"));
  }
  return Record(Status::Ok());
}

// Returns what the transport read without stripping a length byte, unlike Exchange.
StatusOr<std::vector<std::uint8_t>> CTarnXScanner::TarnX_GetBytes(std::int32_t count) {
  if (count < 1 || count > static_cast<std::int32_t>(kMaxRawRead)) {
    return Record(ScannerError(ScannerFailure::kBadSize, "raw read size outside 1..4096"));
  }
  auto r = transport_.ReadRawBytes(static_cast<std::size_t>(count));
  if (!r.ok()) return Record(r.status());
  last_result_ = R::kSuccess;
  return r;
}

StatusOr<std::vector<std::uint8_t>> CTarnXScanner::TarnX_GetBytesEx() {
  auto r = transport_.ReadRawBlock(0);
  if (!r.ok()) return Record(r.status());
  last_result_ = R::kSuccess;
  return r;
}

// The upper bound comes from TarnX_GetDiagnostics, which sends the chunk size in one byte; a size
// of 0 would never move its offset on. A refused value leaves the previous size in force.
Status CTarnXScanner::SetMaxReadChunk(std::int32_t bytes) {
  if (bytes < 1 || bytes > 255) {
    return Record(ScannerError(ScannerFailure::kBadSize, "read chunk outside 1..255"));
  }
  max_read_chunk_ = bytes;
  return Status::Ok();
}

// Works in two stages: command 0x30 asks for the total size, then command 0x31 fetches the block
// chunk by chunk.
StatusOr<DiagnosticsBlock> CTarnXScanner::TarnX_GetDiagnostics(std::span<const std::uint8_t> r) {
  if (r.size() < 3) return Record(ScannerError(ScannerFailure::kBadSize, "request shorter than 3"));
  auto size = Exchange(0x30, r);
  if (!size.ok()) return size.status();
  DiagnosticsBlock out;
  out.total_size = Le32(*size, 0);
  // A third byte of 0 asks for the size alone, and the block stays empty: 01 02 00 returns here.
  // The request 7E 7E 00 is the exception and goes on to read the data.
  if (r[2] == 0 && !(r[0] == 0x7E && r[1] == 0x7E)) return out;
  // Checked before the buffer is allocated, so a garbled size cannot request gigabytes. A
  // size-only request has returned by now and may report more than the limit.
  if (out.total_size > kMaxDiagnostics) {
    return Record(ScannerError(ScannerFailure::kBadSize, "diagnostics larger than 1 MiB"));
  }
  out.block.assign(out.total_size, 0);
  std::uint32_t offset = 0;
  while (offset < out.total_size) {
    // With a total of 600 and chunks of 255, full replies give requests for 255, 255 and 90 bytes
    // at offsets 0, 255 and 510.
    const std::uint32_t want =
        std::min<std::uint32_t>(out.total_size - offset, static_cast<std::uint32_t>(max_read_chunk_));
    // The offset travels low byte first: 510 is sent as FE 01 00 00.
    const std::uint8_t req[8] = {r[0], r[1], r[2],
                                 static_cast<std::uint8_t>(offset),
                                 static_cast<std::uint8_t>(offset >> 8),
                                 static_cast<std::uint8_t>(offset >> 16),
                                 static_cast<std::uint8_t>(offset >> 24),
                                 static_cast<std::uint8_t>(want)};
    auto chunk = Exchange(0x31, req);
    if (!chunk.ok()) return chunk.status();
    // An empty chunk would leave the offset where it is and the loop would never end.
    if (chunk->empty()) return Record(ScannerError(ScannerFailure::kEmptyChunk, "empty chunk"));
    // A chunk longer than the bytes still missing gives only those.
    const std::size_t n = std::min<std::size_t>(chunk->size(), out.total_size - offset);
    std::copy_n(chunk->begin(), n, out.block.begin() + offset);
    // Advances by what really arrived, so after a short chunk the next request starts at the first
    // missing byte.
    offset += static_cast<std::uint32_t>(n);
  }
  return out;
}

// Returns whether a test was running. The flag is set only in that case, so a cancel between two
// runs does not end the next one; the lock makes the check and the change one step.
bool CTarnXScanner::CancelTestCode() {
  std::lock_guard lock(test_mu_);
  if (test_running_) test_cancelled_ = true;
  return test_running_;
}

Status CTarnXScanner::TarnX_RunTestCode() {
  ErrorUtils::Trace("Beginning TEST code...");
  {
    std::lock_guard lock(test_mu_);
    test_running_ = true;
    test_cancelled_ = false;
  }
  // The destructor resets both flags on every way out of the function, the early return after a
  // cancel included.
  struct Running {
    CTarnXScanner& s;
    ~Running() {
      std::lock_guard lock(s.test_mu_);
      s.test_running_ = false;
      s.test_cancelled_ = false;
    }
  } running{*this};
  platform::win::Clock& clock = platform::win::CurrentClock();
  Status ended;
  int swipes = 0;
  // The wait for the first swipe counts from here; each swipe restarts it, so the limit applies to
  // the gap between swipes and not to the whole test.
  auto last_swipe = clock.Now();
  while (swipes < kTestSwipes) {
    if (test_cancelled_) {
      ErrorUtils::Trace("TEST code cancelled");
      return Record(kj::base::Status(kj::base::StatusKind::kCancelled, R::kNoReply, "ScannerComm",
                                     "the test was cancelled"));
    }
    if (clock.Now() - last_swipe >= test_swipe_wait_) {
      ErrorUtils::Trace("No swipe for %lld s: TEST code abandoned",
                        static_cast<long long>(test_swipe_wait_.count() / 1000));
      ended = kj::base::Status(kj::base::StatusKind::kTimedOut, R::kNoReply, "ScannerComm",
                               "no card was swiped during the test");
      break;
    }
    if (TarnX_TestStatusBit(condition::kCardSwipedBit, true, condition::kCardSwiped)) {
      ++swipes;
      last_swipe = clock.Now();
      ErrorUtils::Trace("Swipe Detected (%d of 25)", swipes);
      for (std::uint8_t track : {1, 2, 4}) {
        const std::uint8_t data[2] = {track, 0x11};
        std::uint8_t reply[kReplyBufferSize];
        // The replies carry card data and are not looked at.
        (void)comm_.IssueCommand(MsrStore::kReadCommand, data, sizeof data, reply,
                                 ReplyTrace::kHeaderOnly);
      }
      TarnX_ReadStatus().IgnoreError();
      TarnX_ReadStatus().IgnoreError();
      // Without this the next pass would find the bit still set and count the same swipe again.
      TarnX_ClearStatusBit(condition::kCardSwipedBit, condition::kCardSwiped, false).IgnoreError();
      TarnX_ReadStatus().IgnoreError();
    } else if (last_result_ != R::kSuccess) {
      // No status came: a scanner that has gone would keep the test waiting for ever.
      ended = KVXScannerLib::KvxFailure(last_result_, "ScannerComm",
                                        "the status read failed during the test");
      break;
    } else {
      // Reached when the status was read and shows no swipe; the pause keeps the loop from asking
      // the scanner without a break.
      clock.SleepFor(std::chrono::milliseconds(10));
    }
  }
  ErrorUtils::Trace("Done TEST code...");
  clock.SleepFor(std::chrono::milliseconds(3000));
  return ended;
}

// ---- Configuration items ----

Status CTarnXScanner::PutDocumentFlow(const KVXScannerLib::stConfigOpts& o) {
  const std::uint8_t c = static_cast<std::uint8_t>(o.dwConfigBytes);
  const std::uint8_t opt = static_cast<std::uint8_t>(o.lImageOptions);
  // The record begins with the two bytes that identify the item, followed by the mode letter and
  // then optional groups that each start with 00. For 's' with image option 0x02, destination 0,
  // no OCR, franking or endorsing, it becomes 09 6F 73 00 71 AA 00 61 01.
  std::vector<std::uint8_t> rec = {0x09, 0x6F};
  scan_mode_ = c == 't' ? 't' : 's';
  rec.push_back(static_cast<std::uint8_t>(scan_mode_));
  micr_off_ = false;
  // MICR is turned off for the letters 'r' and 't', and when OCR is active without MICR detection.
  // Since 'r' itself is sent as 's', this group is what lets GetConfig report 'r' again.
  if ((ocr.active && !ocr.micr_detect) || c == 'r' || c == 't') {
    micr_off_ = true;
    rec.insert(rec.end(), {0x00, 0x20});
  }
  double_sided_ = false;
  // Option 0x02 alone sends AA. Option 0x04, with or without 0x02, sends AB and marks the document
  // double-sided. With neither bit AB is sent as well, but double_sided_ stays false.
  if (opt & 0x06) {
    rec.insert(rec.end(), {0x00, 0x71});
    if ((opt & 0x02) && !(opt & 0x04)) {
      rec.push_back(0xAA);
    } else {
      double_sided_ = true;
      rec.push_back(0xAB);
    }
  } else {
    rec.insert(rec.end(), {0x00, 0x71, 0xAB});
  }
  flow_mode_ = 1;
  const bool franking = o.bFrankingActive != 0, endorsing = o.bEndorsingActive != 0;
  const bool edge0 = o.lEndorsementPreferredEdge == 0;
  // For destination 0 the byte sent and flow_mode_ agree except when franking and endorsing are
  // combined: edge 0 then sends 3 for mode 8, any other edge 6 for mode 9. Endorsing alone at edge
  // 1 gives 5 for both.
  if (o.lDocumentDestination == 0) {
    std::uint8_t byte = 0x01;
    if (franking && endorsing) {
      byte = edge0 ? 0x03 : 0x06;
      flow_mode_ = edge0 ? 8 : 9;
    } else if (franking) {
      flow_mode_ = 2;
      byte = 0x02;
    } else if (endorsing) {
      flow_mode_ = edge0 ? 7 : 5;
      byte = flow_mode_;
    }
    rec.insert(rec.end(), {0x00, 0x61, byte});
  } else if (o.lDocumentDestination == 2) {
    // Destination 2 does not look at franking: endorsing at edge 1 gives 6, everything else 3. A
    // destination other than 0 or 2 adds no 61 group and keeps mode 1.
    flow_mode_ = (endorsing && o.lEndorsementPreferredEdge == 1) ? 6 : 3;
    rec.insert(rec.end(), {0x00, 0x61, flow_mode_});
  }
  auto r = Exchange(0x41, rec);
  return r.ok() ? Status::Ok() : r.status();
}

Status CTarnXScanner::PutConfig(const KVXScannerLib::stConfigOpts& o) {
  namespace I = config_item;
  // One byte longer than the field, so the copy ends in a NUL even when the caller filled
  // achConfig completely.
  char cfg[sizeof o.achConfig + 1] = {};
  std::memcpy(cfg, o.achConfig, sizeof o.achConfig);
  ErrorUtils::Trace("Item(0x%x), Cmd(%d), CmdStr(%s), Bytes(0x%x)",
                    static_cast<unsigned>(o.lConfigItem), o.lConfigDirective, cfg, o.dwConfigBytes);
  const std::uint32_t v = o.dwConfigBytes;
  const std::uint8_t lo = static_cast<std::uint8_t>(v), hi = static_cast<std::uint8_t>(v >> 8);
  auto refuse = [&](const char* what) {
    return Record(ScannerError(ScannerFailure::kValueRefused, what));
  };
  // Command 0x41 writes an item: two identifying bytes, then the value. GetConfig asks for the
  // same two bytes with command 0x40.
  auto send = [&](std::vector<std::uint8_t> rec) -> Status {
    auto r = Exchange(0x41, rec);
    return r.ok() ? Status::Ok() : r.status();
  };
  switch (o.lConfigItem) {
    case I::kWidth: {
      // Larger widths are cut to 254 and not refused: 300 is sent as 254.
      const std::uint8_t b = static_cast<std::uint8_t>(std::min<std::uint32_t>(v, 254));
      Status s = send({0x2E, 0x1D, b});
      // Updated only after the write succeeded, so a failure leaves the last accepted value in
      // place.
      if (s.ok()) width_item_ = b;
      return s;
    }
    case I::kItem3D2C: {
      Status s = send({0x2C, 0x3D, lo});
      if (s.ok()) item_3d2c_ = lo;
      return s;
    }
    case I::kMicrFont: {
      if (lo != 14 && lo != 12) return refuse("MICR font other than 14 or 12");
      Status s = send({0x2A, 0x5D, lo});
      if (s.ok()) micr_font_ = lo;
      return s;
    }
    case I::kByteOrder: {
      // The full 32-bit value is compared, so stray upper bits are refused too. The low byte goes
      // first: 0xFFB3 is sent as B3 FF.
      if (v != 0xFFB3 && v != 0xFFA3) return refuse("byte order other than 0xFFA3 or 0xFFB3");
      Status s = send({0x29, 0x6D, lo, hi});
      if (s.ok()) byte_order_ = static_cast<std::uint16_t>(v);
      return s;
    }
    case I::kDocumentFlow:
      return PutDocumentFlow(o);
    case I::kItem7D28:
      // This item goes high byte first, unlike the byte order item: 0x1234 is sent as 12 34, and
      // GetConfig puts it together the same way.
      return send({0x28, 0x7D, hi, lo});
    case I::kTextCD23:
    case I::kTextFD20: {
      const std::string text(cfg, ::strnlen(cfg, sizeof o.achConfig));
      if (!Printable(text)) return refuse("configuration text not printable");
      // The record holds 19 characters and the NUL.
      const std::string kept = KeptText(text);
      std::vector<std::uint8_t> rec = o.lConfigItem == I::kTextCD23
                                          ? std::vector<std::uint8_t>{0x23, 0xCD}
                                          : std::vector<std::uint8_t>{0x20, 0xFD};
      // The text "AB" for kTextCD23 gives the record 23 CD 41 42 00.
      rec.insert(rec.end(), kept.begin(), kept.end());
      rec.push_back(0);
      Status s = send(rec);
      if (s.ok()) (o.lConfigItem == I::kTextCD23 ? text_cd23_ : text_fd20_) = kept;
      return s;
    }
    case I::kOcrDirective: {
      // 0x0402 passes and is sent as 03 CF 04 02; 0x0301 is refused because of its high byte.
      if (lo > 2 || (hi != 0 && hi != 2 && hi != 4)) return refuse("OCR directive outside its values");
      Status s = send({0x03, 0xCF, hi, lo});
      if (s.ok()) ocr_directive_ = static_cast<std::uint16_t>(v);
      return s;
    }
    default:
      return Status::Ok();  // not an item of the table: nothing is sent
  }
}

StatusOr<KVXScannerLib::stConfigOpts> CTarnXScanner::GetConfig(
    const KVXScannerLib::stConfigOpts& in) {
  namespace I = config_item;
  // Starting from the caller's record keeps the fields that no case fills in; an unknown item
  // comes back unchanged with success.
  KVXScannerLib::stConfigOpts o = in;
  auto ask = [&](std::uint8_t a, std::uint8_t b) {
    const std::uint8_t id[2] = {a, b};
    return Exchange(0x40, id);
  };
  // Reads up to the first NUL. Text with an unprintable character comes back empty, and the cut
  // leaves room for the final NUL in achConfig.
  auto text_of = [](const std::vector<std::uint8_t>& d) {
    std::string t;
    for (std::uint8_t c : d) {
      if (c == 0) break;
      t.push_back(static_cast<char>(c));
    }
    return Printable(t) ? t.substr(0, sizeof(o.achConfig) - 1) : std::string();
  };
  // A failed exchange leaves the switch through this variable and not by a return, so the trace
  // line below runs in either case.
  Status failed;
  switch (in.lConfigItem) {
    case I::kWidth: {
      auto r = ask(0x2E, 0x1D);
      if (!r.ok()) {
        width_item_ = 0xC8C8;
        failed = r.status();
        break;
      }
      // When byte 1 is 0 the single byte at 2 fills both halves: 0xC8 * 257 = 0xC8C8, the same
      // value as the fallback above. Otherwise bytes 2 and 3 form the value low byte first, so 34
      // 12 gives 0x1234.
      width_item_ = At(*r, 1) == 0 ? static_cast<std::uint16_t>(At(*r, 2) * 257)
                                   : static_cast<std::uint16_t>(At(*r, 3) * 256 + At(*r, 2));
      o.dwConfigBytes = width_item_;
      break;
    }
    case I::kItem3D2C: {
      auto r = ask(0x2C, 0x3D);
      if (!r.ok()) {
        item_3d2c_ = 'n';
        failed = r.status();
        break;
      }
      item_3d2c_ = At(*r, 0);
      o.dwConfigBytes = item_3d2c_;
      break;
    }
    case I::kMicrFont: {
      auto r = ask(0x2A, 0x5D);
      if (!r.ok()) {
        micr_font_ = 14;
        failed = r.status();
        break;
      }
      const std::uint8_t f = At(*r, 0);
      // An answer other than 14 or 12 becomes 14, the same fallback as after a failed read.
      micr_font_ = (f == 14 || f == 12) ? f : 14;
      o.dwConfigBytes = micr_font_;
      break;
    }
    case I::kByteOrder: {
      auto r = ask(0x29, 0x6D);
      if (!r.ok()) {
        failed = r.status();
        break;
      }
      const std::uint16_t b = static_cast<std::uint16_t>(At(*r, 0) + At(*r, 1) * 256);
      // An answer outside the two known orders becomes 0xFFB3; a failed read, in contrast, keeps
      // the stored order.
      byte_order_ = (b == 0xFFA3 || b == 0xFFB3) ? b : 0xFFB3;
      o.dwConfigBytes = byte_order_;
      break;
    }
    case I::kDocumentFlow: {
      auto r = ask(0x09, 0x6F);
      if (!r.ok()) {
        failed = r.status();
        break;
      }
      std::uint8_t letter = At(*r, 0);
      if (letter == 's') {
        // Undoes the coding of PutDocumentFlow: 73 00 20 gives 0x20 * 256 = 0x2000 and so 'r',
        // while a lone 73 or any other pair gives 'q'. Letters other than 's' pass through as they
        // are.
        letter = r->size() < 2 ? 'q' : (At(*r, 1) + At(*r, 2) * 256 == 0x2000 ? 'r' : 'q');
      }
      o.dwConfigBytes = letter;
      break;
    }
    case I::kItem7D28: {
      auto r = ask(0x28, 0x7D);
      if (!r.ok()) {
        failed = r.status();
        break;
      }
      o.dwConfigBytes = static_cast<std::uint32_t>(At(*r, 0) * 256 + At(*r, 1));
      break;
    }
    case I::kTextCD23:
    case I::kTextFD20: {
      auto r = in.lConfigItem == I::kTextCD23 ? ask(0x23, 0xCD) : ask(0x20, 0xFD);
      if (!r.ok()) {
        failed = r.status();
        break;
      }
      const std::string t = text_of(*r);
      // Clearing first removes the rest of a longer text that came in with the request and
      // supplies the final NUL.
      std::memset(o.achConfig, 0, sizeof o.achConfig);
      std::memcpy(o.achConfig, t.data(), t.size());
      break;
    }
    case I::kOcrDirective: {
      auto r = ask(0x03, 0xCF);
      std::uint16_t d = r.ok() ? static_cast<std::uint16_t>(At(*r, 0) * 256 + At(*r, 1)) : 0;
      const std::uint8_t lo = static_cast<std::uint8_t>(d), hi = static_cast<std::uint8_t>(d >> 8);
      // The same limits as in PutConfig; an answer outside them becomes 0, as a failed exchange
      // does.
      if (lo > 2 || (hi != 0 && hi != 2 && hi != 4)) d = 0;
      ocr_directive_ = d;
      o.dwConfigBytes = d;
      break;  // answers even when the exchange failed
    }
    default:
      break;
  }
  char cfg[sizeof o.achConfig + 1] = {};
  std::memcpy(cfg, o.achConfig, sizeof o.achConfig);
  ErrorUtils::Trace("Item(0x%x), Cmd(%d), CmdStr(%s), Status(0x%x)",
                    static_cast<unsigned>(o.lConfigItem), o.lConfigDirective, cfg, o.dwConfigBytes);
  if (!failed.ok()) return failed;
  return o;
}

// ---- Imager defaults and the per-document reset ----

void CTarnXScanner::SetImagerDefaults() {
  colour_imager_ = false;
  raw_line_width_ = 800;
  bytes_per_pixel_ = 1;
  grey_weights_[0] = 1.0f;
  const std::uint32_t imager = caps_.Flags(CDeviceCapabilities::IMAGER);
  // Either of the two bits is enough to select colour. The three weights add up to 1.00, so a
  // weighted sum keeps the range of a single channel.
  if (imager & 0x60) {
    colour_imager_ = true;
    raw_line_width_ = 1200;
    bytes_per_pixel_ = 3;
    grey_weights_[0] = 0.30f;
    grey_weights_[1] = 0.59f;
    grey_weights_[2] = 0.11f;
  }
}

void CTarnXScanner::ResetDocument() {
  ocr_results_ready_ = false;
  doc_.Reset();
  char name[64];
  // Serial "AB12" with 41 documents counted gives "AB1200000042": the name carries the number of
  // the next document.
  std::snprintf(name, sizeof name, "%s%08d", serial_.c_str(), document_count_ + 1);
  document_name_ = std::string(name).substr(0, 30);
  document_time_ = "0000:01:01 00:00:00";
  document_description2_.clear();
  resolution_ = colour_imager_ ? 300 : 200;
  // Mode 't' doubles the horizontal resolution only, so a colour imager gets 600 by 300.
  h_resolution_ = scan_mode_ == 't' ? 2 * resolution_ : resolution_;
  v_resolution_ = resolution_;
}

// The OCR bit comes from the driver's own flag and is added to what the scanner sent.
// ResetDocument clears the flag, so the bit is no longer added for the next document.
std::uint32_t CTarnXScanner::AdjustStatusWord(std::uint32_t word) const {
  return ocr_results_ready_ ? word | condition::kOcrResults : word;
}

}  // namespace tarnx
