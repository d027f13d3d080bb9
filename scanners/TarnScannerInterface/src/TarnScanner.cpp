/*
 * Opens a serial link to a scanner, finds a line speed at which it answers, and reads its
 * identity, version and larger data blocks over that link. Commands whose failure must be
 * remembered go through Exchange, which leaves the failing code in last_result_; speed trials and
 * presence pings use the exchange object directly and leave that record alone. A caller connects
 * first and then runs Initialize, since the version and capabilities stored there steer later
 * calls. Data longer than one reply arrives through ReadChunks, which asks for one offset after
 * another until the announced size is reached.
 */
#include "TarnScannerInterface/TarnScanner.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "ByteOrder.h"
#include "KVXImageUtils/KVXImageUtils.h"
#include "kvxcommon/ErrorUtils.h"
#include "kvxcommon/KVXScannerLib.h"
#include "platform/win/wait.h"

namespace tarn {

namespace {
constexpr const char* kUnit = "TarnScanner";
constexpr std::uint8_t kPresence = tarnx::kCommandPing;
constexpr std::uint8_t kStatusCommand = 34;
constexpr std::uint8_t kConfigRead = 64;
constexpr std::uint8_t kConfigWrite = 65;
constexpr char kDefaultSettings[] = "9600,N,8,1";
// Speeds tried after the default: 115200, 57600, 38400, 19200.
constexpr std::uint8_t kSearchCodes[] = {10, 8, 7, 6};
constexpr std::uint32_t kSearchPauseMs = 300;
// Largest block a chunked read allocates.
constexpr std::uint32_t kMaxBlock = 64u << 20;
// GetDiagnostics sends these three bytes with the size request and again at the front of each
// chunk request, so it refuses a shorter request.
const std::vector<std::uint8_t> kIdentityRequest = {0x11, 0x16, 0x08};

// The result has at most kShortTextField - 1 characters, which leaves one place in the field for a
// terminator; a longer text loses its tail without an error.
std::string CutToField(std::string text) {
  if (text.size() > kShortTextField - 1) text.resize(kShortTextField - 1);
  return text;
}
}  // namespace

TarnScanner::TarnScanner(ModemLines* lines) : comm_(lines) {}

TarnScanner::~TarnScanner() { comm_.CloseConnection(); }

// Records the code as well as reporting it. A path that must leave last_result_ untouched calls
// KvxFailure itself, as OpenPort does when with_codes is false.
Status TarnScanner::Fail(std::int32_t c, const char* what) {
  last_result_ = c;
  return KVXScannerLib::KvxFailure(c, kUnit, what);
}

// Empty data goes out as a null pointer with length 0. Success does not reset last_result_, so
// that field holds the latest recorded failure, not the latest outcome. In a reply, byte 0 is the
// number of data bytes and the data starts at byte 1.
Status TarnScanner::Exchange(std::uint8_t command, const std::vector<std::uint8_t>& data,
                             std::uint8_t* reply) {
  const std::int32_t r =
      comm_.exchange().IssueCommand(command, data.empty() ? nullptr : data.data(), data.size(), reply);
  if (r != code::kSuccess) {
    ErrorUtils::TraceAssertionFailed(kUnit, static_cast<std::uint32_t>(r));
    return Fail(r, "the scanner command failed");
  }
  return Status::Ok();
}

// ---- Connection ----

Status TarnScanner::OpenPort(std::string_view port, std::uint32_t read_timeout_ms,
                             bool with_codes) {
  // The handle must exist before time-outs and line flags can be applied to it. A failure in
  // either later step closes the port again, so a failed open does not leave the port held.
  if (!comm_.SetConnectionHandle(port).ok()) {
    return with_codes ? Fail(code::kOpenFailed, "the port could not be opened")
                      : KVXScannerLib::KvxFailure(code::kOpenFailed, kUnit,
                                                  "the port could not be opened");
  }
  if (!comm_.ConfigureTimeouts(0xFFFFFFFFu, read_timeout_ms).ok()) {
    comm_.CloseConnection();
    return with_codes
               ? Fail(code::kTimeoutsFailed, "the port's time-outs were refused")
               : KVXScannerLib::KvxFailure(code::kTimeoutsFailed, kUnit, "time-outs refused");
  }
  if (!comm_.SetBasicLineState().ok()) {
    comm_.CloseConnection();
    return with_codes
               ? Fail(code::kLineFlagsFailed, "the port's line flags were refused")
               : KVXScannerLib::KvxFailure(code::kLineFlagsFailed, kUnit, "line flags refused");
  }
  return Status::Ok();
}

// The port accepting the settings proves nothing about the other end, so only an answered ping
// counts as success. The purge comes first so that bytes left from a try at another speed are not
// taken for this answer.
bool TarnScanner::TrySettings(std::string_view settings) {
  comm_.PurgeAll().IgnoreError();
  if (!SetPortSettings(settings, 0).ok()) return false;
  return comm_.exchange().IssueCommand(kPresence, nullptr, 0, nullptr) == code::kSuccess;
}

// Returns the settings that worked, which may differ from those asked for: first the caller's
// text, then the default, then each search speed combined with the caller's framing.
StatusOr<std::string> TarnScanner::ConnectDirect(std::string_view port, std::string_view settings,
                                                 std::uint32_t read_timeout_ms) {
  connected_ = 0;
  if (Status s = OpenPort(port, read_timeout_ms, true); !s.ok()) return s;
  if (TrySettings(settings)) {
    connected_ = 1;
    return CutToField(std::string(settings));
  }
  platform::win::Sleep(kSearchPauseMs);
  // The comparison avoids trying the default twice when the caller already asked for it.
  if (settings != kDefaultSettings && TrySettings(kDefaultSettings)) {
    connected_ = 1;
    return std::string(kDefaultSettings);
  }
  // The scanner form is needed only now, to keep the framing while the speed changes. Settings
  // without such a form can therefore still connect through the two tries above.
  StatusOr<ScannerSerialForm> form = ToScannerForm(settings);
  if (!form.ok()) return Fail(code::kNoSpeed, "the settings text has no scanner form");
  for (std::uint8_t baud_code : kSearchCodes) {
    // The caller's own speed has already failed with this framing; settings at 19200 have code 6,
    // so only 10, 8 and 7 are tried.
    if (baud_code == form->baud_code) continue;
    StatusOr<std::string> text = FromScannerForm({baud_code, form->framing});
    if (text.ok() && TrySettings(*text)) {
      connected_ = 1;
      return CutToField(*text);
    }
  }
  return Fail(code::kNoSpeed, "no line speed answered");
}

// No ping is sent here: connected_ becomes 1 as soon as the port takes the settings, whether or
// not the device answers. Failures to open leave last_result_ unchanged.
Status TarnScanner::ConnectBootCode(std::string_view port, std::string_view settings,
                                    std::uint32_t read_timeout_ms) {
  connected_ = 0;
  if (Status s = OpenPort(port, read_timeout_ms, false); !s.ok()) return s;
  comm_.PurgeAll().IgnoreError();
  Status s = SetPortSettings(settings, 0);
  connected_ = s.ok() ? 1 : 0;
  return s;
}

Status TarnScanner::ConfigureConnection(std::uint32_t constant, std::uint32_t multiplier) {
  // The order changes here: this method receives the constant first, while ConfigureTimeouts takes
  // the multiplier first.
  return comm_.ConfigureTimeouts(multiplier, constant);
}

// Starts from the port's present state, so fields that did not parse keep their values. With two
// parsed fields, speed and parity change while data bits and stop bits stay.
Status TarnScanner::SetPortSettings(std::string_view text, std::int32_t mode) {
  StatusOr<LineState> state = comm_.GetLineState();
  if (!state.ok()) return state.status();
  const SettingsParse p = ParseSerialSettings(text);
  // Each field that parsed replaces the port's; a failed parse is not reported.
  if (p.fields >= 1) state->baud_rate = p.settings.baud;
  if (p.fields >= 2) state->parity = p.settings.parity;
  if (p.fields >= 3) state->byte_size = p.settings.data_bits;
  if (p.fields >= 4) state->stop_bits = p.settings.stop_bits;
  // Mode 2 lets DSR control output and switches DTR off; any other mode does the reverse.
  state->dsr_output_flow = mode == 2;
  state->dtr_enabled = mode != 2;
  state->binary = true;
  return comm_.SetLineState(*state);
}

Status TarnScanner::SetCommPort(std::string_view text, std::uint8_t port_number) {
  StatusOr<ScannerSerialForm> form = ToScannerForm(text);
  if (!form.ok()) return Fail(code::kNoScannerForm, "the settings text has no scanner form");
  // The first two bytes are record id 0xEF01, low byte first. This changes the scanner's stored
  // settings, not the line state of the local port.
  return Exchange(kConfigWrite, {0x01, 0xEF, port_number, form->baud_code, form->framing});
}

Status TarnScanner::SetPassThrough(std::int32_t state) { return comm_.SetControlLines(state); }

// Reads the modem lines without sending a command; both CTS and DSR must be up, and a failed read
// counts as off.
bool TarnScanner::IsScannerOn() {
  StatusOr<std::uint32_t> bits = comm_.GetModemStatus();
  return bits.ok() && (*bits & kModemCts) && (*bits & kModemDsr);
}

Status TarnScanner::ClearCommConnection() { return comm_.PurgeAll(); }
Status TarnScanner::ResetCommConnection() { return comm_.SetBasicLineState(); }

Status TarnScanner::Disconnect() {
  comm_.CloseConnection();
  return Status::Ok();
}

// Pings only while connected_ is set. One failed ping clears it, and later calls then answer false
// without a ping until a connect sets it again.
bool TarnScanner::IsDeviceConnected() {
  if (connected_ != 0) connected_ = comm_.exchange().PingScanner() ? 1 : 0;
  return connected_ != 0;
}

// Expects upper case, which Initialize supplies. "DS4" at the start gives 2; a '5' also needs a
// following '1', so "DS51" gives 3 and "DS50" gives 0.
std::int32_t TarnScanner::ScannerTypeOf(std::string_view model) {
  if (model.size() < 3 || model[0] != 'D' || model[1] != 'S') return 0;
  switch (model[2]) {
    case '3': return 1;
    case '4': return 2;
    case '5': return model.size() >= 4 && model[3] == '1' ? 3 : 0;
    default: return 0;
  }
}

// The steps depend on each other: serial number and model come from the capability table, so
// QueryCapabilities has to run before them. An early return leaves the values of later steps as
// they were.
Status TarnScanner::Initialize() {
  // Ready record: configuration record 0xDF02 reads 255 when the scanner is ready for work.
  std::uint8_t reply[tarnx::kReplyBufferSize] = {};
  if (Status s = Exchange(kConfigRead, {0x02, 0xDF}, reply); !s.ok()) return s;
  // The count is tested first because without a data byte reply[1] is not an answer.
  if (reply[0] < 1 || reply[1] != 255) return Fail(code::kNotReady, "the scanner is not ready");

  if (Status s = ReadSoftwareVersion(); !s.ok()) return s;
  QueryCapabilities();

  if (capabilities_.IsCapable(tarnx::CDeviceCapabilities::SERIALNO) != 0) {
    char serial[tarnx::CDeviceCapabilities::kMaxText + 1] = {};
    if (!capabilities_.Text(tarnx::CDeviceCapabilities::SERIALNO, serial, sizeof serial)) {
      return Fail(code::kTooLong, "no serial number");
    }
    serial_number_ = CutToField(serial);
  } else {
    StatusOr<std::vector<std::uint8_t>> block = IdentityBlock();
    if (!block.ok()) return block.status();
    // The last ten bytes belong to the document counter that GetDocumentCount reads. A block of 22
    // bytes leaves 12 for the serial number, cut at its first null; ten bytes or fewer give an
    // empty one.
    const std::size_t keep = block->size() > 10 ? block->size() - 10 : 0;
    std::string serial(block->begin(), block->begin() + static_cast<long>(keep));
    serial = serial.substr(0, serial.find('\0'));
    serial_number_ = CutToField(serial);
  }

  const std::string& model_text = capabilities_.row(tarnx::CDeviceCapabilities::MODEL).text;
  model_name_.clear();
  for (char c : model_text.substr(0, kShortTextField - 1)) {
    // The cast to unsigned char is required: toupper is undefined for a negative char value.
    model_name_ += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  scanner_type_ = ScannerTypeOf(model_name_);
  return Status::Ok();
}

Status TarnScanner::ReadSoftwareVersion() {
  std::uint8_t reply[tarnx::kReplyBufferSize] = {};
  if (Status s = Exchange(kStatusCommand, {}, reply); !s.ok()) return s;
  const unsigned patch = reply[1], minor = reply[2], major = reply[3];
  // Packing the parts this way lets versions be compared as plain integers. Major 5, minor 2,
  // patch 0 gives 0x50200 and the text "5.02.00"; the text prints each part in hexadecimal.
  software_version_ = static_cast<std::int32_t>(major << 16 | minor << 8 | patch);
  char text[32];
  std::snprintf(text, sizeof text, "%X.%02X.%02X", major, minor, patch);
  software_version_text_ = text;
  ErrorUtils::Trace("Setup_SoftwareVersion %s", text);
  return Status::Ok();
}

void TarnScanner::QueryCapabilities() { capabilities_.QueryAll(comm_.exchange()); }

// ---- Chunked reads ----

StatusOr<std::vector<std::uint8_t>> TarnScanner::ReadChunks(std::uint8_t command,
                                                            std::uint32_t total,
                                                            const ChunkRequest& request,
                                                            std::int32_t failure_code,
                                                            bool header_only) {
  // The size comes from the scanner: a block beyond what any check image needs is not allocated.
  if (total > kMaxBlock) return Fail(code::kGrowFailed, "announced size too large");
  std::vector<std::uint8_t> block;
  block.reserve(total);
  // This is the target of the loop and may shrink below total once a header has been parsed.
  std::uint32_t size = total;
  int chunks = 0;
  while (block.size() < size) {
    const std::uint32_t left = size - static_cast<std::uint32_t>(block.size());
    // A limit of zero or less becomes 1, so each request still asks for something. With a limit of
    // 255, a total of 600 is requested as 255, 255 and 90.
    const std::uint32_t chunk_max = max_read_chunk > 0 ? static_cast<std::uint32_t>(max_read_chunk) : 1;
    const auto length = static_cast<std::uint8_t>(std::min({left, chunk_max, 255u}));
    std::uint8_t reply[tarnx::kReplyBufferSize] = {};
    // The offset is what has actually arrived, so a chunk shorter than requested is continued from
    // its end.
    if (!Exchange(command, request(static_cast<std::uint32_t>(block.size()), length), reply).ok()) {
      // A failure_code of 0 means the caller wants the exchange's own code, which Exchange has
      // just left in last_result_.
      return failure_code != 0
                 ? Fail(failure_code, "a chunk could not be read")
                 : KVXScannerLib::KvxFailure(last_result_, kUnit, "a chunk could not be read");
    }
    const std::size_t got = reply[0];
    // An empty chunk would leave the offset where it is, and the loop would repeat the same
    // request without end.
    if (got == 0) return Fail(code::kEmptyChunk, "an empty chunk");
    // The block has the size the scanner announced: a chunk beyond it is refused.
    if (got > left) {
      return Fail(failure_code != 0 ? failure_code : code::kEmptyChunk,
                  "a chunk longer than the bytes that remain");
    }
    block.insert(block.end(), reply + 1, reply + 1 + got);
    // The parse is tried once, when the second chunk is in. A block that fits in one chunk is
    // returned whole.
    if (header_only && ++chunks == 2) {
      // Only the header: stop where the image data starts (StripOffsets of the first page),
      // never beyond the block read so far or announced.
      kvx::IKvxTiff* tiff = GetTiff();
      if (tiff != nullptr) {
        try {
          std::int32_t order = 0;
          tiff->ValidateTiffHeader(block.data(), static_cast<std::uint32_t>(block.size()), &order);
          std::uint16_t type = 0;
          std::uint32_t count = 0;
          std::uint8_t* value = nullptr;
          tiff->GetMultiTiffTagValue(block.data(), static_cast<std::uint32_t>(block.size()), 0,
                                     273, &type, &count, &value, order);
          if (value != nullptr) {
            std::uint32_t offset = 0;
            std::memcpy(&offset, value, sizeof offset);
            tiff->FreeBuffer(&value);
            // An offset of 4000 makes the loop read on to 4000; an offset below what is already
            // held ends it, and the resize below drops the surplus.
            size = std::min(offset, total);
          }
        } catch (...) {
          // A header that does not parse leaves the size as announced.
        }
        // Placed after the catch so that the object is released whether or not the parse threw.
        tiff->Release();
      }
      if (block.size() > size) block.resize(size);
    }
  }
  return block;
}

// Command 48 receives the whole request and answers with the size; command 49 then fetches the
// data, repeating only the first three request bytes before offset and length.
StatusOr<std::vector<std::uint8_t>> TarnScanner::GetDiagnostics(
    const std::vector<std::uint8_t>& r) {
  if (r.size() < 3) return Fail(code::kTooLong, "the request needs three bytes");
  std::uint8_t reply[tarnx::kReplyBufferSize] = {};
  if (Status s = Exchange(48, r, reply); !s.ok()) return s;
  if (reply[0] < 4) return Fail(code::kEmptyChunk, "no size in the reply");
  const std::uint32_t total = Le32(reply + 1);
  return ReadChunks(
      49, total,
      [&](std::uint32_t offset, std::uint8_t length) {
        std::vector<std::uint8_t> d = {r[0], r[1], r[2]};
        Put32(d, offset);
        d.push_back(length);
        return d;
      },
      0, false);
}

StatusOr<std::vector<std::uint8_t>> TarnScanner::IdentityBlock() {
  return GetDiagnostics(kIdentityRequest);
}

}  // namespace tarn
