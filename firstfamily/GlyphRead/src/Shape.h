// The second look's rule for E-13B: a candidate read with confidence must have the printed
// character's shape. The character as printed (E13BDrawing) is laid over the candidate's box (its
// ink's extent in the clean band): across the line spread over the box, along it at the print's
// own size from either end of the box. Where the drawing is ink or paper with a margin round it
// (what no print tolerance turns into the other), the candidate must agree: over all, and in every
// piece of stroke and every gap between strokes on its own, so that a missing bar or a filled
// bowl is not outweighed by the rest.
// The template classifiers answer "which class is nearest"; this answers "is it that class at
// all", so a shape the font does not have (another printer's drawing of a glyph, a blot, two
// characters run together) is rejected instead of named.
#pragma once

#include <cstdint>

#include "E13BDrawing/E13BDrawing.h"
#include "Segment.h"

namespace glyphread {

struct ShapeFit {
  int ink = 100;    // percent of the character's sure ink that the candidate inks
  int paper = 100;  // percent of the character's sure paper that the candidate leaves paper
  int piece = 100;  // the least share of any one piece of stroke (a bar, a stem) that is inked
  int gap = 100;    // the least share of any one gap between strokes that is left paper
};

// Where the line's characters stand across the band: the columns of their top and bottom. Every
// character is printed on one base line, 0.117 inch high; a character's own box can be stretched
// across by a spot that touches it, the line's span cannot.
struct LineSpan {
  int top = 0;
  int height = 0;  // 0: not known
};

// The printed drawings the check knows: every outline of E13BDrawing, each a printer's own.
int DrawingCount();
const e13b::Character* DrawingOf(int outline, char code);
inline constexpr std::uint32_t kEveryOutline = ~0u;

// `code` one of the MICR classes; the box in the band's columns (across the line, the glyph's top
// toward column 0) and rows (along the line, the glyph's right edge at the box's first row). With
// a known `line` the drawing's height is laid over the line's span instead of the box's columns.
// The best fit of the outlines in `outlines` (bit k: outline k), each as drawn and with one of
// its inner bars carried on across the next columns' gap, as the training variants draw them
// (a bowl's or middle bar run on to the stroke beside it); `outline` receives which one (-1:
// none fits at all).
ShapeFit FitToDrawing(const Bits& bits, int column, int row, int width, int height, char code,
                      LineSpan line = {}, std::uint32_t outlines = kEveryOutline,
                      int* outline = nullptr);

// Where the drawings of two characters, each laid as it fits the candidate best, differ (one sure
// ink, the other sure paper), the share in percent of those dots on which the candidate sides with
// `code`: the strokes one character has and the other lacks, whatever either's bar thicknesses.
// 0 when the drawings differ in fewer than `kLeastDifference` dots (nothing to tell them by).
inline constexpr int kLeastDifference = 6;
int OwnShare(const Bits& bits, int column, int row, int width, int height, char code, char other,
             LineSpan line = {}, std::uint32_t outlines = kEveryOutline);

// The same dots told apart: those where only `code`'s drawing is sure ink (its own strokes) and
// how many of them the candidate inks, and those where only `other`'s is (the rival's own
// strokes) and how many of them it leaves paper. A character whose drawing lies within the
// other's (a 6 within an 8) has no strokes of its own against it.
struct Difference {
  int own = 0, ownInked = 0;
  int rival = 0, rivalPaper = 0;
};
// With `counted`, another picture of the same band (the grey at another threshold), and
// `onCounted`, the dots are counted on that picture too, with the drawings laid as they fit
// `bits`: `*onCounted` gets those counts.
Difference Differ(const Bits& bits, int column, int row, int width, int height, char code,
                  char other, LineSpan line = {}, std::uint32_t outlines = kEveryOutline,
                  const Bits* counted = nullptr, Difference* onCounted = nullptr);

// Whether `code`'s drawing lies within `other`'s in one of the outlines in `outlines`: laid with
// their right edges together over the line's height, fewer than `kLeastDifference` dots of
// `code`'s sure ink fall on `other`'s sure paper (a 6 within an 8). Nothing of the reading's own
// then tells it from the other; only the other's strokes being absent do.
bool DrawingWithin(char code, char other, std::uint32_t outlines = kEveryOutline);

// How far a fit is from the drawing, all measures together (0 a perfect fit): what two fits of
// one candidate are compared by.
inline int Misfit(const ShapeFit& f) {
  return (100 - f.ink) + (100 - f.paper) + (100 - f.piece) + (100 - f.gap);
}

// The rows along the line that a character's own place leaves paper: from its left edge (the
// drawing's width from its right edge at `row`, or the box's end when that lies further) to where
// the next character's right edge can lie at the closest spacing print tolerance allows. Ink there
// belongs to no character of the font: a foreign symbol's other strokes, a stroke of a glyph
// drawn otherwise.
struct Rows {
  int from = 0, to = 0;  // [from, to)
};
Rows OwnPlace(int row, int height, char code, int outline = 0);

// The columns (top to bottom) and rows (first to last) the ink of a window reaches, clipped to
// the picture; none when it holds no ink.
struct InkBounds {
  int top, bottom, first, last;
  bool any() const { return bottom >= top; }
};
InkBounds InkBoundsIn(const Bits& bits, int column, int row, int width, int height);

// Whether the ink of a box (band columns across the line, rows along it) shows three bars apart
// along the line, as the dash symbol is printed: over the ink's own extent in the box, three runs
// of rows each holding a row inked across half the extent or more, parted by rows inked across a
// quarter of it or less. The dash symbol's template and drawing fit pieces of a broken 0, 6, 8 or
// T whose strokes run along the line from one bar to the next; the bars themselves never touch.
bool ShowsThreeBars(const Bits& bits, int column, int row, int width, int height);

// Whether an amount, on-us or dash symbol read in the box shows its own strokes apart: over the
// ink's extent along the line, seven grid columns from the character's right edge (the box's
// first row), a row inked across a third of the character or less in each column the symbol
// leaves empty, and a bar across half of it in the middle of a column between them (the amount
// symbol empty at columns 2 and 4, the on-us symbol at 3 and 5, the dash symbol at 1 and 4 with
// its middle bar at 2 and 3: where each character's magnetic edges say its ink stops and starts).
// A symbol is named only with both its gaps: three bars apart (ShowsThreeBars) are also what an
// on-us symbol printed light shows (its squares, upper and lower stroke), and a digit whose inner
// strokes printed faint. True for any other character.
bool ShowsGapsOf(const Bits& bits, int column, int row, int width, int height, char code);

// Whether a 4 read in the box has its cross bar joining its strokes: laid as the 4's drawing fits
// it best, every row along the line between the cross bar's ends (grid columns 2 and 3 from the
// right edge) holds ink. The cross bar is two to three squares high in every drawing; the print's
// edge limits (0.0015 inch, an irregular stretch 0.0035 inch) and its voids (a fifth of a row's
// ink, 0.010 inch at most) leave ink in each of its rows. The amount and dash symbols leave whole
// columns empty between their strokes, a square wide, which the same edge limits narrow to no
// less than 0.006 inch: another printer's amount symbol (its bars seven and five squares high, a
// lower one at the right, its middle stroke, an upper one at the left) fits the 4's drawing over
// its right stroke, cross bar and left stroke, but not its empty column. True for any other
// character.
bool ShowsCrossBar(const Bits& bits, int column, int row, int width, int height, char code,
                   LineSpan line = {}, std::uint32_t outlines = kEveryOutline);

// Whether some drawing of the character that keeps its shape over the candidate (KeepsShape),
// laid as the fit lays it, has every bar inked along its length: each bar that goes on across a grid column (the run of a column whose
// neighbours on both sides hold ink at overlapping heights) must hold ink, in every row of that
// column, somewhere within the bar's own height widened by `kStrokeSlack` squares either way,
// but for at most `kStrokeVoidRows` rows in a row along the whole bar (a void's stretch). The
// fit's measures count a piece of stroke only where it has a few sure dots; a printer's thin bar
// (1.1 squares in the light-bar drawings) has fewer in a grid column than that, so a 4 whose
// right stroke runs the whole height kept the shape of a 9 without its top and bottom bars.
// The slack, half a square (0.0065 inch), holds the edge limits (0.0015 inch, an irregular
// stretch 0.0035 inch) and the line's skew over a bar; the strokes that tell neighbours apart
// (the 9's top and bottom bars, the 4's cross bar two squares and more below the top) lie
// further apart than that. Voids are 0.010 inch at most, two dots along the line, three where
// they straddle a dot. Only the columns inside a bar are asked: at a bar's ends, the first and
// last columns of its stroke, the print's edge limits and a printer's rounded or cut corners
// move where the ink stops. With `grey` (the band at a threshold halfway between its paper and
// its strokes), a dot inked there counts as ink: a thin bar comes out of the scanner's blur
// lighter than the heavy strokes the binarisation measures its threshold on, and a 6's light
// hook lost rows to the binarised band that the grey still held. Not in a bar whose row runs
// from one stroke to another: there the grey beside each stroke is that stroke's blurred edge,
// and it hid a row at either end of a gap no bar filled.
// The strokes across the line are asked the same way, turned: each run of a grid column three
// squares high or more (a stem, a bowl's side) must hold ink in every band column of its height,
// within its grid column's rows and `kStrokeReach` square beyond on either side (the edge limits
// and the line's skew over the character's height), but for at most `kStrokeVoidRows` band
// columns in a row. The 9's upper left stroke, a square wide and five high, is all that tells it
// from a 3 whose bars are bold; no 3 inks it.
inline constexpr double kStrokeSlack = 0.5;
inline constexpr int kStrokeVoidRows = 3;
inline constexpr double kAcrossStroke = 3;
inline constexpr int kStrokeReach = 1;
bool ShowsEveryStroke(const Bits& bits, int column, int row, int width, int height, char code,
                      LineSpan line = {}, std::uint32_t outlines = kEveryOutline,
                      const Bits* grey = nullptr);

// The least agreement a reading keeps its confidence with.
inline constexpr int kShapeInk = 80;
inline constexpr int kShapePaper = 85;
inline constexpr int kShapePiece = 50;
inline constexpr int kShapeGap = 50;
inline bool KeepsShape(const ShapeFit& f) {
  return f.ink >= kShapeInk && f.paper >= kShapePaper && f.piece >= kShapePiece &&
         f.gap >= kShapeGap;
}

}  // namespace glyphread
