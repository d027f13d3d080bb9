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
#include "KVXRecog/readers/PeakWindow.h"
#include "KVXRecog/readers/RawRecord.h"

namespace kvxrecog::e13b {

using Window = PeakWindow<10>;

inline constexpr int kStartLevel = 2;
inline constexpr int kSignificance = 6;
// One stroke step of the E-13B grid (0.013 inch) in distance units: the slot pitch.
inline constexpr int kSlot = 52;
// The least gap of paper between two strokes a stroke step apart: 0.013 inch less each edge's
// tolerance of 0.0015 inch, in distance units.
inline constexpr int kLeastGap = 40;
// The widest E-13B character, seven stroke steps: its last edge lies this far after its first.
inline constexpr int kWidestCharacter = 7 * kSlot;
inline constexpr std::size_t kMaxEntries = 70;
inline constexpr std::uint8_t kSpace = 14;
inline constexpr std::uint8_t kReject = 15;
inline constexpr char kCodeSet[] = "0123456789TDAO ?";

// Whether a window starts a character: kStart; kWeak when only its first rise is too weak for
// a start (it has no strong fall where a character's right stroke ends 130 to 182 units on);
// kNone otherwise. StartTest is true for kStart alone.
enum class StartKind { kNone, kWeak, kStart };
StartKind JudgeStart(const Window& w);
bool StartTest(const Window& w);
void Merge(Window& w);

class RawRecord : public kvxrecog::RawRecord<kMaxEntries> {
 public:
  RawRecord() : kvxrecog::RawRecord<kMaxEntries>(kCodeSet, kSpace, kReject) {}
};

// The two readers built on this framing and naming differ in a few per-character rules and in
// what they keep of a character: the recognition library's reader an amplitude measure and a
// confidence from the grid residuals; the magnetic-waveform recognisers (recognition/Revavu)
// the window's strength value, their own rules for "1", "4", "6", "7" and "9" (where a rule
// reads a slot that the window lacks, the rule fails) and a flat confidence.
enum class Dialect { kKvxRecog, kRevavu };

// Whether a window that gave no character is noise rather than an unreadable character.
bool IsNoise(const Window& w, Dialect dialect = Dialect::kKvxRecog);

// The strength value of a window: the two strongest positive and negative peaks (a second one
// only when it is at least a quarter of the first of its sign), the missing ones made up from
// the others.
int StrengthValue(const Window& w);

// Reads in the given dialect; LineCharacter::amplitude holds the strength value in kRevavu.
void ReadE13BDialect(const PreparedWaveform& waveform, Dialect dialect, LineRecord& line);

// Reads like ReadE13BWaveform and shows the observer every window about to be named, after its
// start test and merging (the table builder learns the grid positions of each glyph from them).
using WindowObserver = std::function<void(const Window&)>;
void ReadObserved(const PreparedWaveform& waveform, LineRecord& line, const WindowObserver& observer);

}  // namespace kvxrecog::e13b
