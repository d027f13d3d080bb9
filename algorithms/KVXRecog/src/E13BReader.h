// The E-13B waveform reader's framing: it collects the peaks of one character into a window,
// decides where a character starts, merges the double edges of one stroke and appends one entry
// per character place, with spaces for empty places.
//
// Naming the character from its peaks on the 52-unit grid needs the decision tables, which this
// build does not have yet: every framed character is judged without a candidate, and so becomes
// a reject or, when its peaks are too weak for a character, noise.
#pragma once

#include <array>
#include <cstdint>

#include "KVXRecog/Engine.h"
#include "PeakWindow.h"

namespace kvxrecog::e13b {

using Window = PeakWindow<10>;

inline constexpr int kStartLevel = 2;
inline constexpr int kSignificance = 6;
inline constexpr std::size_t kMaxEntries = 70;
inline constexpr std::uint8_t kSpace = 14;
inline constexpr std::uint8_t kReject = 15;
inline constexpr char kCodeSet[] = "0123456789TDAO ?";

bool StartTest(const Window& w);
void Merge(Window& w);
// Whether a window that gave no character is noise rather than an unreadable character.
bool IsNoise(const Window& w);

class RawRecord {
 public:
  // Appends a character entry for a window whose first peak lies at `distance`, after the space
  // entries the gap from the previous character calls for.
  void Append(std::uint8_t code, int confidence, std::int32_t amplitude, std::int32_t position,
              std::uint16_t distance);
  bool overflow() const { return overflow_; }
  std::size_t size() const { return count_; }
  void ToLine(LineRecord& line) const;

 private:
  struct Entry {
    std::uint8_t code;
    std::uint8_t confidence;
    std::int32_t amplitude;
    std::int32_t position;
  };
  std::array<Entry, kMaxEntries> entries_{};
  std::size_t count_ = 0;
  std::uint16_t previous_ = 0;
  bool overflow_ = false;
};

}  // namespace kvxrecog::e13b
