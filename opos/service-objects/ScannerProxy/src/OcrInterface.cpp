/*
 * Reads and sets the scanner's OCR options, manages its reading zones and fetches the recognized
 * text. Options are plain long items, while zones are named by a text identifier that FitsZoneId()
 * checks before a request is built. AddZone() sends a whole record; the other zone calls send just
 * the identifier as a wide string. The last recognized text is kept in the object, because
 * GetRecoResults() hands out a reference to it.
 */
#include "ScannerProxy/OcrInterface.h"

#include <cstring>

#include "kvxcommon/ComErrors.h"
#include "kvxcommon/KVXScannerData.h"
#include "ScannerProxy/ScannerCalls.h"

namespace kvxso {

using namespace KVXScannerLib;
namespace com = platform::com;

namespace {

constexpr char kFile[] = "OcrInterface";

// Yes/no answers count by their low 16 bits: -1 is true, 0x10000 is false.
bool LowWord(std::int32_t v) { return (v & 0xFFFF) != 0; }

// An identifier that fits ZoneID with its terminator.
bool FitsZoneId(const char* zone_id) {
  // Null passes as fitting, so code after a successful check still has to handle it, while code in
  // the failure branch can rely on a real string.
  return zone_id == nullptr || std::strlen(zone_id) <= COcrInterface::kZoneIdChars;
}

}  // namespace

bool COcrInterface::IsActive() { return LowWord(SI_GetDataLong(SI_OCR_IS_ACTIVE, 0)); }
bool COcrInterface::SetActive(std::int32_t on) { return SI_PutDataLong(SI_OCR_IS_ACTIVE, on, 0); }
bool COcrInterface::IsMicrDetect() { return LowWord(SI_GetDataLong(SI_OCR_IS_MICR_DETECT, 0)); }
bool COcrInterface::SetMicrDetect(std::int32_t on) { return SI_PutDataLong(SI_OCR_IS_MICR_DETECT, on, 0); }
std::int32_t COcrInterface::GetConfidenceLevel() { return SI_GetDataLong(SI_OCR_CONFIDENCE_LEVEL, 0); }
bool COcrInterface::SetConfidenceLevel(std::int32_t level) {
  return SI_PutDataLong(SI_OCR_CONFIDENCE_LEVEL, level, 0);
}
std::int32_t COcrInterface::GetNumericId() { return SI_GetDataLong(SI_OCR_NUMERICID, 0); }
bool COcrInterface::SetNumericId(std::int32_t id) { return SI_PutDataLong(SI_OCR_NUMERICID, id, 0); }
std::int32_t COcrInterface::GetResultPosition() { return SI_GetDataLong(SI_OCR_RESULT_POSITION, 0); }
bool COcrInterface::SetResultPosition(std::int32_t position) {
  return SI_PutDataLong(SI_OCR_RESULT_POSITION, position, 0);
}

// The reference points at reco_result_, which the next call overwrites; a caller that needs the
// text longer must copy it. A failed read is not reported and shows up as whatever text holds,
// normally an empty string.
const std::u16string& COcrInterface::GetRecoResults() {
  Bstr text;
  (void)SI_GetDataString(SI_OCR_RECO_RESULTS, &text, 0);
  std::u16string_view view = text.view();
  if (const std::size_t nul = view.find(u'\0'); nul != std::u16string_view::npos) view = view.substr(0, nul);
  // Cut at the first NUL above and then at kResultChars, so the stored text stays bounded whatever
  // length the driver reports.
  reco_result_ = std::u16string(view.substr(0, kResultChars));
  return reco_result_;
}

std::int32_t COcrInterface::GetConfidenceResult() { return SI_GetDataLong(SI_OCR_CONFIDENCE_RESULT, 0); }
std::int32_t COcrInterface::GetNumeric() { return SI_GetDataLong(SI_OCR_NUMERIC, 0); }
// The character travels as its numeric code, so '7' is sent as 55 and not as 7.
bool COcrInterface::SetNumeric(signed char value) { return SI_PutDataLong(SI_OCR_NUMERIC, value, 0); }

// False has three causes: the scanner says the identifier is taken, the identifier is too long, or
// the call failed. The last two leave a trace.
bool COcrInterface::IsZoneIdUnique(const char* zone_id) {
  if (!FitsZoneId(zone_id)) {
    ErrorUtils::TraceErrorRaised(kFile, SI_OCR_IS_ZONEID_UNIQUE);
    return false;
  }
  Variant v = Variant::Str(AnsiBstr(zone_id));
  std::int32_t value = 0;
  if (!CallScanner([&](IKVXScanner* s) { return s->get_SIData(SI_OCR_IS_ZONEID_UNIQUE, 0, &v, &value); },
                   kFile)) {
    ErrorUtils::TraceErrorRaised(kFile, SI_OCR_IS_ZONEID_UNIQUE);
    return false;
  }
  return LowWord(value);
}

bool COcrInterface::AddZone(std::int16_t font, const char* zone_id, std::int16_t x, std::int16_t y,
                            std::int16_t w, std::int16_t h, std::int16_t orientation,
                            std::int32_t store_in_tiff) {
  if (!FitsZoneId(zone_id)) {
    // strlen is fine here because FitsZoneId() accepts null, so zone_id is a real string in this
    // branch.
    ErrorUtils::TraceErrorRaised(kFile, static_cast<std::uint32_t>(std::strlen(zone_id)));
    return false;
  }
  stOcrZone zone;
  // Zeroing comes first because the copy below leaves out the terminator; the zero bytes left in
  // ZoneID supply it.
  std::memset(&zone, 0, sizeof zone);
  zone.OcrFont = font;
  if (zone_id != nullptr) std::memcpy(zone.ZoneID, zone_id, std::strlen(zone_id));
  zone.x = x;
  zone.y = y;
  zone.w = w;
  zone.h = h;
  zone.Orientation = orientation;
  zone.StoreInTiff = store_in_tiff;
  // A span owns no memory, so zone has to stay in scope until the command returns.
  const std::span<const std::uint8_t> bytes = RecordBytes(zone);
  return SI_ProcessCmdBytes(SI_OCR_ADD_ZONE, bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0, 0);
}

// Returns 0 on success and kZoneNotFound for a too long identifier, a refused command or an
// exception alike; the trace tells them apart.
std::int32_t COcrInterface::ClearZone(const char* zone_id) {
  if (!FitsZoneId(zone_id)) {
    ErrorUtils::TraceErrorRaised(zone_id, kFile, 0);
    return kZoneNotFound;
  }
  Bstr id = AnsiBstr(zone_id);
  // text borrows the characters of id, so id must live until the command is done.
  const char16_t* text = id.get();
  bool failed = false;
  try {
    if (!SI_ProcessCmdString(SI_OCR_CLEAR_ZONES, &text, 0, 0)) {
      failed = true;
      // A null identifier gets this far, so it is traced as an empty string.
      ErrorUtils::TraceErrorRaised(zone_id != nullptr ? zone_id : "", kFile, 0);
    }
  } catch (const ErrorUtils::ComError& e) {
    failed = true;
    ErrorUtils::TraceComErrorRaised(kFile, static_cast<std::uint32_t>(e.Error()), e.ErrorMessage().c_str());
  } catch (...) {
    failed = true;
    ErrorUtils::TraceUnknownError(kFile);
  }
  return failed ? kZoneNotFound : 0;
}

bool COcrInterface::LocateEmptyZone() { return LowWord(SI_ProcessCmd(SI_OCR_LOCATE_EMPTY_ZONE, 0, 0) ? 1 : 0); }

bool COcrInterface::SetCurrentZone(const char* zone_id) {
  if (!FitsZoneId(zone_id)) {
    ErrorUtils::TraceErrorRaised(kFile, SI_OCR_SET_CURRENT_ZONE);
    return false;
  }
  Bstr id = AnsiBstr(zone_id);
  const char16_t* text = id.get();
  // Unlike ClearZone(), nothing is caught here, so an exception from the call reaches the caller.
  return SI_ProcessCmdString(SI_OCR_SET_CURRENT_ZONE, &text, 0, 0);
}

}  // namespace kvxso
