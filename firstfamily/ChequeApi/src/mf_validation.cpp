/*
 * Checks the MF records an application passes in and fills them with defaults. ValidateRecord
 * compares the declared size and version first, and only then copies the record into a typed local
 * for the field check of its kind. FillDefaults writes into the caller's record and checks nothing
 * itself. In every switch here a kind that is not listed is handled as the process record.
 */
#include "mf_validation.h"

#include <cstring>

#include "chequeapi/mf_records.h"
#include "chequeapi/result_codes.h"

namespace chequeapi {

namespace {

bool IsAction(std::uint8_t a) { return a == 0x22 || a == 0x24 || a == 0x28; }

// A disabled step passes whatever its other fields hold; they are checked only when enabled is 1.
bool StepOk(std::uint8_t enabled, std::uint8_t action, std::uint8_t report, std::uint8_t stop) {
  if (enabled > 1) return false;
  return enabled == 0 || (IsAction(action) && report <= 1 && stop <= 1);
}

bool BaseOk(int mode, const MF_BASE01& r) {
  // notifyKind is checked only in one-document mode; in other modes any value passes.
  if (mode == MF_MODE_ONE_DOCUMENT && (r.notifyKind < 1 || r.notifyKind > 4)) return false;
  if (r.paperWaitSeconds > 300) return false;
  // Kinds 3 and 4 need a target to notify, so a zero notifyTarget is refused for them.
  if (mode == MF_MODE_ONE_DOCUMENT && (r.notifyKind == 3 || r.notifyKind == 4) &&
      r.notifyTarget == 0) {
    return false;
  }
  if (r.documentOption != 0 && r.documentOption != 1 && r.documentOption != 16 &&
      r.documentOption != 17) {
    return false;
  }
  for (int i = 0; i < 3; ++i) {
    if (r.passMode[i] > 2 || r.passLevel[i] > 3) return false;
  }
  return r.baseFlag <= 1 && r.baseOption <= 1;
}

bool MicrOk(const MF_MICR& r) { return r.micrFont <= 1 && r.readMode >= 1 && r.readMode <= 3; }

bool ScanOk(const MF_SCAN& r) {
  return r.resolution == 0 || r.resolution == 100 || r.resolution == 120 || r.resolution == 200;
}

bool PrintOk(const MF_PRINT& r) {
  // At least one of the three lines must have text.
  if (r.lineText[0] == 0 && r.lineText[1] == 0 && r.lineText[2] == 0) return false;
  // Font and size are checked for all three lines, also for those without text, so unused lines
  // need valid values too.
  for (int i = 0; i < 3; ++i) {
    if (r.lineFont[i] != 1 && r.lineFont[i] != 2) return false;
    const std::uint16_t s = r.lineSize[i];
    if (s != 17 && s != 18 && s != 33 && s != 34) return false;
  }
  return r.printTiming == 2 || r.printTiming == 4;
}

bool ProcessOk(const MF_PROCESS& r) {
  if (r.faultStop > 1 || r.checkDocument > 1 || r.step1Report > 1) return false;
  if (!StepOk(r.step2Enabled, r.step2Action, r.step2Report, r.step2Stop)) return false;
  if (!StepOk(r.step4Enabled, r.step4Action, r.step4Report, r.step4Stop)) return false;
  if (!StepOk(r.step8Enabled, r.step8Action, r.step8Report, r.step8Stop)) return false;
  if (!StepOk(r.step16Enabled, r.step16Action, r.step16Report, r.step16Stop)) return false;
  if (!StepOk(r.step32Enabled, r.step32Action, r.step32Report, r.step32Stop)) return false;
  // micrRetry may be 0 to 3.
  return r.micrRetry <= 3 && r.faultsAsDetail <= 1;
}

template <class Record>
Record Load(const void* record) {
  // Copying the bytes lets the caller's record lie at any alignment.
  Record r;
  std::memcpy(&r, record, sizeof r);
  return r;
}

}  // namespace

std::uint32_t RecordSizeOf(RecordKind kind) {
  switch (kind) {
    case kBaseRecord: return MF_BASE01_SIZE;
    case kMicrRecord: return MF_MICR_SIZE;
    case kScanFrontRecord:
    case kScanBackRecord: return MF_SCAN_SIZE;
    case kPrintRecord: return MF_PRINT_SIZE;
    default: return MF_PROCESS_SIZE;
  }
}

std::uint32_t RecordVersionOf(RecordKind kind) {
  switch (kind) {
    case kBaseRecord: return MF_BASE01_VERSION;
    case kMicrRecord: return MF_MICR_VERSION;
    case kScanFrontRecord:
    case kScanBackRecord: return MF_SCAN_VERSION;
    case kPrintRecord: return MF_PRINT_VERSION;
    default: return MF_PROCESS_VERSION;
  }
}

std::int32_t ValidateRecord(int mode, RecordKind kind, const void* record) {
  if (record == nullptr) return ERR_PARAM;
  std::uint32_t head[2];
  // Reads eight bytes before anything is known about the record, so the caller must provide at
  // least those.
  std::memcpy(head, record, sizeof head);
  // Must come before Load, which copies the whole record and would read past the end of a shorter
  // one.
  if (head[0] != RecordSizeOf(kind) || head[1] != RecordVersionOf(kind)) return ERR_PARAM;
  bool ok = false;
  switch (kind) {
    // Only the base record's rules depend on mode.
    case kBaseRecord: ok = BaseOk(mode, Load<MF_BASE01>(record)); break;
    case kMicrRecord: ok = MicrOk(Load<MF_MICR>(record)); break;
    case kScanFrontRecord:
    case kScanBackRecord: ok = ScanOk(Load<MF_SCAN>(record)); break;
    case kPrintRecord: ok = PrintOk(Load<MF_PRINT>(record)); break;
    default: ok = ProcessOk(Load<MF_PROCESS>(record)); break;
  }
  return ok ? 0 : ERR_PARAM;
}

void FillDefaults(RecordKind kind, void* record) {
  auto* bytes = static_cast<std::uint8_t*>(record);
  switch (kind) {
    case kBaseRecord: {
      // Starts from the caller's record, so fields not set below, such as portName, keep their
      // contents.
      MF_BASE01 r = Load<MF_BASE01>(record);
      // Together with the zero notifyTarget this does not pass BaseOk in one-document mode; the
      // application must set a target or choose kind 1 or 2 first.
      r.notifyKind = 3;
      r.paperWaitSeconds = 0;
      r.notifyTarget = 0;
      r.progressWindow = 0;
      r.documentOption = 1;
      std::memset(r.passMode, 0, 3);
      std::memset(r.passLevel, 0, 3);
      r.baseFlag = 0;
      r.baseOption = 0;
      std::memcpy(record, &r, sizeof r);
      break;
    }
    case kMicrRecord:
      // The first 12 bytes stay: size, version and the result.
      std::memset(bytes + 12, 0, MF_MICR_SIZE - 12);
      // Zero is not a valid readMode, so it gets the lowest value MicrOk accepts.
      bytes[offsetof(MF_MICR, readMode)] = 1;
      break;
    case kScanFrontRecord:
    case kScanBackRecord: {
      std::memset(bytes + 12, 0, MF_SCAN_SIZE - 12);
      const std::uint16_t id = 1;
      std::memcpy(bytes + offsetof(MF_SCAN, scanId), &id, 2);
      break;
    }
    case kPrintRecord: {
      MF_PRINT r = Load<MF_PRINT>(record);
      std::memset(bytes + 12, 0, MF_PRINT_SIZE - 12);
      // Loaded again because the clearing changed the caller's bytes, not the local copy.
      r = Load<MF_PRINT>(record);
      // All three lines get values PrintOk accepts, but the cleared lineText still fails it until
      // the application sets a line.
      for (int i = 0; i < 3; ++i) {
        r.lineFont[i] = 1;
        r.lineSize[i] = 17;
      }
      r.printOption = 1;
      r.printValue = 0;
      r.printTiming = 4;
      std::memcpy(record, &r, sizeof r);
      break;
    }
    default: {
      // Nothing is cleared here: a field not assigned below keeps the caller's value.
      MF_PROCESS r = Load<MF_PROCESS>(record);
      r.faultStop = 1;
      r.checkDocument = 1;
      r.feedDelay = 1000;
      r.step1Report = 0;
      r.step2Enabled = 1, r.step2Action = 0x22, r.step2Report = 0, r.step2Stop = 0;
      // Step 4 is the only step that stops by default.
      r.step4Enabled = 1, r.step4Action = 0x22, r.step4Report = 0, r.step4Stop = 1;
      r.step8Enabled = 1, r.step8Action = 0x22, r.step8Report = 0, r.step8Stop = 0;
      r.step16Enabled = 1, r.step16Value = 255, r.step16Action = 0x22, r.step16Report = 0,
      r.step16Stop = 0;
      r.step32Enabled = 1, r.step32Action = 0x22, r.step32Report = 0, r.step32Stop = 0;
      r.micrRetry = 3;
      r.faultsAsDetail = 0;
      std::memcpy(record, &r, sizeof r);
      break;
    }
  }
}

}  // namespace chequeapi
