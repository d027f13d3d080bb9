/*
 * Plays a scanner driver of either family in memory, answering commands, reads and writes from a
 * state that the tests set up. ProcessCmd, get_SIData and put_SIData take the same path: under mu_
 * they log the call, look for an injected fault, then hand over to Command, Get or Put and update
 * the last return code that a later query reports. The family given at creation decides which
 * interface the object offers and how ids that differ are answered. Events that a read gives rise
 * to are collected and fired after the lock is released, so that a sink may call back in.
 */
#include "ScriptedScanner.h"

#include <cstring>
#include <stdexcept>

#include "kvxcommon/ComErrors.h"
#include "kvxcommon/KVXScannerData.h"
#include "platform/win/thread_id.h"

namespace kvxso::testing {

namespace com = platform::com;
using namespace KVXScannerLib;

namespace {

constexpr std::int32_t kTrue = -1;  // VARIANT_TRUE as a long
// Yields -1 for true, so users of these values must test for non-zero and not for 1.
std::int32_t YesNo(bool b) { return b ? kTrue : 0; }

// Reads a text out of whatever UnpackBytes accepts and cuts it at the first NUL, so a padded
// "COM1" field comes back as four characters. No value means that the VARIANT could not be
// unpacked, which callers treat differently from an empty text.
std::optional<std::string> TextOf(const Variant& v) {
  std::optional<std::vector<std::uint8_t>> bytes = UnpackBytes(v);
  if (!bytes) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  if (const std::size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

void PutText(Variant* data, const std::u16string& text) { *data = Variant::Str(text); }

template <class R>
void PutRecord(Variant* data, const R& record) {
  PackBytes(data, RecordBytes(record));
}

// Widens character by character without any code page, which suits plain ASCII test data.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace

// Until card data is loaded, each track field reads "[Error]", the same text that the purge
// command puts back.
ScriptedScanner::ScriptedScanner(Family family) : family_(family) {
  for (TrackTexts& t : state_.tracks) {
    t = {u"[Error]", u"[Error]", u"[Error]", u"[Error]", u"[Error]", u"[Error]"};
  }
}

// IKVXScanner is reached through either family's interface, so the cast has to name the path. The
// same pointer answers for IUnknown, IDispatch and the family's own interface, which keeps the
// object's COM identity stable. The other family's id is not served, so a query for the wrong
// driver fails as it should.
void* ScriptedScanner::FindInterface(const com::Guid& iid) {
  kvx::IKVXScanner* scanner = family_ == Family::kNewer
                                  ? static_cast<kvx::IKVXScanner*>(static_cast<ITarnXInterface*>(this))
                                  : static_cast<kvx::IKVXScanner*>(static_cast<ITarnInterface*>(this));
  if (iid == com::IID_IUnknown || iid == com::IID_IDispatch) return scanner;
  if (family_ == Family::kNewer && iid == IID_ITarnXInterface) return scanner;
  if (family_ == Family::kOlder && iid == IID_ITarnInterface) return scanner;
  // Lets a test have the object answer to one further interface id. The first comparison keeps a
  // Guid that was not set from matching.
  if (also_ != com::Guid{} && iid == also_) return scanner;
  if (iid == com::IID_IConnectionPointContainer) return static_cast<com::IConnectionPointContainer*>(this);
  return nullptr;
}

HRESULT ScriptedScanner::GetTypeInfoCount(std::uint32_t* count) {
  if (count == nullptr) return com::E_POINTER;
  *count = 0;
  return com::S_OK;
}
// Calls by name or DISPID are not scripted; the proxy has to reach the driver through the methods
// of the interface itself.
HRESULT ScriptedScanner::GetIDsOfNames(const com::Guid&, std::span<const std::u16string>, std::uint32_t,
                                       com::DISPID*) {
  return com::E_NOTIMPL;
}
HRESULT ScriptedScanner::Invoke(com::DISPID, const com::Guid&, std::uint32_t, std::uint16_t,
                                com::DispParams*, Variant*, com::ExcepInfo*, std::uint32_t*) {
  return com::E_NOTIMPL;
}

// The object has a single event source, so both connection point methods work on a list of one.
HRESULT ScriptedScanner::EnumConnectionPoints(std::vector<com::ComPtr<com::IConnectionPoint>>* points) {
  com::ConnectionPoint* mine[] = {&events_};
  return com::EnumConnectionPointsIn(mine, points);
}
HRESULT ScriptedScanner::FindConnectionPoint(const com::Guid& iid, com::IConnectionPoint** out) {
  com::ConnectionPoint* mine[] = {&events_};
  return com::FindConnectionPointIn(mine, iid, out);
}

// Faults are keyed by operation and id, so a second one for the same pair replaces the first,
// including its remaining uses. For last-code queries the id is 0.
void ScriptedScanner::InjectFault(Op op, std::int32_t id, Fault fault) {
  std::lock_guard lock(mu_);
  faults_[{op, id}] = fault;
}
void ScriptedScanner::ClearFaults() {
  std::lock_guard lock(mu_);
  faults_.clear();
}
// Returns a copy, so a test can look through the log while other threads go on calling.
std::vector<RecordedCall> ScriptedScanner::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}
// Keeps the order in which the calls came, so element 0 is the earliest match.
std::vector<RecordedCall> ScriptedScanner::calls(Op op, std::int32_t id) const {
  std::lock_guard lock(mu_);
  std::vector<RecordedCall> out;
  for (const RecordedCall& c : calls_) {
    if (c.op == op && c.id == id) out.push_back(c);
  }
  return out;
}
void ScriptedScanner::ClearCalls() {
  std::lock_guard lock(mu_);
  calls_.clear();
}
// Counts sinks by their cookies, one for each live subscription.
std::size_t ScriptedScanner::sink_count() {
  std::vector<std::uint32_t> cookies;
  (void)events_.EnumConnections(&cookies);
  return cookies.size();
}
// Sends an event without any driver call, so neither the log nor the scripted state changes.
void ScriptedScanner::Fire(com::DISPID id) { events_.FireDispatch(id); }

// Expects the caller to hold mu_. A positive `times` is counted down and the fault is erased with
// its last use: with 1, the first call fails and the second is answered normally. With 0 the fault
// stays until ClearFaults. The copy is made first because erasing ends the life of the stored one.
std::optional<Fault> ScriptedScanner::TakeFault(Op op, std::int32_t id) {
  auto it = faults_.find({op, id});
  if (it == faults_.end()) return std::nullopt;
  Fault f = it->second;
  if (it->second.times > 0 && --it->second.times == 0) faults_.erase(it);
  return f;
}

// Expects the caller to hold mu_. It runs before arguments are checked or answered, so refused
// calls are logged too, and `data` is noted as the caller sent it, not as the driver left it. The
// thread id shows which thread the call came in on.
void ScriptedScanner::Record(Op op, std::int32_t id, std::int32_t a, std::int32_t b, std::int32_t value,
                             const Variant* data) {
  RecordedCall c;
  c.op = op;
  c.id = id;
  c.a = a;
  c.b = b;
  c.value = value;
  c.thread = platform::win::GetCurrentThreadId();
  if (data != nullptr) {
    c.vt = data->vt();
    if (const com::SafeArray* array = data->array()) c.bytes = array->bytes();
    if (data->vt() == com::VT_BSTR) {
      // Set apart from the text because a null BSTR and an empty one both give an empty view.
      c.null_text = data->bstr().get() == nullptr;
      c.text = std::u16string(data->bstr().view());
    }
  }
  calls_.push_back(std::move(c));
}

// Turns a fault into the failure the caller sees. The last code is set first, so a later query
// reports the scripted failure for every kind, the thrown ones included.
HRESULT ScriptedScanner::Faulted(const Fault& f, com::VARIANT_BOOL* ok) {
  last_code_ = state_.fail_code;
  switch (f.kind) {
    case Fault::Kind::kResult:
      return f.hr;
    case Fault::Kind::kFailFlag:
      if (ok != nullptr) *ok = com::VARIANT_FALSE;
      // Commands can fail through their flag while the call itself returns S_OK. Reads and writes
      // have no flag, so for them the same fault becomes S_FALSE.
      return ok != nullptr ? com::S_OK : com::S_FALSE;
    case Fault::Kind::kThrowCom:
      throw ErrorUtils::ComError(f.hr);
    case Fault::Kind::kThrowOther:
      throw std::runtime_error("scripted failure");
  }
  return f.hr;
}

HRESULT ScriptedScanner::get_LastScannerReturnCode(std::int32_t* pVal) {
  std::lock_guard lock(mu_);
  // Queries are logged as well, so tests can check that a wrapper asks for the code only when it
  // needs to.
  Record(Op::kLastCode, 0, 0, 0, 0, nullptr);
  // Handled here and not through Faulted, which would overwrite the very code being asked for. A
  // failing query leaves last_code_ as it was.
  if (std::optional<Fault> f = TakeFault(Op::kLastCode, 0)) {
    if (f->kind == Fault::Kind::kThrowCom) throw ErrorUtils::ComError(f->hr);
    if (f->kind == Fault::Kind::kThrowOther) throw std::runtime_error("scripted failure");
    return f->hr;
  }
  if (pVal == nullptr) return com::E_POINTER;
  *pVal = last_code_;
  return com::S_OK;
}

HRESULT ScriptedScanner::ProcessCmd(kvx::enScannerCmds cmd, std::int32_t p1, std::int32_t p2,
                                    Variant* data, com::VARIANT_BOOL* ok) {
  std::vector<com::DISPID> fire;
  HRESULT hr = com::S_OK;
  {
    // Held from the log entry to the last-code update, so calls from several threads cannot mix
    // their results. It is also released when a fault throws.
    std::lock_guard lock(mu_);
    Record(Op::kCmd, cmd, p1, p2, 0, data);
    // A call without a result flag is refused, but only after it was logged.
    if (ok == nullptr) return com::E_POINTER;
    *ok = com::VARIANT_FALSE;
    if (std::optional<Fault> f = TakeFault(Op::kCmd, cmd)) return Faulted(*f, ok);
    // Stands in when the caller passes no data, so Command may read and write its VARIANT without
    // checking; whatever it writes there is dropped.
    Variant none;
    const bool success = Command(cmd, p1, data != nullptr ? data : &none, &fire);
    // A scripted reply replaces what Command wrote, even when the command failed; the success flag
    // is not touched.
    if (auto it = state_.command_reply_override.find(cmd);
        it != state_.command_reply_override.end() && data != nullptr) {
      PackBytes(data, it->second);
    }
    *ok = success ? com::VARIANT_TRUE : com::VARIANT_FALSE;
    // A failure keeps a code that is already not the success code, be it one Command has just set,
    // such as 20008, or one left by an earlier failure. Only after a success does the general
    // fail_code go in.
    if (success) last_code_ = KVXResult::kSuccess;
    else if (last_code_ == KVXResult::kSuccess) last_code_ = state_.fail_code;
  }
  for (com::DISPID id : fire) events_.FireDispatch(id);
  return hr;
}

HRESULT ScriptedScanner::get_SIData(kvx::enSIDataEnum id, std::int32_t q, Variant* data, std::int32_t* pVal) {
  std::vector<com::DISPID> fire;
  HRESULT hr;
  {
    std::lock_guard lock(mu_);
    Record(Op::kGet, id, q, 0, 0, data);
    // Both outputs are required here, unlike in ProcessCmd, where the data may be left out.
    if (pVal == nullptr || data == nullptr) return com::E_POINTER;
    *pVal = 0;
    // The value was zeroed just before, so a faulted read hands back 0 together with its error.
    if (std::optional<Fault> f = TakeFault(Op::kGet, id)) return Faulted(*f, nullptr);
    hr = Get(id, q, data, pVal, &fire);
    // Scripted bytes turn the read into a success even where Get refused it, for example for want
    // of a link.
    if (auto it = state_.reply_override.find(id); it != state_.reply_override.end()) {
      PackBytes(data, it->second);
      hr = com::S_OK;
    }
    // Changes the number only; the result code remains that of the read.
    if (auto it = state_.value_override.find(id); it != state_.value_override.end()) *pVal = it->second;
    // Anything but S_OK counts as a failure for the last code, S_FALSE included.
    last_code_ = hr == com::S_OK ? KVXResult::kSuccess : state_.fail_code;
  }
  // Fired on the calling thread with mu_ already released. A sink that calls the scanner from its
  // handler would otherwise wait for a lock its own thread holds.
  for (com::DISPID e : fire) events_.FireDispatch(e);
  return hr;
}

// Follows the order of the reads, but writes give rise to no events, so the lock can span the
// whole method.
HRESULT ScriptedScanner::put_SIData(kvx::enSIDataEnum id, std::int32_t q, Variant* data, std::int32_t value) {
  std::lock_guard lock(mu_);
  Record(Op::kPut, id, q, 0, value, data);
  if (data == nullptr) return com::E_POINTER;
  if (std::optional<Fault> f = TakeFault(Op::kPut, id)) return Faulted(*f, nullptr);
  const HRESULT hr = Put(id, q, data, value);
  last_code_ = hr == com::S_OK ? KVXResult::kSuccess : state_.fail_code;
  return hr;
}

// Null when no track is selected. That can happen, because the write of the current track accepts
// negative numbers.
TrackTexts* ScriptedScanner::CurrentTrack() {
  if (state_.current_track < 0 || state_.current_track > 2) return nullptr;
  return &state_.tracks[state_.current_track];
}

// Returns the slot of the zone in use under this id, or -1. The comparison reads ZoneID as a C
// string and relies on the terminator that adding a zone puts in.
int ScriptedScanner::FindZone(const std::string& id) const {
  for (int i = 0; i < 10; ++i) {
    if (state_.zones[i].used && id == state_.zones[i].zone.ZoneID) return i;
  }
  return -1;
}

// Carries out one command with mu_ held by ProcessCmd and returns the flag the caller will see.
// Where the families differ, the newer one mostly accepts what it does not implement, while the
// older one checks the link or the data.
bool ScriptedScanner::Command(kvx::enScannerCmds cmd, std::int32_t p1, Variant* data,
                              std::vector<com::DISPID>*) {
  ScannerState& s = state_;
  const bool newer = family_ == Family::kNewer;
  switch (cmd) {
    case SI_INITIALIZE:
      return s.link_up && s.initialize_succeeds;
    case SI_CONNECTION_CONFIGURE:
      // Only the older family needs a link for this; without one the timeout is not stored.
      if (!newer && !s.link_up) return false;
      s.read_timeout = p1;
      return true;
    case SI_CONNECT_VIA_AGENT: {
      if (!newer) return true;  // not served by the older driver: success without a link
      std::optional<stConnectionParams> p = UnpackRecord<stConnectionParams>(*data);
      if (!p) return false;
      s.connection = p;
      // The script decides whether the link comes up, and the command's answer is the state of the
      // link.
      s.link_up = s.connect_succeeds;
      // Remembered so that the next connection query can tell a link that dropped from one that
      // was never there.
      last_connected_answer_ = s.link_up;
      return s.link_up;
    }
    case SI_CONNECT_RCP_DIRECT:
    case SI_CONNECT_DIRECT: {
      if (newer) return true;  // not implemented: traced and accepted
      std::optional<stConnectionParams> p = UnpackRecord<stConnectionParams>(*data);
      // A serial link needs a port name, so an empty first field is refused before the earlier
      // connection record is replaced.
      if (!p || p->szPortName[0] == '\0') return false;
      s.connection = p;
      s.link_up = s.connect_succeeds;
      last_connected_answer_ = s.link_up;
      return s.link_up;
    }
    case SI_SET_PASSTHROUGH:
      return newer || s.link_up;
    case SI_SET_PORTSETTINGS:
    case SI_SET_COMMPORT: {
      if (newer) return true;
      std::optional<std::string> text = TextOf(*data);
      if (!text) {
        // A code of its own for a missing port text. ProcessCmd leaves it in place because it is
        // not the success code.
        if (cmd == SI_SET_COMMPORT) last_code_ = 20008;
        return false;
      }
      (cmd == SI_SET_PORTSETTINGS ? s.port_settings : s.comm_port_settings).push_back(*text);
      return true;
    }
    case SI_DISCONNECT:
      // last_connected_answer_ is left alone, so the next connection query after a successful link
      // still reports the disconnect event.
      s.link_up = false;
      return true;
    case SI_RUN_SELFTEST:
      return s.selftest_succeeds;
    case SI_SET_DONE:
      s.done = p1 != 0;
      return true;
    case SI_STATUS_PURGE_DATA:
      for (TrackTexts& t : s.tracks) t = {u"[Error]", u"[Error]", u"[Error]", u"[Error]", u"[Error]", u"[Error]"};
      return true;
    case SI_DIRECT_COMMAND: {
      if (!newer && !s.link_up) return false;
      std::optional<stCommandMsg> m = UnpackRecord<stCommandMsg>(*data);
      if (!m) return false;
      // Clears the whole response field first, so a short reply is followed by zeros and not by
      // what the caller had sent.
      std::memset(m->btResponseMsg, 0, sizeof m->btResponseMsg);
      if (!s.direct_reply.empty()) {
        // Cuts a reply that is longer than the field.
        std::memcpy(m->btResponseMsg, s.direct_reply.data(), std::min(s.direct_reply.size(), sizeof m->btResponseMsg));
      }
      PutRecord(data, *m);
      return true;
    }
    case SI_SEND_BYTES: {
      std::optional<std::vector<std::uint8_t>> b = UnpackBytes(*data);
      if (!b) return false;
      // The bytes are kept even without a link, so a test can see what was attempted; the returned
      // flag reports the link.
      s.sent_bytes.push_back(*b);
      return s.link_up;
    }
    case SI_FTP_IMAGES:
      return newer || UnpackRecord<stFTPOptions>(*data).has_value();
    case SI_MOVE_DOCUMENT: {
      std::optional<std::vector<std::uint8_t>> b = UnpackBytes(*data);
      if (!b || b->empty()) return false;
      s.moves.push_back(*b);
      return true;
    }
    case SI_PRINT_BUFFER: {
      std::optional<std::vector<std::uint8_t>> b = UnpackBytes(*data);
      // Kept before the outcome is decided, so a scripted print failure still shows the buffer
      // that was sent.
      if (b) s.printed.push_back(*b);
      return b.has_value() && s.print_succeeds;
    }
    case SI_LOAD_MSR_DATA:
      // Makes the last swipe current. A swipe that a test sets up stays invisible to the MSR reads
      // until this command copies it over.
      for (int i = 0; i < 3; ++i) s.tracks[i] = s.swiped[i];
      s.name = s.swiped_name;
      s.first = s.swiped_first;
      s.middle = s.swiped_middle;
      s.surname = s.swiped_surname;
      return true;
    case SI_OCR_ADD_ZONE: {
      std::optional<stOcrZone> z = UnpackRecord<stOcrZone>(*data);
      if (!z) return false;
      // The caller may have filled the field to its last byte, and FindZone needs a terminated
      // text.
      z->ZoneID[sizeof z->ZoneID - 1] = '\0';
      // A known id reuses its slot, so adding a zone twice replaces it. Otherwise the loop takes
      // the first free slot, and with all ten in use the command fails.
      int slot = FindZone(z->ZoneID);
      for (int i = 0; slot < 0 && i < 10; ++i) {
        if (!s.zones[i].used) slot = i;
      }
      if (slot < 0) return false;
      // The driver keeps the rectangle and the orientation as 16-bit values.
      for (std::int32_t* v : {&z->x, &z->y, &z->w, &z->h, &z->Orientation}) *v = static_cast<std::int16_t>(*v);
      // Replacing the slot also drops any recognised text and confidence values of the zone it
      // held.
      s.zones[slot] = Zone{true, *z, u"", {}};
      return true;
    }
    case SI_OCR_CLEAR_ZONES: {
      // Only a BSTR can name a zone. Other data counts as an empty id, which clears all ten slots.
      std::optional<std::string> id = data->vt() == com::VT_BSTR ? TextOf(*data) : std::nullopt;
      if (!id) id = std::string();
      // The selection goes first, so even a command that then fails on an unknown id leaves no
      // zone current.
      s.current_zone = -1;
      if (id->empty()) {
        for (Zone& z : s.zones) z = Zone{};
        return true;
      }
      const int i = FindZone(*id);
      if (i < 0) return false;
      s.zones[i] = Zone{};
      return true;
    }
    case SI_OCR_LOCATE_EMPTY_ZONE:
      for (int i = 0; i < 10; ++i) {
        if (!s.zones[i].used) {
          // Selects the first free slot without marking it as used, so repeating the command gives
          // the same slot.
          s.current_zone = i;
          return true;
        }
      }
      return false;
    case SI_OCR_SET_CURRENT_ZONE: {
      std::optional<std::string> id = TextOf(*data);
      // An unreadable or unknown id also removes the earlier selection, and the command fails.
      s.current_zone = id ? FindZone(*id) : -1;
      return s.current_zone >= 0;
    }
    case SI_ENDORSER_SET_DATA: {
      // The older family accepts the endorser text but stores nothing, so a test finds it only
      // with the newer one.
      if (!newer) return true;
      std::optional<std::vector<std::uint8_t>> b = UnpackBytes(*data);
      if (!b) return false;
      s.endorser_texts.emplace_back(b->begin(), b->end());
      return true;
    }
    default:
      return true;  // commands with nothing scripted: carried out (or accepted) with success
  }
}

// Answers one read with mu_ held by get_SIData, which has already set the value to 0 and made sure
// that `data` is there. A case that sets neither therefore reports success with 0 and the caller's
// VARIANT unchanged. Events go into `fire` and are not sent from here.
HRESULT ScriptedScanner::Get(kvx::enSIDataEnum id, std::int32_t q, Variant* data, std::int32_t* value,
                             std::vector<com::DISPID>* fire) {
  ScannerState& s = state_;
  const bool newer = family_ == Family::kNewer;
  switch (id) {
    case SI_SCANNERINFO:
      PutRecord(data, s.info);
      return com::S_OK;
    case SI_SCANNERSTATUS: {
      if (s.status_read_fails) {
        // Only the older family announces the lost scanner when a status read fails; with the
        // newer one the S_FALSE is the only sign.
        if (!newer) fire->push_back(DISPID_OnScannerDisconnected);
        return com::S_FALSE;
      }
      // Works on a copy: the fields a family does not report are zeroed for the reply, while the
      // test's scripted status stays whole.
      stScannerStatus st = s.status;
      if (newer) {
        st.lFreeMemory = 0;
        st.lFtpStatus = 0;
        // The bit is not cleared, so each further status read reports another press until the test
        // resets it.
        if (st.lExtendedStatus & 0x80) fire->push_back(DISPID_OnLaunchButtonPressed);
      } else {
        st.lDocumentCount = 0;
      }
      PutRecord(data, st);
      return com::S_OK;
    }
    case SI_PASSTHROUGHCONFIG:
      *value = newer ? 0 : s.passthrough_config;
      return com::S_OK;
    case SI_FASTIMAGEXFERAVAIL:
      *value = newer ? kTrue : YesNo(s.fast_image);
      return com::S_OK;
    case SI_IS_DEVICE_CONNECTED:
      *value = YesNo(s.link_up);
      // Fires on the change from connected to not connected. The line below stores the answer, so
      // a second query with the link still down is silent.
      if (last_connected_answer_ && !s.link_up) fire->push_back(DISPID_OnScannerDisconnected);
      last_connected_answer_ = s.link_up;
      return com::S_OK;
    case SI_IS_SCANNER_ON:
      *value = newer ? 0 : YesNo(s.scanner_on);
      return com::S_OK;
    case SI_IS_STANDBY:
      *value = YesNo(s.standby);
      return com::S_OK;
    case SI_IS_OVERRIDEALLOWED:
      *value = YesNo(s.override_allowed);
      return com::S_OK;
    case SI_IS_CAPABLE:
      *value = s.capable.count(q) ? s.capable[q] : 0;
      return com::S_OK;
    case SI_VTC_STATUS:
      // The newer family reports success without data, which the bytes wrapper then has to
      // recognise as no reply.
      if (newer) return com::S_OK;
      if (!s.link_up) return com::S_FALSE;
      PutRecord(data, s.vtc_status);
      return com::S_OK;
    case SI_FTP_STATUS:
      if (newer) return com::S_OK;
      if (!s.link_up) return com::S_FALSE;
      PutRecord(data, s.ftp_status);
      return com::S_OK;
    case SI_STORED_IMG_STATUS:
      // The count() check comes first because indexing the map with an unknown qualifier would add
      // an entry.
      if (!newer) *value = s.stored_image_status.count(q) ? s.stored_image_status[q] : 0;
      return com::S_OK;
    case SI_ERROR_DETAILS:
      *value = s.error_details.count(q) ? s.error_details[q] : 0;
      return com::S_OK;
    case SI_GET_BYTES: {
      // Exactly the qualifier's count, as both drivers read.
      if (q < 0 || static_cast<std::size_t>(q) > s.pending_bytes.size()) return com::S_FALSE;
      std::vector<std::uint8_t> out(s.pending_bytes.begin(), s.pending_bytes.begin() + q);
      // Bytes handed out are used up: with five pending, a read of 3 leaves 2, and another read of
      // 3 then fails without taking those.
      s.pending_bytes.erase(s.pending_bytes.begin(), s.pending_bytes.begin() + q);
      PackBytes(data, out);
      return com::S_OK;
    }
    case SI_GET_BYTESEX:
      // Takes everything that is pending, so here an empty queue is a failure.
      if (s.pending_bytes.empty()) return com::S_FALSE;
      PackBytes(data, s.pending_bytes);
      s.pending_bytes.clear();
      return com::S_OK;
    case SI_DOCUMENT_COUNT:
      *value = s.document_count;
      return com::S_OK;
    case SI_GET_CAPABILITIES: {
      // Text that was not set makes the read fail; an empty text succeeds with a lone terminator.
      if (!s.capabilities) return com::S_FALSE;
      std::vector<std::uint8_t> text(s.capabilities->begin(), s.capabilities->end());
      text.push_back(0);
      PackBytes(data, text);
      return com::S_OK;
    }
    case SI_PRINTER_STATUS:
      *value = s.printer_status;
      return com::S_OK;
    case SI_GETCODELINE: {
      // Newer: a 256-byte array whatever the qualifier; older: at most the qualifier's bytes.
      std::vector<std::uint8_t> out;
      if (newer) {
        out.assign(256, 0);
        // At most 255 bytes are copied, so the last of the 256 remains a NUL.
        std::memcpy(out.data(), s.codeline.data(), std::min<std::size_t>(s.codeline.size(), 255));
      } else {
        if (q <= 0) return com::S_FALSE;
        out.assign(static_cast<std::size_t>(q), 0);
        // No room is kept for a terminator here: with a qualifier of 8 and a 20-character code
        // line, the reply is its first 8 characters and no NUL.
        std::memcpy(out.data(), s.codeline.data(), std::min<std::size_t>(s.codeline.size(), out.size()));
      }
      PackBytes(data, out);
      return com::S_OK;
    }
    case SI_GET_IMG_SIZE:
      if (!s.has_image) return com::S_FALSE;
      if (newer) {
        // The newer family wants the retrieval options and sends the image along with its size.
        // The older one gives the size alone and hands back an empty VARIANT, so its image takes a
        // second read.
        if (!UnpackRecord<stImgRetrievalOptions>(*data)) return com::S_FALSE;
        PackBytes(data, s.image);
      } else {
        *data = Variant();
      }
      *value = static_cast<std::int32_t>(s.image.size());
      return com::S_OK;
    case SI_GET_IMG:
      if (!s.has_image || !UnpackRecord<stImgRetrievalOptions>(*data)) return com::S_FALSE;
      PackBytes(data, s.image);
      // The older family also reports success through the value; the newer one leaves it at 0.
      if (!newer) *value = kTrue;
      return com::S_OK;
    case SI_GET_IMG_CONCURRENTLY:
      if (!s.has_image) return com::S_FALSE;
      PackBytes(data, s.image);
      return com::S_OK;
    case SI_GET_IRN:
    case SI_GET_DATETIME: {
      const std::string& text = id == SI_GET_IRN ? s.irn : s.datetime;
      // The qualifier is the caller's buffer size and must hold the text and its terminator: 8
      // characters need at least 9. Text that does not fit is refused and not cut, and the reply
      // has exactly the size asked for.
      if (q <= 0 || text.size() + 1 > static_cast<std::size_t>(q)) return com::S_FALSE;
      std::vector<std::uint8_t> out(static_cast<std::size_t>(q), 0);
      std::memcpy(out.data(), text.data(), text.size());
      PackBytes(data, out);
      return com::S_OK;
    }
    case SI_GET_DOC_DIMENSIONS:
      PutRecord(data, s.dimensions);
      return com::S_OK;
    case SI_MSR_NAME: PutText(data, s.name); return com::S_OK;
    case SI_MSR_FIRST_NAME: PutText(data, s.first); return com::S_OK;
    case SI_MSR_MIDDLE_INITIAL: PutText(data, s.middle); return com::S_OK;
    case SI_MSR_SURNAME: PutText(data, s.surname); return com::S_OK;
    case SI_MSR_SERVICE_CODE:
    case SI_MSR_EXPIRATION_DATE:
    case SI_MSR_DISCRETIONARY_DATA:
    case SI_MSR_ADDITIONAL_DATA:
    case SI_MSR_TRACKDATA:
    case SI_MSR_PRIMARY_ACCOUNT_NUM: {
      TrackTexts* t = CurrentTrack();
      // With no valid track selected the read still succeeds, so a caller can tell only by the
      // text.
      if (t == nullptr) {
        PutText(data, u"[Error]");
        return com::S_OK;
      }
      const std::u16string& text = id == SI_MSR_SERVICE_CODE        ? t->service_code
                                   : id == SI_MSR_EXPIRATION_DATE    ? t->expiry
                                   : id == SI_MSR_DISCRETIONARY_DATA ? t->discretionary
                                   : id == SI_MSR_ADDITIONAL_DATA    ? t->additional
                                   : id == SI_MSR_TRACKDATA          ? t->track
                                                                     : t->pan;
      // Cut to 127 characters, the same limit that writing the track text applies.
      PutText(data, text.substr(0, 127));
      return com::S_OK;
    }
    case SI_MSR_CURRENT_TRACK_ID: *value = s.current_track; return com::S_OK;
    case SI_MSR_PARSE_DATA: *value = YesNo(s.parse); return com::S_OK;
    case SI_MSR_TRACKS_TO_READ: *value = s.tracks_to_read; return com::S_OK;
    case SI_OCR_IS_ACTIVE: *value = YesNo(s.ocr_active); return com::S_OK;
    case SI_OCR_IS_MICR_DETECT: *value = YesNo(s.micr_detect); return com::S_OK;
    case SI_OCR_CONFIDENCE_LEVEL: *value = s.confidence_level; return com::S_OK;
    case SI_OCR_NUMERICID: *value = s.numeric_id; return com::S_OK;
    case SI_OCR_RESULT_POSITION: *value = s.result_position; return com::S_OK;
    case SI_OCR_RECO_RESULTS:
      // Without a current zone the read succeeds with an empty text, just as for a zone that has
      // no result yet.
      PutText(data, s.current_zone >= 0 ? s.zones[s.current_zone].text : u"");
      return com::S_OK;
    case SI_OCR_CONFIDENCE_RESULT: {
      if (s.current_zone < 0) return com::S_OK;
      const Zone& z = s.zones[s.current_zone];
      // A position outside the zone's results leaves the value at 0 and is not reported as an
      // error.
      if (s.result_position >= 0 && static_cast<std::size_t>(s.result_position) < z.confidence.size()) {
        *value = z.confidence[static_cast<std::size_t>(s.result_position)];
      }
      return com::S_OK;
    }
    case SI_OCR_NUMERIC:
      // There are five numeric entries, picked by the numeric id written beforehand; any other id
      // reads as 0.
      if (s.numeric_id >= 0 && s.numeric_id < 5) *value = s.numeric[s.numeric_id];
      return com::S_OK;
    case SI_OCR_IS_ZONEID_UNIQUE: {
      std::optional<std::string> zone = TextOf(*data);
      // The answer is true when no zone has the id. Finding one gives 0 and, as a side effect,
      // makes that zone current, so the question can change what later result reads return.
      const int i = zone ? FindZone(*zone) : -1;
      if (i < 0) {
        *value = kTrue;
      } else {
        s.current_zone = i;
      }
      return com::S_OK;
    }
    case SI_GETDIAGNOSTICS:
      // A request in bytes must be present, but its content does not affect the scripted reply.
      if (!UnpackBytes(*data)) return com::S_FALSE;
      PackBytes(data, s.diagnostics_reply);
      return com::S_OK;
    case SI_CONFIG: {
      std::optional<stConfigOpts> c = UnpackRecord<stConfigOpts>(*data);
      // The item wanted is named inside the record that comes in. An unknown one is refused before
      // indexing could add it to the map.
      if (!c || !s.config.count(c->lConfigItem)) return com::S_FALSE;
      const std::string& text = s.config[c->lConfigItem];
      std::memset(c->achConfig, 0, sizeof c->achConfig);
      // Copies up to 255 bytes into the cleared field, which keeps the text terminated.
      std::memcpy(c->achConfig, text.data(), std::min<std::size_t>(text.size(), 255));
      // Gives the full length, even when the text was cut: an entry of 300 characters comes back
      // as 255 of them with a count of 300.
      c->dwConfigBytes = static_cast<std::uint32_t>(text.size());
      PutRecord(data, *c);
      return com::S_OK;
    }
    case SI_ENDORSER_DOT_COUNT:
      *value = newer ? s.endorser_dots : 0;
      return com::S_OK;
    case SI_IQA_IS_ACTIVE:
      *value = newer ? YesNo(s.iqa_active) : 0;
      return com::S_OK;
    // A qualifier other than 0 asks for the front result, 0 for the back.
    case SI_IQA_RESULTS:
      *value = newer ? (q != 0 ? s.iqa_front : s.iqa_back) : 0;
      return com::S_OK;
    case SI_FLOW_MODE:
      *value = s.flow_mode;
      return com::S_OK;
    case SI_GET_CAP_FLAGS:
      *value = s.cap_flags.count(q) ? s.cap_flags[q] : 0;
      return com::S_OK;
    case SI_JPEG_PROPERTIES:
      if (!newer) return com::S_OK;  // not handled: success, the VARIANT as it came in
      PackBytes(data, std::span<const std::uint8_t>(s.jpeg, sizeof s.jpeg));
      return com::S_OK;
    default:
      return com::S_OK;  // not served: value 0, the VARIANT unchanged
  }
}

// Stores one write with mu_ held by put_SIData. Values that a family does not use, or that are out
// of range for a plain number, are mostly ignored with S_OK; S_FALSE is kept for data that cannot
// be unpacked or does not fit.
HRESULT ScriptedScanner::Put(kvx::enSIDataEnum id, std::int32_t q, Variant* data, std::int32_t value) {
  ScannerState& s = state_;
  const bool newer = family_ == Family::kNewer;
  switch (id) {
    case SI_RETRYCOUNT:
    case SI_MAXREADBUFFERSZ:
    case SI_MSG_THROTTLE:
    case SI_READFILE_RETRY_DELAY:
      // The four link settings share one map keyed by their id, which is where tests look to see
      // what the proxy sent.
      s.settings[id] = value;
      return com::S_OK;
    case SI_PASS_THRU:
      if (!newer) s.pass_thru_values.push_back(value);
      return com::S_OK;
    case SI_VTC_PARMS: {
      if (newer) return com::S_OK;
      std::optional<std::vector<std::uint8_t>> b = UnpackBytes(*data);
      if (!b) return com::S_FALSE;
      s.vtc_params = *b;
      return com::S_OK;
    }
    case SI_MSR_RAWTRACKDATA: {
      std::optional<std::vector<std::uint8_t>> b = UnpackBytes(*data);
      // The qualifier is the track, 0 to 2. Raw data may have up to 128 bytes and is kept whole,
      // embedded NULs included; anything longer is refused.
      if (!b || b->size() > 128 || q < 0 || q > 2) return com::S_FALSE;
      s.tracks[q].track = Wide(std::string(b->begin(), b->end()));
      return com::S_OK;
    }
    case SI_MSR_TRACKDATA: {
      std::optional<std::string> text = TextOf(*data);
      if (!text || q < 0 || q > 2) return com::S_FALSE;
      // Unlike raw data, text ends at its first NUL and is cut to 127 characters without an error.
      s.tracks[q].track = Wide(text->substr(0, 127));
      return com::S_OK;
    }
    case SI_MSR_CURRENT_TRACK_ID:
      // Numbers above 2 are ignored and the old track stays. Negative ones are taken and leave no
      // track selected.
      if (value <= 2) s.current_track = value;
      return com::S_OK;
    case SI_MSR_PARSE_DATA: s.parse = value != 0; return com::S_OK;
    case SI_MSR_TRACKS_TO_READ: s.tracks_to_read = value; return com::S_OK;
    case SI_OCR_IS_ACTIVE: s.ocr_active = value != 0; return com::S_OK;
    case SI_OCR_IS_MICR_DETECT: s.micr_detect = value != 0; return com::S_OK;
    case SI_OCR_CONFIDENCE_LEVEL: s.confidence_level = value; return com::S_OK;
    case SI_OCR_NUMERICID: s.numeric_id = value; return com::S_OK;
    case SI_OCR_RESULT_POSITION: s.result_position = value; return com::S_OK;
    case SI_OCR_NUMERIC:
      // The entry is one byte, so only the low eight bits are kept: 300 is stored as 44.
      if (s.numeric_id >= 0 && s.numeric_id < 5) s.numeric[s.numeric_id] = static_cast<std::uint8_t>(value);
      return com::S_OK;
    case SI_CONFIG: {
      std::optional<stConfigOpts> c = UnpackRecord<stConfigOpts>(*data);
      if (!c) return com::S_FALSE;
      // The next line reads the field as a C string, so the last byte is forced to NUL in case the
      // caller filled it.
      c->achConfig[sizeof c->achConfig - 1] = '\0';
      s.config[c->lConfigItem] = c->achConfig;
      return com::S_OK;
    }
    case SI_IQA_IS_ACTIVE:
      if (newer) s.iqa_active = value != 0;
      return com::S_OK;
    case SI_VIRTUAL_ENDORSEMENT: {
      std::optional<std::vector<std::uint8_t>> b = UnpackBytes(*data);
      if (!b) return com::S_FALSE;
      s.virtual_endorsement = *b;
      return com::S_OK;
    }
    case SI_JPEG_PROPERTIES: {
      if (!newer) return com::S_OK;
      std::optional<std::vector<std::uint8_t>> b = UnpackBytes(*data);
      // Must hold both sides in full, since the loop reads at fixed offsets; extra bytes at the
      // end are ignored.
      if (!b || b->size() < sizeof s.jpeg) return com::S_FALSE;
      // Each side: JpegQuality (field 0) and JpegConstraint_Result (field 6) stay the driver's.
      for (int side = 0; side < 2; ++side) {
        for (int field = 0; field < 8; ++field) {
          if (field == 0 || field == 6) continue;
          // Each side is 32 bytes of eight 4-byte fields, so field 3 of the second side lies at 32
          // + 12 = 44.
          const std::size_t at = static_cast<std::size_t>(side * 32 + field * 4);
          std::memcpy(s.jpeg + at, b->data() + at, 4);
        }
      }
      return com::S_OK;
    }
    default:
      return com::S_OK;
  }
}

// Creates a scripted driver and returns it as the interface the proxy works with. The cast goes
// through the family's own interface, the same path FindInterface takes, so both give the same
// pointer.
com::ComPtr<kvx::IKVXScanner> MakeScriptedScanner(Family family, ScriptedScanner** object) {
  com::ComPtr<com::ComObject<ScriptedScanner>> p = com::ComObject<ScriptedScanner>::Create(family);
  // The raw pointer carries no reference of its own: it may be used only while the returned
  // pointer, or a copy of it, is held.
  if (object != nullptr) *object = p.get();
  kvx::IKVXScanner* scanner = family == Family::kNewer
                                  ? static_cast<kvx::IKVXScanner*>(static_cast<kvx::ITarnXInterface*>(p.get()))
                                  : static_cast<kvx::IKVXScanner*>(static_cast<kvx::ITarnInterface*>(p.get()));
  // Has to take its own reference, because `p` lets go of the object on return.
  return com::ComPtr<kvx::IKVXScanner>(scanner);
}

}  // namespace kvxso::testing
