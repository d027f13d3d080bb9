// Device information and maintenance: counters, type, capabilities, versions (through the
// version module), MICR waveform and character locations, OCR-A/B text, buzzer, cleaning, reset
// and the raw command exchange. Each is a checked step over one device core operation.
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "buildstamp/build_stamp.h"
#include "chequeapi/result_codes.h"
#include "device_session.h"
#include "export_frame.h"
#include "library.h"
#include "platform/win/clock.h"
#include "trace_log.h"

using namespace chequeapi;

// Exports reach the device core by one path: the arguments are cut to the width used, and a lambda
// passed to Call checks pointers, ranges and the session's state before it asks the core. The
// core's code then goes through MapCoreResult, and most answers land in a local first, so that a
// refusal does not hand half an answer to the caller. BiGetVersion takes no handle and works
// outside a session. The macro gives each export C linkage, which keeps its name unmangled,
// default visibility and a 32-bit result code.
#define KJ_BI extern "C" __attribute__((visibility("default"))) std::int32_t

namespace {

using namespace std::chrono_literals;

// OCR from an image file reads the file whole; a scanned page is far smaller than this.
constexpr std::uintmax_t kMaxOcrFile = 64u << 20;

// Two sources are joined here: a link state other than 0, or status bit 0x08. BiResetPrinter waits
// for both to clear, while BiDeviceIO tests the status bit alone.
bool Offline(DeviceSession& s) {
  return s.monitor().linkState() != 0 || s.monitor().StatusHas(0x08);
}

// Translates the caller's counter number into the core's, which is packed more tightly. 60 and 61
// share one counter, so 80 to 82 follow on as 61 to 63; 188 and 189 share another, so 208 to 210
// become 189 to 191. The range is checked by the callers, as other numbers pass through unchanged.
std::int32_t CounterIndex(std::uint16_t index) {
  switch (index) {
    case 60:
    case 61:
      return 60;
    case 80:
      return 61;
    case 81:
      return 62;
    case 82:
      return 63;
    case 188:
    case 189:
      return 188;
    case 208:
      return 189;
    case 209:
      return 190;
    case 210:
      return 191;
    default:
      return index;
  }
}

// Zero stays zero; any other time is held to 100 to 800 and rounded to the nearest hundred, halves
// upward: 149 gives 100, 150 gives 200 and 1 gives 100. The limits are tested first, so the sum
// cannot leave that range.
std::uint32_t BuzzerTime(std::uint16_t t) {
  if (t == 0) return 0;
  if (t < 100) return 100;
  if (t > 800) return 800;
  return (t + 50u) / 100u * 100u;
}

// The records are packed, with 32-bit values at odd offsets, so values are copied bytewise in the
// host's byte order instead of through a cast pointer, which would need alignment.
void Put16(std::uint8_t* at, std::uint16_t v) { std::memcpy(at, &v, 2); }
void Put32(std::uint8_t* at, std::uint32_t v) { std::memcpy(at, &v, 4); }
std::uint16_t Get16(const std::uint8_t* at) {
  std::uint16_t v;
  std::memcpy(&v, at, 2);
  return v;
}
std::uint32_t Get32(const std::uint8_t* at) {
  std::uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}

// The caller's OCR record (1943 bytes) and the request exchanged with the device (1176 bytes).
enum {
  // The sizes follow from the offsets: 128 text bytes from 23 end at 151, and 128 entries of 14
  // bytes from there end at 1943. In the request, text from 22 ends at 150 and 128 entries of 8
  // bytes end at 1174, within its 1176.
  kOcrRecordSize = 1943,
  kOcrRecordVersion = 256,
  // Holds the call's own result code, written by BiGetOcrABText after ReadOcr returns;
  // ClearOcrAnswer starts at the text and does not touch it.
  kOcrResult = 8,
  kOcrKind = 12,
  kOcrOrientation = 13,
  kOcrStart1 = 14,
  kOcrStart2 = 16,
  kOcrEnd1 = 18,
  kOcrEnd2 = 20,
  kOcrFlag = 22,
  kOcrText = 23,
  kOcrCharacters = 151,
  kOcrRequestSize = 1176,
  kRequestText = 22,
  kRequestCharacters = 150
};

// Zero doubles as the mark of an unknown kind, and OcrRecordValid relies on that to refuse the
// record. Kinds 17 and up are the lower ones plus 16, and their codes end in 2 instead of 1: kind
// 3 gives 0x31, kind 19 gives 0x32.
std::int32_t OcrCode(std::uint8_t kind) {
  switch (kind) {
    case 1:
      return 0x21;
    case 2:
      return 0x11;
    case 3:
      return 0x31;
    case 7:
      return 0x131;
    case 11:
      return 0x231;
    case 17:
      return 0x22;
    case 18:
      return 0x12;
    case 19:
      return 0x32;
    case 23:
      return 0x132;
    case 27:
      return 0x232;
    default:
      return 0;
  }
}

// Must pass before OcrRequest is built, since that function converts the positions without any
// checks of its own. The caller has to fill in size and version as well as the area.
bool OcrRecordValid(const std::uint8_t* r) {
  if (Get32(r) != kOcrRecordSize || Get32(r + 4) != kOcrRecordVersion) return false;
  const std::uint8_t orientation = r[kOcrOrientation];
  const std::uint16_t s1 = Get16(r + kOcrStart1), s2 = Get16(r + kOcrStart2);
  const std::uint16_t e1 = Get16(r + kOcrEnd1), e2 = Get16(r + kOcrEnd2);
  // 0xFFFF leaves the end open; otherwise it lies in 1 to 255 and beyond the start.
  auto end_ok = [](std::uint16_t end, std::uint16_t start) {
    return end == 0xFFFF || (end >= 1 && end <= 255 && end > start);
  };
  // The line's height across the reading direction is at most 14 millimetres.
  auto height_ok = [](std::uint16_t end, std::uint16_t start) {
    // An open end is refused here, because the height must be known. A start of 10 allows ends
    // from 11 to 24.
    return end != 0xFFFF && end - start >= 1 && end - start <= 14;
  };
  if (OcrCode(r[kOcrKind]) == 0 || orientation < 1 || orientation > 4 || s1 > 254 || s2 > 254 ||
      !end_ok(e1, s1) || !end_ok(e2, s2) || r[kOcrFlag] > 1) {
    return false;
  }
  // Orientation decides which pair of positions is the height: the first pair for 2 and 4, the
  // second for 1 and 3. The other pair is the reading direction and may stay open-ended.
  if ((orientation == 2 || orientation == 4) && !height_ok(e1, s1)) return false;
  if ((orientation == 1 || orientation == 3) && !height_ok(e2, s2)) return false;
  return true;
}

// Converts the area from millimetres to dots at 200 per inch. The start is rounded down and the
// end up, so the area never shrinks: 10 mm is 78.74 dots, which gives 78 as a start and 79 as an
// end. The rest of the buffer stays zero, and the core writes its answer into the same buffer.
std::vector<std::uint8_t> OcrRequest(const std::uint8_t* r) {
  std::vector<std::uint8_t> q(kOcrRequestSize, 0);
  auto down = [](std::uint16_t mm) {
    return static_cast<std::uint32_t>(std::floor(mm * 200 * 0.03937007874015748));
  };
  auto up = [](std::uint16_t mm) {
    // The open-end mark must skip the conversion, or it would turn into an ordinary, very large
    // position.
    return mm == 0xFFFF ? 0xFFFFu
                        : static_cast<std::uint32_t>(std::ceil(mm * 200 * 0.03937007874015748));
  };
  Put16(&q[0], static_cast<std::uint16_t>(OcrCode(r[kOcrKind])));
  Put16(&q[2], r[kOcrOrientation]);
  Put32(&q[4], down(Get16(r + kOcrStart1)));
  Put32(&q[8], down(Get16(r + kOcrStart2)));
  Put32(&q[12], up(Get16(r + kOcrEnd1)));
  Put32(&q[16], up(Get16(r + kOcrEnd2)));
  Put16(&q[20], r[kOcrFlag] == 1 ? 1 : 0);
  return q;
}

// Clears text and character entries only, so the caller's settings in front of them survive and
// the record can be used for another read.
void ClearOcrAnswer(std::uint8_t* r) { std::memset(r + kOcrText, 0, kOcrRecordSize - kOcrText); }

// The device's 8-byte character entries widened into the record's 14-byte ones.
void CopyOcrAnswer(const std::vector<std::uint8_t>& q, std::uint8_t* r) {
  // All 128 bytes are copied as they come; no terminating zero is added.
  std::memcpy(r + kOcrText, &q[kRequestText], 128);
  for (int i = 0; i < 128; ++i) {
    const std::uint8_t* from = &q[kRequestCharacters + 8 * i];
    std::uint8_t* to = r + kOcrCharacters + 14 * i;
    // The three 16-bit values grow to 32 bits, and the order shifts: the byte at 3 moves behind
    // the second value, to 9. Entry 1 is read from offset 158 and written at 165.
    Put32(to, Get16(from));
    to[4] = from[2];
    Put32(to + 5, Get16(from + 4));
    to[9] = from[3];
    Put32(to + 10, Get16(from + 6));
  }
}

// Reads either the current document (source 0) or an image file into the record. Refusals before
// ClearOcrAnswer leave the previous answer in place; a failure after it leaves an empty one, so
// old text is not taken for the new reading.
std::int32_t ReadOcr(DeviceSession& s, std::uint32_t number, std::uint8_t source, const char* file,
                     std::uint8_t* r) {
  if (!OcrRecordValid(r)) return ERR_PARAM;
  EngineHubDevice* core = s.deviceCore();
  std::vector<std::uint8_t> q = OcrRequest(r);
  if (source == 0) {
    if (std::int32_t gate = s.monitor().CheckState(kGateOneDocument)) return gate;
    // The core call carries no transaction number, so the number is checked here against the
    // session's documents, and a run must be active.
    if (!s.documents().FindByTransaction(number) || !s.monitor().IsSet(kRunActive)) {
      return ERR_NOT_FOUND;
    }
    ClearOcrAnswer(r);
    if (core->operations->OcrCurrentDocument(core, q.data()) != 0) return ERR_MICR_NODATA;
  } else {
    std::ifstream in(file, std::ios::binary);
    if (!in) return ERR_IMAGE_FILEOPEN;
    ClearOcrAnswer(r);
    std::error_code ec;
    // The error_code form reports failure without throwing. The size limit bounds the allocation
    // below and keeps the later cast to a 32-bit length in range.
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec || size > kMaxOcrFile) return ERR_IMAGE_FILEREAD;
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
    // A file that yields fewer bytes than its size said is refused, so a partly filled buffer does
    // not reach the core.
    if (!in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size))) {
      return ERR_IMAGE_FILEREAD;
    }
    if (core->operations->OcrFromImage(core, data.data(), static_cast<std::int32_t>(size),
                                       q.data()) != 0) {
      return ERR_MICR_NODATA;
    }
  }
  CopyOcrAnswer(q, r);
  return 0;
}

// The version module through the loader: load, create, open, ask, close, delete, unload.
std::int32_t QueryVersion(std::uint32_t selector, VersionRecord* out) {
  const ModuleLocation where{"BuildStamp.dll", nullptr};
  const ModuleHandle module = MV_LoadModule(&where);
  if (module == 0) return ERR_NOT_FOUND;
  auto* q = reinterpret_cast<BuildStampQuery*>(MV_CreateInstance(module, 0));
  // Stands for every step that can fail, from creating the instance to reading the version; only a
  // complete read replaces it with 0.
  std::int32_t result = ERR_NOT_FOUND;
  if (q != nullptr) {
    if (q->operations->Open(q) == 0) {
      // The answer goes into a local record, so the caller's record is written only on success.
      VersionRecord r{};
      if (q->operations->ReadVersion(q, selector, &r) == 0) {
        std::memcpy(out, &r, sizeof r);
        result = 0;
      }
      // Undone in reverse order: closed only if opened, then the instance is deleted while its
      // module is still loaded.
      q->operations->Close(q);
    }
    MV_DeleteInstance(module, reinterpret_cast<ModuleInstance*>(q), 0);
  }
  MV_FreeModule(module);
  return result;
}

}  // namespace

KJ_BI BiGetCounter(std::int32_t handle, std::uint32_t index, std::int32_t* value) {
  // Only the low 16 bits count, for the trace as well as the range check: 0x1000A is treated as
  // 10.
  const std::uint16_t i = index & 0xFFFF;
  return Call("BiGetCounter", handle, Arg(i) + Ptr(value), [=](DeviceSession& s) {
    if (value == nullptr || i < 10 || i > 210) return std::int32_t{ERR_PARAM};
    // A lost link is answered before the state gate, and the value is set to 0. On other failures
    // the caller's value stays as it was.
    if (s.monitor().linkState() == LINK_STATE_LOST) {
      *value = 0;
      return std::int32_t{ERR_ACCESS};
    }
    if (std::int32_t gate = s.monitor().CheckState(kGateAnyRun)) return gate;
    std::int32_t v = 0;
    EngineHubDevice* core = s.deviceCore();
    const std::int32_t rc =
        MapCoreResult(core->operations->GetCounter(core, CounterIndex(i), &v), false);
    if (rc == 0) *value = v;
    return rc;
  });
}

// Resets a narrower range than BiGetCounter reads, 10 to 82 against 10 to 210. Being offline is
// reported before a bad index.
KJ_BI BiResetCounter(std::int32_t handle, std::uint32_t index) {
  const std::uint16_t i = index & 0xFFFF;
  return Call("BiResetCounter", handle, Arg(i), [=](DeviceSession& s) {
    if (Offline(s)) return std::int32_t{ERR_OFFLINE};
    if (i < 10 || i > 82) return std::int32_t{ERR_PARAM};
    if (std::int32_t gate = s.monitor().CheckState(kGateAnyRun)) return gate;
    EngineHubDevice* core = s.deviceCore();
    return MapCoreResult(core->operations->ResetCounter(core, CounterIndex(i)), false);
  });
}

// All four pointers must be given, but only the first is written, and only on success; the caller
// should not read the others as answers.
KJ_BI BiGetType(std::int32_t handle, std::uint8_t* type, std::uint8_t* second, std::uint8_t* third,
                std::uint8_t* fourth) {
  return Call("BiGetType", handle, Ptr(type) + Ptr(second) + Ptr(third) + Ptr(fourth),
              [=](DeviceSession& s) {
                if (!type || !second || !third || !fourth) return std::int32_t{ERR_PARAM};
                if (Offline(s)) return std::int32_t{ERR_OFFLINE};
                if (std::int32_t gate = s.monitor().CheckState(kGateAnyRun)) return gate;
                std::uint8_t byte = 0;
                std::int32_t length = 0;
                EngineHubDevice* core = s.deviceCore();
                const std::int32_t rc =
                    MapCoreResult(core->operations->Capability(core, 2, &byte, 1, &length), false);
                if (rc == 0) *type = byte;
                return rc;
              });
}

// The size is both input and output: the buffer's capacity, 1 to 80, going in and the answer's
// length coming out.
KJ_BI BiGetPrnCapability(std::int32_t handle, std::uint32_t id, std::uint8_t* size,
                         std::uint8_t* buffer) {
  const std::uint8_t kind = id & 0xFF;
  return Call(
      "BiGetPrnCapability", handle, Arg(kind) + Ptr(size) + Ptr(buffer), [=](DeviceSession& s) {
        if (size == nullptr || buffer == nullptr || *size < 1 || *size > 80)
          return std::int32_t{ERR_PARAM};
        if (Offline(s)) return std::int32_t{ERR_OFFLINE};
        if (std::int32_t gate = s.monitor().CheckState(kGateAnyRun)) return gate;
        const std::uint8_t capacity = *size;
        // The core fills this copy, so an answer that turns out too long never reaches the
        // caller's buffer in part.
        std::vector<std::uint8_t> answer(capacity, 0);
        std::int32_t length = 0;
        EngineHubDevice* core = s.deviceCore();
        const std::int32_t rc = MapCoreResult(
            core->operations->Capability(core, kind, answer.data(), capacity, &length), false);
        if (rc != 0) return rc;
        // Too small a buffer: the needed length only.
        if (length >= 0 && length <= capacity)
          std::memcpy(buffer, answer.data(), static_cast<std::size_t>(length));
        *size = static_cast<std::uint8_t>(length < 0 ? 0 : length > 255 ? 255 : length);
        // A short buffer still returns 0, so the caller must compare sizes: with 10 bytes given
        // and 20 needed, the buffer is untouched and the size becomes 20. The reported length is
        // held to 0 to 255 to fit its byte.
        return std::int32_t{0};
      });
}

KJ_BI BiGetVersion(std::uint32_t type, std::uint32_t kind, VersionRecord* record) {
  std::int32_t result;
  if (type != 2) {
    result = ERR_PARAM;
  } else {
    // Zero means that no known kind was matched, and is refused below together with a null record.
    std::uint32_t selector = 0;
    switch (kind) {
      case 1:
        selector = BUILDSTAMP_DRIVER;
        break;
      case 2:
        selector = BUILDSTAMP_USB_DRIVER;
        break;
      case 3:
        selector = BUILDSTAMP_IMAGER_2;
        break;
      case 4:
        selector = BUILDSTAMP_IMAGER_4;
        break;
      case 5:
        selector = BUILDSTAMP_IMAGER_1;
        break;
      case 0x10003:
        selector = BUILDSTAMP_IMAGER_2 | 1;
        break;
      default:
        break;
    }
    if (selector == 0 || record == nullptr) {
      result = ERR_PARAM;
    } else {
      // Cleared before the query, so a failed lookup leaves zeros, while a refused parameter
      // leaves the record as the caller had it.
      std::memset(record, 0, sizeof *record);
      result = QueryVersion(selector, record);
    }
  }
  // This export does not go through Call, so it writes its own trace. Both the entry and exit
  // lines are written after the work is done, with the result only on the second.
  if (TraceLog* trace = Library().trace()) {
    const std::string entry =
        ThreadText() + "," + kBlanks + ":,BiGetVersion" + Arg(type) + Arg(kind) + Ptr(record);
    trace->Write("FUI," + entry);
    trace->Write("FUO," + entry + ",<" + Hex8(static_cast<std::uint32_t>(result)) + ">");
  }
  return result;
}

// Can be asked for the length alone, with a null buffer or a capacity of 0. The waveform is copied
// only if it fits whole.
KJ_BI BiGetMicrWave(std::int32_t handle, std::uint32_t number, std::uint8_t* buffer,
                    std::uint32_t* size) {
  return Call(
      "BiGetMicrWave", handle, Arg(number) + Ptr(buffer) + Ptr(size), [=](DeviceSession& s) {
        if (size == nullptr) return std::int32_t{ERR_PARAM};
        if (std::int32_t gate = s.monitor().CheckState(kGateOneDocument)) return gate;
        if (!s.documents().FindByTransaction(number)) return std::int32_t{ERR_NOT_FOUND};
        const std::uint32_t capacity = *size;
        if (capacity > (64u << 20)) return std::int32_t{ERR_PARAM};  // no waveform is that long
        std::vector<std::uint8_t> wave(capacity, 0);
        std::int32_t length = static_cast<std::int32_t>(capacity);
        EngineHubDevice* core = s.deviceCore();
        const std::int32_t rc = MapCoreResult(
            core->operations->MicrWaveform(core, capacity == 0 ? nullptr : wave.data(), &length),
            false);
        // A negative length counts as 0. The size is stored even when the core refuses, so it does
        // not by itself show success.
        const std::uint32_t got = length < 0 ? 0 : static_cast<std::uint32_t>(length);
        if (rc == 0 && buffer != nullptr && capacity >= got && got > 0)
          std::memcpy(buffer, wave.data(), got);
        *size = got;
        return rc;
      });
}

KJ_BI BiGetMicrCharLocation(std::int32_t handle, std::uint32_t number, std::uint8_t* record) {
  return Call("BiGetMicrCharLocation", handle, Arg(number) + Ptr(record), [=](DeviceSession& s) {
    if (record == nullptr) return std::int32_t{ERR_PARAM};
    if (std::int32_t gate = s.monitor().CheckState(kGateOneDocument)) return gate;
    if (!s.documents().FindByTransaction(number)) return std::int32_t{ERR_NOT_FOUND};
    // Cleared before the core is asked, so a refusal leaves no old locations, though the first
    // five bytes keep their former values.
    std::memset(record + 5, 0, 256);
    std::uint8_t answer[262] = {};
    EngineHubDevice* core = s.deviceCore();
    const std::int32_t rc =
        MapCoreResult(core->operations->CharacterLocations(core, answer), false);
    if (rc != 0) return rc;
    record[0] = answer[0];
    // The core's answer has a byte at offset 1 that the record lacks, so each later part moves
    // down by one: 2 to 1, 4 to 3 and 6 to 5.
    std::memcpy(record + 1, answer + 2, 2);
    std::memcpy(record + 3, answer + 4, 2);
    std::memcpy(record + 5, answer + 6, 256);
    return std::int32_t{0};
  });
}

KJ_BI BiGetOcrABText(std::int32_t handle, std::uint32_t number, std::uint32_t source,
                     const char* file, std::uint8_t* record) {
  const std::uint8_t from = source & 0xFF;
  return Call("BiGetOcrABText", handle, Arg(number) + Arg(from) + Arg(file) + Ptr(record),
              [=](DeviceSession& s) {
                if (from > 1 || record == nullptr) return std::int32_t{ERR_PARAM};
                if (from == 1 && file == nullptr) return std::int32_t{ERR_PARAM};
                const std::int32_t result = ReadOcr(s, number, from, file, record);
                // The record also carries the result, for refusals from ReadOcr as well as
                // success. The pointer checks above return without writing it.
                Put32(record + kOcrResult, static_cast<std::uint32_t>(result));
                return result;
              });
}

KJ_BI BiRingBuzzer(std::int32_t handle, std::uint32_t tone, std::uint32_t count, std::uint32_t on,
                   std::uint32_t off) {
  const std::uint8_t t = tone & 0xFF, c = count & 0xFF;
  const std::uint16_t on_ms = on & 0xFFFF, off_ms = off & 0xFFFF;
  return Call("BiRingBuzzer", handle, Arg(t) + Arg(c) + Arg(on_ms) + Arg(off_ms),
              [=](DeviceSession& s) {
                if (t > 2) return std::int32_t{ERR_PARAM};
                std::uint8_t r[16];
                // Tones 1 and 2 change places for the core; 0 stays 0.
                Put32(r, t == 1 ? 2 : t == 2 ? 1 : 0);
                // The count was already cut to its low byte, so 20 becomes 8 but 256 becomes 0.
                Put32(r + 4, c > 8 ? 8 : c);
                Put32(r + 8, BuzzerTime(on_ms));
                Put32(r + 12, BuzzerTime(off_ms));
                EngineHubDevice* core = s.deviceCore();
                return MapCoreResult(core->operations->Buzzer(core, r), false);
              });
}

// Checks no state itself; the core's answer alone decides the result.
KJ_BI BiMICRCleaning(std::int32_t handle) {
  return Call("BiMICRCleaning", handle, "", [](DeviceSession& s) {
    EngineHubDevice* core = s.deviceCore();
    return MapCoreResult(core->operations->Cleaning(core), false);
  });
}

KJ_BI BiResetPrinter(std::int32_t handle) {
  return Call("BiResetPrinter", handle, "", [](DeviceSession& s) {
    if (std::int32_t gate = s.monitor().CheckState(kGateAnyRun)) return gate;
    StatusMonitor& m = s.monitor();
    // Marks the reset as running during the wait. The loop leaves by break rather than return so
    // that the event is reset on timeout too.
    m.SetEvent(kResetActive);
    EngineHubDevice* core = s.deviceCore();
    (void)core->operations->Reset(core);
    platform::win::Clock& clock = platform::win::CurrentClock();
    const platform::win::TimePoint start = clock.Now();
    std::int32_t result = ERR_TIMEOUT;
    // The core's own reply to the reset is dropped, and success is judged by the device coming
    // back. Sleeping before the first look gives it 100 ms to go down, so that the state from
    // before the reset is less likely to be taken for its return.
    while (clock.Now() - start < 30000ms) {
      clock.SleepFor(100ms);
      if (!m.StatusHas(0x08) && m.linkState() == 0) {
        result = 0;
        break;
      }
    }
    m.ResetEvent(kResetActive);
    return result;
  });
}

KJ_BI BiDeviceIO(std::int32_t handle, std::uint32_t value_a, const std::uint8_t* command,
                 std::uint32_t* length, std::uint8_t* reply, std::uint32_t value_b,
                 std::uint32_t option1, std::uint32_t option2) {
  const std::uint8_t opt2 = option2 & 0xFF;
  return Call("BiDeviceIO", handle,
              Arg(value_a) + Ptr(command) + Ptr(length) + Ptr(reply) + Arg(value_b) + Arg(option1) +
                  Arg(opt2),
              [=](DeviceSession& s) {
                // The length is the reply's capacity going in, and a null reply is accepted only
                // when it is 0.
                if (command == nullptr || length == nullptr || (*length != 0 && reply == nullptr)) {
                  return std::int32_t{ERR_PARAM};
                }
                if (s.monitor().StatusHas(0x08)) return std::int32_t{ERR_OFFLINE};
                if (std::int32_t gate = s.monitor().CheckState(kGateAnyRun)) return gate;
                std::int32_t got = 0;
                // Two flags become one bit set: bit 0 for option1, bit 1 for the low byte of
                // option2. Any non-zero value counts, so 5 and 1 give 3, but an option2 of 0x100
                // gives no bit.
                const std::int32_t options = (option1 != 0 ? 1 : 0) | (opt2 != 0 ? 2 : 0);
                EngineHubDevice* core = s.deviceCore();
                const std::int32_t rc = MapCoreResult(
                    core->operations->DeviceIo(core, command, static_cast<std::int32_t>(value_a),
                                               reply, static_cast<std::int32_t>(*length), &got,
                                               static_cast<std::int32_t>(value_b), options),
                    false);
                // On failure the length still holds the caller's capacity, not a count of bytes
                // received.
                if (rc == 0) *length = static_cast<std::uint32_t>(got);
                return rc;
              });
}
