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

// OCR-B's letter "O" and digit "0" differ in these features by little more than their width, so
// the templates do not separate them; their heights do, as the digits stand taller than the
// capitals. An "O" or "0" of an OCR-B alphanumeric zone is decided by its box height h against
// the zone's median heights of the other capitals (L) and digits (D), by v = 2h - L - D in rows:
// below `letterBelow` an "O", above `digitAbove` a "0", in between (where the builder saw both)
// "?". A zone without capitals or without digits estimates the missing median from the other by
// `letterToDigit` (a capital's height in thousandths of a digit's). The builder learns all three.
struct RoundPair {
  std::int32_t letterBelow;
  std::int32_t digitAbove;
  std::int32_t letterToDigit;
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

// The zone's median heights of capitals and of digits other than "O" and "0" (of `characters`,
// each with its box height), the missing one estimated from the other with `pair`; false when
// the zone has neither.
struct ZoneHeights {
  std::int32_t letter = 0, digit = 0;
};
bool MedianHeights(const char* characters, const std::int32_t* heights, std::size_t count,
                   const RoundPair& pair, ZoneHeights& out);
// The pair's decision for a box of height `h`.
char DecideRoundPair(std::int32_t h, const ZoneHeights& zone, const RoundPair& pair);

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
