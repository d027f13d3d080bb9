// The CMC-7 waveform reader. A CMC-7 character is seven bars with six gaps between them, two of
// the gaps long; the reader collects the peaks of one character (each bar gives a positive pulse
// at the edge the head meets first and a negative one at the other), measures the gaps between
// the bars and names the character by which two gaps are long.
#pragma once

#include <array>
#include <cstdint>

#include "KVXRecog/Engine.h"
#include "KVXRecog/readers/PeakWindow.h"
#include "KVXRecog/readers/RawRecord.h"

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

// The readers built on this one: the recognition library's and the magnetic-waveform
// recognisers' CMC-7 engine (recognition/Revavu), whose release 1.4.8 differs again.
struct Rules {
  int startLevel = kStartLevel;   // H
  int significance = 7;           // T
  std::size_t capacity = 18;      // peaks a window keeps
  bool thinning = true;           // windows of more than 16 peaks lose their weak ranks
  bool recogniser = false;        // the recognisers' engine: the distance base moves after
                                  // each character, a window needs its strongest peak at T,
                                  // the record has 70 places
  bool earlier = false;           // release 1.4.8: its closing, start, quiet, bar-pattern and
                                  // bar rules
};
inline constexpr Rules kLibraryRules{};
inline constexpr Rules kRecogniserRules{3, 7, 18, true, true, false};
inline constexpr Rules kEarlierRecogniserRules{2, 6, 16, false, true, true};

bool StartTest(const Window& w, const Rules& rules = kLibraryRules);
void MergeAndTrim(Window& w, const Rules& rules = kLibraryRules);
// A code of kCodeSet; kReject for anything unreadable.
std::uint8_t Decode(const Window& w, const Rules& rules = kLibraryRules);
// Whether the window holds the bars of a whole character.
bool Complete(const Window& w, const Rules& rules = kLibraryRules);
// Whether a window is due to close when peak p arrives.
bool Closes(const Window& w, const Peak& p, const Rules& rules = kLibraryRules);

// Reads with the given rules into `line`.
void ReadWithRules(const PreparedWaveform& waveform, const Rules& rules, LineRecord& line);

// The raw record of a reading: codes and the sample position of each window's first peak.
class RawRecord : public kvxrecog::RawRecord<kMaxEntries> {
 public:
  explicit RawRecord(std::size_t limit = kMaxEntries)
      : kvxrecog::RawRecord<kMaxEntries>(kCodeSet, kSpace, kReject, limit) {}
  // A character entry: confidence 99, a reject 0.
  void Append(std::uint8_t code, std::int32_t position, std::uint16_t distance) {
    kvxrecog::RawRecord<kMaxEntries>::Append(code, code == kReject ? 0 : 99, -1, position,
                                             distance);
  }
};

}  // namespace kvxrecog::cmc7
