// The CMC-7 waveform reader. A CMC-7 character is seven bars with six gaps between them, two of
// the gaps long; the reader collects the peaks of one character (each bar gives a positive pulse
// at the edge the head meets first and a negative one at the other), measures the gaps between
// the bars and names the character by which two gaps are long.
#pragma once

#include <array>
#include <cstdint>

#include "KVXRecog/Engine.h"
#include "PeakWindow.h"
#include "RawRecord.h"

namespace kvxrecog::cmc7 {

using Window = PeakWindow<18>;

inline constexpr int kStartLevel = 3;
inline constexpr std::size_t kMaxEntries = 130;
inline constexpr std::uint8_t kSpace = 15;
inline constexpr std::uint8_t kReject = 16;
inline constexpr char kCodeSet[] = "0123456789/#=>^ ?";

// Bit masks of the two long gaps (gaps numbered from the first bar the head meets); the index of
// a mask is the character's code.
inline constexpr std::array<std::uint8_t, 15> kGapPatterns{12, 34, 24, 40, 36, 6,  10, 48,
                                                           18, 20, 33, 17, 9,  5,  3};

bool StartTest(const Window& w);
void MergeAndTrim(Window& w);
// A code of kCodeSet; kReject for anything unreadable.
std::uint8_t Decode(const Window& w);
// Whether the window holds the bars of a whole character.
bool Complete(const Window& w);

// The raw record of a reading: codes and the sample position of each window's first peak.
class RawRecord : public kvxrecog::RawRecord<kMaxEntries> {
 public:
  RawRecord() : kvxrecog::RawRecord<kMaxEntries>(kCodeSet, kSpace, kReject) {}
  // A character entry: confidence 99, a reject 0.
  void Append(std::uint8_t code, std::int32_t position, std::uint16_t distance) {
    kvxrecog::RawRecord<kMaxEntries>::Append(code, code == kReject ? 0 : 99, -1, position,
                                             distance);
  }
};

}  // namespace kvxrecog::cmc7
