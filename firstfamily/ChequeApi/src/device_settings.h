// DeviceSettings: what the application set for one device and what the library keeps between
// calls; one per session. Every field access takes the object's lock for that access only.
//
// MF records are kept per run mode twice: the caller's own record (the library writes result
// fields into it; the caller keeps it valid until the run ends) and the library's copy, taken at
// registration with the data behind its handles (scan extension bytes, print texts).
#pragma once

#include <array>
#include <map>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "chequeapi/mf_records.h"
#include "hivestore/settings_store.h"

namespace chequeapi {

enum RecordKind { kBaseRecord, kMicrRecord, kScanFrontRecord, kScanBackRecord, kPrintRecord,
                  kProcessRecord, kRecordKinds };

struct FaceScanSettings {
  std::uint8_t imageDepth = 1;
  std::uint8_t imageQualityExtra = 0;
  std::uint8_t imageColor = 0x30;
  std::uint8_t imageResolution = 0x34;
  std::uint8_t imageFormat = 1;
  std::array<std::uint8_t, 4> scanArea{};
  std::uint8_t autoSize = 1;
  std::uint16_t cutSize = 0;
  std::uint8_t rotate = 1;
  std::uint16_t deskew = 150;
  // By identifier 1 to 255: four 16-bit values each (short start, long start, short end, long
  // end).
  std::map<std::uint8_t, std::array<std::uint16_t, 4>> croppingAreas;
  std::map<std::uint8_t, std::array<std::uint16_t, 4>> storeCropAreas;
};

// The scan settings of both units and the document size, changed together under one lock.
struct ScanState {
  std::uint8_t scanUnit = 0;
  std::array<std::uint8_t, 2> scanFace{};
  std::array<std::array<FaceScanSettings, 2>, 2> faces{};
  std::uint16_t documentWidth = 0, documentHeight = 0;
  std::uint32_t documentSizeSet = 0;

  FaceScanSettings& selected() { return faces[scanUnit & 1][scanFace[scanUnit & 1] & 1]; }
  std::array<FaceScanSettings, 2>& unit() { return faces[scanUnit & 1]; }
};

struct PrintStationSettings {
  std::uint16_t printWidth = 0, printHeight = 0, printX = 0, printY = 0;
  std::uint32_t buffering = 0;
};

// The library's copy of a registered record, with the data its handles named.
struct RecordCopy {
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> extension;            // scan records
  std::array<std::optional<std::string>, 3> texts;  // print records
};

class DeviceSettings {
 public:
  DeviceSettings() = default;
  ~DeviceSettings() { for (int mode = 0; mode < 3; ++mode) ClearAll(mode); }
  DeviceSettings(const DeviceSettings&) = delete;
  DeviceSettings& operator=(const DeviceSettings&) = delete;

  // Port name and the "CheckScanner" values, through an opened settings store.
  void ReadDeviceValues(HiveAccessStore* store);
  // CheckScanner\CodeLineFromImage = 1: the code line is read from the front picture.
  bool codeLineFromImage() const;

  std::string portName() const;
  std::int32_t handle() const;
  void set_handle(std::int32_t handle);

  // Keeps the caller's record and replaces the library's copy; ERR_PARAM when the data behind a
  // handle is missing or out of bounds, ERR_NO_MEMORY when the copy cannot be made.
  std::int32_t Register(int mode, RecordKind kind, void* caller);
  void Clear(int mode, RecordKind kind);
  void ClearAll(int mode);
  void* Caller(int mode, RecordKind kind) const;
  std::optional<RecordCopy> Copy(int mode, RecordKind kind) const;
  std::optional<RecordCopy> PostPrintTexts() const;

  // Whether the current run mode waits for the application's decision after a document's
  // results: only with a process record whose faultStop is 0.
  bool DecisionAwaited() const;

  std::uint16_t runMode() const;
  void set_runMode(std::uint16_t mode);

  std::uint32_t transactionNumber() const;
  void SetTransaction(std::uint32_t number, std::optional<std::uint32_t> increment);
  void AdvanceTransaction();

  std::array<std::uint8_t, 3> dataHandling() const;
  void SetDataHandling(std::array<std::uint8_t, 3> values);

  struct Decision {
    std::uint16_t eject = 0, stamp = 0, next = 1;
  };
  Decision decision() const;
  void SetDecision(Decision d);

  struct Thickness {
    std::uint32_t check = 0, other = 0, fallback = 0;
  };
  Thickness thickness() const;
  std::int32_t scanSuspendCount() const;
  std::int32_t scanResumeCount() const;
  FaceScanSettings face(int unit, int face) const;
  // Runs `f` on the scan settings under the settings' lock; `f` must not call back into this
  // object.
  template <class F>
  auto WithScan(F&& f) {
    std::lock_guard<std::mutex> lock(mu_);
    return f(scan_);
  }
  ScanState scan() const {
    std::lock_guard<std::mutex> lock(mu_);
    return scan_;
  }

  // The print station and the entry of printStations it selects (station 1 the first, 2 the
  // second, any other the third); `f` runs under the settings' lock.
  std::uint16_t printStation() const;
  void set_printStation(std::uint16_t station);
  template <class F>
  auto WithPrint(F&& f) {
    std::lock_guard<std::mutex> lock(mu_);
    const std::size_t entry = printStation_ == 1 ? 0 : printStation_ == 2 ? 1 : 2;
    return f(printStations_[entry]);
  }
  // Replaces the post-print endorsement (texts, attributes, fonts, sizes) of a running
  // post-print run; false when the post-print mode has no print record.
  bool UpdatePostPrintTexts(const std::array<std::optional<std::string>, 3>& texts,
                            const std::array<std::uint32_t, 3>& attributes,
                            const std::array<std::uint16_t, 3>& fonts,
                            const std::array<std::uint16_t, 3>& sizes);
  // Renews the post-print endorsement from the post-print mode's print record.
  void RenewPostPrintTexts();
  void set_documentSize(std::uint16_t width, std::uint16_t height);

  // The manual-reset event of a one-document base record of kind 2 (its handle is written into
  // the record's notifyTarget); 0 when there is none.
  std::uint32_t baseEvent() const;

 private:
  struct Registration {
    void* caller = nullptr;
    std::unique_ptr<RecordCopy> copy;
  };

  mutable std::mutex mu_;
  std::string portName_;
  std::int32_t handle_ = 0;
  ScanState scan_;
  std::array<PrintStationSettings, 3> printStations_{};
  std::array<std::array<Registration, kRecordKinds>, 3> records_{};
  std::unique_ptr<RecordCopy> postPrintTexts_;
  std::uint16_t runMode_ = 0;
  std::uint32_t transactionNumber_ = 1;
  std::uint32_t transactionIncrement_ = 1;
  std::uint16_t printStation_ = 4;
  std::array<std::uint8_t, 3> dataHandling_{1, 1, 1};
  std::uint32_t dataHandlingSet_ = 0;
  std::uint32_t baseEvent_ = 0;
  Decision decision_;
  Thickness thickness_;
  std::int32_t scanSuspendCount_ = 10;
  std::int32_t scanResumeCount_ = 2;
  bool codeLineFromImage_ = false;
};

}  // namespace chequeapi
