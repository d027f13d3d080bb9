// The second look's rule for E-13B: a candidate read with confidence must have the printed
// character's shape. The candidate's box (its ink's extent in the clean band) is laid over the
// character as printed, scaled to the drawing's own ink extent; where the drawing is ink or paper
// with a margin round it (what no print tolerance turns into the other), the candidate must agree.
// The template classifiers answer "which class is nearest"; this answers "is it that class at
// all", so a shape the font does not have (another printer's drawing of a glyph, a blot, two
// characters run together) is rejected instead of named.
#pragma once

#include "Segment.h"

namespace glyphread {

struct ShapeFit {
  int ink = 100;    // percent of the character's sure ink that the candidate inks
  int paper = 100;  // percent of the character's sure paper that the candidate leaves paper
  int piece = 100;  // the least share of any one piece of stroke (a bar, a stem) that is inked
  int gap = 100;    // the least share of any one gap between strokes that is left paper
};

// `code` one of the MICR classes; the box in the band's columns (across the line, the glyph's top
// toward column 0) and rows (along the line, the glyph's right edge at the box's first row).
ShapeFit FitToDrawing(const Bits& bits, int column, int row, int width, int height, char code);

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
