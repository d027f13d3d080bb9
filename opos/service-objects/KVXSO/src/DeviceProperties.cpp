// The device's properties: the numeric ones by table, the driver's numbers and texts, the device's
// texts, and the endorsement settings the worker sends.

#include "DeviceProperties.h"

#include <algorithm>
#include <climits>
#include <string>

#include "kvxcommon/ErrorUtils.h"
#include "OposCommon/OposConstants.h"
#include "WorkerInternal.h"
#include "platform/com/bstr.h"

namespace KVXSO {

using namespace worker;
namespace pc = platform::com;
using kj::base::Status;

DeviceProperties::DeviceProperties(CDAZIDUZDevice& device, ScannerLink& link)
    : device_(device), link_(link) {}

// The device's numeric properties: the value each index reads, and what a write does (refused
// with 106, stored, or stored when inside its range; a stored endorsement value marks its bits
// pending for the scanner). The properties of this class are written through `value`; those
// another part of the device keeps are read through `read` and refused on write.
struct DeviceProperties::NumberProperty {
  std::int32_t index;
  std::atomic<std::int32_t> DeviceProperties::*value;
  std::int32_t (*read)(CDAZIDUZDevice&);
  bool writable;
  std::int32_t low, high;  // the accepted range of a write
  std::int32_t pending;    // endorsement bits a write sets
};

std::span<const DeviceProperties::NumberProperty> DeviceProperties::NumberProperties() {
  using P = DeviceProperties;
  using D = CDAZIDUZDevice;
  constexpr std::int32_t kAny = INT32_MIN, kAll = INT32_MAX;
  static constexpr NumberProperty kTable[] = {
      {5, &P::output_id_, nullptr, false, 0, 0, 0},  // OutputID
      {19004, nullptr, [](D& d) { return d.images().StoredImages(); }, false, 0, 0, 0},
      {19006, nullptr, [](D& d) { return d.connection().FirmwareNumber(); }, false, 0, 0, 0},
      {19007, nullptr, [](D& d) { return d.images().FtpStatus(); }, false, 0, 0, 0},
      {19008, nullptr, [](D& d) { return d.images().FreeMemory(); }, false, 0, 0, 0},
      {19024, nullptr, [](D& d) { return d.document().DocumentCounter(); }, false, 0, 0, 0},
      {19026, nullptr, [](D& d) { return d.images().FtpMax(); }, false, 0, 0, 0},
      {19027, nullptr, [](D& d) { return d.images().FtpCount(); }, false, 0, 0, 0},
      {19032, &P::micr_read_error_handling_, nullptr, true, 0, 1, 0},  // MICRReadErrorHandling
      {19033, nullptr, [](D& d) { return d.commands().VtcStatus(); }, false, 0, 0, 0},
      {19034, nullptr, [](D& d) { return d.commands().VtcVersion(); }, false, 0, 0, 0},
      {19035, nullptr, [](D& d) { return d.firmware().Status(); }, false, 0, 0, 0},
      {19053, &P::port_c_target_, nullptr, true, kAny, kAll, 0},       // PortCTargetDevice
      {19060, &P::endorser_dot_count_, nullptr, false, 0, 0, 0},       // EndorserDotCount
      {19065, &P::trailing_edge_offset_, nullptr, true, kAny, kAll, 1},  // EndorsementTrailingEdgeOffset
      {19066, &P::leading_edge_offset_, nullptr, true, kAny, kAll, 1},   // EndorsementLeadingEdgeOffset
      {19067, &P::endorse_from_trailing_edge_, nullptr, true, kAny, kAll, 1},  // EndorseFromTrailingEdge
      {19068, nullptr, [](D& d) { return d.document().QueuedDocuments(); }, false, 0, 0, 0},
      {19070, &P::virtual_text_active_, nullptr, true, kAny, kAll, 2},  // VirtualTextEndorsingActive
      {19072, &P::virtual_orientation_, nullptr, true, kAny, kAll, 2},  // VirtualEndorsementTextOrientation
      {19074, &P::virtual_font_size_, nullptr, true, kAny, kAll, 2},    // VirtualEndorsementFontSize
  };
  // 19004 StoredImageCount, 19006 FirmwareVersion (number), 19007 FtpStatus, 19008
  // ScannerMemory, 19024 DocumentCounter, 19026 FtpProgressMax, 19027 FtpProgressCount, 19033
  // VtcUpdateStatus, 19034 VtcVersion, 19035 RcpUpdateStatus, 19068 the documents queued since
  // the insertion.
  return kTable;
}

// The driver's numeric properties: a read asks the driver (none: refused on read), a write
// inside its range goes to the driver (none: refused with 106).
struct DeviceProperties::DriverNumber {
  std::int32_t index;
  std::int32_t (*read)(DeviceProperties&);
  kj::base::Status (*write)(DeviceProperties&, std::int32_t);
  std::int32_t low, high;
};

std::span<const DeviceProperties::DriverNumber> DeviceProperties::DriverNumbers() {
  using D = DeviceProperties;
  using V = ScannerLink::OcrValue;
  constexpr std::int32_t kAny = INT32_MIN, kAll = INT32_MAX;
  static constexpr DriverNumber kTable[] = {
      {19015, [](D& d) { return d.link_.GetOcrValue(V::kNumeric); },  // OCRANumeric
       [](D& d, std::int32_t v) { return d.link_.SetOcrValue(V::kNumeric, v); }, 0, 255},
      {19016, [](D& d) { return d.link_.GetOcrValue(V::kConfidenceLevel); },  // OCRAConfidenceLevel
       [](D& d, std::int32_t v) { return d.link_.SetOcrValue(V::kConfidenceLevel, v); }, 0, 99},
      {19017, [](D& d) { return d.link_.GetOcrValue(V::kMicrDetect); },  // OCRAMicrDetect
       [](D& d, std::int32_t v) { return d.link_.SetOcrValue(V::kMicrDetect, v); }, kAny, kAll},
      {19018, [](D& d) { return d.link_.GetOcrValue(V::kActive); },  // OCRAActive
       [](D& d, std::int32_t v) { return d.link_.SetOcrValue(V::kActive, v); }, kAny, kAll},
      {19020, [](D& d) { return d.link_.GetOcrValue(V::kConfidenceResult); }, nullptr, 0, 0},
      {19021, nullptr,  // the OCR numeric id selector
       [](D& d, std::int32_t v) { return d.link_.SetOcrValue(V::kNumericId, v); }, 0, 4},
      {19022, [](D& d) { return d.link_.GetOcrValue(V::kResultPosition); },  // character position
       [](D& d, std::int32_t v) { return d.link_.SetOcrValue(V::kResultPosition, v); }, 0, 65535},
      {19037, [](D& d) { return d.link_.MsrParseData() ? 1 : 0; },  // ParseMsrData
       [](D& d, std::int32_t v) { return d.link_.SetMsrParseData(v); }, kAny, kAll},
      {19038, nullptr,  // the MSR track selector: track number n is the driver's index n - 1
       [](D& d, std::int32_t v) { return d.link_.SetMsrTrack(v - 1); }, kAny, kAll},
      {19043, [](D& d) { return d.link_.MsrTracksToRead(); },  // MsrTracksToRead
       [](D& d, std::int32_t v) { return d.link_.SetMsrTracksToRead(v); }, kAny, kAll},
      {19061, [](D& d) { return d.link_.IqaActive(); },  // IQAActive
       [](D& d, std::int32_t v) { return d.link_.SetIqaActive(v); }, kAny, kAll},
      {19062, [](D& d) {  // IQAResults: result 1 (the front) of the last image
         std::lock_guard<std::mutex> lock(d.device_.current_document_mu_);
         return d.device_.current_document_.image_quality_1;
       }, nullptr, 0, 0},
      {19063, [](D& d) {  // IQAResults: result 0 (the back) of the last image
         std::lock_guard<std::mutex> lock(d.device_.current_document_mu_);
         return d.device_.current_document_.image_quality_0;
       }, nullptr, 0, 0},
  };
  return kTable;
}

kj::base::StatusOr<std::int32_t> DeviceProperties::GetNumber(std::int32_t index) {
  std::optional<std::int32_t> value;
  if (std::optional<std::int32_t> jpeg = device_.images().JpegProperty(index)) {
    value = jpeg;  // the JPEG settings of the chosen surface
  } else if (index == 19051) {  // ConnectionType
    value = static_cast<std::int32_t>(device_.config().DefaultConnectionType);
  } else if (index == 19075) {  // IsServiceActive
    value = link_.InServiceMode() ? 1 : 0;
  } else {
    for (const NumberProperty& p : NumberProperties()) {
      if (p.index == index) value = p.value != nullptr ? (this->*p.value).load() : p.read(device_);
    }
    for (const DriverNumber& p : DriverNumbers()) {
      if (p.index == index && p.read != nullptr) value = p.read(*this);
    }
  }
  if (!value) {
    ErrorUtils::Trace("GetPropertyNumberEx(%d) returned OPOS_E_FAILURE", index);
    return Status(pc::E_INVALIDARG, "KVXSO", "no numeric property " + std::to_string(index));
  }
  ErrorUtils::Trace("GetPropertyNumberEx(%d) returned %d", index, *value);
  return *value;
}

void DeviceProperties::SetNumber(std::int32_t index, std::int32_t value) {
  ErrorUtils::Trace("SetPropertyNumberEx(%d, %d)", index, value);
  const auto in = [&](std::int32_t low, std::int32_t high) { return value >= low && value <= high; };
  if (index == 19051) {  // ConnectionType: the connection the next enable chooses
    device_.config().DefaultConnectionType = static_cast<std::uint32_t>(value);
    return;
  }
  for (const DriverNumber& p : DriverNumbers()) {
    if (p.index != index) continue;
    if (p.write == nullptr || !in(p.low, p.high)) break;
    // As the driver keeps these, a refusal is the driver's trace alone.
    (void)p.write(*this, value);
    return;
  }
  for (const NumberProperty& p : NumberProperties()) {
    if (p.index != index) continue;
    if (!p.writable || !in(p.low, p.high)) break;
    (this->*p.value) = value;
    endorsement_pending_ |= p.pending;
    return;
  }
  if (device_.images().SetJpegProperty(index, value)) return;
  device_.SetResultCode(opos::OPOS_E_ILLEGAL);
}

namespace {

// The device's text properties: their defaults after the reset on close, whether
// SetPropertyString stores them, and the endorsement bits a stored text marks pending. 19011
// (KeyedAmount) is read here but written by an override of the current document.
struct StringProperty {
  std::int32_t index;
  const char16_t* initial;
  bool settable;
  std::int32_t pending;
};
constexpr StringProperty kStringProperties[] = {
    {kCheckHealthText, u"[Error]", false, 0},
    {19010, u"[Error]", true, 0},   // KeyedAccountNumber
    {19011, u"[Error]", false, 0},  // KeyedAmount
    {19012, u"[Error]", true, 0},   // KeyedBankNumber
    {19013, u"[Error]", true, 0},   // KeyedSerialNumber
    {19058, u"[Error]", true, 1},   // EndorsementText
    {19071, u"", true, 2},          // VirtualEndorsementText
    {19073, u"ocra10", true, 0},    // VirtualEndorsementFont
};

const StringProperty* FindStringProperty(std::int32_t index) {
  for (const StringProperty& p : kStringProperties) {
    if (p.index == index) return &p;
  }
  return nullptr;
}

// Card data: the trace shows the length, never the text.
bool PrivateText(std::int32_t index) {
  return (index >= 19039 && index <= 19042) || index == 19044;
}

}  // namespace

void DeviceProperties::ResetOnClose() {
  for (const StringProperty& p : kStringProperties) device_.SetText(p.index, p.initial);
  output_id_ = 0;
  micr_read_error_handling_ = 0;
  trailing_edge_offset_ = 5500;
  leading_edge_offset_ = 0;
  endorse_from_trailing_edge_ = 1;
  virtual_text_active_ = 0;
  virtual_orientation_ = 0;
  virtual_font_size_ = 10;
  endorsement_pending_ = 0;
  const std::int32_t zone[5] = {0, 1000, 750, 2500, 1500};
  for (std::size_t i = 0; i < 5; ++i) virtual_zone_[i] = zone[i];
}

// The offsets are the application's: any 32-bit value, so the offset is taken in 64 bits and
// bounded by its user before anything is made of it.
std::int64_t DeviceProperties::EndorserOffset() {
  if (endorse_from_trailing_edge_ != 0) {
    return std::min<std::int64_t>(leading_edge_offset_, 10416);
  }
  const std::int32_t flow = link_.FlowMode();
  const bool hold = flow == 3 || flow == 6 || flow == 8;
  return std::int64_t{hold ? 5500 : 4200} - trailing_edge_offset_;
}

ScannerLink::VirtualEndorsement DeviceProperties::VirtualEndorsement() {
  ScannerLink::VirtualEndorsement e;
  e.text_enable = virtual_text_active_;
  e.reference_edge = virtual_zone_[0];
  e.x = virtual_zone_[1];
  e.y = virtual_zone_[2];
  e.cx = virtual_zone_[3];
  e.cy = virtual_zone_[4];
  e.text = pc::Bstr(device_.Text(kVirtualEndorsementText)).ToAnsi().substr(0, 1023);
  e.font = pc::Bstr(device_.Text(kVirtualEndorsementFont)).ToAnsi().substr(0, 255);
  e.font_size = virtual_font_size_;
  e.orientation = virtual_orientation_;
  return e;
}

// The OCR result of the current zone and the card's fields, as the driver has them. Track
// fields come from the driver's current track (index 19038 selects it).
std::optional<std::u16string> DeviceProperties::DriverText(std::int32_t index) {
  using T = ScannerLink::MsrText;
  static constexpr struct {
    std::int32_t index;
    T field;
  } kCard[] = {
      {19039, T::kPrimaryAccountNumber}, {19040, T::kTrackData}, {19041, T::kAdditionalData},
      {19042, T::kDiscretionaryData},    {19044, T::kExpirationDate}, {19045, T::kServiceCode},
      {19046, T::kName},                 {19047, T::kFirstName},  {19048, T::kMiddleInitial},
      {19049, T::kSurname},
  };
  if (index == 19019) return link_.OcrRecoResults();
  for (const auto& c : kCard) {
    if (c.index == index) return link_.MsrField(c.field);
  }
  return std::nullopt;
}

kj::base::StatusOr<std::u16string> DeviceProperties::GetString(std::int32_t index) {
  if (std::optional<std::u16string> driver = DriverText(index)) {
    if (PrivateText(index)) {
      ErrorUtils::Trace("GetPropertyNumberEx(%d) returned %s length %d", index, "...(private)",
                        static_cast<int>(driver->size()));
    } else {
      ErrorUtils::Trace("GetPropertyNumberEx(%d) returned %s", index,
                        pc::Bstr(*driver).ToAnsi().c_str());
    }
    return *driver;
  }
  if (FindStringProperty(index) == nullptr) {
    ErrorUtils::Trace("GetPropertyNumberEx(%d) returned E_INVALIDARG", index);
    return Status(pc::E_INVALIDARG, "KVXSO", "no string property " + std::to_string(index));
  }
  std::u16string text = device_.Text(index);
  ErrorUtils::Trace("GetPropertyNumberEx(%d) returned %s", index, pc::Bstr(text).ToAnsi().c_str());
  return text;
}

void DeviceProperties::SetString(std::int32_t index, std::u16string_view value) {
  ErrorUtils::Trace("SetPropertyStringEx(%d, %s)", index, pc::Bstr(value).ToAnsi().c_str());
  switch (index) {
    case 19003: return device_.commands().SendOverRide('!', value);  // IRN
    case 19009: return device_.commands().SendOverRide('#', value);  // DateTime
    case 19011: return device_.commands().SendOverRide('"', value);  // KeyedAmount
    case 19023:  // the OCR zone whose results the next reads give
      device_.SetResultCode(link_.SetCurrentOcrZone(pc::Bstr(value).ToAnsi()).ok()
                                ? opos::OPOS_SUCCESS
                                : opos::OPOS_E_ILLEGAL);
      return;
    default: break;
  }
  const StringProperty* p = FindStringProperty(index);
  if (p == nullptr || !p->settable) {
    device_.SetResultCode(opos::OPOS_E_ILLEGAL);
    return;
  }
  device_.SetText(index, value);
  endorsement_pending_ |= p->pending;
}

}  // namespace KVXSO
