// Test support for the scanner stack end to end: the older-family simulated scanner on its
// pseudo-terminal, ready for the service object (powered up, its line speed, firmware and model),
// an OPOS device key pointed at it, and one check's stages as the scanner's status word shows
// them. The service object reaches it through its driver proxy and the registered older driver.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "OposCommon/OposConstants.h"
#include "platform/win/registry.h"
#include "sim/serialscanner.h"

namespace KVXCO::testing {

class SimulatedCheckScanner {
 public:
  SimulatedCheckScanner() {
    sim_.SetLine(19200);
    sim_.SetVersion(5, 2, 1);
    sim_.SetModel("DS3100i");
    Show(0);
  }

  sim::serialscanner::SerialScanner& sim() { return sim_; }

  // The device key of `device` (class MICR, as registration or the test wrote it) names this
  // scanner's port and line.
  ::testing::AssertionResult PointDeviceKey(const std::string& device) {
    namespace win = platform::win;
    auto key = win::RegKey::Open(win::Hive::kLocalMachine,
                                 std::string(opos::kOposRegistryRoot) + "\\MICR\\" + device,
                                 win::KEY_ALL_ACCESS);
    if (!key.ok()) return ::testing::AssertionFailure() << "no device key " << device;
    if (key.value.SetString("PCCommPort", sim_.device_path()) != win::ERROR_SUCCESS ||
        key.value.SetString("PCCommStr", "19200,N,8,1") != win::ERROR_SUCCESS ||
        key.value.SetDword("ReadTimeOut", 1000) != win::ERROR_SUCCESS) {
      return ::testing::AssertionFailure() << "device key not written";
    }
    return ::testing::AssertionSuccess();
  }

  // The next check: its code line and image, the image also kept in the scanner's image store,
  // and the records the scanner keeps of the document it scanned: its item reference number and
  // its date and time (a real scanner has both for every document; without them the scanner
  // refuses their reads).
  void LoadCheck(const std::string& code_line, const std::vector<std::uint8_t>& image,
                 const std::string& irn = kIrn, const std::string& date_time = kDateTime) {
    sim_.SetCodeline(code_line);
    sim_.SetCurrentImage(image);
    sim_.StoreImage(image);
    sim_.SetDocumentRecord(kIrnRecord, std::vector<std::uint8_t>(irn.begin(), irn.end()));
    sim_.SetDocumentRecord(kDateTimeRecord,
                           std::vector<std::uint8_t>(date_time.begin(), date_time.end()));
    ++stored_;
  }
  static constexpr const char* kIrn = "17657000010012K4D7Q3";
  static constexpr const char* kDateTime = "12/14/2026 14:05:31";

  // The check's stages: in the track with its code line read; its image captured; out and done.
  void CodeLineRead() { Show(kInTrack | 0x1000); }
  void ImageReady() { Show(kInTrack | 0x1000 | 0x2000 | 0x8000); }
  void Finished() { Show(kInTrack | 0x2000000); }

 private:
  static constexpr std::uint32_t kPoweredUp = 0x80;
  static constexpr std::uint8_t kIrnRecord = 0x21, kDateTimeRecord = 0x23;
  static constexpr std::uint32_t kInTrack = 0x1000000 | (2u << 26);
  void Show(std::uint32_t bits) { sim_.SetStatus(kPoweredUp | bits, stored_, 0, 0, 5000); }

  sim::serialscanner::SerialScanner sim_;
  std::uint16_t stored_ = 0;
};

}  // namespace KVXCO::testing
