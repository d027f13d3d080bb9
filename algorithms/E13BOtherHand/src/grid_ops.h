#pragma once

// Operations on fine ink grids: exact Euclidean distance transform and the signed distance to
// an outline, which every thickening, thinning, rounding and edge displacement is taken from.

#include <cstdint>
#include <vector>

namespace e13b_other_hand::internal {

// Squared Euclidean distance (in cells) from every cell to the nearest cell where mask is 1;
// a large value where the mask has none.
std::vector<double> SquaredDistanceTo(const std::vector<std::uint8_t>& mask, int width,
                                      int height);

// Signed distance in cells to the edge of the ink: positive outside (paper), negative inside,
// so that thresholding it at 0 gives the ink back and at t > 0 grows every edge by t cells.
std::vector<double> SignedDistance(const std::vector<std::uint8_t>& ink, int width, int height);

// Rounds convex corners (opening) and concave ones (closing) with a disc of radius r cells.
std::vector<std::uint8_t> RoundCorners(const std::vector<std::uint8_t>& ink, int width,
                                       int height, double r);

}  // namespace e13b_other_hand::internal
