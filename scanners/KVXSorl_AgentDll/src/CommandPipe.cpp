/*
 * Cuts a byte stream into command frames and turns a checked frame into a reply frame. Interpret
 * either answers from agent state, from device memory or from the scanner and printer modules, or
 * passes the frame to the device through Forward; a command with no case of its own is forwarded.
 * The status word decides which commands are refused while work is in progress. Bulk data takes
 * two steps: command 0x30 fills prepared_ and reports its length, then command 0x31 reads it in
 * pieces, so the 0x30 must come first and its key and kind must be repeated.
 */
#include "KVXSorl_AgentDll/CommandPipe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "KVXSorl_AgentDll/PrinterModule.h"
#include "KVXSorl_AgentDll/ScannerModule.h"
#include "platform/win/named_pipe.h"

namespace kvxsorl {

namespace {

std::vector<std::uint8_t> Reply(std::uint8_t cmd, std::uint8_t id, std::uint8_t code,
                                const std::vector<std::uint8_t>& data = {}) {
  return tarnx::EncodeReplyFrame(cmd, id, code, data);
}

// The component text searched by name; a name's offset k picks its row below.
constexpr const char* kComponentText =
    " CPUDSPFRANKERIMAGERMICRMODELMODEMMSRSTORAGEBOARDSERIALNETWORKUSBSERIALNODPDIPRINTERUIM"
    "ENDORSERFEEDERCARDSCANLAUNCH_BUTTON";

struct Component {
  // Also the index of this component's status byte in the hardware answer that ComponentQuery
  // reads, except for the names it handles specially.
  int number;
  std::size_t length;
  // Keyed by the value taken from the hardware answer. A value without an entry makes the query
  // fail with kBadValue, so a new hardware variant needs a new entry here.
  std::map<int, const char*> texts;
};

// Offset k -> number, length and the texts by value. MODEL and MODEM share number 7; the listed
// length of number 7 is 5 for both.
const std::map<std::size_t, Component>& Components() {
  static const std::map<std::size_t, Component> table = {
      {1, {1, 3, {{1, "CY7C68013A@48MHz"}}}},
      {4, {2, 3, {{0, "None"}}}},
      {7, {3, 7, {{0, "None"}, {1, "OK"}, {2, "DUAL"}}}},
      {14, {4, 6, {{1, "200dpi"}, {2, "200dpi"}, {5, "200dpi"}, {7, "200dpi"},
                   {3, "600/300 DPI Colour"}, {4, "600/300 DPI Colour"},
                   {6, "600/300 DPI Colour"}}}},
      {20, {5, 4, {{1, "E13B,CMC7"}}}},
      {24, {7, 5, {{1, "DS5600"}, {2, "DS5600"}, {3, "DS5600"}, {4, "WL-Z"}, {5, "DS7100"},
                   {6, "DS7134"}, {7, "DS4600"}}}},
      {29, {7, 5, {{0, "None"}}}},
      {34, {8, 3, {{0, "None"}, {1, "OK"}}}},
      {37, {9, 7, {{0, "None"}}}},
      {44, {10, 5, {{1, "0x01"}, {2, "0x02"}, {3, "0x03"}, {4, "0x04"}, {5, "0x05"},
                    {6, "0x06"}, {7, "0x07"}}}},
      {49, {14, 6, {{0, "0"}}}},
      {55, {12, 7, {{0, "None"}}}},
      {62, {13, 3, {{1, "USB 2.0 High Speed"}}}},
      {65, {22, 8, {}}},
      {73, {15, 4, {{0, "None"}, {1, "OK"}}}},
      {77, {16, 7, {{0, "None"}, {1, "OK"}}}},
      {84, {17, 3, {{0, "None"}, {1, "OK"}}}},
      {87, {18, 8, {{0, "None"}, {1, "OK"}}}},
      {95, {19, 6, {{0, "Single"}, {1, "Auto"}}}},
      {101, {20, 8, {{0, "None"}, {1, "OK"}}}},
      {109, {21, 13, {{0, "None"}, {1, "OK"}}}},
  };
  return table;
}

// The listed length of a component number (its first row).
std::optional<std::size_t> LengthOfNumber(int number) {
  for (const auto& [k, c] : Components()) {
    if (c.number == number) return c.length;
  }
  return std::nullopt;
}

// One memory range that commands 0x40 and 0x41 reach directly instead of through Forward. For
// kText the size is what a read fetches; a write has its own length limit. For kSelector a third
// request byte picks one of three consecutive 4-byte slots.
struct MemoryItem {
  std::uint16_t key;
  std::uint32_t address;
  std::uint32_t size;
  bool refused_on_model4;
  enum Kind { kBytes, kSelector, kText } kind;
};

constexpr MemoryItem kMemoryItems[] = {
    {0x6D29, 0x4066, 2, true, MemoryItem::kBytes},
    {0x5D2A, 0x4060, 1, false, MemoryItem::kBytes},
    {0x4D2B, 0x40E0, 4, true, MemoryItem::kSelector},
    {0xCD23, 0x4040, 18, true, MemoryItem::kText},
    {0xFD20, 0x4020, 18, true, MemoryItem::kText},
};

}  // namespace

std::string PipeNameFor(const std::string& device_path) { return kPipePrefix + device_path; }

std::optional<std::filesystem::path> PipeFolder() { return platform::win::NamedPipeFolder(); }

std::optional<std::filesystem::path> PipeSocketPath(const std::string& pipe_name) {
  return platform::win::NamedPipeSocketPath(pipe_name);
}

// State stays in request_ and count_ between calls, so a frame may arrive in pieces of any size.
// Bytes before a start byte are dropped; inside a frame a start byte is ordinary data. The total
// is the length byte plus 6 (four header bytes, two checksum bytes), so a length of 2 completes at
// 8 bytes. The checksum is not tested here, and the pointer given to on_frame is good only during
// the call, because the next frame overwrites the same area.
void FrameAssembler::Feed(const std::uint8_t* bytes, std::size_t n,
                          const std::function<void(const std::uint8_t*, std::size_t)>& on_frame) {
  for (std::size_t i = 0; i < n; ++i) {
    if (count_ == 0 && bytes[i] != tarnx::kFrameStart) continue;
    request_[count_++] = bytes[i];
    // The length byte bounds the frame at kLongestAnnouncedFrame, inside the 270-byte area.
    if (count_ >= 4 && count_ == request_[3] + 6u) {
      on_frame(request_, count_);
      count_ = 0;
    }
  }
}

std::vector<std::uint8_t> TimedOutFrameReply() { return Reply(0x7D, 0, kRejected); }

// Sends the frame unchanged and returns the device's reply. An empty vector means no usable reply:
// the frame was too long for the buffer, the exchange failed, or fewer than 6 bytes came back,
// which is less than a header and checksum. Callers must therefore test the size before they index
// the result.
std::vector<std::uint8_t> CommandInterpreter::Forward(const std::uint8_t* frame,
                                                      std::size_t length) {
  ExchangeBuffer b;
  if (length > sizeof b.request) return {};
  std::memcpy(b.request, frame, length);
  b.request_length = static_cast<int>(length);
  b.reply_length = 0;  // header first: fits every reply
  link_->Exchange(b);
  // The stream state follows the command before its reply goes out.
  if (modules_.after_forward) modules_.after_forward();
  if (b.error != 0 || b.reply_length < 6) return {};
  return {b.reply, b.reply + b.reply_length};
}

// Returns true when there is no printer, so callers can treat that as nothing to wait for. The
// nibble is published after Settle, whether or not it finished, to keep the status word in step
// with the module.
bool CommandInterpreter::SettlePrinter(bool wait) {
  if (modules_.printer == nullptr) return true;
  const bool finished = modules_.printer->Settle(wait);
  UpdatePrinterNibble();
  return finished;
}

void CommandInterpreter::UpdatePrinterNibble() {
  if (modules_.printer != nullptr) status_->SetNibble(8, modules_.printer->state());
}

// The order of checks matters: length first, so that the checksum bytes exist, then the checksum
// over everything before them, and only then the fields. A frame failing either check is answered
// with command and id 0, since its own values cannot be relied on.
std::vector<std::uint8_t> CommandInterpreter::Interpret(const std::uint8_t* f, std::size_t len) {
  if (len < 6 || len > kMaxRequestFrame) return Reply(0, 0, kRejected);
  const std::uint16_t cks = static_cast<std::uint16_t>(f[len - 2] | f[len - 1] << 8);
  if (tarnx::FrameChecksum(std::span(f, len - 2)) != cks) return Reply(0, 0, kRejected);
  const std::uint8_t cmd = f[1], id = f[2];
  // The data without the four header bytes and the two checksum bytes; empty for a 6-byte frame,
  // hence the size tests before each use of d.
  const std::vector<std::uint8_t> d(f + 4, f + len - 2);
  // One snapshot serves the whole call. busy and the printer nibble keep these values even if
  // SettlePrinter changes the status word further down.
  const std::uint32_t word = status_->Get();
  // While the low nibble is 9, only 0x22 and 0x7F get through.
  if ((word & 0xF) == 9 && cmd != 0x22 && cmd != 0x7F) return Reply(cmd, id, kRefusedNow);
  const bool busy = StatusWord::Busy(word);
  const bool printer_pending = ((word >> 8) & 0xF) == 7;
  if (printer_pending && (cmd == 0x30 || cmd == 0x35 || cmd == 0x36 || cmd == 0x37 ||
                          cmd == 0x38 || cmd == 0x49)) {
    SettlePrinter(false);
  }
  ScannerModule* scanner = modules_.scanner;
  PrinterModule* printer = modules_.printer;
  switch (cmd) {
    case 0x0A: return Reply(cmd, id, kNotFromPipe);
    case 0x15: {
      // For first data byte 2 a busy state is not refused outright: the printer is given the
      // chance to finish, and only an unfinished one leads to a refusal.
      if (printer != nullptr && !d.empty() && d[0] == 2 && busy && !SettlePrinter(true)) {
        return Reply(cmd, id, kRefusedNow);
      }
      auto r = Forward(f, len);
      // The streams are emptied only after the device has accepted the command, so a refused one
      // leaves collected data alone.
      if (scanner != nullptr && !d.empty() && d[0] == 3 && r.size() >= 3 && r[2] == kDone) {
        scanner->EmptyAllStreams();
      }
      return r;
    }
    case 0x22: {
      auto r = Forward(f, len);
      // Status bytes 3-6 carry the event flags the agent has consumed; bytes 17-20 the
      // document counter the agent keeps.
      if (r.size() >= 4 + 7u + 2 && r[2] == kDone && r[3] >= 7) {
        const std::uint32_t flags = event_flags.load();
        // The mask can only clear bits. With flags 0xFFFFFF00, status byte 3 becomes zero and
        // bytes 4 to 6 pass unchanged.
        for (int i = 0; i < 4; ++i) r[4 + 3 + i] &= static_cast<std::uint8_t>(flags >> (8 * i));
        if (scanner != nullptr && r[3] >= 21) {
          const std::uint32_t counter = static_cast<std::uint32_t>(scanner->document_counter());
          for (int i = 0; i < 4; ++i) r[4 + 17 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
        }
        // The reply is encoded again because the edits above make its old checksum wrong.
        r = Reply(r[0], r[1], r[2], {r.begin() + 4, r.end() - 2});
      }
      return r;
    }
    case 0x4D: {
      auto r = Forward(f, len);
      if (d.size() >= 2 && d[0] == 0x59 && d[1] == 0x22) SettlePrinter(false);
      return r;
    }
    case 0x4E:
      if (!SettlePrinter(true)) return Reply(cmd, id, kRefusedNow);
      return Forward(f, len);
    case 0x69: {
      // Without a printer module the command falls out of the switch and goes to the device.
      if (printer == nullptr) break;
      // Nibble 7 is the one busy state in which a print request is still handed to the module.
      if (busy && ((word >> 8) & 0xF) != 7) return Reply(cmd, id, kRefusedNow);
      auto r = printer->Print(cmd, id, d);
      UpdatePrinterNibble();
      return r;
    }
    case 0x6A: {
      if (printer == nullptr) break;
      auto r = printer->ReadAnswer(cmd, id, d);
      UpdatePrinterNibble();
      return r;
    }
    case 0x30: return busy ? Reply(cmd, id, kRefusedNow) : DataItem(cmd, id, d);
    case 0x31: return ReadBack(cmd, id, d);
    case 0x35: case 0x37: case 0x38: case 0x49:
      return busy ? Reply(cmd, id, kRefusedNow) : Forward(f, len);
    case 0x36: {
      if (busy) return Reply(cmd, id, kRefusedNow);
      // The size is tested before the subtraction, which would otherwise wrap around for short
      // data. Layout: address in two bytes, low byte first, then the count, then the bytes to
      // write; surplus bytes are ignored.
      if (d.size() < 3 || d.size() - 3 < d[2]) return Reply(cmd, id, kBadValue);
      const std::uint32_t a = static_cast<std::uint32_t>(d[0] | d[1] << 8);
      const std::uint32_t n = d[2];
      // The end is exclusive, so a write may finish exactly at kWindowEnd. The sum is at most
      // 0xFFFF + 0xFF and cannot overflow 32 bits.
      if (a < kWindowStart || a + n > kWindowEnd) return Reply(cmd, id, kBadValue);
      const int w = link_->MemoryWrite(a, n, d.data() + 3);
      return Reply(cmd, id, w == static_cast<int>(n) ? kDone : kWriteFault);
    }
    case 0x40: case 0x41: return MemoryItem(f, len, d);
    case 0x50: return ComponentQuery(cmd, id, d);
    default: break;
  }
  return Forward(f, len);
}

// Data is a key in two bytes, low byte first, then an operation. Operation 0 performs an action,
// on the device for the listed keys and in the scanner module for others. Operation 8 prepares
// data for ReadBack. Anything else is a bad value.
std::vector<std::uint8_t> CommandInterpreter::DataItem(std::uint8_t cmd, std::uint8_t id,
                                                       const std::vector<std::uint8_t>& d) {
  if (d.size() < 3) return Reply(cmd, id, kBadValue);
  const std::uint16_t key = static_cast<std::uint16_t>(d[0] | d[1] << 8);
  const std::uint8_t op = d[2];
  if (op == 0) {
    const bool forwarded = (key >= 0x1406 && key <= 0x1409) || (key >= 0x1470 && key <= 0x1473) ||
                           key == 0x1478 || key == 0x1479 || key == 0x1E21;
    if (forwarded) {
      std::uint8_t frame[tarnx::kMaxCommandFrame];
      // Forward needs a complete frame and only the data was passed in, so the frame is built
      // again here.
      const std::size_t n = tarnx::EncodeCommandFrame(cmd, id, d, frame);
      auto r = Forward(frame, n);
      if (key == 0x1478 && modules_.scanner != nullptr) modules_.scanner->ReloadGains();
      return r;
    }
    return ModuleAction(cmd, id, key, d);
  }
  if (op != 8) return Reply(cmd, id, kBadValue);
  if (key != 0x1601) return ModuleData(cmd, id, key);
  const std::uint8_t sub = 24;
  std::uint8_t info[255] = {};
  std::size_t max = sizeof info;
  // max goes in as the buffer size and comes back as the answer length; bytes 1 to 6 are used
  // below, hence at least 7. A refusal here leaves the earlier prepared data in place.
  if (link_->LocalCommand(kLocal, &sub, 1, info, &max) != kDone || max < 7) {
    return Reply(cmd, id, kRefusedNow);
  }
  char text[256];
  const int n = std::snprintf(
      text, sizeof text,
      "FPGA_TYPE 0x%02X\nFPGA_VER 0x%02X\nHW CFG bits 0x%02X\nRCP Version %06X\n"
      "VID 0x%04X PID 0x%04X DevID 0x%04X\n",
      info[1], info[2], info[3], (info[4] << 16) | (info[5] << 8) | info[6], facts_.vendor_id,
      facts_.product_id, facts_.release);
  prepared_.assign(text, text + n);
  return Prepared(cmd, id, key, 8);
}

// Records which key and kind ReadBack will accept and replies with the prepared length in four
// bytes, low byte first: 300 bytes give 2C 01 00 00. Kind 0 marks an action without data, so old
// contents are dropped. Callers fill prepared_ beforehand.
std::vector<std::uint8_t> CommandInterpreter::Prepared(std::uint8_t cmd, std::uint8_t id,
                                                       std::uint16_t key, std::int32_t kind) {
  prepared_key_ = key;
  prepared_kind_ = kind;
  if (kind == 0) prepared_.clear();
  const std::uint32_t l = static_cast<std::uint32_t>(prepared_.size());
  return Reply(cmd, id, kDone,
               {static_cast<std::uint8_t>(l), static_cast<std::uint8_t>(l >> 8),
                static_cast<std::uint8_t>(l >> 16), static_cast<std::uint8_t>(l >> 24)});
}

// Runs an action in the scanner module. Success ends in Prepared with kind 0, which also discards
// data prepared earlier; a refusal returns before that and leaves it readable.
std::vector<std::uint8_t> CommandInterpreter::ModuleAction(std::uint8_t cmd, std::uint8_t id,
                                                           std::uint16_t key,
                                                           const std::vector<std::uint8_t>& d) {
  ScannerModule* scanner = modules_.scanner;
  if (scanner == nullptr) return Reply(cmd, id, kBadValue);
  switch (key) {
    case 0x1918:
      scanner->Exercise(0x3FFFFF);
      break;
    case 0x1930: {
      if (d.size() < 7) return Reply(cmd, id, kBadValue);
      const std::uint32_t v =
          static_cast<std::uint32_t>(d[3] | d[4] << 8 | d[5] << 16) | std::uint32_t{d[6]} << 24;
      // Only bits 0 to 21 may be set. On model 4, bits 20 and 21 may not be set together: 0x200000
      // passes there, 0x300000 does not.
      if ((v & 0xFFC00000u) != 0) return Reply(cmd, id, kBadValue);
      if (facts_.model == 4 && (v & 0x300000u) == 0x300000u) return Reply(cmd, id, kBadValue);
      if (scanner->Exercise(v) != 0) return Reply(cmd, id, kRefusedNow);
      break;
    }
    case 0x4000: scanner->ChangeImageOptions(kOptShading, 0); break;
    case 0x4001: scanner->ChangeImageOptions(0, kOptShading); break;
    case 0x4002: scanner->ChangeImageOptions(kOptShading | kOptDarkSubtract, 0); break;
    case 0x4003: scanner->ChangeImageOptions(0, kOptDarkSubtract); break;
    default: return Reply(cmd, id, kBadValue);
  }
  return Prepared(cmd, id, key, 0);
}

std::vector<std::uint8_t> CommandInterpreter::ModuleData(std::uint8_t cmd, std::uint8_t id,
                                                         std::uint16_t key) {
  ScannerModule* scanner = modules_.scanner;
  if (scanner == nullptr) return Reply(cmd, id, kBadValue);
  if (key == 0x144F && scanner->sides() != 2) return Reply(cmd, id, kBadValue);
  // A refused request keeps what was prepared: only a 0x30 answered with 0x10 replaces it.
  if (key != 0x1275 && key != 0x1443 && key != 0x144F && key != 0x4010) {
    return Reply(cmd, id, kBadValue);
  }
  prepared_.clear();
  if (key == 0x1275 || key == 0x1443 || key == 0x144F) {
    // Line captures need channels * 4 * resolution bytes, for example 3 * 4 * 200 = 2400. The
    // result is capped at kPreparedSize.
    const std::size_t n = key == 0x1275 ? kPreparedSize
                                        : static_cast<std::size_t>(scanner->channels()) * 4 *
                                              scanner->resolution();
    prepared_.resize(std::min(n, kPreparedSize));
    const int kind = key == 0x1275 ? 2 : key == 0x1443 ? 0 : 1;
    const int got = scanner->CalibrationCapture(kind, prepared_.data(), prepared_.size(),
                                                prepared_.size());
    // A failed capture prepares nothing.
    if (got != static_cast<int>(prepared_.size())) prepared_.clear();
  } else if (key == 0x4010) {
    // The reader gets six bytes: two per stream, low byte first, in this order. Counts above 65535
    // are reported as 65535.
    for (int stream : {kThird, kFront, kBack}) {
      const int lost = std::clamp(scanner->lost_lines(stream), 0, 0xFFFF);
      prepared_.push_back(static_cast<std::uint8_t>(lost));
      prepared_.push_back(static_cast<std::uint8_t>(lost >> 8));
    }
  }
  return Prepared(cmd, id, key, 8);
}

// Returns one piece of the prepared data. The request holds key (2 bytes), kind (1), offset (4)
// and count (1). Reading consumes nothing, so a piece can be fetched again.
std::vector<std::uint8_t> CommandInterpreter::ReadBack(std::uint8_t cmd, std::uint8_t id,
                                                       const std::vector<std::uint8_t>& d) {
  if (d.size() < 8) return Reply(cmd, id, kBadValue);
  const std::int32_t key = d[0] | d[1] << 8;
  if (key != prepared_key_ || d[2] != prepared_kind_) return Reply(cmd, id, kBadValue);
  // Kind 0 was an action, so there is nothing to read although key and kind match.
  if (prepared_kind_ == 0) return Reply(cmd, id, kRefusedNow);
  if (key == 0x144F && (modules_.scanner == nullptr || modules_.scanner->sides() != 2)) {
    return Reply(cmd, id, kBadValue);
  }
  const std::uint32_t offset =
      static_cast<std::uint32_t>(d[3] | d[4] << 8 | d[5] << 16) | std::uint32_t{d[6]} << 24;
  if (offset >= prepared_.size()) return Reply(cmd, id, kBadValue);
  // The last piece may be short: with 600 bytes prepared, offset 510 and count 255 return 90
  // bytes. An offset equal to the size is refused above, so a reader stops by the length it got
  // from 0x30.
  const std::size_t n = std::min<std::size_t>(d[7], prepared_.size() - offset);
  return Reply(cmd, id, kDone, {prepared_.begin() + offset, prepared_.begin() + offset + n});
}

// Serves reads (0x40) and writes (0x41) by key. Two keys are handled apart, the table covers five
// more, and unknown keys go to the device.
std::vector<std::uint8_t> CommandInterpreter::MemoryItem(const std::uint8_t* f, std::size_t len,
                                                         const std::vector<std::uint8_t>& d) {
  const std::uint8_t cmd = f[1], id = f[2];
  if (d.size() < 2) return Reply(cmd, id, kBadValue);
  const std::uint16_t key = static_cast<std::uint16_t>(d[0] | d[1] << 8);
  const bool write = cmd == 0x41;
  const bool model4 = facts_.model == 4;
  if (key == 0xDF02) return write ? Forward(f, len) : Reply(cmd, id, kDone, {0xFF});
  if (key == 0xCF03) {
    if (model4) return Reply(cmd, id, kBadValue);
    if (write) {
      if (d.size() < 4) return Reply(cmd, id, kBadValue);
      // The two bytes are not adjacent, so they need two transfers. If the second fails, the first
      // is already written although the reply is a refusal.
      const bool ok = link_->MemoryWrite(0x4062, 1, &d[2]) == 1 &&
                      link_->MemoryWrite(0x4064, 1, &d[3]) == 1;
      return Reply(cmd, id, ok ? kDone : kRefusedNow);
    }
    std::uint8_t a = 0, b = 0;
    if (link_->MemoryRead(0x4062, 1, &a) != 1 || link_->MemoryRead(0x4064, 1, &b) != 1) {
      return Reply(cmd, id, kRefusedNow);
    }
    return Reply(cmd, id, kDone, {a, b});
  }
  // The word struct is needed: inside this class the plain name MemoryItem finds the method.
  const struct MemoryItem* item = nullptr;
  for (const auto& m : kMemoryItems) {
    if (m.key == key) item = &m;
  }
  if (item == nullptr) return Forward(f, len);
  if (item->refused_on_model4 && model4) return Reply(cmd, id, kBadValue);
  std::uint32_t address = item->address;
  std::size_t at = 2;  // first value byte of a write
  std::vector<std::uint8_t> prefix;
  if (item->kind == MemoryItem::kSelector) {
    if (d.size() < 3 || d[2] > 2) return Reply(cmd, id, kBadValue);
    // Selector 2 reads or writes at 0x40E0 + 8 = 0x40E8. A read reply repeats the selector before
    // the value.
    address += 4u * d[2];
    prefix.push_back(d[2]);
    at = 3;
  }
  if (write) {
    std::vector<std::uint8_t> value;
    if (item->kind == MemoryItem::kText) {
      // The text as sent, at most 17 (0xFD20) or 18 bytes, its last byte forced to zero.
      const std::size_t most = key == 0xFD20 ? 17 : 18;
      value.assign(d.begin() + 2, d.begin() + 2 + std::min(d.size() - 2, most));
      if (value.empty()) return Reply(cmd, id, kBadValue);
      // This overwrites the last byte sent, so the sender must include a terminator: "AB" without
      // one is stored as "A". Only these bytes are written; the rest of the range keeps its
      // contents.
      value.back() = 0;
    } else {
      if (d.size() < at + item->size) return Reply(cmd, id, kBadValue);
      value.assign(d.begin() + static_cast<std::ptrdiff_t>(at),
                   d.begin() + static_cast<std::ptrdiff_t>(at + item->size));
    }
    const int w = link_->MemoryWrite(address, static_cast<std::uint32_t>(value.size()), value.data());
    return Reply(cmd, id, w == static_cast<int>(value.size()) ? kDone : kRefusedNow);
  }
  std::vector<std::uint8_t> bytes(item->size);
  if (link_->MemoryRead(address, item->size, bytes.data()) != static_cast<int>(item->size)) {
    return Reply(cmd, id, kRefusedNow);
  }
  if (item->kind == MemoryItem::kText) {
    // Up to the zero, with the zero; at most 17 characters.
    std::size_t n = 0;
    while (n < 17 && bytes[n] != 0) ++n;
    bytes.resize(n);
    bytes.push_back(0);
  }
  prefix.insert(prefix.end(), bytes.begin(), bytes.end());
  return Reply(cmd, id, kDone, prefix);
}

// Looks a component up by name and replies with a state byte, a text and a zero. The name must
// start at a listed offset and have the full listed length: "MODE" is found at 24 but is refused,
// having 4 characters instead of 5.
std::vector<std::uint8_t> CommandInterpreter::ComponentQuery(std::uint8_t cmd, std::uint8_t id,
                                                             const std::vector<std::uint8_t>& d) {
  const std::uint8_t sub = 23;
  std::uint8_t hw[64] = {};
  std::size_t max = sizeof hw;
  if (link_->LocalCommand(kLocal, &sub, 1, hw, &max) != kDone) return Reply(cmd, id, kRefusedNow);
  // The frame's length ends the name; one terminator sent with it is not part of it.
  std::string name(d.begin(), d.end());
  if (!name.empty() && name.back() == '\0') name.pop_back();
  const std::size_t k = name.empty() ? std::string::npos : std::string(kComponentText).find(name);
  auto row = Components().find(k);
  if (row == Components().end()) return Reply(cmd, id, kBadValue);
  const Component& c = row->second;
  if (LengthOfNumber(c.number) != name.size()) return Reply(cmd, id, kBadValue);
  std::string text;
  std::uint8_t state = 3;
  if (name == "SERIALNO") {
    // The text is taken from bytes 22 to 34, at most 13 characters, ending early at a zero or at
    // the end of the answer.
    for (std::size_t i = 22; i < 35 && i < max && hw[i] != 0; ++i) text += static_cast<char>(hw[i]);
  } else {
    int v = 0;
    if (name == "IMAGER" || name == "MODEL" || name == "BOARD") {
      // These three share byte 10 and keep state 3. The low six bits choose the text, so a value
      // of 3 gives IMAGER "600/300 DPI Colour" and MODEL "DS5600".
      v = hw[10] & 0x3F;
    } else {
      // The high nibble picks the text and the low two bits are the state. For USB, number 13, a
      // byte of 0x12 gives "USB 2.0 High Speed" with state 2.
      const std::uint8_t b = hw[c.number];
      v = b >> 4;
      state = b & 3;
    }
    auto t = c.texts.find(v);
    if (t == c.texts.end()) return Reply(cmd, id, kBadValue);
    text = t->second;
  }
  std::vector<std::uint8_t> out{state};
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
  return Reply(cmd, id, kDone, out);
}

}  // namespace kvxsorl
