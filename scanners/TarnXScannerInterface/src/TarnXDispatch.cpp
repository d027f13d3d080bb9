/*
 * Turns numbered commands and data items into calls on a CTarnXScanner. RunCommand indexes
 * kCommands with the command's value, while GetItem and PutItem search kGets and kPuts by id; the
 * row's name is traced as the row asks, then its handler runs under Guarded with the arguments in
 * one Call. Handlers answer in the VARIANT or in pVal. The return value tells the caller only
 * served or failed, and details go to the trace. Some items work in pairs: a put sets an index or
 * position, and a later get reads what it points at.
 */
#include "TarnXScannerInterface/TarnXDispatch.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kvxcommon/ErrorUtils.h"
#include "kvxcommon/KVXScannerData.h"

namespace tarnx {

namespace {

using namespace KVXScannerLib;
using kj::base::Status;
using kj::base::StatusOr;
using platform::com::HRESULT;
using platform::com::Variant;
using platform::com::VARIANT_BOOL;

constexpr const char* kUnit = ".\\TarnXInterface";

// Process-wide: the last reported connection state (-1 connected, 0 not) and the last traced
// status word.
std::atomic<std::int16_t> g_last_connected{0};
// Both start at 0. A first report of a connected scanner is therefore a change and gets traced,
// while a first report of an absent one is not and raises no event. The values are shared by the
// whole process, so two scanner objects would see each other's last state.
std::atomic<std::uint32_t> g_last_status_word{0};

// A text argument that cannot be had from its VARIANT: raised inside a row, traced as a COM error
// and contained by the dispatcher.
struct ComError {
  HRESULT hr;
};

// The one mapping of this surface: served or failed, as pbSuccess and as SIData's HRESULT.
struct Surface {
  VARIANT_BOOL command;
  HRESULT data;
};
// The index is the success flag, so the failed pair must stay first. S_FALSE still counts as a
// success for the FAILED macro: a caller has to compare with S_OK to notice a failed item.
constexpr Surface kSurface[] = {
    {platform::com::VARIANT_FALSE, platform::com::S_FALSE},  // failed
    {platform::com::VARIANT_TRUE, platform::com::S_OK},      // served
};
const Surface& SurfaceOf(bool served) { return kSurface[served ? 1 : 0]; }

Status Failed(const char* what) { return Status(0, "TarnXInterface", what); }

template <class T>
Status ResultOf(const StatusOr<T>& r) {
  return r.ok() ? Status::Ok() : r.status();
}

const char* YesNo(bool v) { return v ? "Yes" : "No"; }

// The arguments of one call.
struct Call {
  CTarnXScanner& scanner;
  DriverEvents& events;
  std::int32_t p1;  // lParam1, or SIData's qualifier
  std::int32_t p2;  // lParam2, or SIData put's value
  // May be null. Rows go through TextOf, BytesOf, RecordOf or Pack, which deal with that, or test
  // it themselves before they write.
  Variant* data;
  // Null for a command and a throwaway local for a put, so only rows in kGets may answer through
  // it.
  std::int32_t* value;  // SIData get's pVal
};

// The text of pvData by the system's conversion; a VARIANT that has none raises a COM error.
std::string TextOf(const Variant* v) {
  // Both failures leave by exception, so TextOf is for code that runs under Guarded. A null
  // VARIANT is reported as E_POINTER, in the same way as a failed conversion.
  if (v == nullptr) throw ComError{platform::com::E_POINTER};
  platform::com::Bstr text;
  if (const HRESULT hr = v->ToBstr(&text); platform::com::FAILED(hr)) throw ComError{hr};
  return text.ToAnsi();
}

std::optional<std::vector<std::uint8_t>> BytesOf(const Variant* v) {
  if (v == nullptr) return std::nullopt;
  // No VARIANT, one that does not unpack and an empty array all give nullopt; a row that gets a
  // value has at least one byte and a c.data that is not null.
  auto bytes = UnpackBytes(*v);
  if (!bytes || bytes->empty()) return std::nullopt;
  return bytes;
}

template <class R>
std::optional<R> RecordOf(const Variant* v) {
  // A record that comes back proves that the VARIANT is not null, which is why GetImageSize can
  // clear c.data without a test of its own.
  return v != nullptr ? UnpackRecord<R>(*v) : std::nullopt;
}

// A record that a row needs and the caller did not hand in.
Status Missing(std::int32_t rc) {
  // rc is the number of the command or item, so the trace tells which call lacked its record.
  ErrorUtils::TraceErrorRaised(kUnit, static_cast<std::uint32_t>(rc));
  return Failed("the record is missing");
}

Status Pack(Call& c, std::span<const std::uint8_t> bytes, bool clear) {
  if (c.data == nullptr) return Failed("no VARIANT to answer in");
  // Rows that read their request from the same VARIANT pass true; by then the request has been
  // copied into a local, so the clear cannot take it away.
  if (clear) c.data->Clear();
  PackBytes(c.data, bytes);
  return Status::Ok();
}

// The caller's buffer size from the qualifier: 1..kMaxCallerBuffer.
std::optional<std::size_t> CallerSize(std::int32_t q) {
  // With a bad size the rows stop here, before the scanner is asked. 0 and negative qualifiers are
  // traced and refused.
  if (q < 1 || q > kMaxCallerBuffer) {
    ErrorUtils::TraceErrorRaised(kUnit, static_cast<std::uint32_t>(q));
    return std::nullopt;
  }
  return static_cast<std::size_t>(q);
}

// A field filled to its last character has no terminating zero. strnlen stops at N, so a full
// 8-byte field gives 8 characters and the read stays inside the array.
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// ---- ProcessCmd rows ----

enum class Log { kName, kNone, kNotImplemented, kOwn };
using Handler = Status (*)(Call&);

struct CommandRow {
  enScannerCmds cmd;
  const char* name;
  // Decides the line written before the handler runs: kName gives the name, kOwn leaves the line
  // to the handler, kNone writes none, and kNotImplemented marks the name as such. The rows with
  // that last value run Nothing and so still report success.
  Log log;
  // A plain function pointer, so a lambda used here cannot capture; what a handler needs has to
  // come in through Call.
  Handler run;
};

Status Nothing(Call&) { return Status::Ok(); }

// ---- OCR zone table ----

Status AddZone(Call& c) {
  auto z = RecordOf<stOcrZone>(c.data);
  if (!z) return Missing(SI_OCR_ADD_ZONE);
  // The numbers travel as 16-bit values.
  auto s16 = [](std::int32_t v) { return static_cast<std::int32_t>(static_cast<std::int16_t>(v)); };
  const std::string id = FieldText(z->ZoneID);
  ErrorUtils::Trace("Font(%d), ID(%s), Coords(%d,%d,%d,%d), Orient(%d), Store(%d)", s16(z->OcrFont), id.c_str(),
                    s16(z->x), s16(z->y), s16(z->w), s16(z->h), s16(z->Orientation), z->StoreInTiff);
  // The numbers go in as narrowed by s16: 70000 is stored as 4464 and 65535 as -1. StoreInTiff
  // alone keeps its full width. An id already in the table has its zone overwritten, so a full
  // table refuses new ids only.
  return c.scanner.ocr.Add(s16(z->OcrFont), id, s16(z->x), s16(z->y), s16(z->w), s16(z->h), s16(z->Orientation),
                           z->StoreInTiff)
             ? Status::Ok()
             : Failed("no free zone");
}

Status ClearZones(Call& c) {
  // An empty text clears the whole table and succeeds; a text that names no zone fails and leaves
  // the table and the current zone alone.
  return c.scanner.ocr.Clear(TextOf(c.data)) == 0 ? Status::Ok() : Failed("no zone has the id");
}

Status LocateEmptyZone(Call& c) {
  // Success also makes the free slot the current one.
  return c.scanner.ocr.LocateEmpty() ? Status::Ok() : Failed("no free zone");
}

Status SetCurrentZone(Call& c) {
  const std::string id = TextOf(c.data);
  ErrorUtils::Trace("SI_OCR_SET_CURRENT_ZONE(%s)", id.c_str());
  // An unknown id fails and leaves no zone current, so result queries after it come back empty.
  return c.scanner.ocr.SetCurrent(id) ? Status::Ok() : Failed("no zone has the id");
}

Status ZoneResultText(Call& c) {
  const std::optional<std::string> text = c.scanner.ocr.ResultText();
  ErrorUtils::Trace("OCR:(%s)", text ? text->c_str() : "");
  // A zone without a result is no failure: the caller gets a default Variant and success. A
  // missing VARIANT is one.
  if (c.data == nullptr) return Failed("no VARIANT to answer in");
  *c.data = text ? Variant::Str(platform::com::Bstr::FromAnsi(*text)) : Variant();
  return Status::Ok();
}

Status ZoneIdUnique(Call& c) {
  const std::string id = TextOf(c.data);
  ErrorUtils::Trace("get_SIData - SI_OCR_IS_ZONEID_UNIQUE(%s)", id.c_str());
  // A taken id becomes the current zone when IsUnique finds it, so this query can change what the
  // result items read next. The answer is -1 for unique, as in a VARIANT_BOOL, and 0 for taken.
  const bool unique = c.scanner.ocr.IsUnique(id);
  *c.value = unique ? -1 : 0;
  ErrorUtils::Trace("OcrUnique:(%s)", YesNo(unique));
  return Status::Ok();
}

Status ConnectViaAgent(Call& c) {
  auto p = RecordOf<stConnectionParams>(c.data);
  if (!p) return Missing(SI_CONNECT_VIA_AGENT);
  ErrorUtils::Trace("DevIndex=(%d), Timeout=(%d)", p->lDeviceIndex, p->lReadTimeout);
  return c.scanner.TarnX_Connect(p->lDeviceIndex, static_cast<std::uint32_t>(p->lReadTimeout));
}

Status ModifyRecord(Call& c) {
  const std::string text = TextOf(c.data);
  ErrorUtils::Trace("SI_MODIFY_RECORD(%d,%s)", c.p1, text.c_str());
  return c.scanner.TarnX_ModifyRecord(c.p1, text) ? Status::Ok() : Failed("no scanner type");
}

Status DirectCommand(Call& c) {
  auto m = RecordOf<stCommandMsg>(c.data);
  if (!m) return Missing(SI_DIRECT_COMMAND);
  // The command's own outcome shows in the trace and in LastScannerReturnCode; the call succeeds
  // when the record goes back.
  const bool sent = c.scanner.TarnX_DirectCommand(*m).ok();
  ErrorUtils::Trace("Cmd=(0x%x), CmdLen=(0x%x), Result=(%s)", static_cast<unsigned>(m->lCmd),
                    static_cast<unsigned>(m->lCmdMsgLen), sent ? "Success" : "Failed");
  // The record goes back even if the command failed, and replaces the request in the same VARIANT.
  return Pack(c, RecordBytes(*m), true);
}

Status SendBytes(Call& c) {
  auto bytes = BytesOf(c.data);
  if (!bytes) return Missing(SI_SEND_BYTES);
  ErrorUtils::Trace("NumBytes=(%d)", static_cast<int>(bytes->size()));
  return c.scanner.TarnX_SendBytes(*bytes);
}

Status MoveDocument(Call& c) {
  auto o = RecordOf<stMoveDocOptions>(c.data);
  if (!o) return Missing(SI_MOVE_DOCUMENT);
  ErrorUtils::Trace("Dest=(%d), EEnabled=(%d), FEnabled=(%d), FROverride=(%d), FOffset=(%d), FLen=(%d), EEdge=(%d)",
                    o->lDocumentDestination, o->bEndorsingActive, o->bFrankingActive,
                    o->bFrankRegionOverride, o->lFrankOffset, o->lFrankLength, o->lEndorsementEdge);
  MoveDocumentOptions m;
  m.destination = o->lDocumentDestination;
  // The record holds its flags as integers; nonzero means on, so 1 and -1 both count.
  m.endorsing = o->bEndorsingActive != 0;
  m.franking = o->bFrankingActive != 0;
  m.frank_region_override = o->bFrankRegionOverride != 0;
  m.frank_offset = o->lFrankOffset;
  m.frank_length = o->lFrankLength;
  m.endorsement_edge = o->lEndorsementEdge;
  return c.scanner.TarnX_MoveDocument(m);
}

Status PrintBuffer(Call& c) {
  auto bytes = BytesOf(c.data);
  if (!bytes) return Missing(SI_PRINT_BUFFER);
  if (Status s = c.scanner.TarnX_PrintLine(*bytes); !s.ok()) return s;
  ErrorUtils::Trace("Buffer Size=(%d)", static_cast<int>(bytes->size()));
  return Status::Ok();
}

Status EndorserSetData(Call& c) {
  auto bytes = BytesOf(c.data);
  if (!bytes) return Missing(SI_ENDORSER_SET_DATA);
  std::string text(bytes->begin(), bytes->end());
  // Cuts at the first zero byte: A, B, 0, C becomes AB. With no zero in the data find gives npos,
  // min picks the size, and the whole text stays.
  text.resize(std::min(text.size(), text.find('\0')));
  ErrorUtils::Trace("Data =(%s)", text.c_str());
  // The old data has to go first; if clearing fails, nothing is set and the status of the clear is
  // returned.
  Status s = c.scanner.TarnX_EndorserClearData();
  if (s.ok()) s = c.scanner.TarnX_EndorserSetData(text);
  if (!s.ok()) ErrorUtils::TraceErrorRaised(kUnit, static_cast<std::uint32_t>(bytes->size()));
  return s;
}

Status EndorserInk(Call& c) {
  ErrorUtils::Trace("maxdots =(%d)", c.p1);
  Status s = c.scanner.TarnX_EndorserResetInkLevel();
  if (!s.ok()) ErrorUtils::TraceErrorRaised(kUnit, static_cast<std::uint32_t>(c.p1));
  return s;
}

Status EndorserPurge(Call& c) {
  ErrorUtils::Trace("purgelevel =(%d)", c.p1);
  Status s = c.scanner.TarnX_EndorserPurgeCartridge(c.p1);
  if (!s.ok()) ErrorUtils::TraceErrorRaised(kUnit, static_cast<std::uint32_t>(c.p1));
  return s;
}

// The position of a row is its command's value, because RunCommand uses cmd as the index. A new
// command needs its row at that value and a matching kLastScannerCmd, or the assertions below stop
// the build. Rows whose scanner call has no status to hand on report success themselves.
constexpr CommandRow kCommands[] = {
    {SI_INITIALIZE, "SI_INITIALIZE", Log::kName, [](Call& c) { return c.scanner.TarnX_Initialize(); }},
    {SI_CONNECTION_CONFIGURE, "SI_CONNECTION_CONFIGURE", Log::kOwn,
     [](Call& c) {
       ErrorUtils::Trace("SI_CONNECTION_CONFIGURE(%d,%d)", c.p1, c.p2);
       return c.scanner.Connection_Configure(static_cast<std::uint32_t>(c.p1),
                                             static_cast<std::uint32_t>(c.p2));
     }},
    {SI_CONNECT_VIA_AGENT, "SI_CONNECT_VIA_AGENT", Log::kName, ConnectViaAgent},
    {SI_CONNECT_RCP_DIRECT, "SI_CONNECT_RCP_DIRECT", Log::kNotImplemented, Nothing},
    {SI_CONNECT_DIRECT, "SI_CONNECT_DIRECT", Log::kNotImplemented, Nothing},
    {SI_SET_PASSTHROUGH, "SI_SET_PASSTHROUGH", Log::kNotImplemented, Nothing},
    {SI_SET_PORTSETTINGS, "SI_SET_PORTSETTINGS", Log::kNotImplemented, Nothing},
    {SI_SET_COMMPORT, "SI_SET_COMMPORT", Log::kNotImplemented, Nothing},
    {SI_INIT_CAPABILITIES, "SI_INIT_CAPABILITIES", Log::kName,
     [](Call& c) {
       c.scanner.Setup_ScannerCapabilities();
       return Status::Ok();
     }},
    {SI_DISCONNECT, "SI_DISCONNECT", Log::kName, [](Call& c) { return c.scanner.TarnX_Disconnect(); }},
    {SI_RUN_SELFTEST, "SI_RUN_SELFTEST", Log::kOwn,
     [](Call& c) {
       ErrorUtils::Trace("SI_RUN_SELFTEST(%d)", c.p1);
       return c.scanner.TarnX_RunSelfTest(c.p1);
     }},
    {SI_MODIFY_RECORD, "SI_MODIFY_RECORD", Log::kOwn, ModifyRecord},
    {SI_CLEAR_COMM_CONN, "SI_CLEAR_COMM_CONN", Log::kNone, Nothing},
    {SI_RESET_COMM_CONN, "SI_RESET_COMM_CONN", Log::kNone, Nothing},
    {SI_RESET_STATUS, "SI_RESET_STATUS", Log::kName,
     [](Call& c) {
       c.scanner.TarnX_ResetStatus();
       return Status::Ok();
     }},
    {SI_ACK_POWERUP, "SI_ACK_POWERUP", Log::kName,
     [](Call& c) {
       c.scanner.TarnX_AcknowledgePowerUp().IgnoreError();  // shows in LastScannerReturnCode
       return Status::Ok();
     }},
    {SI_SET_DONE, "SI_SET_DONE", Log::kOwn,
     [](Call& c) {
       // SI_CLEAR_DONE in the trace is this same command with p1 at 0, not a row of its own.
       ErrorUtils::Trace(c.p1 != 0 ? "SI_SET_DONE" : "SI_CLEAR_DONE");
       if (c.p1 != 0) {
         c.scanner.TarnX_SetDone();
       } else {
         c.scanner.TarnX_ClearDone();
       }
       return Status::Ok();
     }},
    {SI_SET_SOFT_VERSION_NUMBER, "SI_SET_SOFT_VERSION_NUMBER", Log::kName,
     [](Call& c) { return c.scanner.Setup_SoftwareVersion(); }},
    {SI_STATUS_PURGE_DATA, "SI_STATUS_PURGE_DATA", Log::kName,
     [](Call& c) {
       c.scanner.TarnX_StatusPurgeData();
       return Status::Ok();
     }},
    {SI_DIRECT_COMMAND, "SI_DIRECT_COMMAND", Log::kName, DirectCommand},
    {SI_SEND_BYTES, "SI_SEND_BYTES", Log::kName, SendBytes},
    {SI_VTC_EXIT_TO_RCP, "SI_VTC_EXIT_TO_RCP", Log::kNotImplemented, Nothing},
    {SI_VTC_ABORT_DWNLD, "SI_VTC_ABORT_DWNLD", Log::kNotImplemented, Nothing},
    {SI_STORE_IMAGE, "SI_STORE_IMAGE", Log::kNotImplemented, Nothing},
    {SI_CLEAR_IMAGE_STORE, "SI_CLEAR_IMAGE_STORE", Log::kNotImplemented, Nothing},
    {SI_FTP_IMAGES, "SI_FTP_IMAGES", Log::kNotImplemented, Nothing},
    {SI_MOVE_DOCUMENT, "SI_MOVE_DOCUMENT", Log::kName, MoveDocument},
    {SI_PRINT_BUFFER, "SI_PRINT_BUFFER", Log::kName, PrintBuffer},
    {SI_GO_READY, "SI_GO_READY", Log::kName,
     [](Call& c) {
       c.scanner.TarnX_GoReady();
       return Status::Ok();
     }},
    {SI_LOAD_MSR_DATA, "SI_LOAD_MSR_DATA", Log::kName,
     [](Call& c) { return c.scanner.TarnX_LoadMsrData(); }},
    {SI_LOAD_OCR_DATA, "SI_LOAD_OCR_DATA", Log::kNotImplemented, Nothing},
    {SI_OCR_ADD_ZONE, "SI_OCR_ADD_ZONE", Log::kName, AddZone},
    {SI_OCR_CLEAR_ZONES, "SI_OCR_CLEAR_ZONES", Log::kName, ClearZones},
    {SI_OCR_LOCATE_EMPTY_ZONE, "SI_OCR_LOCATE_EMPTY_ZONE", Log::kName, LocateEmptyZone},
    {SI_OCR_SET_CURRENT_ZONE, "SI_OCR_SET_CURRENT_ZONE", Log::kOwn, SetCurrentZone},
    {SI_ENDORSER_SET_DATA, "SI_ENDORSER_SET_DATA", Log::kName, EndorserSetData},
    {SI_ENDORSER_RESET_INK_LEVEL, "SI_ENDORSER_RESET_INK_LEVEL", Log::kName, EndorserInk},
    {SI_ENDORSER_PURGE_CARTRIDGE, "SI_ENDORSER_PURGE_CARTRIDGE", Log::kName, EndorserPurge},
    {SI_RUN_TEST_CODE, "SI_RUN_TEST_CODE", Log::kName,
     [](Call& c) {
       c.scanner.TarnX_RunTestCode().IgnoreError();  // the test's end is traced
       return Status::Ok();
     }},
};
// Values 0 to kLastScannerCmd need kLastScannerCmd + 1 rows, so a value that passes the range
// check in RunCommand has a row.
static_assert(std::size(kCommands) == kLastScannerCmd + 1);

// The size test alone would miss two swapped rows, which would then run each other's handler.
// Comparing each row's cmd with its position catches that at compile time.
constexpr bool CommandRowsInOrder() {
  for (std::size_t i = 0; i < std::size(kCommands); ++i) {
    if (kCommands[i].cmd != static_cast<enScannerCmds>(i)) return false;
  }
  return true;
}
static_assert(CommandRowsInOrder(), "one row per command, at its value");

// Runs a row under the guard: an exception inside is traced and fails the call.
template <class F>
Status Guarded(F&& f) {
  // An exception out of a handler ends here and becomes an ordinary failed Status, so the
  // dispatcher still has a result to return. ComError is caught first because the catch-all would
  // lose its HRESULT.
  try {
    return f();
  } catch (const ComError& e) {
    const auto hr = static_cast<std::uint32_t>(e.hr);
    ErrorUtils::TraceComErrorRaised(kUnit, hr, ErrorUtils::ComErrorMessage(hr).c_str());
  } catch (...) {
    ErrorUtils::TraceUnknownError(kUnit);
  }
  return Failed("an exception was raised");
}

// ---- SIData rows ----

struct ItemRow {
  // The same id may stand in both kGets and kPuts with different handlers; the table decides
  // whether it is read or written.
  enSIDataEnum id;
  const char* name;
  Log log;
  bool with_qualifier;  // the name line shows (q)
  Handler run;
};

Status GetScannerStatus(Call& c) {
  if (!c.scanner.TarnX_ReadStatus().ok()) {
    ErrorUtils::TraceErrorRaised(kUnit, SI_SCANNERSTATUS);
    return Failed("the status could not be read");
  }
  stScannerStatus record = c.scanner.StatusRecord();
  record.lFreeMemory = 0;
  record.lFtpStatus = 0;
  const auto word = static_cast<std::uint32_t>(record.lStatus);
  // exchange stores the new word and hands back the old one in a single step, so a caller that
  // polls gets a trace line per change and not per call. Only lStatus is compared: a new document
  // count by itself writes nothing.
  if (g_last_status_word.exchange(word) != word) {
    ErrorUtils::Trace("Scanner Status(0x%x), DocCnt(%d), ErrFlags(0x%x), ImgCnt(%d), ExtStatus(0x%x)", word,
                      record.lDocumentCount, static_cast<unsigned>(record.lErrorFlags), record.lImageCount,
                      static_cast<unsigned>(record.lExtendedStatus));
  }
  // record was copied before the bit is cleared, so the caller still sees 0x80 in this answer as
  // well as getting the event. The status of the clear is ignored, so a failed clear does not hold
  // the event back.
  if (record.lExtendedStatus & 0x80) {
    // The press is taken back from the scanner, so the next query reports the next press only.
    c.scanner.TarnX_ClearStatusBit(0x80, condition::kLaunchButton, false).IgnoreError();
    ErrorUtils::Trace("Firing ONLAUNCHBUTTONPRESSED");
    c.events.OnLaunchButtonPressed();
  }
  return Pack(c, RecordBytes(record), false);
}

Status GetDeviceConnected(Call& c) {
  const bool connected = c.scanner.TarnX_IsDeviceConnected();
  const std::int16_t state = connected ? -1 : 0;
  *c.value = state;
  // Only a change gets past this test. For the reports connected, connected, gone, gone the first
  // and third are traced, and the third alone raises the event. With two callers at once, the
  // exchange lets just one of them see a given change.
  if (g_last_connected.exchange(state) != state) {
    if (!connected) {
      ErrorUtils::Trace("Firing ONSCANNERDISCONNECTED");
      c.events.OnScannerDisconnected();
    }
    ErrorUtils::Trace("DeviceConnected(%s)", YesNo(connected));
  }
  return Status::Ok();
}

Status GetScannerInfo(Call& c) {
  const stScannerInfo info = c.scanner.ScannerInfo();
  ErrorUtils::Trace("Scanner Model(%s), Serial(%s), Type(%d), Version(%s, 0x%x)", FieldText(info.szModelName).c_str(),
                    FieldText(info.szSerialNumber).c_str(), info.lScannerType,
                    FieldText(info.szSoftwareVersion).c_str(), static_cast<unsigned>(info.lSoftwareVersionNumber));
  return Pack(c, RecordBytes(info), false);
}

Status GetBytes(Call& c) {
  auto n = CallerSize(c.p1);
  if (!n) return Failed("buffer size outside its bounds");
  auto bytes = c.scanner.TarnX_GetBytes(static_cast<std::int32_t>(*n));
  if (!bytes.ok()) return bytes.status();
  // Pads with zeros or cuts to the size asked for: with a qualifier of 10 and 6 bytes read, the
  // last 4 are 0.
  bytes->resize(*n);  // exactly q bytes
  return Pack(c, *bytes, false);
}

Status GetBytesEx(Call& c) {
  auto block = c.scanner.TarnX_GetBytesEx();
  if (!block.ok()) return block.status();
  // An empty block is traced but still goes on to be packed, unlike in GetDiagnostics, where it
  // fails the call.
  if (block->empty()) ErrorUtils::TraceAssertionFailed(kUnit, SI_GET_BYTESEX);
  ErrorUtils::Trace("NumBytes=(%d)", static_cast<int>(block->size()));
  return Pack(c, *block, false);
}

Status GetCapabilities(Call& c) {
  const std::string xml = c.scanner.capabilities().ComponentXml();
  if (xml.empty()) return Failed("no capability table");
  ErrorUtils::Trace("Capabilities=(%s)", xml.c_str());
  std::vector<std::uint8_t> bytes(xml.begin(), xml.end());
  // The closing zero lets the caller read the array as a C string and counts in its length: 100
  // characters of XML arrive as 101 bytes.
  bytes.push_back(0);
  return Pack(c, bytes, false);
}

Status GetCodeline(Call& c) {
  auto line = c.scanner.TarnX_GetCodeline();
  if (!line.ok()) return line.status();
  std::vector<std::uint8_t> buffer(256, 0);
  // At most 255 of the 256 bytes are filled, so the last one stays 0: a codeline of 300 characters
  // is cut to 255, and one of 40 is followed by zeros.
  std::memcpy(buffer.data(), line->data(), std::min<std::size_t>(line->size(), buffer.size() - 1));
  ErrorUtils::Trace("Codeline:(%s)", line->c_str());
  return Pack(c, buffer, false);
}

Status GetImageSize(Call& c) {
  auto o = RecordOf<stImgRetrievalOptions>(c.data);
  if (!o) return Missing(SI_GET_IMG_SIZE);
  HeapBlock image;
  // The size is taken from the block this call fills. It is stored and traced before the status is
  // looked at, so pVal is set even when the row then fails.
  Status s = c.scanner.TarnX_GetImageSize(image, o->dwImgOptions, o->bFromOverride != 0);
  *c.value = static_cast<std::int32_t>(image.size());
  ErrorUtils::Trace("ImgSize(%d), Opts(0x%x), FromOvr(%s)", *c.value, o->dwImgOptions,
                    YesNo(o->bFromOverride != 0));
  if (!s.ok()) return s;
  c.data->Clear();
  // An image of no bytes leaves the VARIANT cleared instead of holding an empty array.
  if (image.size() > 0) PackBytes(c.data, std::span(image.data(), image.size()));
  return Status::Ok();
}

Status GetImage(Call& c) {
  auto o = RecordOf<stImgRetrievalOptions>(c.data);
  if (!o) return Missing(SI_GET_IMG);
  HeapBlock image;
  // The image goes into a local block first, so a failure leaves the caller's VARIANT with its
  // request.
  if (Status s = c.scanner.TarnX_GetImage(image, o->dwImgOptions); !s.ok()) return s;
  ErrorUtils::Trace("ImgSize(%d), Opts(0x%x)", static_cast<int>(image.size()), o->dwImgOptions);
  return Pack(c, std::span(image.data(), image.size()), true);
}

Status GetImageConcurrently(Call& c) {
  HeapBlock image;
  // Makes the same scanner call as GetImage but takes the options from the qualifier, so the
  // VARIANT serves for the answer only and need not hold a record. An empty image is traced and
  // still packed.
  if (Status s = c.scanner.TarnX_GetImage(image, static_cast<std::uint32_t>(c.p1)); !s.ok()) return s;
  if (image.size() == 0) ErrorUtils::TraceAssertionFailed(kUnit, SI_GET_IMG_CONCURRENTLY);
  ErrorUtils::Trace("ImgSize(%d)", static_cast<int>(image.size()));
  return Pack(c, std::span(image.data(), image.size()), false);
}

Status GetDocumentText(Call& c, bool irn) {
  auto n = CallerSize(c.p1);
  if (!n) return Failed("buffer size outside its bounds");
  // One handler serves both items; irn picks the getter and the trace format. Either getter is
  // told the caller's size, already checked to be 1 to kMaxCallerBuffer.
  auto text = irn ? c.scanner.TarnX_GetIrn(*n) : c.scanner.TarnX_GetDateTime(*n);
  if (!text.ok()) return text.status();
  ErrorUtils::Trace(irn ? "IRN:(%s)" : "DateTime:(%s)", reinterpret_cast<const char*>(text->data()));
  return Pack(c, *text, false);
}

Status GetDocDimensions(Call& c) {
  const stImgDimensions d = c.scanner.TarnX_GetDocDimensions();
  ErrorUtils::Trace("DocHeight(%d), DocWidth(%d)", d.lHeight, d.lWidth);
  // The dimensions come without a status, so a missing VARIANT is the failure left to report.
  return Pack(c, RecordBytes(d), true);
}

// Card data goes to the caller only; the trace shows its length.
Status StripeText(Call& c, std::u16string text) {
  ErrorUtils::Trace("Msr field length (%d)", static_cast<int>(text.size()));
  if (c.data == nullptr) return Failed("no VARIANT to answer in");
  *c.data = Variant::Str(std::move(text));
  return Status::Ok();
}

Status GetDiagnostics(Call& c) {
  auto request = BytesOf(c.data);
  if (!request) return Missing(SI_GETDIAGNOSTICS);
  auto block = c.scanner.TarnX_GetDiagnostics(*request);
  if (!block.ok()) return block.status();
  // The request was in the same VARIANT, and it stays there when the row fails, since Pack is the
  // first to touch it.
  if (block->block.empty()) return Failed("no diagnostics");
  ErrorUtils::Trace("DiagSize(%d)", static_cast<int>(block->block.size()));
  return Pack(c, block->block, true);
}

Status GetConfig(Call& c) {
  auto o = RecordOf<stConfigOpts>(c.data);
  if (!o) return Missing(SI_CONFIG);
  // The caller's record says what is asked for, and a second record with the answer replaces it;
  // on failure the request stays in the VARIANT.
  auto got = c.scanner.GetConfig(*o);
  if (!got.ok()) return got.status();
  return Pack(c, RecordBytes(*got), true);
}

Status PutConfig(Call& c) {
  auto o = RecordOf<stConfigOpts>(c.data);
  if (!o) return Missing(SI_CONFIG);
  return c.scanner.PutConfig(*o);
}

stJpegProperties JpegOf(const JpegSettings& s) {
  // Starts from zeros, so a field not set below reaches the caller as 0 and not as leftover stack
  // contents.
  stJpegProperties p{};
  p.JpegQuality = s.quality;
  p.JpegConstraint_Quality = s.constraint_quality;
  p.JpegConstraint_QualityMin = s.quality_min;
  p.JpegConstraint_QualityMax = s.quality_max;
  p.JpegConstraint_SizeMin = s.size_min;
  p.JpegConstraint_SizeMax = s.size_max;
  p.JpegConstraint_Result = static_cast<decltype(p.JpegConstraint_Result)>(s.result);
  p.JpegConstraint_Enabled = s.enabled ? 1 : 0;
  return p;
}

void TraceJpeg(const char* side, const JpegSettings& s) {
  ErrorUtils::Trace("%sJpegConstraint_Quality(%d), JpegConstraint_QualityMin(%d), JpegConstraint_QualityMax(%d), "
                    "JpegConstraint_SizeMin(%d), JpegConstraint_SizeMax(%d), JpegConstraint_Enabled(%s)",
                    side, s.constraint_quality, s.quality_min, s.quality_max, s.size_min, s.size_max,
                    s.enabled ? "True" : "False");
}

Status GetJpeg(Call& c) {
  auto bytes = BytesOf(c.data);
  // The caller's array holds both sides; a shorter one is refused.
  if (!bytes || bytes->size() < 2 * sizeof(stJpegProperties)) return Missing(SI_JPEG_PROPERTIES);
  // The array is two records in a row, front at offset 0 and back at sizeof p. Bytes after the
  // second go back as the caller sent them. memcpy is used because a byte array need not be
  // aligned for the struct.
  for (int side = 0; side < 2; ++side) {
    const stJpegProperties p = JpegOf(c.scanner.jpeg[side]);
    std::memcpy(bytes->data() + side * sizeof p, &p, sizeof p);
    TraceJpeg(side == 0 ? "FRONT: " : "BACK: ", c.scanner.jpeg[side]);
  }
  return Pack(c, *bytes, true);
}

Status PutJpeg(Call& c) {
  auto bytes = BytesOf(c.data);
  if (!bytes || bytes->size() < 2 * sizeof(stJpegProperties)) return Missing(SI_JPEG_PROPERTIES);
  // Both sides are written each time, so a caller who wants to change one side has to send the
  // current values for the other, for example from a get.
  for (int side = 0; side < 2; ++side) {
    stJpegProperties p;
    std::memcpy(&p, bytes->data() + side * sizeof p, sizeof p);
    JpegSettings& s = c.scanner.jpeg[side];
    // JpegQuality and JpegConstraint_Result in the caller's record are not taken over, so a put
    // cannot change those two; GetJpeg does report them.
    s.constraint_quality = p.JpegConstraint_Quality;
    s.quality_min = p.JpegConstraint_QualityMin;
    s.quality_max = p.JpegConstraint_QualityMax;
    s.size_min = p.JpegConstraint_SizeMin;
    s.size_max = p.JpegConstraint_SizeMax;
    s.enabled = p.JpegConstraint_Enabled != 0;
    TraceJpeg(side == 0 ? "FRONT: " : "BACK: ", s);
  }
  return Status::Ok();
}

Status PutVirtualEndorsement(Call& c) {
  auto o = RecordOf<stVirtualEndorsementOpts>(c.data);
  if (!o) return Missing(SI_VIRTUAL_ENDORSEMENT);
  // e refers to the options as stored in the scanner object, so the trace shows the values after
  // conversion; EndorseText alone comes straight from the record.
  const EndorsementOptions& e = c.scanner.endorsement = EndorsementOptionsOf(*o);
  ErrorUtils::Trace("EndorseText(%d), ZoneOrigin(%d,%d), Size(%d,%d), Text(%s), Font(%s), FontSize(%d), Orient(%d), Edge(%d)",
                    o->bTextEnable, e.x, e.y, e.cx, e.cy, e.text.c_str(), e.font.c_str(), e.font_size,
                    e.orientation, e.reference_edge);
  return Status::Ok();
}

Status PutTrack(Call& c, bool raw) {
  auto bytes = BytesOf(c.data);
  // The qualifier is the track number, 0 to 2. One outside that range is reported in the same way
  // as missing bytes.
  if (!bytes || c.p1 < 0 || c.p1 > 2) return Missing(raw ? SI_MSR_RAWTRACKDATA : SI_MSR_TRACKDATA);
  ErrorUtils::Trace(raw ? "TkRawDataSize=(%d)" : "TkDataSize=(%d)", static_cast<int>(bytes->size()));
  // Storing text gives no result to check, while raw data has to decode and can fail. The lines
  // traced here show sizes and no card data.
  if (!raw) {
    c.scanner.msr().StoreText(c.p1, reinterpret_cast<const char*>(bytes->data()), bytes->size());
    return Status::Ok();
  }
  if (c.scanner.msr().StoreRaw(c.p1, bytes->data(), bytes->size())) return Status::Ok();
  ErrorUtils::TraceAssertionFailed(kUnit, static_cast<std::uint32_t>(bytes->size()));
  return Failed("the track could not be decoded");
}

// A boolean or number answered in pVal, with its value line.
Status Answer(Call& c, std::int32_t v, const char* format) {
  *c.value = v;
  // A null format means no value line, as for the dot count. Otherwise the format must take a
  // single number.
  if (format != nullptr) ErrorUtils::Trace(format, v);
  return Status::Ok();
}
// Booleans travel as -1 and 0, the values of VARIANT_TRUE and VARIANT_FALSE. The format is given
// text here and needs %s, where Answer needs a number.
Status AnswerBool(Call& c, bool v, const char* format) {
  *c.value = v ? -1 : 0;
  if (format != nullptr) ErrorUtils::Trace(format, YesNo(v));
  return Status::Ok();
}

// Searched by id, so the order of the rows carries no meaning, unlike in kCommands. An id without
// a row is answered as a success with pVal at 0, so the result alone does not show that nothing
// was done; HasGetRow tells. A kNotImplemented row answers the same way but leaves a trace line.
constexpr ItemRow kGets[] = {
    {SI_SCANNERINFO, "SI_SCANNERINFO", Log::kName, false, GetScannerInfo},
    {SI_SCANNERSTATUS, "SI_SCANNERSTATUS", Log::kNone, false, GetScannerStatus},
    {SI_PASSTHROUGHCONFIG, "SI_PASSTHROUGHCONFIG", Log::kNotImplemented, false, Nothing},
    {SI_FASTIMAGEXFERAVAIL, "SI_FASTIMAGEXFERAVAIL", Log::kName, false,
     [](Call& c) { return AnswerBool(c, true, "IsAvail(%s)"); }},
    {SI_IS_DEVICE_CONNECTED, "SI_IS_DEVICE_CONNECTED", Log::kNone, false, GetDeviceConnected},
    {SI_IS_STANDBY, "SI_IS_STANDBY", Log::kName, false,
     [](Call& c) { return AnswerBool(c, c.scanner.TarnX_IsStandby(), "InStandby(%s)"); }},
    {SI_IS_OVERRIDEALLOWED, "SI_IS_OVERRIDEALLOWED", Log::kName, false,
     [](Call& c) { return AnswerBool(c, c.scanner.TarnX_IsOverrideAllowed(), "OverAllowed(%s)"); }},
    {SI_VTC_STATUS, "SI_VTC_STATUS", Log::kNotImplemented, false, Nothing},
    {SI_FTP_STATUS, "SI_FTP_STATUS", Log::kNotImplemented, false, Nothing},
    {SI_ERROR_DETAILS, "SI_ERROR_DETAILS", Log::kName, false,
     [](Call& c) {
       // Answers 0 when the command fails, and succeeds either way.
       auto d = c.scanner.TarnX_GetErrorDetails(c.p1 & 0xFF);
       *c.value = d.ok() ? *d : 0;
       // The scanner is asked with the low byte of the qualifier alone, 0x34 for 0x1234, while the
       // trace shows the whole value.
       ErrorUtils::Trace("ErrDetails(0x%x, %d)", static_cast<unsigned>(c.p1), *c.value);
       return Status::Ok();
     }},
    {SI_GET_BYTES, "SI_GET_BYTES", Log::kName, true, GetBytes},
    {SI_GET_BYTESEX, "SI_GET_BYTESEX", Log::kName, false, GetBytesEx},
    {SI_IS_CAPABLE, "SI_IS_CAPABLE", Log::kName, true,
     [](Call& c) { return AnswerBool(c, c.scanner.TarnX_IsCapable(c.p1) != 0, "IsCapable(%s)"); }},
    {SI_DOCUMENT_COUNT, "SI_DOCUMENT_COUNT", Log::kName, false,
     [](Call& c) { return Answer(c, c.scanner.document_count(), "DocCnt=(%d)"); }},
    {SI_GET_CAPABILITIES, "SI_GET_CAPABILITIES", Log::kName, false, GetCapabilities},
    {SI_STORED_IMG_STATUS, "SI_STORED_IMG_STATUS", Log::kNotImplemented, false, Nothing},
    {SI_PRINTER_STATUS, "SI_PRINTER_STATUS", Log::kName, false,
     [](Call& c) {
       auto s = c.scanner.TarnX_PrinterStatus();
       // pVal is written only after a good read; on failure it keeps the 0 that GetItem put there.
       if (s.ok()) Answer(c, *s, "PrintStatus(%d)").IgnoreError();
       return ResultOf(s);
     }},
    {SI_GETCODELINE, "SI_GETCODELINE", Log::kName, false, GetCodeline},
    {SI_GET_IMG_SIZE, "SI_GET_IMG_SIZE", Log::kName, false, GetImageSize},
    {SI_GET_IMG, "SI_GET_IMG", Log::kName, false, GetImage},
    {SI_GET_IMG_CONCURRENTLY, "SI_GET_IMG_CONCURRENTLY", Log::kName, true, GetImageConcurrently},
    {SI_GET_IRN, "SI_GET_IRN", Log::kName, true, [](Call& c) { return GetDocumentText(c, true); }},
    {SI_GET_DOC_DIMENSIONS, "SI_GET_DOC_DIMENSIONS", Log::kName, false, GetDocDimensions},
    {SI_MSR_NAME, "SI_MSR_NAME", Log::kName, false, [](Call& c) { return StripeText(c, c.scanner.msr().Name()); }},
    {SI_MSR_FIRST_NAME, "SI_MSR_FIRST_NAME", Log::kName, false,
     [](Call& c) { return StripeText(c, c.scanner.msr().FirstName()); }},
    {SI_MSR_MIDDLE_INITIAL, "SI_MSR_MIDDLE_INITIAL", Log::kName, false,
     [](Call& c) { return StripeText(c, c.scanner.msr().MiddleInitial()); }},
    {SI_MSR_SURNAME, "SI_MSR_SURNAME", Log::kName, false,
     [](Call& c) { return StripeText(c, c.scanner.msr().Surname()); }},
    {SI_MSR_SERVICE_CODE, "SI_MSR_SERVICE_CODE", Log::kName, false,
     [](Call& c) { return StripeText(c, c.scanner.msr().ServiceCode()); }},
    {SI_MSR_EXPIRATION_DATE, "SI_MSR_EXPIRATION_DATE", Log::kName, false,
     [](Call& c) { return StripeText(c, c.scanner.msr().ExpirationDate()); }},
    {SI_MSR_DISCRETIONARY_DATA, "SI_MSR_DISCRETIONARY_DATA", Log::kName, false,
     [](Call& c) { return StripeText(c, c.scanner.msr().DiscretionaryData()); }},
    {SI_MSR_ADDITIONAL_DATA, "SI_MSR_ADDITIONAL_DATA", Log::kName, false,
     [](Call& c) { return StripeText(c, c.scanner.msr().AdditionalData()); }},
    {SI_MSR_TRACKDATA, "SI_MSR_TRACKDATA", Log::kName, false,
     [](Call& c) { return StripeText(c, c.scanner.msr().TrackData()); }},
    {SI_MSR_PRIMARY_ACCOUNT_NUM, "SI_MSR_PRIMARY_ACCOUNT_NUM", Log::kName, false,
     [](Call& c) { return StripeText(c, c.scanner.msr().PrimaryAccountNumber()); }},
    {SI_MSR_CURRENT_TRACK_ID, "SI_MSR_CURRENT_TRACK_ID", Log::kName, false,
     [](Call& c) { return Answer(c, c.scanner.msr().current_track(), "MsrTkID:(%d)"); }},
    {SI_MSR_PARSE_DATA, "SI_MSR_PARSE_DATA", Log::kName, false,
     [](Call& c) { return AnswerBool(c, c.scanner.msr().parse_flag(), "MsrParseData:(%s)"); }},
    {SI_MSR_TRACKS_TO_READ, "SI_MSR_TRACKS_TO_READ", Log::kName, false,
     [](Call& c) { return Answer(c, c.scanner.msr().tracks_to_read(), "TksToRead:(%d)"); }},
    {SI_OCR_IS_ACTIVE, "SI_OCR_IS_ACTIVE", Log::kName, false,
     [](Call& c) { return AnswerBool(c, c.scanner.ocr.active, "OcrActive:(%s)"); }},
    {SI_OCR_IS_MICR_DETECT, "SI_OCR_IS_MICR_DETECT", Log::kName, false,
     [](Call& c) { return AnswerBool(c, c.scanner.ocr.micr_detect, "%s"); }},
    {SI_OCR_CONFIDENCE_LEVEL, "SI_OCR_CONFIDENCE_LEVEL", Log::kName, false,
     [](Call& c) { return Answer(c, c.scanner.ocr.confidence_level, "OcrConf:(%d)"); }},
    {SI_OCR_NUMERICID, "SI_OCR_NUMERICID", Log::kName, false,
     [](Call& c) { return Answer(c, c.scanner.ocr.numeric_index, "OcrID:(%d)"); }},
    {SI_OCR_RESULT_POSITION, "SI_OCR_RESULT_POSITION", Log::kName, false,
     [](Call& c) { return Answer(c, c.scanner.ocr.result_position, "OcrPos:(%d)"); }},
    {SI_OCR_RECO_RESULTS, "SI_OCR_RECO_RESULTS", Log::kName, false, ZoneResultText},
    {SI_OCR_CONFIDENCE_RESULT, "SI_OCR_CONFIDENCE_RESULT", Log::kName, false,
     [](Call& c) { return Answer(c, c.scanner.ocr.Confidence(), "OcrConfResult:(%d)"); }},
    {SI_OCR_NUMERIC, "SI_OCR_NUMERIC", Log::kName, false,
     [](Call& c) { return Answer(c, c.scanner.ocr.Numeric(), "OcrNum:(%d)"); }},
    {SI_OCR_IS_ZONEID_UNIQUE, "SI_OCR_IS_ZONEID_UNIQUE", Log::kNone, false, ZoneIdUnique},
    {SI_GETDIAGNOSTICS, "SI_GETDIAGNOSTICS", Log::kName, false, GetDiagnostics},
    {SI_CONFIG, "SI_CONFIG", Log::kName, false, GetConfig},
    {SI_ENDORSER_DOT_COUNT, "SI_ENDORSER_DOT_COUNT", Log::kName, false,
     [](Call& c) {
       // The stored count, also when this read failed.
       c.scanner.TarnX_EndorserGetDotCount().IgnoreError();
       return Answer(c, c.scanner.dot_count(), nullptr);
     }},
    {SI_IQA_IS_ACTIVE, "SI_IQA_IS_ACTIVE", Log::kName, false,
     [](Call& c) { return AnswerBool(c, c.scanner.iqa_active(), "IsIqaActive(%s)"); }},
    {SI_IQA_RESULTS, "SI_IQA_RESULTS", Log::kOwn, false,
     [](Call& c) {
       ErrorUtils::Trace("get_SIData - SI_IQA_RESULTS(%s)", c.p1 != 0 ? "Front" : "Back");
       return Answer(c, static_cast<std::int32_t>(c.scanner.TarnX_GetIqaResults(c.p1 != 0)), "IqaResult(%d)");
     }},
    {SI_GET_DATETIME, "SI_GET_DATETIME", Log::kName, true, [](Call& c) { return GetDocumentText(c, false); }},
    {SI_FLOW_MODE, "SI_FLOW_MODE", Log::kName, false,
     [](Call& c) { return Answer(c, c.scanner.flow_mode(), "Flow Mode:(%d)"); }},
    {SI_GET_CAP_FLAGS, "SI_GET_CAP_FLAGS", Log::kName, true,
     [](Call& c) {
       return Answer(c, static_cast<std::int32_t>(c.scanner.TarnX_GetCapFlags(c.p1)), "GetCapFlags(0x%x)");
     }},
    {SI_JPEG_PROPERTIES, "SI_JPEG_PROPERTIES", Log::kName, false, GetJpeg},
};

// Here the new value arrives in p2 and the qualifier in p1. An id without a row is accepted
// without a trace, as with the gets.
constexpr ItemRow kPuts[] = {
    {SI_RETRYCOUNT, "SI_RETRYCOUNT", Log::kName, false,
     [](Call& c) {
       ErrorUtils::Trace("Retries(%d)", c.p2);
       // Becomes the total number of sends in IssueCommand, so 1 means that a command is not
       // repeated.
       c.scanner.comm().retry_count = c.p2;
       return Status::Ok();
     }},
    {SI_PASS_THRU, "SI_PASS_THRU", Log::kNotImplemented, false, Nothing},
    {SI_VTC_PARMS, "SI_VTC_PARMS", Log::kNotImplemented, false, Nothing},
    {SI_MSR_RAWTRACKDATA, "SI_MSR_RAWTRACKDATA", Log::kName, true, [](Call& c) { return PutTrack(c, true); }},
    {SI_MSR_TRACKDATA, "SI_MSR_TRACKDATA", Log::kName, true, [](Call& c) { return PutTrack(c, false); }},
    {SI_MSR_CURRENT_TRACK_ID, "SI_MSR_CURRENT_TRACK_ID", Log::kName, false,
     [](Call& c) {
       ErrorUtils::Trace("TrackId(%d)", c.p2);
       c.scanner.msr().SetCurrentTrack(c.p2);
       return Status::Ok();
     }},
    {SI_MSR_PARSE_DATA, "SI_MSR_PARSE_DATA", Log::kName, false,
     [](Call& c) {
       ErrorUtils::Trace("ParseData(%s)", YesNo(c.p2 != 0));
       c.scanner.msr().SetParseFlag(c.p2 != 0);
       return Status::Ok();
     }},
    {SI_MSR_TRACKS_TO_READ, "SI_MSR_TRACKS_TO_READ", Log::kName, false,
     [](Call& c) {
       ErrorUtils::Trace("TracksToRead(%d)", c.p2);
       c.scanner.msr().SetTracksToRead(c.p2);
       return Status::Ok();
     }},
    {SI_OCR_IS_ACTIVE, "SI_OCR_IS_ACTIVE", Log::kName, false,
     [](Call& c) {
       ErrorUtils::Trace("OcrActive(%s)", YesNo(c.p2 != 0));
       c.scanner.ocr.active = c.p2 != 0;
       return Status::Ok();
     }},
    {SI_OCR_IS_MICR_DETECT, "SI_OCR_IS_MICR_DETECT", Log::kName, false,
     [](Call& c) {
       ErrorUtils::Trace("MicrDetect(%s)", YesNo(c.p2 != 0));
       c.scanner.ocr.micr_detect = c.p2 != 0;
       return Status::Ok();
     }},
    {SI_OCR_CONFIDENCE_LEVEL, "SI_OCR_CONFIDENCE_LEVEL", Log::kName, false,
     [](Call& c) {
       ErrorUtils::Trace("OcrConf(%d)", c.p2);
       c.scanner.ocr.confidence_level = c.p2;
       return Status::Ok();
     }},
    {SI_OCR_NUMERICID, "SI_OCR_NUMERICID", Log::kName, false,
     [](Call& c) {
       ErrorUtils::Trace("OcrID(%d)", c.p2);
       // Stored as given. An index outside the array makes SI_OCR_NUMERIC read 0 and write
       // nothing, and neither reports a failure.
       c.scanner.ocr.numeric_index = c.p2;
       return Status::Ok();
     }},
    {SI_OCR_RESULT_POSITION, "SI_OCR_RESULT_POSITION", Log::kName, false,
     [](Call& c) {
       ErrorUtils::Trace("OcrPos(%d)", c.p2);
       // The position applies to the current zone, so a zone must be selected before
       // SI_OCR_CONFIDENCE_RESULT is read. A negative position is stored too and then answers 0.
       c.scanner.ocr.result_position = c.p2;
       return Status::Ok();
     }},
    {SI_OCR_NUMERIC, "SI_OCR_NUMERIC", Log::kName, false,
     [](Call& c) {
       ErrorUtils::Trace("OcrNum(%d)", c.p2);
       // Goes to the slot numeric_index points at, so SI_OCR_NUMERICID has to be put first. The
       // value is kept in 8 bits: 127 survives, while 128 reads back as -128.
       c.scanner.ocr.SetNumeric(c.p2);
       return Status::Ok();
     }},
    {SI_CONFIG, "SI_CONFIG", Log::kName, false, PutConfig},
    {SI_IQA_IS_ACTIVE, "SI_IQA_IS_ACTIVE", Log::kName, false,
     [](Call& c) {
       ErrorUtils::Trace("SetIqaActive(%s)", YesNo(c.p2 != 0));
       c.scanner.set_iqa_active(c.p2 != 0);
       return Status::Ok();
     }},
    {SI_VIRTUAL_ENDORSEMENT, "SI_VIRTUAL_ENDORSEMENT", Log::kName, false, PutVirtualEndorsement},
    {SI_MAXREADBUFFERSZ, "SI_MAXREADBUFFERSZ", Log::kName, false,
     [](Call& c) {
       ErrorUtils::Trace("MaxReadBufferSz(%d)", c.p2);
       // Returns the status of the scanner object's call, so unlike the plain setters around it
       // this put can fail.
       return c.scanner.SetMaxReadChunk(c.p2);
     }},
    {SI_JPEG_PROPERTIES, "SI_JPEG_PROPERTIES", Log::kName, false, PutJpeg},
};

template <std::size_t N>
const ItemRow* FindRow(const ItemRow (&rows)[N], enSIDataEnum id) {
  // The first match wins, so a second row with the same id in one table would never run. A null
  // result means that there is no row.
  for (const ItemRow& r : rows) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

HRESULT ServeItem(const ItemRow* row, const char* verb, Call& c, enSIDataEnum id) {
  // Items without a row: nothing, no trace, S_OK.
  if (row == nullptr) return SurfaceOf(true).data;
  switch (row->log) {
    case Log::kName:
      if (row->with_qualifier) {
        ErrorUtils::Trace("%s - %s(%d)", verb, row->name, c.p1);
      } else {
        ErrorUtils::Trace("%s - %s", verb, row->name);
      }
      break;
    case Log::kNotImplemented:
      ErrorUtils::Trace("%s - %s - NOT IMPLEMENTED", verb, row->name);
      break;
    case Log::kNone:
    case Log::kOwn:
      break;
  }
  // The name line is already out, so lines from the handler follow it in the trace.
  const Status s = Guarded([&] { return row->run(c); });
  if (!s.ok()) {
    ErrorUtils::TraceErrorRaised(kUnit, static_cast<std::uint32_t>(id));
    ErrorUtils::TraceAssertionFailed(kUnit, static_cast<std::uint32_t>(id));
  }
  return SurfaceOf(s.ok()).data;
}

}  // namespace

VARIANT_BOOL RunCommand(CTarnXScanner& scanner, DriverEvents& events, enScannerCmds cmd,
                        std::int32_t p1, std::int32_t p2, Variant* pvData) {
  // Values beyond the table succeed without a trace.
  if (cmd < 0 || cmd > kLastScannerCmd) return SurfaceOf(true).command;
  // The range check above makes this index valid, and the static assertions guarantee that the row
  // found belongs to cmd.
  const CommandRow& row = kCommands[cmd];
  switch (row.log) {
    case Log::kName: ErrorUtils::Trace("%s", row.name); break;
    case Log::kNotImplemented: ErrorUtils::Trace("%s - NOT IMPLEMENTED", row.name); break;
    case Log::kNone:
    case Log::kOwn: break;
  }
  Call c{scanner, events, p1, p2, pvData, nullptr};
  const Status s = Guarded([&] { return row.run(c); });
  if (!s.ok()) ErrorUtils::TraceAssertionFailed(kUnit, static_cast<std::uint32_t>(cmd));
  return SurfaceOf(s.ok()).command;
}

// pVal must not be null, as it is written before anything else. The 0 is what the caller finds
// when the item has no row, answers in the VARIANT or fails before it stores a value.
HRESULT GetItem(CTarnXScanner& scanner, DriverEvents& events, enSIDataEnum id, std::int32_t q,
                Variant* pvData, std::int32_t* pVal) {
  *pVal = 0;
  Call c{scanner, events, q, 0, pvData, pVal};
  return ServeItem(FindRow(kGets, id), "get_SIData", c, id);
}

HRESULT PutItem(CTarnXScanner& scanner, DriverEvents& events, enSIDataEnum id, std::int32_t q,
                Variant* pvData, std::int32_t v) {
  // Gives Call a valid address although a put has no pVal; what a row stored there would be
  // dropped.
  std::int32_t unused = 0;
  Call c{scanner, events, q, v, pvData, &unused};
  return ServeItem(FindRow(kPuts, id), "put_SIData", c, id);
}

// Gives null for a value outside the table, so callers must test the pointer before they print it.
// Commands marked as not implemented do have a name.
const char* CommandName(enScannerCmds cmd) {
  return cmd >= 0 && cmd <= kLastScannerCmd ? kCommands[cmd].name : nullptr;
}
// True also for rows marked as not implemented: it tells whether the id has a row, not whether the
// item does anything.
bool HasGetRow(enSIDataEnum id) { return FindRow(kGets, id) != nullptr; }
bool HasPutRow(enSIDataEnum id) { return FindRow(kPuts, id) != nullptr; }

}  // namespace tarnx
