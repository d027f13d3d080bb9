#pragma once

// One character as a hand draws it and as one print of it comes out.

#include <cstdint>
#include <vector>

#include "e13b_other_hand/other_hand.h"
#include "random.h"

namespace e13b_other_hand::internal {

// Cells of margin around a character's nominal box: room for every edge displacement.
inline constexpr int kMarginCells = 24;

// The hand's drawing of a character before its edge offset, with the signed distance (cells)
// to its edge, ready to be thresholded by each print.
struct HandDrawing {
  char code = 0;
  double width_in = 0;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> drawn;
  std::vector<float> signed_distance;
  double hand_offset_in = 0;
};

HandDrawing MakeHandDrawing(const Outline& outline, Hand hand);

// The drawing of a character ('0'..'9', 'T', 'D', 'A', 'O') by a hand, made once per process
// and kept (the drawings never change); safe to call from several threads.
const HandDrawing& CachedHandDrawing(char code, Hand hand);

// What the print did, for the tests and the line's record.
struct PrintNotes {
  double edge_offset_in = 0;
  int voids = 0;
};

// One print of the drawing: edge offset, irregular edges and voids as the variation asks.
InkGrid PrintCharacter(const HandDrawing& drawing, const Variation& variation, Rng& rng,
                       PrintNotes* notes);

// share * over, 0 when either is not positive.
double Scale(const Variation& v);

}  // namespace e13b_other_hand::internal
