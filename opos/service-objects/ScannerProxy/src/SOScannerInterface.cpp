/*
 * Turns plain method calls into commands and data items for a scanner's COM object and passes that
 * object's events to a callback. The constructor tries the service interface first; if it loads, a
 * receiver thread sets up event listening and holds it until the destructor, otherwise Connect()
 * loads a driver interface and attaches the event sink itself. The working interface is kept in
 * the CMarshalCache instance, and connected_ decides whether guarded operations go out at all.
 * Structured requests travel as the raw bytes of a record, and record replies are checked for size
 * before their fields are read.
 */
#include "ScannerProxy/SOScannerInterface.h"

#include <chrono>
#include <cstring>

#include "kvxcommon/ErrorUtils.h"
#include "kvxcommon/KVXScannerData.h"
#include "ScannerProxy/Marshal.h"
#include "ScannerProxy/ScannerCalls.h"
#include "ScannerProxy/ServiceInterface.h"
#include "platform/com/class_registry.h"
#include "platform/win/clock.h"

namespace kvxso {

namespace com = platform::com;
using namespace KVXScannerLib;
using ErrorUtils::Trace;
using ErrorUtils::TraceErrorRaised;

namespace {

constexpr char kNotConnected[] = "Ignoring operation, scanner is not connected.";
constexpr char kNotConnectedCapital[] = "Ignoring operation, Scanner is not connected.";

// Error codes are signed and the trace takes unsigned values: the bits are kept, so -1 is traced
// as 0xFFFFFFFF.
std::uint32_t U32(std::int64_t v) { return static_cast<std::uint32_t>(v); }
bool LowWord(std::int32_t v) { return (v & 0xFFFF) != 0; }

// A text field of a record: at most N - 1 characters and the terminator, whatever the source
// holds. False (nothing copied) when the text does not fit.
template <std::size_t N>
bool PutField(char (&field)[N], const char* text) {
  // The whole field is zeroed before anything else, which supplies the terminator and keeps stale
  // bytes out of the record. It also means a refused text leaves the field empty.
  std::memset(field, 0, N);
  if (text == nullptr) return true;
  const std::size_t len = std::strlen(text);
  // One place is reserved for the terminator: with N = 20, 19 characters fit and 20 are refused.
  if (len >= N) return false;
  std::memcpy(field, text, len);
  return true;
}

// Copies a text of at most `limit` bytes from `source` into `out` of `capacity` bytes, cut at
// its terminator or the capacity less one, and always terminated.
void CopyBounded(char* out, std::size_t capacity, const void* source, std::size_t limit) {
  if (capacity == 0) return;
  const char* s = static_cast<const char*>(source);
  if (s == nullptr || limit == 0) {
    out[0] = '\0';
    return;
  }
  // strnlen never looks past the limit, so the source needs no terminator. With capacity 8 and
  // limit 20 at most 7 characters are copied, and out[7] is the last place the terminator can go.
  const std::size_t n = strnlen(s, std::min(limit, capacity - 1));
  std::memcpy(out, s, n);
  out[n] = '\0';
}

// memcpy that leaves an empty copy alone (an empty reply has no data pointer).
void CopyBytes(void* out, const void* in, std::size_t n) {
  if (n > 0) std::memcpy(out, in, n);
}

// Reads four bytes in the machine's own byte order; memcpy is used because the offset need not be
// aligned. There is no bounds check, so the caller must first make sure that b holds at least at +
// 4 bytes.
std::int32_t ReadI32(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

}  // namespace

// ---- ProxyEvent ----

void ProxyEvent::Set() {
  {
    // The flag changes under the mutex, so a waiter cannot test it, miss the change and then sleep
    // through the notification.
    std::lock_guard lock(mu_);
    set_ = true;
  }
  // The flag stays set until Reset(), so every waiter is released and a Wait() that begins later
  // returns at once.
  cv_.notify_all();
}

void ProxyEvent::Reset() {
  std::lock_guard lock(mu_);
  set_ = false;
}

bool ProxyEvent::Wait(std::uint32_t timeout_ms) {
  std::unique_lock lock(mu_);
  // This value means no time limit, so the wait can end only through Set(). With any other value
  // callers read a false result as a time-out.
  if (timeout_ms == 0xFFFFFFFFu) {
    cv_.wait(lock, [&] { return set_; });
    return true;
  }
  return platform::win::WaitFor(cv_, lock, std::chrono::milliseconds(timeout_ms), [&] { return set_; });
}

// ---- Construction, loading, connection ----

CSOScannerInterface::CSOScannerInterface() {
  // Loading the service interface settles the mode: with it the receiver thread takes care of
  // events, without it no thread is started and Connect() does that work.
  if (LoadServiceInterface()) {
    // Must come before the thread starts; resetting afterwards could erase the signal the thread
    // has already given.
    started_.Reset();
    receiver_ = std::thread([this] { EventReceiverThread(); });
    // A time-out is only traced. The object is still built and the thread goes on starting in the
    // background.
    if (!started_.Wait(1000)) {
      ErrorUtils::TraceAssertionFailed("Timed out starting Event Receiver Thread", kProxyFile, 1000);
    }
  }
  // Starting values for each entry, used until GetJpegProperties() replaces them.
  // SetJpegProperties() sends them as they are if nothing has changed them.
  for (stJpegProperties& side : jpeg_) side = {100, 100, 1, 100, 0, 3000, 0, 0};
}

CSOScannerInterface::~CSOScannerInterface() {
  if (IsServiceMode()) {
    // stopped_ is cleared before stop_ is set, because the thread may answer at once; in the other
    // order its signal could be wiped out and the wait would run the full 3000 ms.
    stopped_.Reset();
    stop_.Set();
    if (!stopped_.Wait(3000)) {
      ErrorUtils::TraceAssertionFailed("Timed out stopping Event Receiver Thread", kProxyFile, 3000);
    }
  } else if (event_sink_) {
    (void)event_sink_->StopListening();
  }
  // The receiver thread uses this object's fields: it is waited for even after the time-out.
  if (receiver_.joinable()) receiver_.join();
  // The cache is cleared only after the join, since the receiver thread works with cache slot 4
  // until its end.
  CMarshalCache::Instance().ResetInterfaces();
  ReleaseStreamSlot(0);
  event_source_ = nullptr;
  event_sink_ = nullptr;
  sink_object_ = nullptr;
}

// Creates the class, asks it for iid and puts the result into slot 0 of the shared cache, where
// the SI_ calls find it. The pointer is stored through put_void() as an IKVXScanner, so iid must
// name an interface that can be used as one.
bool CSOScannerInterface::Load(const com::Guid& clsid, const com::Guid& iid, const char* name, bool service) {
  // The old stream of slot 0 goes first, and it is gone even if the load below fails.
  ReleaseStreamSlot(0);
  com::ComPtr<com::IUnknown> object;
  com::ComPtr<IKVXScanner> working;
  com::HRESULT hr = com::CoCreateInstance(clsid, nullptr, com::CLSCTX_ALL, com::IID_IUnknown, object.put_void());
  // A success code that comes with a null pointer counts as a failure as well; the trace then
  // shows the success code.
  if (com::FAILED(hr) || !object) {
    TraceErrorRaised(kProxyFile, U32(hr));
  } else {
    hr = object->QueryInterface(iid, working.put_void());
    if (com::FAILED(hr) || !working) TraceErrorRaised(kProxyFile, U32(hr));
  }
  const bool ok = working.get() != nullptr;
  if (ok) {
    // Only the service load marks the cache active, and it does so before the interface is stored.
    if (service) CMarshalCache::Instance().SetActive();
    CMarshalCache::Instance().SetInterface(iid, working, 0);
  }
  Trace("%s() %s", name, ok ? "succeeded." : "failed.");
  return ok;
}

// The driver loaders and the service loader fill the same slot 0, so the latest successful load
// replaces the one before.
bool CSOScannerInterface::LoadTarnXScannerInterface() {
  return Load(CLSID_TarnXInterface, IID_ITarnXInterface, "LoadTarnXScannerInterface", false);
}

bool CSOScannerInterface::LoadTarnScannerInterface() {
  return Load(CLSID_TarnInterface, IID_ITarnInterface, "LoadTarnScannerInterface", false);
}

bool CSOScannerInterface::LoadServiceInterface() {
  return Load(CLSID_ServiceInterface, IID_IServiceInterface, "LoadServiceInterface", true);
}

// Runs on the receiver thread. The event source is a separate COM object, held in event_source_
// rather than in the cache. On failure the member becomes null, so an older source is never kept
// by mistake.
bool CSOScannerInterface::LoadServiceEventSrcInterface() {
  com::ComPtr<com::IUnknown> object;
  com::ComPtr<com::IUnknown> source;
  com::HRESULT hr = com::CoCreateInstance(CLSID_EventSrc, nullptr, com::CLSCTX_ALL, com::IID_IUnknown, object.put_void());
  if (com::FAILED(hr) || !object) {
    TraceErrorRaised(kProxyFile, U32(hr));
  } else {
    hr = object->QueryInterface(IID_IEventSrc, source.put_void());
    if (com::FAILED(hr) || !source) TraceErrorRaised(kProxyFile, U32(hr));
  }
  event_source_ = source;
  Trace("LoadServiceEventSrcInterface() %s", source ? "succeeded." : "failed.");
  return source.get() != nullptr;
}

// The mode is not stored in this object but derived from the interface id in the cache, so
// whatever loads another interface into the cache changes the answer.
bool CSOScannerInterface::IsServiceMode() const {
  return CMarshalCache::Instance().interface_id() == IID_IServiceInterface;
}

// Null means "keep what is there", for each argument on its own. That lets CreateEventSink() call
// this with two nulls just to hand the remembered target and callback to a new sink.
void CSOScannerInterface::SetEventCallback(void* target, EventCallback callback) {
  if (target != nullptr) callback_target_ = target;
  if (callback != nullptr) callback_ = callback;
  if (sink_object_ != nullptr) sink_object_->SetCallback(callback_target_, callback_);
}

// Replaces any earlier sink with a new one that already knows the callback but does not listen
// yet; the caller has to follow up with ListenTo().
bool CSOScannerInterface::CreateEventSink() {
  // The old sink stops listening before its reference is dropped, so the source does not go on
  // calling a sink this object has given up.
  if (event_sink_) {
    (void)event_sink_->StopListening();
    event_sink_ = nullptr;
    sink_object_ = nullptr;
  }
  com::ComPtr<com::ComObject<CKVXSOEvents>> object = com::ComObject<CKVXSOEvents>::Create();
  if (!object) {
    TraceErrorRaised(kProxyFile, U32(com::E_OUTOFMEMORY));
    return false;
  }
  com::ComPtr<IKVXSOEvents> sink;
  const com::HRESULT hr = object->QueryInterface(IID_IKVXSOEvents, sink.put_void());
  if (com::FAILED(hr)) {
    TraceErrorRaised(kProxyFile, U32(hr));
    return false;
  }
  // sink_object_ gives access to SetCallback() on the concrete class, while event_sink_ holds the
  // interface reference that outlives the local object pointer. The two are set and cleared
  // together.
  sink_object_ = object.get();
  event_sink_ = std::move(sink);
  // Hands the stored callback over before listening starts, so the first event already has
  // somewhere to go.
  SetEventCallback(nullptr, nullptr);
  return true;
}

void CSOScannerInterface::EventReceiverThread() {
  // This thread uses slot 4 as its own, filled from the stream of slot 0. The slot is emptied
  // first and again on the way out.
  ReleaseStreamSlot(4);
  CMarshalCache::Instance().SetScannerInterface(4, StreamInSlot(0));
  // The source has to exist before the sink, and both before listening. If one step fails the rest
  // are skipped and the thread simply waits to be stopped.
  if (LoadServiceEventSrcInterface() && CreateEventSink()) (void)event_sink_->ListenTo(event_source_.get());
  // Set even when the listening set-up failed: it tells the constructor that the attempt is over,
  // not that it worked.
  started_.Set();
  // The runtime delivers the host service's event calls to the sink as they are made; this
  // thread holds the listening set-up until it is told to stop.
  (void)stop_.Wait(0xFFFFFFFFu);
  // Taken down in reverse order: stop listening, drop the sink, then drop the source it listened
  // to.
  if (event_sink_) {
    (void)event_sink_->StopListening();
    event_sink_ = nullptr;
    sink_object_ = nullptr;
  }
  event_source_ = nullptr;
  ReleaseStreamSlot(4);
  // Has to stay the last step, because the destructor takes it as the sign that the clean-up above
  // is finished.
  stopped_.Set();
}

bool CSOScannerInterface::Connect(const char* label, enScannerCmds command, const stConnectionParams& params,
                                  bool agent, std::int32_t max_read_buffer) {
  // An earlier connection no longer counts once a new attempt begins, so every early return leaves
  // the guarded operations blocked.
  connected_ = false;
  if (!IsServiceMode()) {
    // With agent set, the TarnX driver is tried first and the Tarn driver is the fallback;
    // otherwise only Tarn is tried. In service mode this is skipped, as the constructor has
    // already loaded the interface.
    const bool loaded = agent ? (LoadTarnXScannerInterface() || LoadTarnScannerInterface())
                              : LoadTarnScannerInterface();
    if (!loaded) return false;
    // Events are optional for connecting: a missing sink or an exception from ListenTo() does not
    // stop the command below.
    if (CreateEventSink()) {
      try {
        ComPtr<IKVXScanner> scanner = CMarshalCache::Instance().GetInterface();
        (void)event_sink_->ListenTo(scanner.get());
      } catch (...) {
        ErrorUtils::TraceUnknownError(kProxyFile);
      }
    }
  }
  const std::span<const std::uint8_t> record = RecordBytes(params);
  // connected_ has to be assigned before the setters at the end run, because Remember() sends a
  // value only while connected. After a failed command the same setters merely store their values.
  connected_ = SI_ProcessCmdBytes(command, record.data(), static_cast<std::uint32_t>(record.size()), 0, 0);
  Trace("SI_Connect() %s", connected_ ? "succeeded." : "failed.");
  // Read directly after the command, before the settings below issue further calls that could
  // change the scanner's last return code.
  connect_result_ = connected_ ? 16 : SI_GetLastScannerReturnCode();
  (void)label;
  (void)SetRetryCount(retry_count_);
  (void)SetMessageThrottle(message_throttle_);
  (void)SetReadFileRetryDelay(read_file_retry_delay_);
  (void)SetMaxReadBufferSize(max_read_buffer);
  return connected_;
}

bool CSOScannerInterface::SI_ConnectDirect(const char* port, const char* settings, const char* device_control,
                                           std::int32_t read_timeout, std::int32_t max_read_buffer) {
  Trace("Attempting SI_Connect(DIRECT)");
  stConnectionParams p;
  std::memset(&p, 0, sizeof p);
  // The texts must all fit or nothing is sent; a shortened port name or setting could reach the
  // wrong device. Null is accepted and leaves the field empty.
  if (!PutField(p.szPortName, port) || !PutField(p.szCommSettings, settings) ||
      !PutField(p.szDeviceControl, device_control)) {
    connected_ = false;
    TraceErrorRaised("Connection text longer than its field", kProxyFile, sizeof p.szPortName);
    return false;
  }
  p.lReadTimeout = read_timeout;
  return Connect("DIRECT", SI_CONNECT_DIRECT, p, false, max_read_buffer);
}

// Identifies the device by index, so the text fields of the record stay zero. This is the one
// connect call that lets Connect() try the TarnX driver.
bool CSOScannerInterface::SI_ConnectAgent(std::int32_t device_index, std::int32_t read_timeout,
                                          std::int32_t max_read_buffer) {
  Trace("Attempting SI_Connect(AGENT)");
  stConnectionParams p;
  std::memset(&p, 0, sizeof p);
  p.lDeviceIndex = device_index;
  p.lReadTimeout = read_timeout;
  return Connect("AGENT", SI_CONNECT_VIA_AGENT, p, true, max_read_buffer);
}

// Like SI_ConnectDirect() but with no device control text; that field stays zero from the memset.
bool CSOScannerInterface::SI_ConnectRcpDirect(const char* port, const char* settings, std::int32_t read_timeout,
                                              std::int32_t max_read_buffer) {
  Trace("Attempting SI_Connect(RCP_DIRECT)");
  stConnectionParams p;
  std::memset(&p, 0, sizeof p);
  if (!PutField(p.szPortName, port) || !PutField(p.szCommSettings, settings)) {
    connected_ = false;
    TraceErrorRaised("Connection text longer than its field", kProxyFile, sizeof p.szPortName);
    return false;
  }
  p.lReadTimeout = read_timeout;
  return Connect("RCP_DIRECT", SI_CONNECT_RCP_DIRECT, p, false, max_read_buffer);
}

// Returns true when the operation must stop, so callers read as "if (NotConnected()) return". The
// operations that return nothing pass capital = true, which changes only the spelling of the trace
// message.
bool CSOScannerInterface::NotConnected(bool capital, int line) {
  if (connected_) return false;
  ErrorUtils::TraceAssertionFailed(capital ? kNotConnectedCapital : kNotConnected, kProxyFile, 0, line);
  return true;
}

// ---- The thin operations, one row each ----
// Each shape's rows become members of the same body: the not-connected guard, then one call.

// Commands whose answer nobody reads (the guard spells "Scanner"): name, command, lParam1.
#define KVXSO_VOID_COMMANDS(X)                  \
  X(InitCapabilities, SI_INIT_CAPABILITIES, 0)  \
  X(ClearCommConnection, SI_CLEAR_COMM_CONN, 0) \
  X(ResetCommConnection, SI_RESET_COMM_CONN, 0) \
  X(ResetStatus, SI_RESET_STATUS, 0)            \
  X(AckPowerUp, SI_ACK_POWERUP, 0)              \
  X(SetDone, SI_SET_DONE, 1)                    \
  X(ClearDone, SI_SET_DONE, 0)                  \
  X(PurgeStatusData, SI_STATUS_PURGE_DATA, 0)   \
  X(GoReady, SI_GO_READY, 0)

// Commands answering success: name, command.
#define KVXSO_COMMANDS(X)                                    \
  X(SetSoftVersionNumber, SI_SET_SOFT_VERSION_NUMBER)        \
  X(EndorserResetInkLevel, SI_ENDORSER_RESET_INK_LEVEL)      \
  X(VtcExitToRcp, SI_VTC_EXIT_TO_RCP)                        \
  X(VtcAbortDownload, SI_VTC_ABORT_DWNLD)                    \
  X(StoreImage, SI_STORE_IMAGE)                              \
  X(ClearImageStore, SI_CLEAR_IMAGE_STORE)

// Commands answering success, the argument as lParam1: name, argument type, command.
#define KVXSO_ARGUMENT_COMMANDS(X)                                      \
  X(RunSelfTest, std::uint8_t, SI_RUN_SELFTEST)                         \
  X(EndorserPurgeCartridge, std::int32_t, SI_ENDORSER_PURGE_CARTRIDGE)  \
  X(SetPassThrough, std::int32_t, SI_SET_PASSTHROUGH)

// Yes/no items (the low word of the answer): name, item.
#define KVXSO_YES_NO_ITEMS(X)                                 \
  X(IsFastImageTransferAvailable, SI_FASTIMAGEXFERAVAIL)      \
  X(IsDeviceConnected, SI_IS_DEVICE_CONNECTED)                \
  X(IsScannerOn, SI_IS_SCANNER_ON)                            \
  X(IsStandby, SI_IS_STANDBY)                                 \
  X(IsOverrideAllowed, SI_IS_OVERRIDEALLOWED)

// Items read into the caller's variable: name, item.
#define KVXSO_VALUE_ITEMS(X)                        \
  X(GetDocumentCount, SI_DOCUMENT_COUNT)            \
  X(GetEndorserDotCount, SI_ENDORSER_DOT_COUNT)

// The same with the argument as qualifier: name, argument type, item.
#define KVXSO_QUALIFIED_VALUE_ITEMS(X)                          \
  X(GetErrorDetails, std::uint8_t, SI_ERROR_DETAILS)            \
  X(GetStoredImageStatus, std::int32_t, SI_STORED_IMG_STATUS)

// Link settings the proxy remembers and sends only while connected: name, field, item.
#define KVXSO_REMEMBERED_SETTINGS(X)                                  \
  X(SetRetryCount, retry_count_, SI_RETRYCOUNT)                       \
  X(SetMaxReadBufferSize, max_read_buffer_, SI_MAXREADBUFFERSZ)       \
  X(SetMessageThrottle, message_throttle_, SI_MSG_THROTTLE)           \
  X(SetReadFileRetryDelay, read_file_retry_delay_, SI_READFILE_RETRY_DELAY)

// The macros below each turn one table row into a complete member function that forwards to a
// shared helper; the helper does the connection check.
#define KVXSO_VOID_COMMAND(name, cmd, p1) \
  void CSOScannerInterface::name() { VoidCommand(cmd, p1); }
#define KVXSO_COMMAND(name, cmd) \
  bool CSOScannerInterface::name() { return Command(cmd, 0); }
#define KVXSO_ARGUMENT_COMMAND(name, type, cmd) \
  bool CSOScannerInterface::name(type argument) { return Command(cmd, argument); }
#define KVXSO_YES_NO_ITEM(name, id) \
  bool CSOScannerInterface::name() { return YesNo(id, 0); }
#define KVXSO_VALUE_ITEM(name, id) \
  bool CSOScannerInterface::name(std::int32_t* value) { return ReadValue(id, 0, value); }
#define KVXSO_QUALIFIED_VALUE_ITEM(name, type, id) \
  bool CSOScannerInterface::name(type qualifier, std::int32_t* value) { return ReadValue(id, qualifier, value); }
// The field column becomes a pointer to member, so a single helper can store into whichever
// setting the row names.
#define KVXSO_REMEMBERED_SETTING(name, field, id) \
  bool CSOScannerInterface::name(std::int32_t value) { return Remember(&CSOScannerInterface::field, id, value); }

// Applying each table to its macro generates the definitions. A new row also needs a matching
// declaration in the class, or the generated member does not compile.
KVXSO_VOID_COMMANDS(KVXSO_VOID_COMMAND)
KVXSO_COMMANDS(KVXSO_COMMAND)
KVXSO_ARGUMENT_COMMANDS(KVXSO_ARGUMENT_COMMAND)
KVXSO_YES_NO_ITEMS(KVXSO_YES_NO_ITEM)
KVXSO_VALUE_ITEMS(KVXSO_VALUE_ITEM)
KVXSO_QUALIFIED_VALUE_ITEMS(KVXSO_QUALIFIED_VALUE_ITEM)
KVXSO_REMEMBERED_SETTINGS(KVXSO_REMEMBERED_SETTING)

void CSOScannerInterface::VoidCommand(enScannerCmds cmd, std::int32_t lParam1) {
  // SetDone() and ClearDone() both arrive here with SI_SET_DONE and differ only in lParam1, 1
  // against 0.
  if (NotConnected(true)) return;
  (void)SI_ProcessCmd(cmd, lParam1, 0);
}

bool CSOScannerInterface::Command(enScannerCmds cmd, std::int32_t lParam1) {
  if (NotConnected()) return false;
  return SI_ProcessCmd(cmd, lParam1, 0);
}

// False can mean "no" or "not connected"; a caller that has to know the difference must check the
// connection separately.
bool CSOScannerInterface::YesNo(enSIDataEnum id, std::int32_t qualifier) {
  if (NotConnected()) return false;
  return LowWord(SI_GetDataLong(id, qualifier));
}

bool CSOScannerInterface::ReadValue(enSIDataEnum id, std::int32_t qualifier, std::int32_t* value) {
  if (NotConnected()) return false;
  const std::int32_t v = SI_GetDataLong(id, qualifier);
  // The item is read even when value is null, and the answer is then dropped. True means the
  // scanner was asked, not that the number was checked.
  if (value != nullptr) *value = v;
  return true;
}

// The value is stored before anything is sent, so one given while disconnected returns true and
// goes out with the next Connect(). The read buffer size is the exception: Connect() takes it as
// an argument and overwrites the remembered one.
bool CSOScannerInterface::Remember(std::int32_t CSOScannerInterface::*field, enSIDataEnum id, std::int32_t value) {
  this->*field = value;
  return connected_ ? SI_PutDataLong(id, value, 0) : true;
}

bool CSOScannerInterface::IsCapable(std::int32_t capability) { return YesNo(SI_IS_CAPABLE, capability); }

// ---- Connection configuration, pass-through, link status ----

bool CSOScannerInterface::ConfigureConnection(std::int32_t read_timeout, std::int32_t multiplier) {
  if (NotConnected()) return false;
  return SI_ProcessCmd(SI_CONNECTION_CONFIGURE, read_timeout, multiplier);
}

// Wraps the text in a string variant and sends it with the command. It has no connection check of
// its own, so each caller makes that check first.
bool CSOScannerInterface::TextCommand(enScannerCmds cmd, const char* text, std::int32_t lParam1) {
  Variant v = Variant::Str(AnsiBstr(text));
  return SI_ProcessCmd(cmd, lParam1, 0, &v);
}

bool CSOScannerInterface::SetPortSettings(const char* settings, std::int32_t mode) {
  if (NotConnected()) return false;
  return TextCommand(SI_SET_PORTSETTINGS, settings, mode);
}

bool CSOScannerInterface::SetCommPort(const char* settings, std::uint8_t selector) {
  if (NotConnected()) return false;
  return TextCommand(SI_SET_COMMPORT, settings, selector);
}

bool CSOScannerInterface::GetPassThroughConfig(std::uint8_t* config) {
  if (NotConnected()) return false;
  const std::int32_t v = SI_GetDataLong(SI_PASSTHROUGHCONFIG, 0);
  // Only the low byte is handed out: an answer of 0x1FF arrives as 0xFF.
  if (config != nullptr) *config = static_cast<std::uint8_t>(v & 0xFF);
  return true;
}

bool CSOScannerInterface::Initialize() {
  if (NotConnected()) return false;
  if (!SI_ProcessCmd(SI_INITIALIZE, 0, 0)) {
    TraceErrorRaised(kProxyFile, U32(SI_GetLastScannerReturnCode()));
    return false;
  }
  // The identity is read only once the initialize command has succeeded, and a failure here fails
  // the whole call although the scanner has already been initialized.
  if (!GetScannerInfo()) {
    TraceErrorRaised(kProxyFile, U32(SI_GetLastScannerReturnCode()));
    return false;
  }
  return true;
}

// ---- Control commands, identity, link settings ----

bool CSOScannerInterface::GetScannerInfo() {
  if (NotConnected()) return false;
  BytesReply r = SI_GetDataBytes(SI_SCANNERINFO, 0);
  if (!r.ok) {
    TraceErrorRaised(kProxyFile, SI_SCANNERINFO);
    return false;
  }
  if (r.bytes.size() < sizeof(stScannerInfo)) {  // a short reply is refused, not read past
    TraceErrorRaised(kProxyFile, U32(r.bytes.size()));
    return false;
  }
  const std::uint8_t* b = r.bytes.data();
  // The limits 20, 20 and 100 keep a text that lacks its terminator from running into the bytes
  // after it. identity_ is touched only once the size check has passed, so a refused reply leaves
  // the former identity in place.
  CopyBounded(identity_.model, sizeof identity_.model, b + offsetof(stScannerInfo, szModelName), 20);
  CopyBounded(identity_.serial, sizeof identity_.serial, b + offsetof(stScannerInfo, szSerialNumber), 20);
  CopyBounded(identity_.software_version, sizeof identity_.software_version,
              b + offsetof(stScannerInfo, szSoftwareVersion), 100);
  identity_.scanner_type = ReadI32(r.bytes, offsetof(stScannerInfo, lScannerType));
  identity_.software_version_number = ReadI32(r.bytes, offsetof(stScannerInfo, lSoftwareVersionNumber));
  return true;
}

void CSOScannerInterface::Disconnect() {
  if (NotConnected(true)) return;
  // If the command is refused, connected_ stays true, so the other operations remain available and
  // the disconnect can be tried again.
  if (SI_ProcessCmd(SI_DISCONNECT, 0, 0)) connected_ = false;
}

bool CSOScannerInterface::ModifyRecord(std::int32_t record_id, const char* text) {
  if (NotConnected()) return false;
  return TextCommand(SI_MODIFY_RECORD, text, record_id);
}

bool CSOScannerInterface::SetPassThruValue(std::uint8_t value) {
  if (NotConnected()) return false;
  return SI_PutDataLong(SI_PASS_THRU, value, 0);
}

// ---- Status and capabilities ----

bool CSOScannerInterface::GetScannerStatus() {
  if (NotConnected()) return false;
  BytesReply r = SI_GetDataBytes(SI_SCANNERSTATUS, 0);
  if (!r.ok) {
    TraceErrorRaised(kProxyFile, SI_SCANNERSTATUS);
    return false;
  }
  if (r.bytes.size() < sizeof(stScannerStatus)) {
    TraceErrorRaised(kProxyFile, U32(r.bytes.size()));
    return false;
  }
  // Seven 32-bit values at offsets 0 to 24, 28 bytes in all, assigned by position; their order
  // must match the members of status_. The size check above has to come first because ReadI32()
  // does none.
  status_ = {ReadI32(r.bytes, 0),  ReadI32(r.bytes, 4),  ReadI32(r.bytes, 8), ReadI32(r.bytes, 12),
             ReadI32(r.bytes, 16), ReadI32(r.bytes, 20), ReadI32(r.bytes, 24)};
  return true;
}

std::int32_t CSOScannerInterface::GetCapabilityFlags(std::int32_t capability) {
  // Not being connected gives 0, the same as a capability with no flags set.
  if (NotConnected()) return 0;
  return SI_GetDataLong(SI_GET_CAP_FLAGS, capability);
}

void CSOScannerInterface::GetCapabilities(std::string* text) {
  // There is no return value: whenever the method leaves early, *text keeps its old content, so a
  // caller should clear it beforehand to notice a failure.
  if (NotConnected(true)) return;
  BytesReply r = SI_GetDataBytes(SI_GET_CAPABILITIES, 0);
  if (!r.ok) {
    TraceErrorRaised(kProxyFile, SI_GET_CAPABILITIES);
    return;
  }
  if (text == nullptr) {
    TraceErrorRaised(kProxyFile, 0);
    return;
  }
  // Up to the terminator, or the whole reply when the scanner sent none.
  const char* reply = reinterpret_cast<const char*>(r.bytes.data());
  // An empty reply may have a null data pointer, which is replaced here by an empty string.
  text->assign(reply == nullptr ? "" : reply, reply == nullptr ? 0 : strnlen(reply, r.bytes.size()));
}

// ---- Raw exchange ----

bool CSOScannerInterface::DirectCommand(std::uint8_t command, const std::uint8_t* data, std::uint8_t length,
                                        std::uint8_t* reply) {
  if (NotConnected()) return false;
  // One record serves both directions: the command goes out in btCmdMsg, and the same variant
  // comes back holding the answer in btResponseMsg.
  stCommandMsg msg;
  std::memset(&msg, 0, sizeof msg);
  msg.lCmd = command;
  msg.lCmdMsgLen = length;
  if (data != nullptr) std::memcpy(msg.btCmdMsg, data, length);
  Variant v;
  const std::span<const std::uint8_t> record = RecordBytes(msg);
  if (!BytesToVariant(&v, record.data(), static_cast<std::uint32_t>(record.size()))) {
    TraceErrorRaised(kProxyFile, command);
    return false;
  }
  // Starts as true, so a driver that returns without setting it counts as having accepted the
  // command.
  com::VARIANT_BOOL ok = com::VARIANT_TRUE;
  if (!CallScanner([&](IKVXScanner* s) { return s->ProcessCmd(SI_DIRECT_COMMAND, 0, 0, &v, &ok); })) return false;
  if (ok == com::VARIANT_FALSE) {
    TraceErrorRaised(kProxyFile, command);
    return false;
  }
  // Checked only after the command has run, so a false result here does not mean that the scanner
  // did nothing.
  if (reply == nullptr) {
    TraceErrorRaised(kProxyFile, length);
    return false;
  }
  std::optional<std::vector<std::uint8_t>> back = VariantToBytes(v);
  if (!back || back->size() < sizeof(stCommandMsg)) {  // a short record is refused
    TraceErrorRaised(kProxyFile, command);
    return false;
  }
  const std::size_t at = offsetof(stCommandMsg, btResponseMsg);
  const std::size_t n = (*back)[at];  // the count byte, counting itself: at most 255 of 508
  // A count byte of 5 copies that byte and the four after it; a count of 0 copies nothing. No
  // capacity is passed in, so the caller must provide room for 255 bytes.
  CopyBytes(reply, back->data() + at, n);
  return true;
}

bool CSOScannerInterface::SendBytes(const std::uint8_t* data, std::int32_t length) {
  if (NotConnected()) return false;
  // A negative length would become a huge unsigned count in the cast below.
  if (length < 0) {
    TraceErrorRaised(kProxyFile, U32(length));
    return false;
  }
  return SI_ProcessCmdBytes(SI_SEND_BYTES, data, static_cast<std::uint32_t>(length), 0, 0);
}

bool CSOScannerInterface::GetBytes(std::uint8_t* buffer, std::uint32_t capacity) {
  if (NotConnected()) return false;
  // The capacity travels as a signed 32-bit qualifier, so anything above 0x7FFFFFFF would turn
  // negative.
  if (buffer == nullptr || capacity > 0x7FFFFFFFu) {
    TraceErrorRaised(kProxyFile, capacity);
    return false;
  }
  // The drivers read exactly as many bytes as the qualifier names: ask for the capacity.
  BytesReply r = SI_GetDataBytes(SI_GET_BYTES, static_cast<std::int32_t>(capacity));
  if (!r.ok) {
    TraceErrorRaised(kProxyFile, SI_GET_BYTES);
    return false;
  }
  // A reply longer than requested is traced but not refused; the copy stops at the capacity. A
  // shorter one leaves the rest of the buffer as it was, and its length is not reported.
  if (r.bytes.size() > capacity) ErrorUtils::TraceAssertionFailed(kProxyFile, U32(r.bytes.size()));
  CopyBytes(buffer, r.bytes.data(), std::min<std::size_t>(capacity, r.bytes.size()));
  return true;
}

bool CSOScannerInterface::GetBytesEx(std::vector<std::uint8_t>* bytes, std::int32_t* size) {
  if (NotConnected()) return false;
  if (bytes == nullptr || size == nullptr) {
    TraceErrorRaised(kProxyFile, SI_GET_BYTESEX);
    return false;
  }
  // Cleared before the request, so a failed read leaves an empty vector and size 0 rather than the
  // previous data. The two early returns above leave both untouched.
  bytes->clear();
  *size = 0;
  BytesReply r = SI_GetDataBytes(SI_GET_BYTESEX, 0);
  // On success the size is taken before the bytes are moved out, since a moved-from vector no
  // longer tells its old length.
  if (!r.ok) return false;
  *size = static_cast<std::int32_t>(r.bytes.size());
  *bytes = std::move(r.bytes);
  return true;
}

// ---- Documents, endorsing, printing ----

bool CSOScannerInterface::MoveDocument(std::int32_t destination, std::int32_t endorsing, std::int32_t franking,
                                       std::int32_t frank_override, std::int32_t frank_offset,
                                       std::int32_t frank_length, std::int32_t endorsement_edge) {
  if (NotConnected()) return false;
  // The seven values are assigned by position and have the same type, so swapping two of them
  // would still compile and send a wrong instruction.
  const stMoveDocOptions o{destination,  endorsing,    franking,        frank_override,
                           frank_offset, frank_length, endorsement_edge};
  const std::span<const std::uint8_t> record = RecordBytes(o);
  return SI_ProcessCmdBytes(SI_MOVE_DOCUMENT, record.data(), static_cast<std::uint32_t>(record.size()), 0, 0);
}

bool CSOScannerInterface::PrintBuffer(const std::uint8_t* data, std::int32_t length) {
  if (NotConnected()) return false;
  if (length < 0) {
    TraceErrorRaised(kProxyFile, U32(length));
    return false;
  }
  return SI_ProcessCmdBytes(SI_PRINT_BUFFER, data, static_cast<std::uint32_t>(length), 0, 0);
}

bool CSOScannerInterface::GetPrinterStatus(std::uint8_t* status) {
  if (NotConnected()) return false;
  const std::int32_t v = SI_GetDataLong(SI_PRINTER_STATUS, 0);
  if (status != nullptr) *status = static_cast<std::uint8_t>(v & 0xFF);
  return true;
}

bool CSOScannerInterface::EndorserSetData(const char* text) {
  if (NotConnected()) return false;
  if (text == nullptr) {
    TraceErrorRaised(kProxyFile, SI_ENDORSER_SET_DATA);
    return false;
  }
  // The terminator is sent along: "AB" goes out as 3 bytes and an empty text as 1.
  return SI_ProcessCmdBytes(SI_ENDORSER_SET_DATA, reinterpret_cast<const std::uint8_t*>(text),
                            static_cast<std::uint32_t>(std::strlen(text) + 1), 0, 0);
}

bool CSOScannerInterface::SetVirtualEndorsement(const stVirtualEndorsementOpts& record) {
  if (NotConnected()) return false;
  const std::span<const std::uint8_t> bytes = RecordBytes(record);
  return SI_PutDataBytes(SI_VIRTUAL_ENDORSEMENT, bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0, 0);
}

// ---- Terminal update, image store, FTP ----

bool CSOScannerInterface::TwoLongRecord(enSIDataEnum id, std::int32_t* first, std::int32_t* second) {
  if (NotConnected()) return false;
  BytesReply r = SI_GetDataBytes(id, 0);
  // A refused call and a reply under 8 bytes end the same way: false, with zero in both outputs.
  // Without a connection the method has already returned and the outputs keep their old values.
  bool ok = r.ok;
  if (!ok) {
    TraceErrorRaised(kProxyFile, U32(id));
  } else if (r.bytes.size() < 8) {
    ok = false;
    TraceErrorRaised(kProxyFile, 0);
  }
  if (first != nullptr) *first = ok ? ReadI32(r.bytes, 0) : 0;
  if (second != nullptr) *second = ok ? ReadI32(r.bytes, 4) : 0;
  return ok;
}

bool CSOScannerInterface::GetVtcStatus(std::int32_t* status, std::int32_t* error_code) {
  return TwoLongRecord(SI_VTC_STATUS, status, error_code);
}

bool CSOScannerInterface::SetVtcParameters(const char* terminal_model, const char* application_id,
                                           const char* terminal_id, const char* modem_phone) {
  if (NotConnected()) return false;
  stVTCParams p;
  // PutField() zeroes each field before it copies, which is what initializes these texts in p. The
  // chain stops at the first text that does not fit, and then nothing is sent.
  if (!PutField(p.szTerminalModel, terminal_model) || !PutField(p.szApplicationId, application_id) ||
      !PutField(p.szTerminalId, terminal_id) || !PutField(p.szModemPhoneNum, modem_phone)) {
    TraceErrorRaised("Terminal update text longer than its field", kProxyFile, sizeof p.szTerminalId);
    return false;
  }
  const std::span<const std::uint8_t> bytes = RecordBytes(p);
  return SI_PutDataBytes(SI_VTC_PARMS, bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0, 0);
}

bool CSOScannerInterface::GetFtpStatus(std::int32_t* count, std::int32_t* max) {
  return TwoLongRecord(SI_FTP_STATUS, count, max);
}

bool CSOScannerInterface::FtpImages(std::uint8_t session, std::int32_t by_batch, std::int32_t image_option) {
  if (NotConnected()) return false;
  // Filled by position, so the arguments must stay in the order of the record's members.
  const stFTPOptions o{session, by_batch, image_option};
  const std::span<const std::uint8_t> record = RecordBytes(o);
  return SI_ProcessCmdBytes(SI_FTP_IMAGES, record.data(), static_cast<std::uint32_t>(record.size()), 0, 0);
}

// ---- Code line, images, image quality ----

bool CSOScannerInterface::TextReply(enSIDataEnum id, char* text, std::int32_t size) {
  if (NotConnected()) return false;
  // At least one byte is needed, because the copy below always writes a terminator.
  if (text == nullptr || size <= 0) {
    TraceErrorRaised(kProxyFile, U32(size));
    return false;
  }
  BytesReply r = SI_GetDataBytes(id, size);
  if (!r.ok) {
    TraceErrorRaised(kProxyFile, U32(id));
    return false;
  }
  // The reply may lack a terminator, so its length is the limit. At most size - 1 characters are
  // kept: with size 1 the caller gets an empty string.
  CopyBounded(text, static_cast<std::size_t>(size), r.bytes.data(), r.bytes.size());
  return true;
}

bool CSOScannerInterface::GetCodeline(char* buffer, std::int32_t capacity) {
  return TextReply(SI_GETCODELINE, buffer, capacity);
}

bool CSOScannerInterface::LoadMsrData() {
  if (NotConnected()) return false;
  return SI_ProcessCmd(SI_LOAD_MSR_DATA, 0, 0);
}

bool CSOScannerInterface::LoadOcrData() {
  if (NotConnected()) return false;
  return SI_ProcessCmd(SI_LOAD_OCR_DATA, 0, 0);
}

// The answer comes in one of two forms: the image itself in the variant, from which the size is
// taken, or an empty variant with the size alone in value.
bool CSOScannerInterface::GetImageSize(std::vector<std::uint8_t>* image, std::int32_t* size, std::int32_t options,
                                       std::int32_t from_override) {
  if (NotConnected()) return false;
  stImgRetrievalOptions o;
  std::memset(&o, 0, sizeof o);
  o.dwImgOptions = static_cast<std::uint32_t>(options);
  o.bFromOverride = from_override;
  Variant v;
  const std::span<const std::uint8_t> record = RecordBytes(o);
  if (!BytesToVariant(&v, record.data(), static_cast<std::uint32_t>(record.size()))) {
    TraceErrorRaised(kProxyFile, U32(options));
    return false;
  }
  std::int32_t value = 0;
  if (!CallScanner([&](IKVXScanner* s) { return s->get_SIData(SI_GET_IMG_SIZE, 0, &v, &value); })) return false;
  // v went in holding the request record, so finding it empty means the call cleared it and sent
  // no image.
  if (!v.is_empty()) {
    std::optional<std::vector<std::uint8_t>> bytes = VariantToBytes(v);
    if (!bytes || image == nullptr || size == nullptr) {
      TraceErrorRaised(kProxyFile, U32(value));
      return false;
    }
    // A mismatch is only traced; *size then takes the number of bytes actually received, not the
    // number the scanner named.
    if (bytes->size() != static_cast<std::size_t>(value)) {
      ErrorUtils::TraceAssertionFailed(kProxyFile, U32(bytes->size()));
    }
    *size = static_cast<std::int32_t>(bytes->size());
    *image = std::move(*bytes);  // the image held before is freed here
  } else if (value > 0 && size != nullptr) {
    *size = value;
  }
  // Also reached when no image came and value was 0 or less. *size is then unchanged, so the
  // caller should set it before the call.
  return true;
}

bool CSOScannerInterface::GetImageBytes(std::vector<std::uint8_t>* image, std::int32_t* size, std::int32_t options,
                                        std::int32_t index, std::int32_t header_only, std::int32_t* flag) {
  if (NotConnected()) return false;
  stImgRetrievalOptions o;
  std::memset(&o, 0, sizeof o);
  o.dwImgOptions = static_cast<std::uint32_t>(options);
  o.lImgIndex = index;
  // *size is read as well as written: it goes out as the image size, for instance one obtained
  // from GetImageSize(), and comes back as the number of bytes received. It must therefore be set
  // before the call.
  o.dwImageSize = size != nullptr ? static_cast<std::uint32_t>(*size) : 0;
  o.bHeaderOnly = header_only;
  Variant v;
  const std::span<const std::uint8_t> record = RecordBytes(o);
  if (!BytesToVariant(&v, record.data(), static_cast<std::uint32_t>(record.size()))) {
    TraceErrorRaised(kProxyFile, U32(options));
    return false;
  }
  std::int32_t value = 0;
  if (!CallScanner([&](IKVXScanner* s) { return s->get_SIData(SI_GET_IMG, 0, &v, &value); })) return false;
  // These checks follow the request, so the scanner has already been asked for the image when a
  // null pointer is refused.
  if (image == nullptr || size == nullptr) {
    TraceErrorRaised(kProxyFile, U32(value));
    return false;
  }
  std::optional<std::vector<std::uint8_t>> bytes = VariantToBytes(v);
  if (!bytes) {
    TraceErrorRaised(kProxyFile, U32(value));
    return false;
  }
  *size = static_cast<std::int32_t>(bytes->size());
  *image = std::move(*bytes);
  // For this item value carries a yes/no answer in its low word and not a size; it is reduced to 1
  // or 0.
  if (flag != nullptr) *flag = LowWord(value) ? 1 : 0;
  return true;
}

// This call and the two below do not look at connected_; the request goes out in either state.
bool CSOScannerInterface::SetIqaActive(std::int32_t value) { return SI_PutDataLong(SI_IQA_IS_ACTIVE, value, 0); }
std::int32_t CSOScannerInterface::IsIqaActive() { return SI_GetDataLong(SI_IQA_IS_ACTIVE, 0); }
std::int32_t CSOScannerInterface::GetIqaResult(std::int32_t side) { return SI_GetDataLong(SI_IQA_RESULTS, side); }

// ---- Document data, diagnostics, configuration, JPEG ----

bool CSOScannerInterface::GetImageConcurrently(std::vector<std::uint8_t>* image, std::int32_t* size,
                                               std::int32_t options) {
  if (NotConnected()) return false;
  if (image == nullptr || size == nullptr) {
    TraceErrorRaised(kProxyFile, SI_GET_IMG_CONCURRENTLY);
    return false;
  }
  // clear() alone would keep the memory. shrink_to_fit() asks for its release before the new image
  // arrives, so that two large images need not be held at once.
  image->clear();
  image->shrink_to_fit();
  *size = 0;
  BytesReply r = SI_GetDataBytes(SI_GET_IMG_CONCURRENTLY, options);
  // An empty reply counts as a failure here, unlike in GetBytesEx(), and the caller is left with
  // an empty image and size 0.
  if (!r.ok || r.bytes.empty()) {
    TraceErrorRaised(kProxyFile, SI_GET_IMG_CONCURRENTLY);
    return false;
  }
  *size = static_cast<std::int32_t>(r.bytes.size());
  *image = std::move(r.bytes);
  return true;
}

bool CSOScannerInterface::GetIRN(char* text, std::int32_t size) { return TextReply(SI_GET_IRN, text, size); }

bool CSOScannerInterface::GetDateTime(char* text, std::int32_t size) {
  return TextReply(SI_GET_DATETIME, text, size);
}

void CSOScannerInterface::GetDocDimensions(std::int32_t* height, std::int32_t* width) {
  // Nothing is returned, and on any failure *height and *width keep their old values, so the
  // caller should preset them.
  if (NotConnected(true)) return;
  Variant v;
  std::int32_t value = 0;
  if (!CallScanner([&](IKVXScanner* s) { return s->get_SIData(SI_GET_DOC_DIMENSIONS, 0, &v, &value); })) return;
  if (height == nullptr || width == nullptr) {
    TraceErrorRaised(kProxyFile, 0xFFFFFFFFu);
    return;
  }
  std::optional<std::vector<std::uint8_t>> bytes = VariantToBytes(v);
  // Both values are read by fixed offset, height at 0 and width at 4, so a shorter reply must be
  // turned away first.
  if (!bytes || bytes->size() < sizeof(stImgDimensions)) {
    TraceErrorRaised(kProxyFile, 0xFFFFFFFFu);
    return;
  }
  *height = ReadI32(*bytes, 0);
  *width = ReadI32(*bytes, 4);
}

bool CSOScannerInterface::GetDiagnostics(const std::uint8_t* request, std::uint8_t request_length,
                                         std::uint8_t* reply, std::int32_t capacity, std::int32_t* reply_length,
                                         bool* answer) {
  if (NotConnected()) return false;
  Variant v;
  // The variant carries the request in and the reply out, so the call replaces its content.
  if (!BytesToVariant(&v, request, request_length)) {
    TraceErrorRaised(kProxyFile, request_length);
    return false;
  }
  std::int32_t value = 0;
  if (!CallScanner([&](IKVXScanner* s) { return s->get_SIData(SI_GETDIAGNOSTICS, 0, &v, &value); })) return false;
  if (reply == nullptr || reply_length == nullptr || answer == nullptr) {
    TraceErrorRaised(kProxyFile, request_length);
    return false;
  }
  std::optional<std::vector<std::uint8_t>> bytes = VariantToBytes(v);
  if (!bytes) {
    TraceErrorRaised(kProxyFile, request_length);
    return false;
  }
  // A reply that is too long is refused whole, not cut: 20 bytes for a capacity of 16 give false,
  // and the buffer, *reply_length and *answer stay untouched.
  if (capacity < 0 || bytes->size() > static_cast<std::size_t>(capacity)) {  // never past the caller's buffer
    TraceErrorRaised(kProxyFile, U32(bytes->size()));
    return false;
  }
  // Below, *answer looks at all 32 bits of value, not just the low word, so 0x10000 counts as true
  // here.
  CopyBytes(reply, bytes->data(), bytes->size());
  *reply_length = static_cast<std::int32_t>(bytes->size());
  *answer = value != 0;
  return true;
}

bool CSOScannerInterface::GetConfig(std::int32_t item, std::int32_t directive, char* text, std::int32_t* bytes,
                                    std::int32_t options) {
  if (NotConnected()) return false;
  stConfigOpts c;
  std::memset(&c, 0, sizeof c);
  c.lConfigItem = item;
  c.lConfigDirective = directive;
  c.lConfigOptions = options;
  Variant v;
  const std::span<const std::uint8_t> record = RecordBytes(c);
  if (!BytesToVariant(&v, record.data(), static_cast<std::uint32_t>(record.size()))) {
    TraceErrorRaised(kProxyFile, U32(item));
    return false;
  }
  std::int32_t value = 0;
  if (!CallScanner([&](IKVXScanner* s) { return s->get_SIData(SI_CONFIG, 0, &v, &value); })) return false;
  if (text == nullptr || bytes == nullptr) {
    TraceErrorRaised(kProxyFile, U32(item));
    return false;
  }
  std::optional<std::vector<std::uint8_t>> back = VariantToBytes(v);
  // Both outputs are read at fixed offsets within the record, so a shorter one is refused before
  // either is written.
  if (!back || back->size() < sizeof(stConfigOpts)) {
    TraceErrorRaised(kProxyFile, U32(item));
    return false;
  }
  // No capacity is passed for text: the caller must provide as many bytes as achConfig has,
  // including the terminator.
  CopyBounded(text, sizeof c.achConfig, back->data() + offsetof(stConfigOpts, achConfig), sizeof c.achConfig);
  *bytes = ReadI32(*back, offsetof(stConfigOpts, dwConfigBytes));
  return true;
}

bool CSOScannerInterface::SetConfig(std::int32_t item, std::int32_t directive, const char* text, std::int32_t bytes,
                                    std::int32_t options, const ConfigDocumentOptions* document) {
  if (NotConnected()) return false;
  stConfigOpts c;
  std::memset(&c, 0, sizeof c);
  // Null passes as an empty text, so when this fails text is a real string and strlen in the trace
  // is fine. A text that is too long is refused before anything is sent.
  if (!PutField(c.achConfig, text)) {
    TraceErrorRaised(kProxyFile, U32(std::strlen(text)));
    return false;
  }
  c.lConfigItem = item;
  c.lConfigDirective = directive;
  c.lConfigOptions = options;
  c.dwConfigBytes = static_cast<std::uint32_t>(bytes);
  // Without document the six fields below stay zero from the memset and are sent that way.
  if (document != nullptr) {
    c.lImageOptions = document->image_options;
    c.lDocumentDestination = document->document_destination;
    c.bFrankingActive = document->franking_active;
    c.bEndorsingActive = document->endorsing_active;
    c.lMICRReadErrorHandling = document->micr_read_error_handling;
    c.lEndorsementPreferredEdge = document->endorsement_preferred_edge;
  }
  const std::span<const std::uint8_t> record = RecordBytes(c);
  return SI_PutDataBytes(SI_CONFIG, record.data(), static_cast<std::uint32_t>(record.size()), 0, 0);
}

bool CSOScannerInterface::GetJpegProperties() {
  if (NotConnected()) return false;
  // The request is a zero block of the same size as the expected reply; the call answers through
  // the same variant.
  const std::uint8_t zeros[kJpegPropertiesBlockSize] = {};
  Variant v;
  if (!BytesToVariant(&v, zeros, sizeof zeros)) {
    TraceErrorRaised(kProxyFile, 0);
    return false;
  }
  std::int32_t value = 0;
  if (!CallScanner([&](IKVXScanner* s) { return s->get_SIData(SI_JPEG_PROPERTIES, 0, &v, &value); })) return false;
  std::optional<std::vector<std::uint8_t>> back = VariantToBytes(v);
  // A longer reply is accepted and its extra bytes are ignored. jpeg_ changes only after this
  // check, so a failed read keeps the former properties.
  if (!back || back->size() < kJpegPropertiesBlockSize) {
    TraceErrorRaised(kProxyFile, 0);
    return false;
  }
  std::memcpy(jpeg_.data(), back->data(), kJpegPropertiesBlockSize);
  return true;
}

bool CSOScannerInterface::SetJpegProperties() {
  if (NotConnected()) return false;
  // The length sent is the constant and not the array's own size, so the two must agree. The
  // memcpy in GetJpegProperties() relies on the same equality.
  static_assert(sizeof jpeg_ == kJpegPropertiesBlockSize);
  // The whole array is sent at once. To change one value and keep the scanner's others, call
  // GetJpegProperties() first; otherwise the constructor's starting values go out with it.
  return SI_PutDataBytes(SI_JPEG_PROPERTIES, reinterpret_cast<const std::uint8_t*>(jpeg_.data()),
                         kJpegPropertiesBlockSize, 0, 0);
}

std::int32_t CSOScannerInterface::GetFlowMode() {
  Variant v;
  // Returned if the call succeeds without storing a mode; a failed call returns 0. connected_ is
  // not checked here.
  std::int32_t value = DERODE_FM_NONE;
  if (!CallScanner([&](IKVXScanner* s) { return s->get_SIData(SI_FLOW_MODE, 0, &v, &value); })) return 0;
  return value;
}

bool CSOScannerInterface::RunTestCode() {
  if (NotConnected()) return false;
  return SI_ProcessCmd(SI_RUN_TEST_CODE, 0, 0);
}

}  // namespace kvxso
