// The E-13B waveform reader's framing: it collects the peaks of one character into a window,
// decides where a character starts, merges the double edges of one stroke and appends one entry
// per character place, with spaces for empty places.
//
// Each framed window is named from its peaks on the 52-unit grid (E13BNaming.h); a window
// that names no character becomes a reject or, when its peaks are too weak for one, noise.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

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

// Reads like ReadE13BWaveform and shows the observer every window about to be named, after its
// start test and merging (the table builder learns the grid positions of each glyph from them).
using WindowObserver = std::function<void(const Window&)>;
void ReadObserved(const PreparedWaveform& waveform, LineRecord& line, const WindowObserver& observer);

}  // namespace kvxrecog::e13b
