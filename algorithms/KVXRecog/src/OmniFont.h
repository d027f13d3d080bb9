// Reading OCR-A and OCR-B zones of the check image: the zone binarised, its text band found,
// characters cut by their ink columns, each described by 46 features (shape ratio, ink, the
// circularity of its contour, the ink of 40 zones) and named by the nearest template.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "KVXRecog/Engine.h"

namespace kvxrecog::omni {

inline constexpr int kFeatures = 46;
using Features = std::array<std::uint8_t, kFeatures>;

struct OmniTemplate {
  char character;
  std::uint8_t unused;
  Features features;
};

// A zone as the caller gives it: type and the four distances in thousandths of an inch.
struct ZoneSpec {
  std::uint32_t type = 0;
  std::int32_t firstLine = 0, startHeight = 0, zoneHeight = 0, zoneLength = 0;
};

bool KnownZoneType(std::uint32_t type);

// Set-up, binarisation, band and character boxes (into stores.boxes, in scan order from the right
// edge; box lines are image lines, box rows zone rows). False when the zone fails its set-up;
// a zone without a band has no boxes.
bool FindZoneBoxes(RecogStores& stores, const ZoneSpec& zone);

// The features of a box of the binarised zone.
Features BoxFeatures(const RecogStores& stores, const BandBox& box);

struct ZoneCharacter {
  char character = '?';
  std::int32_t confidence = 0;
};
struct ZoneReading {
  bool setUp = false;
  std::size_t count = 0;
  std::array<ZoneCharacter, kMaxLineCharacters> characters{};
};

// The zone's characters in reading order (left to right), mapped to what is returned.
ZoneReading ReadOmniZone(RecogStores& stores, const ZoneSpec& zone);

}  // namespace kvxrecog::omni
