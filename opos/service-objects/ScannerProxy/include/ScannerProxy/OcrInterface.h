// The OCR-zone part of the driver proxy: zones, the OCR switches and settings, and the results
// of the current zone, all kept by the driver. Every call goes straight to the driver (no
// connected check).
//
// A zone identifier must fit its 100-byte field with the terminator: one of 100 characters or
// more is refused without a call. Recognition texts are cut to 255 characters.
#pragma once

#include <cstdint>
#include <string>

namespace kvxso {

class COcrInterface {
 public:
  static constexpr std::size_t kZoneIdChars = 99;
  static constexpr std::size_t kResultChars = 255;
  static constexpr std::int32_t kZoneNotFound = 45600;

  [[nodiscard]] bool IsActive();
  [[nodiscard]] bool SetActive(std::int32_t on);
  [[nodiscard]] bool IsMicrDetect();
  [[nodiscard]] bool SetMicrDetect(std::int32_t on);
  [[nodiscard]] std::int32_t GetConfidenceLevel();
  [[nodiscard]] bool SetConfidenceLevel(std::int32_t level);
  [[nodiscard]] std::int32_t GetNumericId();
  [[nodiscard]] bool SetNumericId(std::int32_t id);
  [[nodiscard]] std::int32_t GetResultPosition();
  [[nodiscard]] bool SetResultPosition(std::int32_t position);
  // The current zone's text ("[Error]" when the read failed).
  const std::u16string& GetRecoResults();
  [[nodiscard]] std::int32_t GetConfidenceResult();
  [[nodiscard]] std::int32_t GetNumeric();
  [[nodiscard]] bool SetNumeric(signed char value);
  [[nodiscard]] bool IsZoneIdUnique(const char* zone_id);
  [[nodiscard]] bool AddZone(std::int16_t font, const char* zone_id, std::int16_t x, std::int16_t y,
                             std::int16_t w, std::int16_t h, std::int16_t orientation,
                             std::int32_t store_in_tiff);
  // 0, or 45600 when the driver could not clear it.
  [[nodiscard]] std::int32_t ClearZone(const char* zone_id);
  [[nodiscard]] bool LocateEmptyZone();
  [[nodiscard]] bool SetCurrentZone(const char* zone_id);

 private:
  std::u16string reco_result_;
};

}  // namespace kvxso
