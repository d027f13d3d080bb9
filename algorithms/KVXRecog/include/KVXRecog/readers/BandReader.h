// Reading E-13B characters from the code-line band of the line image: binarisation against a
// local threshold, the band's rows, runs of ink cut into character boxes, and each box named by
// the point templates of the fourteen characters. Serves the image-only reading of a code line
// and the image assist of the waveform reading.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "KVXRecog/Engine.h"

namespace kvxrecog::band {

inline constexpr int kBandRows = 62;
inline constexpr int kBandFirstByte = 715;
inline constexpr int kMaxPoints = 24;
// A box of no E-13B character (a solid block, a bar, a transit symbol with one block for its two
// squares) still matches some template at 75, while printed characters at the standard noise
// level match at 80 and more: a whole line names a box only from 80 on and otherwise leaves it
// doubtful.
inline constexpr int kWholeLineAcceptance = 80;
inline constexpr int kRegionAcceptance = 97;
// A box is named only when its best template outscores every other character's by this much:
// print of another hand matches a template of its own character and one of another nearly
// alike, and the reading then leaves the box doubtful rather than choose.
inline constexpr int kNameMargin = 6;
// Unless the box's width sets two good matches apart (the best scoring at least the whole line's
// acceptance): the best template's width within kWidthFit lines of the box's, the runner-up's
// kWidthMiss or more off, and the runner-up's outline not in the ink (FitOutline: a "6" of an
// "8"'s width whose upper loop another printer draws narrow holds both). E-13B characters are four to seven grid
// columns wide (about three lines a column); the rounded outline's "5" (five columns) scores
// within the margin of the "6" (six), and a box read without a width no longer names either.
inline constexpr int kWidthFit = 1;
inline constexpr int kWidthMiss = 2;

// A named box must also hold the character's own drawing, whatever the templates said: the point
// templates sample the project's printers' drawings at a few places, and another printer's
// glyph of one character may match another character's points (another hand's "3" took the
// "9"'s, its amount symbol the "0"'s). The standard outline (E13BDrawing's coarse outline of the
// published shapes, 0.013-inch squares at 200 dots per inch, laid centred on the box) is put
// against the box's ink: the stroke cores (cells of ink in the outline everywhere within
// `kStrokeCoreSquares` of them, what a stroke edge moved by the print limits' irregularity still
// covers) and the open paper (cells of paper in the outline everywhere within
// `kOpenPaperSquares`, a grid square: no stroke of any printer's drawing reaches that far).
inline constexpr double kLinesPerSquare = 2.6;
inline constexpr double kStrokeCoreSquares = 0.3;
inline constexpr double kOpenPaperSquares = 1.0;
// Good print leaves at most a fifth of a stroke light (the print limits' voids of one row or
// column take at most 20 % of it) and inks open paper only with a spot (0.004 inch: at 200 dots
// per inch at most 2 x 2 cells).
inline constexpr double kMostLightCoreShare = 0.20;
inline constexpr int kMostInkedOpenCells = 4;
// A stroke that runs on from a box's edge over this many lines past it is cut by the box: more
// than an edge's irregularity (0.0035 inch, under a line) and the blur of a line or two carry.
inline constexpr int kCutStrokeLines = 3;

// A point template: nominal size and points as percentages (vertical, horizontal) of the box's
// height and width from its centre.
struct ImageTemplate {
  char character;
  std::int32_t width;
  std::int32_t height;
  std::int32_t lightCount;
  std::int32_t darkCount;
  std::array<std::array<std::int8_t, 2>, kMaxPoints> light;
  std::array<std::array<std::int8_t, 2>, kMaxPoints> dark;
};

// The binarisation's threshold table, indexed by the 19 x 19 darkness sum / 256.
const std::array<std::uint8_t, 360>& ThresholdTable();
// The point templates of "9876543210TOAD" (learnt by kvxrecog_build_tables).
const std::array<ImageTemplate, 14>& E13BImageTemplates();

// Binarises `rows` rows from byte `firstByte` of the lines [from, to) against the local threshold
// (the darkness sum of the 19 x 19 neighbourhood): out[(line - origin) * stride + row] is 1 for
// light and 0 for ink. Rows must lie 9 bytes inside the line; lines outside the image count as
// white.
void BinariseRows(RecogStores& stores, int from, int to, int firstByte, int rows, std::uint8_t* out,
                  std::size_t stride, int origin);

// The examined lines [from, to) of the line image binarised into the band store, the band
// located with the row threshold, and the line cut into boxes. False when no band is found.
bool FindBoxes(RecogStores& stores, int from, int to, int threshold);

// Whether a cell of the binarised band holds ink (cells outside the examined lines never do).
bool Ink(const RecogStores& stores, int line, int row);

// Whether an image character stands as read: a digit, a blank or one of "A", "D", "O", "T"
// (anything else counts as a reject).
bool Accepted(char c);

// Whether a template point (percentages of the box's height and width from its centre) matches
// the box: a light point when more than 2 of the 9 cells around it are light, a dark point when
// more than 1 of them holds ink (cells outside the band rows or the examined lines do not count).
bool PointMatches(const RecogStores& stores, const BandBox& box, int vertical, int horizontal,
                  bool light);

// How a box's ink meets the standard outline of `character`: stroke-core cells and how many of
// them are light, open-paper cells and how many of them hold ink, and whether a stroke runs on
// from the box's first or last line across the next kCutStrokeLines (`cut`: the box holds part of a
// character whose thin stroke segmentation left outside it; E-13B characters stand apart by more
// than the print's spacing and edges take). `fits` when the counts stay within what good print
// allows, in the whole outline and in each of its grid columns (the print limits bound the voids
// of each column, not of the character: a bar missing across most of a column is no void but
// another character's shape, a "4"'s open top under a "9"'s outline), and the box is not cut; a
// character outside the set never fits.
struct OutlineFit {
  int coreCells = 0;
  int lightCore = 0;
  int openCells = 0;
  int inkedOpen = 0;
  // The stroke-core cells of each grid column of the outline (from its right edge) and how many
  // of them are light.
  std::array<int, 7> columnCore{};
  std::array<int, 7> columnLight{};
  bool cut = false;
  bool fits = false;
};
OutlineFit FitOutline(const RecogStores& stores, const BandBox& box, char character);

// The character of a box and its score (0 to 100); "?" below the acceptance level, when no
// template has a fitting size, within the naming margin, or when the box does not hold the
// named character's outline (FitOutline).
struct BoxReading {
  char character = '?';
  int score = 0;
};
BoxReading ReadBox(const RecogStores& stores, const BandBox& box, int acceptance);

// E-13B characters stand at a fixed pitch of 0.125 inch: 25 lines of the image at 200 lines an
// inch. The widest character (seven grid squares, 0.091 inch) prints at most 0.098 inch wide with
// both edges' irregularities at their limit (under 20 lines), so no character's ink spans a whole
// pitch, while two neighbours whose ink touches (heavy print, a spot in the space between them)
// span 0.140 inch and more. Each character's place lies within 0.010 inch of its nominal one, so
// two neighbours' right edges lie within `kSpacingLines` of a pitch apart.
inline constexpr int kLinesPerInch = 200;
inline constexpr int kPitchLines = 25;
inline constexpr int kSpacingLines = 4;
inline constexpr int kWidestLines = 20;
// A box narrower than this holds no character (the narrowest, four squares, prints 0.045 inch and
// more): the segmentation passes it over, and no place is cut that narrow.
inline constexpr int kLeastBoxLines = 8;

// A box wider than the pitch holds the ink of two places or more: it is cut into places, each
// cut at the lightest line within kSpacingLines of a pitch past the place before it (the nearest
// to the pitch among equally light ones), and every place comes back doubtful ("?", score 0), so
// that no character whose ink is there leaves the reading unmarked. No place is cut narrower than
// kLeastBoxLines; nor a last one when the next box begins more than twice the spacing before the
// place after it (a pitch on from the last place's nominal line, counted from the box's first
// line), unless that box is doubtful and ends within `kWidestLines` of the last place's first
// line (the rest of its character, which then joins it): a box there holds a character of these
// places, the wide box having begun within a character. Boxes of the pitch or narrower stay as
// they are. The cut boxes are kept within stores.boxes' room: when it is full, a wide box stays
// whole.
void CutBoxesAtThePitch(RecogStores& stores);

// After the boxes are named and cut: ink of a stroke (a run's ink over four lines) that no box
// holds, where segmentation passed over a group of runs too narrow for a character (a symbol's
// bar cut off from the rest of it by a thin bar the scan lost), is marked so that no character
// leaves the reading unmarked. A box whose ink and the stroke's fit within the widest
// character's span takes the stroke and becomes doubtful (the box nearer the document's left
// edge first); otherwise the stroke gets a doubtful place of its own ("?", score 0), or, when
// stores.boxes is full, the box beside it takes it.
void MarkPassedOverInk(RecogStores& stores);

// The whole line's reading leaves the first lines (from the document's right edge) and the last
// 9 unexamined. Ink there is still a character's: it is marked, not passed over. The code line's
// first character has its right edge 5/16 inch (62.5 lines) from the document's edge, within
// the spacing tolerance of its place (0.010 inch), and its ink may spread and its edge run
// 0.005 inch past that: the ink of a first character placed within the print limits begins at
// line 59 or later, and the reading examines from there, so that such a character is read
// rather than marked.
inline constexpr int kUnexaminedRightLines = 59;
inline constexpr int kUnexaminedLeftLines = 9;
// A line of the band holds ink for the marks when this many of its band rows do (a spot within
// the limits inks at most 2 x 2 cells).
inline constexpr int kLeastMarkedInk = 3;

// After the whole line's boxes are found: the ink of the unexamined strips' band rows marked with
// doubtful places ("?", score 0), so that no character there leaves the reading unmarked. The
// right strip gets a place at its first ink line and one more for each pitch its ink calls for
// (a new place where ink stands a pitch less twice the spacing after the last place's first
// line, past paper, or a pitch and the spacing after it in any case); ink that runs on across
// the border into the first box makes that box the strip's last place. Ink in the left strip
// makes the last box doubtful when that ink begins (across gaps, within the widest character's
// span) before the next character could, and otherwise adds a place where it begins. Boxes keep their order from the right; the marks take room from the last
// boxes only when stores.boxes is full.
void MarkUnexaminedInk(RecogStores& stores);

// The whole line (lines 62 to line count - 10, acceptance 80, the unexamined strips' ink marked
// by MarkUnexaminedInk) and a region (acceptance 97): the boxes of stores.boxes named, wide
// ones cut at the pitch (CutBoxesAtThePitch) and passed-over strokes marked
// (MarkPassedOverInk). False when no band is found.
bool ReadCodeLine(RecogStores& stores, int threshold);
bool ReadCodeLineRegion(RecogStores& stores, int firstLine, int lineCount, int threshold);

// The image assist of an E-13B waveform reading in stores.line: the left-edge group re-read from
// the image and, with a directive, the whole line aligned with the image's boxes and merged (bit
// 0: rejects filled in, bit 1: disagreements rejected). Both fill a reject only with a character
// its waveform window left possible (LineCharacter::possible), and a line whose every reject they
// would fill only when the image reads each of its other characters as the waveform does (read
// whole for that when no directive asks for it); otherwise its rejects stay. The outcome tells whether the whole-line
// assist ran, failed, or read the image (then `seen` holds the image's character for each
// waveform character, zero-terminated).
struct AssistOutcome {
  enum class Kind { kNotRun, kFailed, kRead } kind = Kind::kNotRun;
  std::array<char, kLaidOutTextBytes> seen{};
};
AssistOutcome ImageAssist(RecogStores& stores, const PreparedWaveform& waveform, std::int32_t directive);

}  // namespace kvxrecog::band
