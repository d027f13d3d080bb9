// The OCR zone table of both scanner families: up to ten zones on a check's front (id, font,
// rectangle in thousandths of an inch, orientation, whether the result goes into the TIFF), the
// OCR switches, and each zone's last result (text, length, flags, one confidence per character).
// The older scanners read the zones themselves (the scanner object fetches the results with
// command 71; the document-flow record carries the zones to the scanner); the newer driver reads
// them from the front's recognition image through the recognition library.
//
// Zone ids are unique in the table (an add with a known id overwrites that zone), so finding the
// current zone first, as the older driver did, and searching from the start, as the newer one
// did, find the same zone.
//
// Thread safety: none; the scanner object's thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnx {

struct OcrZone {
  std::int32_t font = 0;
  std::string id;  // empty: a free entry; at most 99 characters
  std::int32_t x = 0, y = 0, w = 0, h = 0;
  std::int32_t orientation = 0;
  std::int32_t store_in_tiff = 0;
  bool stored_in_tiff = false;  // written into the last TIFF page made (the newer driver)
  // The last result.
  std::uint32_t result_length = 0;
  std::int32_t result_flags = 0;
  std::array<std::uint8_t, 256> text{};
  std::array<std::int32_t, 256> confidences{};
};

class OcrZoneTable {
 public:
  static constexpr int kZones = 10;
  static constexpr std::size_t kMaxId = 99;
  static constexpr std::int32_t kUnknownZone = 45600;
  static constexpr std::int32_t kDefaultConfidence = 95;
  static constexpr std::array<std::int8_t, 5> kDefaultNumeric = {'?', 'h', 'f', 'c', '|'};

  bool active = false;
  bool micr_detect = false;
  std::int32_t confidence_level = kDefaultConfidence;
  std::int32_t numeric_index = 0;
  std::int32_t result_position = 0;

  // An empty id frees every zone; otherwise the first with that id. 0, or 45600 when no zone
  // has it (nothing changes then).
  std::int32_t Clear(std::string_view id);
  // The zone with that id becomes current (the current one itself is found first); none when
  // there is no such zone.
  bool SetCurrent(std::string_view id);
  // True when no zone has the id; otherwise that zone becomes current.
  bool IsUnique(std::string_view id);
  bool LocateEmpty();
  // Overwrites the zone with that id or takes the first free one; false when neither exists.
  // The id is cut to 99 characters. The zone's last result stays.
  bool Add(std::int32_t font, std::string_view id, std::int32_t x, std::int32_t y, std::int32_t w,
           std::int32_t h, std::int32_t orientation, std::int32_t store_in_tiff);

  // The current zone's text (none without a current zone or with an empty result).
  std::optional<std::string> ResultText() const;
  // The confidence at the result position (0 outside the result or without a current zone).
  std::int32_t Confidence() const;
  // The numeric symbol at the numeric index (0 and ignored outside the five).
  std::int32_t Numeric() const;
  void SetNumeric(std::int32_t value);
  const std::array<std::int8_t, 5>& numeric_symbols() const { return numeric_; }

  std::array<OcrZone, kZones>& zones() { return zones_; }
  const std::array<OcrZone, kZones>& zones() const { return zones_; }

 private:
  int Find(std::string_view id) const;

  std::array<OcrZone, kZones> zones_;
  int current_ = -1;
  std::array<std::int8_t, 5> numeric_ = kDefaultNumeric;
};

// The recognition library's zone type of a zone's font, by its low byte: 0 OCR-A numeric
// (0x4100), 1 OCR-A alphanumeric (0x4105), 2 OCR-B alphanumeric (0x5105), 3 OCR-B numeric
// (0x5104); any other value 0, which the library refuses.
std::uint32_t RecognitionFontCode(std::int32_t font);

}  // namespace tarnx
