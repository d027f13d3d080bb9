/*
 * Holds one device's settings and registered records behind a single mutex, and hands values out
 * as copies so that callers work without the lock. Register turns a caller's record into a private
 * copy through MakeCopy, fetching the data behind its handles at that moment. Later calls read
 * that copy, while the caller's pointer is kept beside it for writing results. Post-print runs
 * have a second working copy, which UpdatePostPrintTexts changes and RenewPostPrintTexts resets
 * from the registered one. The mutex is not recursive, so a method must not call another locking
 * method while holding it.
 */
#include "device_settings.h"

#include <cstring>
#include <new>

#include "chequeapi/result_codes.h"
#include "mf_validation.h"
#include "platform/win/global_memory.h"
#include "platform/win/handle_table.h"
#include "platform/win/sync.h"

namespace chequeapi {

namespace {

// The highest transaction number; AdvanceTransaction wraps past it.
constexpr std::uint32_t kMaxTransaction = 999999999;
// A larger feedDelay is cut to this value in the library's copy, not refused.
constexpr std::uint32_t kMaxFeedDelay = 6400;

// A number read from the store: only a number value that was read is taken.
std::optional<std::uint32_t> ReadNumber(HiveAccessStore* store, const char* name) {
  HiveValue value{};
  store->operations->ResetValue(store, &value);
  std::optional<std::uint32_t> out;
  // A failed read or a value of another kind leaves the result empty, which lets ReadDeviceValues
  // tell a missing value from a stored 0.
  if (store->operations->ReadValue(store, name, &value) == 0 && value.kind == HIVE_VALUE_NUMBER) {
    out = value.value;
  }
  // Freed on both outcomes; the number has been copied out by then.
  store->operations->FreeValue(store, &value);
  return out;
}

// Returns null with *error set on failure and leaves *error alone on success. The caller's record
// must be non-null and hold at least RecordSizeOf(kind) bytes, since the kind alone decides how
// much is read.
std::unique_ptr<RecordCopy> MakeCopy(int mode, RecordKind kind, const void* caller,
                                     std::int32_t* error) {
  auto copy = std::unique_ptr<RecordCopy>(new (std::nothrow) RecordCopy);
  if (!copy) {
    *error = ERR_NO_MEMORY;
    return nullptr;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(caller);
  copy->bytes.assign(bytes, bytes + RecordSizeOf(kind));
  if (kind == kScanFrontRecord || kind == kScanBackRecord) {
    MF_SCAN scan;
    std::memcpy(&scan, copy->bytes.data(), sizeof scan);
    if (scan.extensionLength != 0) {
      std::span<std::uint8_t> data = platform::win::GlobalLock(scan.extension);
      // The block may be larger than the stated length but not smaller: for a length of 16, a
      // block of 64 bytes gives its first 16, and a block of 8 refuses the record.
      if (data.size() < scan.extensionLength) {
        *error = ERR_PARAM;
        return nullptr;
      }
      copy->extension.assign(data.begin(), data.begin() + scan.extensionLength);
    }
  } else if (kind == kPrintRecord) {
    MF_PRINT print;
    std::memcpy(&print, copy->bytes.data(), sizeof print);
    for (int i = 0; i < 3; ++i) {
      // A zero handle means the line has no text and leaves an empty optional. A handle whose text
      // cannot be read refuses the whole record, not just that line.
      if (print.lineText[i] == 0) continue;
      copy->texts[i] = platform::win::GlobalReadText(print.lineText[i]);
      if (!copy->texts[i]) {
        *error = ERR_PARAM;
        return nullptr;
      }
    }
  } else if (kind == kProcessRecord) {
    MF_PROCESS process;
    std::memcpy(&process, copy->bytes.data(), sizeof process);
    if (process.feedDelay > kMaxFeedDelay) process.feedDelay = kMaxFeedDelay;
    // Changes the library's copy, not the caller's record. With faultStop at 1, DecisionAwaited
    // answers false, so a one-document run does not wait for a decision.
    if (mode == MF_MODE_ONE_DOCUMENT) process.faultStop = 1;
    std::memcpy(copy->bytes.data(), &process, sizeof process);
  }
  return copy;
}

}  // namespace

// Reads everything from the store first and takes the lock afterwards, so other threads are not
// held up by store access. A value that is missing keeps its earlier setting, except
// CodeLineFromImage, which is switched off by anything but 1.
void DeviceSettings::ReadDeviceValues(HiveAccessStore* store) {
  char port[255] = {};
  const bool have_port = store->operations->PortName(store, port, sizeof port) == 0;
  HiveValue reset{};
  store->operations->ResetValue(store, &reset);
  store->operations->OpenSubKey(store, "CheckScanner", 1);
  const auto fallback = ReadNumber(store, "DefaultThickness");
  const auto check = ReadNumber(store, "CheckThickness");
  const auto other = ReadNumber(store, "OtherThickness");
  const auto deskew = ReadNumber(store, "DeskewEnabled");
  const auto suspend = ReadNumber(store, "ScanSuspendCount");
  const auto resume = ReadNumber(store, "ScanResumeCount");
  const auto from_image = ReadNumber(store, "CodeLineFromImage");
  store->operations->CloseSubKey(store);

  std::lock_guard guard(mu_);
  // The length is bounded by the buffer, so a name filling all 255 bytes without a terminator is
  // still read within it.
  if (have_port) portName_.assign(port, ::strnlen(port, sizeof port));
  if (fallback) thickness_.fallback = *fallback;
  if (check) thickness_.check = *check;
  if (other) thickness_.other = *other;
  // A stored 0 does not switch deskew off; it leaves the default of 150. Another value goes to
  // both faces of the currently selected unit.
  if (deskew && *deskew != 0) {
    for (FaceScanSettings& f : scan_.unit()) f.deskew = static_cast<std::uint16_t>(*deskew);
  }
  // Zero is ignored here too, so the suspend and resume counts stay at 10 and 2 unless the store
  // names other non-zero values.
  if (suspend && *suspend != 0) scanSuspendCount_ = static_cast<std::int32_t>(*suspend);
  if (resume && *resume != 0) scanResumeCount_ = static_cast<std::int32_t>(*resume);
  codeLineFromImage_ = from_image && *from_image == 1;
}

bool DeviceSettings::codeLineFromImage() const {
  std::lock_guard guard(mu_);
  return codeLineFromImage_;
}

std::string DeviceSettings::portName() const {
  std::lock_guard guard(mu_);
  return portName_;
}

std::int32_t DeviceSettings::handle() const {
  std::lock_guard guard(mu_);
  return handle_;
}

void DeviceSettings::set_handle(std::int32_t handle) {
  std::lock_guard guard(mu_);
  handle_ = handle;
}

// Makes the copies and the event before touching records_, so a failure leaves the earlier
// registration as it was. Mode must be 0 to 2 and kind below kRecordKinds, because both index the
// table unchecked.
std::int32_t DeviceSettings::Register(int mode, RecordKind kind, void* caller) {
  std::int32_t error = 0;
  std::unique_ptr<RecordCopy> copy = MakeCopy(mode, kind, caller, &error);
  if (!copy) return error;
  std::unique_ptr<RecordCopy> second;
  // The post-print record is copied twice: one copy stays as registered, the other becomes the
  // working copy whose texts can change during a run.
  if (kind == kPrintRecord && mode == MF_MODE_POST_PRINT) {
    second = MakeCopy(mode, kind, caller, &error);
    if (!second) return error;
  }
  std::uint32_t event_handle = 0;
  if (kind == kBaseRecord && mode == MF_MODE_ONE_DOCUMENT) {
    MF_BASE01 base;
    std::memcpy(&base, copy->bytes.data(), sizeof base);
    if (base.notifyKind == 2) {
      std::lock_guard guard(mu_);
      // The event is made once and reused, so registering the base record again gives the caller
      // the same handle until ClearAll closes it.
      if (baseEvent_ == 0) {
        auto event = platform::win::Event::Create("", true, false);
        if (!event.ok()) return ERR_NO_MEMORY;
        baseEvent_ = platform::win::HandleTable::Process().Add(
            std::make_shared<platform::win::Event>(*event));
      }
      event_handle = baseEvent_;
    }
  }
  // The handle goes into the caller's record after the copy was taken, so the library's copy keeps
  // the old notifyTarget; code that needs the event asks baseEvent().
  if (event_handle != 0) {
    // The caller learns the event to wait on from its own record.
    std::memcpy(static_cast<std::uint8_t*>(caller) + offsetof(MF_BASE01, notifyTarget),
                &event_handle, 4);
  }
  std::lock_guard guard(mu_);
  records_[mode][kind].caller = caller;
  records_[mode][kind].copy = std::move(copy);
  if (second) postPrintTexts_ = std::move(second);
  return 0;
}

// Drops the copy and forgets the caller's pointer without touching the caller's record. The event
// of a base record survives this and is closed by ClearAll.
void DeviceSettings::Clear(int mode, RecordKind kind) {
  std::lock_guard guard(mu_);
  records_[mode][kind] = Registration{};
  if (kind == kPrintRecord && mode == MF_MODE_POST_PRINT) postPrintTexts_.reset();
}

void DeviceSettings::ClearAll(int mode) {
  // Clear takes the lock itself on each pass, so it must not be held around this loop.
  for (int k = 0; k < kRecordKinds; ++k) Clear(mode, static_cast<RecordKind>(k));
  if (mode == MF_MODE_ONE_DOCUMENT) {
    std::lock_guard guard(mu_);
    if (baseEvent_ != 0) platform::win::HandleTable::Process().Close(baseEvent_);
    baseEvent_ = 0;
  }
}

void* DeviceSettings::Caller(int mode, RecordKind kind) const {
  std::lock_guard guard(mu_);
  return records_[mode][kind].caller;
}

// Returns a full copy, bytes and fetched data included, which stays usable when another thread
// registers or clears the record meanwhile.
std::optional<RecordCopy> DeviceSettings::Copy(int mode, RecordKind kind) const {
  std::lock_guard guard(mu_);
  const auto& copy = records_[mode][kind].copy;
  if (!copy) return std::nullopt;
  return *copy;
}

std::optional<RecordCopy> DeviceSettings::PostPrintTexts() const {
  std::lock_guard guard(mu_);
  if (!postPrintTexts_) return std::nullopt;
  return *postPrintTexts_;
}

bool DeviceSettings::DecisionAwaited() const {
  std::lock_guard guard(mu_);
  // The remainder keeps the index inside the three modes, so a run mode of 4 looks at mode 1.
  // Without a process record no decision is awaited.
  const auto& copy = records_[runMode_ % 3][kProcessRecord].copy;
  if (!copy) return false;
  return copy->bytes[offsetof(MF_PROCESS, faultStop)] == 0;
}

std::uint16_t DeviceSettings::runMode() const {
  std::lock_guard guard(mu_);
  return runMode_;
}

void DeviceSettings::set_runMode(std::uint16_t mode) {
  std::lock_guard guard(mu_);
  runMode_ = mode;
}

std::uint32_t DeviceSettings::transactionNumber() const {
  std::lock_guard guard(mu_);
  return transactionNumber_;
}

// Stores both numbers unchecked. Callers must keep them at or below 999999999, which
// AdvanceTransaction relies on; an empty increment keeps the previous one.
void DeviceSettings::SetTransaction(std::uint32_t number, std::optional<std::uint32_t> increment) {
  std::lock_guard guard(mu_);
  transactionNumber_ = number;
  if (increment) transactionIncrement_ = *increment;
}

void DeviceSettings::AdvanceTransaction() {
  std::lock_guard guard(mu_);
  // Both are at most 999999999, so the sum fits 32 bits.
  std::uint32_t next = transactionNumber_ + transactionIncrement_;
  // Subtracts one more than the maximum, so counting passes through 0: 999999999 plus 1 gives 0,
  // and 999999998 plus 5 gives 3.
  if (next > kMaxTransaction) next -= 1000000000u;
  transactionNumber_ = next;
}

std::array<std::uint8_t, 3> DeviceSettings::dataHandling() const {
  std::lock_guard guard(mu_);
  return dataHandling_;
}

void DeviceSettings::SetDataHandling(std::array<std::uint8_t, 3> values) {
  std::lock_guard guard(mu_);
  dataHandling_ = values;
  dataHandlingSet_ = 1;
}

DeviceSettings::Decision DeviceSettings::decision() const {
  std::lock_guard guard(mu_);
  return decision_;
}

void DeviceSettings::SetDecision(Decision d) {
  std::lock_guard guard(mu_);
  decision_ = d;
}

DeviceSettings::Thickness DeviceSettings::thickness() const {
  std::lock_guard guard(mu_);
  return thickness_;
}

std::int32_t DeviceSettings::scanSuspendCount() const {
  std::lock_guard guard(mu_);
  return scanSuspendCount_;
}

std::int32_t DeviceSettings::scanResumeCount() const {
  std::lock_guard guard(mu_);
  return scanResumeCount_;
}

FaceScanSettings DeviceSettings::face(int unit, int face) const {
  std::lock_guard guard(mu_);
  // Just the lowest bit of each index counts, so unit 2 reads unit 0 and the access stays inside
  // the arrays.
  return scan_.faces[unit & 1][face & 1];
}

std::uint16_t DeviceSettings::printStation() const {
  std::lock_guard guard(mu_);
  return printStation_;
}

void DeviceSettings::set_printStation(std::uint16_t station) {
  std::lock_guard guard(mu_);
  printStation_ = station;
}

// Replaces all three lines at once, so an empty optional removes that line's text instead of
// keeping the old one. The registered record is not changed, which lets RenewPostPrintTexts bring
// back its texts.
bool DeviceSettings::UpdatePostPrintTexts(const std::array<std::optional<std::string>, 3>& texts,
                                          const std::array<std::uint32_t, 3>& attributes,
                                          const std::array<std::uint16_t, 3>& fonts,
                                          const std::array<std::uint16_t, 3>& sizes) {
  std::lock_guard guard(mu_);
  if (!postPrintTexts_) return false;
  MF_PRINT print;
  std::memcpy(&print, postPrintTexts_->bytes.data(), sizeof print);
  for (int i = 0; i < 3; ++i) {
    postPrintTexts_->texts[i] = texts[i];
    // The copy's text handles are not read again: the texts travel beside the record.
    print.lineText[i] = 0;
    print.lineAttributes[i] = attributes[i];
    print.lineFont[i] = fonts[i];
    print.lineSize[i] = sizes[i];
  }
  std::memcpy(postPrintTexts_->bytes.data(), &print, sizeof print);
  return true;
}

// Discards what UpdatePostPrintTexts changed by copying the registered record again. With no
// record registered, the working copy is left as it is.
void DeviceSettings::RenewPostPrintTexts() {
  std::lock_guard guard(mu_);
  const auto& copy = records_[MF_MODE_POST_PRINT][kPrintRecord].copy;
  if (!copy) return;
  postPrintTexts_ = std::make_unique<RecordCopy>(*copy);
}

void DeviceSettings::set_documentSize(std::uint16_t width, std::uint16_t height) {
  std::lock_guard guard(mu_);
  scan_.documentWidth = width;
  scan_.documentHeight = height;
}

std::uint32_t DeviceSettings::baseEvent() const {
  std::lock_guard guard(mu_);
  return baseEvent_;
}

}  // namespace chequeapi
