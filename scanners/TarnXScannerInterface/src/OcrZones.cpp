/*
 * Keeps a fixed table of OCR zones in which an empty id marks a free slot, so the other fields of
 * a cleared zone stay behind until the slot is filled again. One slot at a time can be current:
 * lookups and Add move that mark, and the result readers work on the zone it points at. With no
 * current zone the text is absent and the confidence is 0.
 */
#include "TarnXScannerInterface/OcrZones.h"

#include <iterator>

namespace tarnx {

int OcrZoneTable::Find(std::string_view id) const {
  for (int i = 0; i < kZones; ++i) {
    if (!zones_[i].id.empty() && zones_[i].id == id) return i;
  }
  return -1;
}

std::int32_t OcrZoneTable::Clear(std::string_view id) {
  if (id.empty()) {
    for (OcrZone& z : zones_) z.id.clear();
  } else {
    const int i = Find(id);
    if (i < 0) return kUnknownZone;
    zones_[i].id.clear();
  }
  // A clear that succeeds drops the current mark, even if a different zone was current.
  current_ = -1;
  return 0;
}

bool OcrZoneTable::SetCurrent(std::string_view id) {
  if (current_ >= 0 && !id.empty() && zones_[current_].id == id) return true;
  current_ = Find(id);
  return current_ >= 0;
}

bool OcrZoneTable::IsUnique(std::string_view id) {
  const int i = Find(id);
  if (i < 0) return true;
  // A duplicate becomes the current zone as a side effect of the question.
  current_ = i;
  return false;
}

bool OcrZoneTable::LocateEmpty() {
  for (int i = 0; i < kZones; ++i) {
    if (zones_[i].id.empty()) {
      current_ = i;
      return true;
    }
  }
  return false;
}

bool OcrZoneTable::Add(std::int32_t font, std::string_view id, std::int32_t x, std::int32_t y,
                       std::int32_t w, std::int32_t h, std::int32_t orientation,
                       std::int32_t store_in_tiff) {
  id = id.substr(0, kMaxId);
  // An id already in the table is overwritten in place; otherwise the first free slot is taken,
  // and a full table gives false.
  int i = Find(id);
  if (i < 0) {
    for (int k = 0; k < kZones && i < 0; ++k) {
      if (zones_[k].id.empty()) i = k;
    }
  }
  if (i < 0) return false;
  OcrZone& z = zones_[i];
  z.font = font;
  z.id.assign(id);
  z.x = x;
  z.y = y;
  z.w = w;
  z.h = h;
  z.orientation = orientation;
  z.store_in_tiff = store_in_tiff;
  current_ = i;
  return true;
}

std::optional<std::string> OcrZoneTable::ResultText() const {
  if (current_ < 0 || zones_[current_].result_length == 0) return std::nullopt;
  const OcrZone& z = zones_[current_];
  std::string text(reinterpret_cast<const char*>(z.text.data()), z.result_length);
  return text.substr(0, text.find('\0'));
}

std::int32_t OcrZoneTable::Confidence() const {
  if (current_ < 0) return 0;
  const OcrZone& z = zones_[current_];
  // A negative position turns into a huge unsigned value and so answers 0.
  const auto position = static_cast<std::uint32_t>(result_position);
  if (position > z.result_length || position >= z.confidences.size()) return 0;
  return z.confidences[position];
}

std::int32_t OcrZoneTable::Numeric() const {
  if (numeric_index < 0 || numeric_index >= static_cast<std::int32_t>(numeric_.size())) return 0;
  return numeric_[static_cast<std::size_t>(numeric_index)];
}

void OcrZoneTable::SetNumeric(std::int32_t value) {
  if (numeric_index < 0 || numeric_index >= static_cast<std::int32_t>(numeric_.size())) return;
  // Kept in eight bits: 200 is read back as -56.
  numeric_[static_cast<std::size_t>(numeric_index)] = static_cast<std::int8_t>(value);
}

std::uint32_t RecognitionFontCode(std::int32_t font) {
  static constexpr std::uint32_t kCodes[] = {0x4100, 0x4105, 0x5105, 0x5104};
  // Only the low byte counts, so 0x101 picks the same code as 1, 0x4105.
  const auto low = static_cast<std::uint8_t>(font);
  return low < std::size(kCodes) ? kCodes[low] : 0;
}

}  // namespace tarnx
