/*
 * Appends time-stamped lines to the trace file and renders MF records as comma-separated text in
 * braces. The two halves do not call each other: the dumps return strings, and Write stores the
 * text it is given unchanged, so masking has to happen before it. A dump starts in DumpMfRecord,
 * which picks the record type by function code, passes through Shown, which decides between the
 * caller's record and a zeroed one, and ends in the dump function for that type.
 */
#include "trace_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "chequeapi/mf_records.h"
#include "platform/win/global_memory.h"
#include "platform/win/known_folders.h"
#include "platform/win/thread_id.h"

namespace chequeapi {

namespace {

constexpr std::string_view kTraceFolder = "\\VORLA\\BANK\\QK-R4200\\Trace";
// Windows' MAX_PATH, which counts the terminating NUL, so a path must be shorter than this.
constexpr std::size_t kMaxPath = 260;

// O_APPEND places each write at the current end of the file, and O_CLOEXEC keeps the descriptor
// out of programs the host process starts. O_CREAT makes the file but not its folder. Returns a
// negative value on failure.
int OpenForAppend(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

// "/t/a.log" becomes "/t/a_Bak.log"; in "/t.d/a" the dot belongs to the folder, so the result is
// "/t.d/a_Bak.log".
std::string BackupName(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.rfind('/');
  // A path without a dot after its last folder keeps its whole name before the suffix.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return path + "_Bak.log";
  }
  return path.substr(0, dot) + "_Bak.log";
}

}  // namespace

std::unique_ptr<TraceLog> TraceLog::Open(std::string_view file_name, std::uint32_t limit_mb) {
  const std::string name = file_name.empty() ? "QK-R4200DriverTrace.log" : std::string(file_name);
  if (limit_mb == 0) limit_mb = 10;
  const std::string profile = platform::win::GetEnvironmentVariable("ALLUSERSPROFILE");
  if (profile.empty() || profile.size() >= kMaxPath) return nullptr;
  const std::string windows_path = profile + std::string(kTraceFolder) + "\\" + name;
  if (windows_path.size() >= kMaxPath) return nullptr;
  const std::string path = platform::win::ToNativePath(windows_path).string();

  int fd = OpenForAppend(path);
  if (fd < 0) return nullptr;
  struct stat st {};
  // Widened before multiplying: 4096 megabytes are 4294967296 bytes, which 32 bits would wrap to
  // 0.
  const std::uint64_t limit = std::uint64_t{limit_mb} * 1048576u;
  // A file of exactly the limit is kept, and so is one whose size cannot be read.
  if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > limit) {
    // One backup is kept, so the previous one goes first. The file has to be opened again after
    // the rename, because the old descriptor would follow the renamed file.
    const std::string backup = BackupName(path);
    ::unlink(backup.c_str());
    ::close(fd);
    if (::rename(path.c_str(), backup.c_str()) != 0) return nullptr;
    fd = OpenForAppend(path);
    if (fd < 0) return nullptr;
  }
  // The constructor is private, which rules out std::make_unique.
  return std::unique_ptr<TraceLog>(new TraceLog(fd, path));
}

TraceLog::~TraceLog() {
  if (fd_ >= 0) ::close(fd_);
}

void TraceLog::Write(std::string_view record) {
  // Taken before the clock is read, so lines reach the file in the order their stamps were taken.
  std::lock_guard guard(mu_);
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                          now.time_since_epoch()).count() % 1000;
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d.%03d,", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(millis));
  std::string line = stamp;
  line.append(record);
  line.append("\r\n");
  // Write reports nothing to its caller, so a failed write does not disturb the call being traced.
  [[maybe_unused]] const ssize_t written = ::write(fd_, line.data(), line.size());
}

std::string Hex8(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

std::string ThreadText() { return Hex8(platform::win::GetCurrentThreadId()); }

std::string MaskDigits(std::string_view text) {
  std::size_t digits = 0;
  for (char c : text) digits += (c >= '0' && c <= '9');
  std::string out(text);
  std::size_t seen = 0;
  for (char& c : out) {
    // The order of the tests matters: seen grows only on a digit. With 10 digits the first 6 are
    // masked (6 + 4 <= 10) and the seventh stays; with four or fewer none is masked. Other
    // characters keep their places.
    if (c >= '0' && c <= '9' && ++seen + 4 <= digits) c = '*';
  }
  return out;
}

namespace {

// The width is a minimum: 0x1234 with width 2 still gives "1234". The buffer holds the eight
// digits a 32-bit value can need.
std::string Hex(std::uint32_t v, int width) {
  char text[12];
  std::snprintf(text, sizeof text, "%0*X", width, v);
  return text;
}

// A fixed text field: up to its first NUL, never past its width; "NULL" when empty.
std::string FieldText(const char* field, std::size_t width) {
  const std::size_t n = ::strnlen(field, width);
  return n == 0 ? "NULL" : std::string(field, n);
}

std::string Group(std::initializer_list<std::string> items) {
  std::string out = "{";
  bool first = true;
  for (const std::string& item : items) {
    if (!first) out += ",";
    out += item;
    first = false;
  }
  return out + "}";
}

// Picks what a dump may show. The zeroed record belongs to the caller because the returned pointer
// may point to it and must stay valid while the dump runs. A default_code record is real only
// after the call: function 48 shows zeros before it and the filled record afterwards.
template <class Record>
const Record* Shown(const void* record, std::uint32_t function, bool after, std::uint32_t size,
                    std::uint32_t clear_code, std::uint32_t default_code, Record& zeroed) {
  std::memset(&zeroed, 0, sizeof zeroed);
  if (record == nullptr || function == clear_code || (function == default_code && !after)) {
    return &zeroed;
  }
  std::uint32_t declared;
  // Only the four size bytes are read until they match, since a record declaring another size may
  // be shorter than the type.
  std::memcpy(&declared, record, 4);
  if (declared != size) return &zeroed;
  return static_cast<const Record*>(record);
}

std::string DumpBase(const MF_BASE01& r, bool after) {
  std::string out = "{" + Hex8(r.size) + "," + Hex8(r.version) + ",";
  if (after) out += Hex8(static_cast<std::uint32_t>(r.result)) + ",";
  out += Hex8(r.notifyKind) + "," + Hex8(r.paperWaitSeconds) + ",";
  out += Group({Hex8(r.notifyTarget), Hex8(r.notifyTarget)}) + ",";
  out += Hex8(r.progressWindow) + "," + Hex8(r.documentOption) + ",";
  out += Group({Hex8(r.passMode[0]), Hex8(r.passMode[1]), Hex8(r.passMode[2])}) + ",";
  out += Group({Hex8(r.passLevel[0]), Hex8(r.passLevel[1]), Hex8(r.passLevel[2])}) + ",";
  out += Hex8(r.baseFlag) + ",";
  // Bounded by the field, so a name that fills it needs no NUL. An empty name leaves an empty
  // place between commas here, not "NULL".
  if (after) out += std::string(r.portName, ::strnlen(r.portName, sizeof r.portName)) + ",";
  return out + Hex8(r.baseOption) + "}";
}

std::string ChoiceText(std::uint8_t c) {
  if (c == 0) return "NULL";
  if (c >= '0' && c <= '9') return "*";  // the characters would spell the account number
  return std::string(1, static_cast<char>(c));
}

std::string DumpMicr(const MF_MICR& r, bool after) {
  std::string out = "{" + Hex8(r.size) + "," + Hex8(r.version) + ",";
  if (after) out += Hex8(static_cast<std::uint32_t>(r.result)) + ",";
  out += Hex8(r.micrFont) + "," + Hex8(r.readMode) + "," + Hex8(r.parseFields);
  if (after) {
    out += "," + Hex(r.micrFlags, 2) + "," + Hex(r.micrStatus, 2) + ",";
    const std::string line = FieldText(r.micrText, sizeof r.micrText);
    out += line == "NULL" ? line : MaskDigits(line);
    // This bit of readMode adds one group per character entry, so the length of the line depends
    // on the mode.
    if (r.readMode & 0x02) {
      for (const MF_MICR_CHAR& c : r.characters) {
        out += ",{" + Hex(c.position, 4) + "," + ChoiceText(c.firstChoice) + "," +
               Hex(c.firstConfidence, 4) + "," + ChoiceText(c.secondChoice) + "," +
               Hex(c.secondConfidence, 4) + "}";
      }
    }
    if (r.parseFields != 0) {
      const std::string account = FieldText(r.account, sizeof r.account);
      out += "," + (account == "NULL" ? account : MaskDigits(account));
      // The arrays decay to pointers in this list, so sizeof cannot supply the width as it does
      // for the account.
      for (const char* field : {r.amount, r.bank, r.epc, r.serial, r.transit}) {
        out += "," + FieldText(field, 81);
      }
      out += "," + Hex(static_cast<std::uint32_t>(r.checkType), 4) + "," +
             Hex(static_cast<std::uint32_t>(r.countryCode), 4);
    }
  }
  return out + "}";
}

std::string ExtensionText(const MF_SCAN& r) {
  if (r.extensionLength == 0 || r.extension == 0) return "NULL";
  std::span<std::uint8_t> bytes = platform::win::GlobalLock(r.extension);
  // The declared length is the caller's word, so the block's own size caps it: 40 declared over a
  // block of 16 reads 16 bytes. The text is then cut at its first NUL.
  const std::size_t n = std::min<std::size_t>(r.extensionLength, bytes.size());
  std::string text(reinterpret_cast<const char*>(bytes.data()), n);
  text.resize(::strnlen(text.c_str(), text.size()));
  return text.empty() ? "NULL" : text;
}

std::string DumpScan(const MF_SCAN& r, bool after) {
  std::string out = "{" + Hex8(r.size) + "," + Hex8(r.version) + ",";
  if (after) out += Hex8(static_cast<std::uint32_t>(r.result)) + ",";
  // The resolution is sign-extended from 16 bits: 200 shows as 000000C8, and 0xFFFF as FFFFFFFF.
  out += Hex8(r.scanId) + "," +
         Hex8(static_cast<std::uint32_t>(static_cast<std::int32_t>(
             static_cast<std::int16_t>(r.resolution)))) +
         "," + Hex8(r.extensionLength) + "," + ExtensionText(r);
  if (after) {
    out += "," + Hex(r.imageFlags, 2) + "," + Hex(r.imageStatus, 2) + "," + Hex(r.imageValue1, 4) +
           "," + Hex(r.imageValue2, 4) + "," + Hex(r.imageSize, 4) + "," + Hex8(r.image);
  }
  return out + "}";
}

std::string DumpPrint(const MF_PRINT& r, bool after) {
  std::string out = "{" + Hex8(r.size) + "," + Hex8(r.version) + ",";
  if (after) out += Hex8(static_cast<std::uint32_t>(r.result)) + ",";
  std::string texts[3];
  for (int i = 0; i < 3; ++i) {
    // A text that cannot be read shows as "NULL", just like one that was not given.
    texts[i] = r.lineText[i] == 0
                   ? std::string("NULL")
                   : platform::win::GlobalReadText(r.lineText[i]).value_or("NULL");
  }
  const std::uint32_t attributes[3] = {r.lineAttributes[0], r.lineAttributes[1],
                                       r.lineAttributes[2]};
  const std::uint16_t fonts[3] = {r.lineFont[0], r.lineFont[1], r.lineFont[2]};
  const std::uint16_t sizes[3] = {r.lineSize[0], r.lineSize[1], r.lineSize[2]};
  out += DumpPrintSettings(texts, attributes, fonts, sizes);
  out += "," + Hex8(r.printOption) + "," + Hex8(r.printValue) + "," + Hex8(r.printTiming);
  return out + "}";
}

std::string DumpProcess(const MF_PROCESS& r) {
  std::string out = "{" + Hex8(r.size) + "," + Hex8(r.version) + "," + Hex8(r.faultStop) + "," +
                    Hex8(r.checkDocument) + "," + Hex8(r.feedDelay);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&r);
  // Bytes 14 to 37 are shown one by one, each widened to eight digits, which gives 24 values.
  for (std::size_t i = 14; i <= 37; ++i) out += "," + Hex8(bytes[i]);
  return out + "}";
}

}  // namespace

std::string DumpPrintSettings(const std::string texts[3], const std::uint32_t attributes[3],
                              const std::uint16_t fonts[3], const std::uint16_t sizes[3]) {
  return Group({texts[0], texts[1], texts[2]}) + "," +
         Group({Hex8(attributes[0]), Hex8(attributes[1]), Hex8(attributes[2])}) + "," +
         Group({Hex8(fonts[0]), Hex8(fonts[1]), Hex8(fonts[2])}) + "," +
         Group({Hex8(sizes[0]), Hex8(sizes[1]), Hex8(sizes[2])});
}

// The codes for one record type lie 16 apart, as 16, 32 and 48 do for MF_BASE01; the second clears
// and the third gets defaults. Each z is filled by Shown and outlives the dump that reads it.
std::string DumpMfRecord(const void* record, std::uint32_t function, bool after) {
  switch (function) {
    case 16: case 32: case 48: {
      MF_BASE01 z;
      return DumpBase(*Shown(record, function, after, MF_BASE01_SIZE, 32, 48, z), after);
    }
    case 17: case 33: case 49: {
      MF_MICR z;
      return DumpMicr(*Shown(record, function, after, MF_MICR_SIZE, 33, 49, z), after);
    }
    case 18: case 34: case 50: {
      MF_SCAN z;
      return DumpScan(*Shown(record, function, after, MF_SCAN_SIZE, 34, 50, z), after);
    }
    // Same record type as above, but its own clear and default codes: with 34 and 50, function 35
    // would not be taken as a clear.
    case 19: case 35: case 51: {
      MF_SCAN z;
      return DumpScan(*Shown(record, function, after, MF_SCAN_SIZE, 35, 51, z), after);
    }
    case 20: case 36: case 52: {
      MF_PRINT z;
      return DumpPrint(*Shown(record, function, after, MF_PRINT_SIZE, 36, 52, z), after);
    }
    case 21: case 37: case 53: {
      MF_PROCESS z;
      // Passing false keeps a function 53 record zeroed in the trace after the call as well.
      return DumpProcess(*Shown(record, function, false, MF_PROCESS_SIZE, 37, 53, z));
    }
    default:
      return "NULL";
  }
}

}  // namespace chequeapi
