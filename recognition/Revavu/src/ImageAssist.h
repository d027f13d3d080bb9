// The E-13B image assist: the MICR band of the check image read optically, its characters matched
// with the waveform's and the waveform's rejects filled from confident image characters.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Revavu/Engine.h"

namespace revavu {

inline constexpr int kAssistColumns = 50;        // band columns: working-copy columns 721 to 770
inline constexpr int kAssistMaxRows = 2000;      // band rows: height - 231
inline constexpr int kAssistMaxRawSegments = 1000;
inline constexpr int kAssistMaxCharacters = 70;
inline constexpr int kAssistAcceptance = 90;

// One character the band yields: rows [start, end] of the band, its text columns, its label and
// score, and its position (start row + 62, a working-copy row).
struct ImageCharacter {
  int start = 0, end = 0;
  int firstColumn = 0, lastColumn = 0;
  char label = '?';
  int score = 0;
  int position = 0;
};

// What the band of an image gives: its characters in row order (empty when the image is not
// usable or no text columns are found).
std::vector<ImageCharacter> ReadAssistBand(const ImageView& image);

// Fills the record's rejects from the image (steps of matching and filling); does nothing for an
// image the assist does not take.
void ImageAssist(const ImageView& image, CharacterRecord& record);

}  // namespace revavu
