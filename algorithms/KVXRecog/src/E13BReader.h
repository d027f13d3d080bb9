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
#include "RawRecord.h"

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

class RawRecord : public kvxrecog::RawRecord<kMaxEntries> {
 public:
  RawRecord() : kvxrecog::RawRecord<kMaxEntries>(kCodeSet, kSpace, kReject) {}
};

}  // namespace kvxrecog::e13b
