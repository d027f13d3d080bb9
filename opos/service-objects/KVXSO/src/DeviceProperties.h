// The device's own properties: the numeric ones (a table of index, value, write range and the
// endorsement bits a write marks pending), those the driver keeps (image-quality analysis, OCR,
// the card stripe) and its texts, the endorsement settings with the bits the scanner has not had
// yet, and the virtual endorsement's zone. Values that other parts of the device keep (counts,
// statuses) are read through those parts.
//
// Threads: the application's thread reads and writes the properties; the worker reads the
// endorsement settings and the port C target when it sends them, and clears the pending bits
// it sent. Every value here is an atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "KVXSO/ScannerLink.h"
#include "platform/base/status.h"

namespace KVXSO {

class CDAZIDUZDevice;

class DeviceProperties {
 public:
  DeviceProperties(CDAZIDUZDevice& device, ScannerLink& link);
  DeviceProperties(const DeviceProperties&) = delete;
  DeviceProperties& operator=(const DeviceProperties&) = delete;

  // The device's side of Get/SetPropertyNumber and Get/SetPropertyString.
  kj::base::StatusOr<std::int32_t> GetNumber(std::int32_t index);
  void SetNumber(std::int32_t index, std::int32_t value);
  kj::base::StatusOr<std::u16string> GetString(std::int32_t index);
  void SetString(std::int32_t index, std::u16string_view value);
  // The defaults after a close.
  void ResetOnClose();
  void ResetDotCount() { endorser_dot_count_ = 0; }

  // ---- Endorsement settings (read by the worker when it sends them) ----
  // Endorsement settings the application changed and the scanner has not had yet.
  std::int32_t EndorsementPending() const { return endorsement_pending_; }
  void MarkEndorsementPending(std::int32_t bits) { endorsement_pending_ |= bits; }
  void ClearEndorsementPending(std::int32_t bits) { endorsement_pending_ &= ~bits; }
  // Where the endorser's text starts, in 1/10000 inch from the document's edge.
  std::int64_t EndorserOffset();
  // The virtual endorsement as the scanner takes it.
  ScannerLink::VirtualEndorsement VirtualEndorsement();
  bool VirtualTextActive() const { return virtual_text_active_ != 0; }
  std::int32_t EndorseFromTrailingEdge() const { return endorse_from_trailing_edge_; }
  std::int32_t MicrReadErrorHandling() const { return micr_read_error_handling_; }
  void ResetMicrReadErrorHandling() { micr_read_error_handling_ = 0; }
  // The virtual endorsement's zone: DocEdge, x, y, cx, cy.
  std::int32_t VirtualZone(std::size_t i) const { return virtual_zone_[i]; }
  void SetVirtualZone(std::size_t i, std::int32_t value) { virtual_zone_[i] = value; }
  // A new output id (OutputID counts them).
  std::int32_t NextOutputId() { return ++output_id_; }
  // PortCTargetDevice: 0 the scanner's printer, else the device behind the pass-through port.
  std::int32_t PortCTarget() const { return port_c_target_; }

 private:
  struct NumberProperty;
  static std::span<const NumberProperty> NumberProperties();
  // The numeric properties the driver keeps, and its text properties (the OCR result of the
  // current zone, the card's fields).
  struct DriverNumber;
  static std::span<const DriverNumber> DriverNumbers();
  std::optional<std::u16string> DriverText(std::int32_t index);

  CDAZIDUZDevice& device_;
  ScannerLink& link_;
  // The output id counter, MICRReadErrorHandling, the endorser's dot count, the endorsement
  // offsets and edge, the virtual endorsement's switch, orientation and font size, and the
  // endorsement bits pending for the scanner (1: text or offsets, 2: virtual endorsement).
  std::atomic<std::int32_t> output_id_{0}, micr_read_error_handling_{0}, endorser_dot_count_{0};
  std::atomic<std::int32_t> trailing_edge_offset_{5500}, leading_edge_offset_{0},
      endorse_from_trailing_edge_{1};
  std::atomic<std::int32_t> virtual_text_active_{0}, virtual_orientation_{0},
      virtual_font_size_{10};
  std::atomic<std::int32_t> endorsement_pending_{0};
  std::atomic<std::int32_t> virtual_zone_[5] = {0, 1000, 750, 2500, 1500};
  std::atomic<std::int32_t> port_c_target_{0};
};

}  // namespace KVXSO
