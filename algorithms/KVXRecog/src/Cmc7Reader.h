// The CMC-7 waveform reader. A CMC-7 character is seven bars with six gaps between them, two of
// the gaps long; the reader collects the peaks of one character (each bar gives a positive pulse
// at the edge the head meets first and a negative one at the other), measures the gaps between
// the bars and names the character by which two gaps are long.
#pragma once

#include <array>
#include <cstdint>

#include "KVXRecog/Engine.h"
#include "PeakWindow.h"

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
class RawRecord {
 public:
  // Appends a character entry made from a window whose first peak lies at `distance`, with the
  // space entries that the gap from the previous character calls for.
  void Append(std::uint8_t code, std::int32_t position, std::uint16_t distance);
  bool overflow() const { return overflow_; }
  std::size_t size() const { return count_; }
  void ToLine(LineRecord& line) const;

 private:
  struct Entry {
    std::uint8_t code;
    std::int32_t position;
  };
  std::array<Entry, kMaxEntries> entries_{};
  std::size_t count_ = 0;
  std::uint16_t previous_ = 0;
  bool overflow_ = false;
};

}  // namespace kvxrecog::cmc7
