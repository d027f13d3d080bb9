// Component finding, merging of broken characters and the pattern cutters, shared by the MICR and
// OCR pipelines.
#pragma once

#include <cstdint>
#include <vector>

#include "GlyphRead/Engine.h"

namespace glyphread {

constexpr std::uint8_t kLabel = 128;

// A binary image under segmentation: 0 ink, 255 paper, 128 a labelled (visited) pixel.
struct Bits {
  std::uint8_t* pixels;
  int width;
  int rows;
  bool unvisitedInk(int r, int c) const {
    return c >= 0 && c < width && r >= 0 && r < rows &&
           static_cast<std::int8_t>(pixels[static_cast<std::size_t>(r) * width + c]) >= 0;
  }
};

struct Component {
  int column = 0, row = 0, width = 0, height = 0;
  std::vector<std::uint8_t> image;  // width x height, 0 ink, 255 paper
  // Larger than the limits allow: walked whole (with `Limits::runTogetherAcross`) for its box
  // only; the image is left empty.
  bool tooLarge = false;
};

struct Limits {
  int maxRows;
  int maxColumns;
  int minInk;
  bool ocr;  // the OCR merge table and collapse rule
  // Characters run together (OCR): a component at least this high across the line and longer
  // along it than across is two characters or more, never one. Pieces are not merged into such
  // a component, and one over the size limits is walked to its end and its box given
  // (FindComponent still answers false), so that the caller can tell what it covers. 0: neither.
  int runTogetherAcross = 0;
  bool alongRows = false;  // the line runs down the image
};

// The component at (row, column), labelling what it walks; false when none is taken there.
bool FindComponent(Bits& bits, int column, int row, const Limits& limits, Component& out);

// Puts broken characters together: remembers the last three components and the chains of list
// entries they produced.
class Merger {
 public:
  explicit Merger(const Limits& limits) : limits_(limits) {}
  // Tries `c` against the recent components; returns true when it absorbed at least one.
  bool Merge(Component& c);
  // Records the component just classified as list entry `entry` (call after Merge).
  void Record(const Component& c, std::size_t entry);
  // Collapses the merge chain at the list's end (after a merged component passed the shape test).
  void Collapse(CharacterList& list);
  // The list was compacted: entries no longer match their recorded positions.
  void Forget(std::size_t entries);

 private:
  struct Recent {
    Component component;
    int chain;
    bool consumed;
  };
  Limits limits_;
  std::vector<Recent> recent_;       // newest last, at most 3
  std::vector<int> entryChain_;      // chain of each list entry
  int nextChain_ = 1;
  int pendingChain_ = 0;             // chain of the component being merged
};

GlyphPattern PlaceBox(const Component& c);
// A 24-column window of `rows` rows at (column, row), at most `height` rows and `width` columns of
// the image, the rest paper.
GlyphPattern CutWindow(const Bits& bits, int column, int row, int width, int height, int rows);

// Drops entries without a character and raises confidences under 33 to 33.
void Compact(CharacterList& list);

}  // namespace glyphread
