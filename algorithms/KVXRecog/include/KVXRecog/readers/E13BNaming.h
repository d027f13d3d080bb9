// Naming an E-13B character from its framed window: the peaks are placed on the 52-unit grid
// measured from the first peak, the three strongest name a candidate through the decision
// tables (src/E13BTables.h, written by the table builder), and the candidate is verified against
// the weaker peaks and its shape rules.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "KVXRecog/readers/E13BReader.h"

namespace kvxrecog::e13b {

// Positions 0 to 2: the three strongest peaks in time order; 3 to 6: the 4th to 7th strongest.
struct SlotTable {
  std::size_t count = 0;
  std::array<int, 7> slot{};      // grid cell, negated for a negative peak
  std::array<int, 7> residual{};  // how far the peak lies before its cell's centre
  std::array<std::size_t, 7> peak{};
};
SlotTable MakeSlots(const Window& w);

// How many of the strongest peaks count at the three significance thresholds.
struct SignificanceCounts {
  int c20 = 0;
  int c40 = 0;
  int c70 = 0;
};
SignificanceCounts CountSignificant(const Window& w);

// Whether the window's peaks are strong enough, and well placed enough, to be named at all.
bool PassesGate(const Window& w, const SlotTable& s);

// The first decision table's index for the slots of positions 0 to 2, none outside its bounds.
std::optional<std::size_t> FirstIndex(int x1, int x2, int x3);
// The second table's byte and nibble for a referral code and the slot of position 3.
std::optional<std::uint8_t> SecondEntry(std::uint8_t code, int x4);

constexpr std::size_t kFirstTableSize = 292;
constexpr std::size_t kSecondTableSize = 32 * 7;
constexpr std::size_t kCaseTableSize = 4 * 16;
constexpr std::size_t kThirdTableSize = 32;
constexpr std::uint8_t kNone = 255;
constexpr std::uint8_t kOneCase = 37;

struct Named {
  std::uint8_t code = 0;
  int confidence = 0;
  std::int32_t amplitude = -1;
};
// The window's character, or none when no candidate survives its checks.
std::optional<Named> NameCharacter(const Window& w, Dialect dialect = Dialect::kKvxRecog);

// Whether the window's peaks obey the rules of character `code` (0 to 13, "0123456789TDAO"):
// its three strongest peaks lie on slots the character has an edge on, its weaker peaks are
// allowed, required and spaced as the character's strokes are, and its shape rule holds. For a
// name found otherwise than through the decision tables (the second look), which must not name
// a shape the character cannot have.
bool ObeysRules(const Window& w, std::uint8_t code);

// The one character whose rules (ObeysRules) the window's peaks obey, for a window the decision
// tables name nothing from; none when no character or more than one fits. `firstRiseHoldsTwo`:
// the first rise is wider than a slot, so it holds the character's first edge and a rise at
// slot 1 merged into one pulse (a head whose aperture is wide against the stroke step); a
// character whose rules allow a rise at slot 1 then has it.
std::optional<Named> NameByRules(const Window& w, bool firstRiseHoldsTwo);

// Whether character `code` (0 to 13) has an edge of the peak's sign (a fall when `negative`) on
// the cell `offset` units after the window's first peak lies in or, within a quarter cell of a
// border, on the cell across it.
bool EdgeAllowedNear(std::uint8_t code, int offset, bool negative);

// The characters (bit k for code k, 0 to 13) a window's peaks leave possible: every peak of at
// least a quarter of the strongest (and half the significance level) lies on a slot the character
// has an edge of that sign on, or within a quarter cell of the border of such a slot, and every
// edge the character must have (but those its drawing makes faint) has a peak of at least half
// the significance level there. What the
// waveform leaves in doubt when it names nothing; another reading (the image's) may choose only
// among these. A window of fewer than three peaks leaves nothing.
std::uint16_t PossibleCharacters(const Window& w);

// Whether the window holds a peak of at least a quarter of its strongest (and half the
// significance level) more than a quarter cell past the border of the last slot character
// `code` (0 to 13) has an edge on. A character has no ink past its last edge, and nothing else
// the print limits allow puts a pulse that strong there: a spot of stray ink (0.004 inch) gives
// under a tenth of a character's strongest edge (at least two fifths of its height, the dash
// symbol's bars), and the next character's first rise lies farther on than a window reaches. Such
// a peak is an edge of the character printed that the named one does not have.
bool StrongPeakPastLastEdge(const Window& w, std::uint8_t code);

// Whether the rules of character `code` (0 to 13) require it to fall on one of slots 1 to `last`:
// an edge it must have there, on which it may only fall.
bool RequiresFallBy(std::uint8_t code, int last);

}  // namespace kvxrecog::e13b
