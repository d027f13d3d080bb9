/*
 * Turns a binary image into separate characters: pieces of touching ink are walked one at a time,
 * nearby pieces are joined, and a box or window of pixels is copied into a fixed-size pattern. The
 * walk writes its labels into the image itself, so a piece is taken once. A Merger carries state
 * from one component to the next: Merge opens a chain, Record ties that chain to a list entry, and
 * Collapse later reduces entries of one chain to a single entry. After Compact has shifted the
 * list, Forget must renumber the chains.
 */
#include "Segment.h"

#include <algorithm>
#include <array>

namespace glyphread {

// Depth-first walk over the eight neighbours. Labels stay in the image on a false return too, so
// the same pixels are not started from again. After false, `out` holds a usable box only if
// tooLarge is set or the ink count alone fell short.
bool FindComponent(Bits& bits, int column, int row, const Limits& limits, Component& out) {
  if (!bits.unvisitedInk(row, column)) return false;
  constexpr int kStack = 1500;
  // Positions are kept as 16-bit values, so rows and columns must stay below 32768.
  std::array<std::pair<std::int16_t, std::int16_t>, kStack> stack;  // (row, column)
  int depth = 0;
  auto label = [&](int r, int c) {
    bits.pixels[static_cast<std::size_t>(r) * bits.width + c] = kLabel;
  };
  int top = row, bottom = row, left = column, right = column;
  bool large = false;
  out.tooLarge = false;
  label(row, column);
  stack[depth++] = {static_cast<std::int16_t>(row), static_cast<std::int16_t>(column)};
  static constexpr int kSteps[8][2] = {{0, 1},  {0, -1}, {1, 0},  {-1, 0},
                                       {1, 1},  {1, -1}, {-1, 1}, {-1, -1}};
  bool full = false;
  while (depth > 0 && !full) {
    // The top is only read here and popped once no neighbour is left, so the stack holds the
    // current path, and its depth is the path's length rather than the component's size.
    const int r = stack[depth - 1].first, c = stack[depth - 1].second;
    bool moved = false;
    for (const auto& s : kSteps) {
      const int nr = r + s[0], nc = c + s[1];
      if (!bits.unvisitedInk(nr, nc)) continue;
      label(nr, nc);
      top = std::min(top, nr);
      bottom = std::max(bottom, nr);
      left = std::min(left, nc);
      right = std::max(right, nc);
      if (bottom - top + 1 > limits.maxRows || right - left + 1 > limits.maxColumns) {
        if (limits.runTogetherAcross == 0) return false;
        large = true;
      }
      if (depth == kStack) {
        if (!large) return false;
        full = true;  // its box so far: the rest of it is found as components of its own
        break;
      }
      stack[depth++] = {static_cast<std::int16_t>(nr), static_cast<std::int16_t>(nc)};
      moved = true;
      break;
    }
    if (!moved) --depth;
  }
  out.column = left;
  out.row = top;
  out.width = right - left + 1;
  out.height = bottom - top + 1;
  if (large) {
    out.tooLarge = true;
    out.image.clear();
    return false;
  }
  out.image.assign(static_cast<std::size_t>(out.width) * out.height, 255);
  int count = 0;
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c)
      if (bits.pixels[static_cast<std::size_t>(r) * bits.width + c] == kLabel) {
        ++count;
        out.image[static_cast<std::size_t>(r - top) * out.width + (c - left)] = 0;
      }
  return count >= limits.minInk;
}

namespace {

bool Overlap(int a0, int alen, int b0, int blen) { return a0 < b0 + blen && b0 < a0 + alen; }
// Empty rows or columns between two spans, 0 when they touch: spans 10 to 13 (length 4) and 17
// onward give 17 - 14 = 3. It is negative for overlapping spans, so callers test Overlap first.
int Gap(int a0, int alen, int b0, int blen) {
  return std::max(a0, b0) - std::min(a0 + alen, b0 + blen);
}

bool Mergeable(const Component& a, const Component& b, const Limits& limits) {
  const int top = std::min(a.row, b.row), bottom = std::max(a.row + a.height, b.row + b.height);
  const int left = std::min(a.column, b.column);
  const int right = std::max(a.column + a.width, b.column + b.width);
  if (bottom - top > limits.maxRows || right - left > limits.maxColumns) return false;
  if (limits.runTogetherAcross > 0) {
    const int along = limits.alongRows ? bottom - top : right - left;
    const int across = limits.alongRows ? right - left : bottom - top;
    // With a limit of 16, a joint box 30 along and 18 across is refused, while one 14 along and 18
    // across goes on to the gap tests.
    if (along > across && across >= limits.runTogetherAcross) return false;  // side by side
  }
  const bool columns = Overlap(a.column, a.width, b.column, b.width);
  const bool rows = Overlap(a.row, a.height, b.row, b.height);
  const int emptyRows = rows ? 0 : Gap(a.row, a.height, b.row, b.height);
  const int emptyColumns = columns ? 0 : Gap(a.column, a.width, b.column, b.width);
  if (limits.ocr) {
    if (columns) return emptyRows <= 3;
    if (rows) return emptyColumns <= 3;
    return std::max(emptyRows, emptyColumns) <= 3;
  }
  if (columns) return emptyRows <= 6;
  // Wide pairs get less room: widths 12 and 10 sum to 22 and allow 3 empty columns, widths 9 and 9
  // allow 5.
  if (rows) return emptyColumns <= (a.width + b.width >= 20 ? 3 : 5);
  return std::max(emptyRows, emptyColumns) <= 3;
}

Component Union(const Component& a, const Component& b) {
  Component m;
  m.row = std::min(a.row, b.row);
  m.column = std::min(a.column, b.column);
  m.height = std::max(a.row + a.height, b.row + b.height) - m.row;
  m.width = std::max(a.column + a.width, b.column + b.width) - m.column;
  m.image.assign(static_cast<std::size_t>(m.width) * m.height, 255);
  for (const Component* p : {&a, &b})
    for (int r = 0; r < p->height; ++r)
      for (int c = 0; c < p->width; ++c)
        if (p->image[static_cast<std::size_t>(r) * p->width + c] == 0)
          m.image[static_cast<std::size_t>(r + p->row - m.row) * m.width + c + p->column -
                  m.column] = 0;
  return m;
}

}  // namespace

// Goes from newest to oldest, and `c` grows with each piece absorbed, so an older piece is tested
// against the joined box. A fresh chain number is taken even when nothing merges, which keeps
// unrelated components apart.
bool Merger::Merge(Component& c) {
  pendingChain_ = nextChain_++;
  bool merged = false;
  for (auto it = recent_.rbegin(); it != recent_.rend(); ++it) {
    if (it->consumed || it->chain == pendingChain_) continue;
    if (!Mergeable(c, it->component, limits_)) continue;
    c = Union(c, it->component);
    it->consumed = true;
    const int old = it->chain;
    // The absorbed piece's whole chain is renumbered, so list entries from earlier merges join the
    // new chain and Collapse sees them as one character.
    for (int& chain : entryChain_)
      if (chain == old) chain = pendingChain_;
    for (Recent& r : recent_)
      if (r.chain == old) r.chain = pendingChain_;
    merged = true;
  }
  return merged;
}

void Merger::Record(const Component& c, std::size_t entry) {
  if (entryChain_.size() <= entry) entryChain_.resize(entry + 1, 0);
  entryChain_[entry] = pendingChain_;
  recent_.push_back({c, pendingChain_, false});
  // Consumed components count towards the three as well.
  if (recent_.size() > 3) recent_.erase(recent_.begin());
}

// The surviving entry keeps its chain number, so the loop goes on: three last entries with chains
// 5, 5, 5 shrink to one. On equal confidence the later entry wins, as it was read from the more
// complete shape.
void Merger::Collapse(CharacterList& list) {
  while (list.size() >= 2 && entryChain_.size() >= list.size() &&
         entryChain_[list.size() - 2] == entryChain_[list.size() - 1]) {
    CharacterEntry& earlier = list[list.size() - 2];
    const CharacterEntry& later = list.back();
    if (limits_.ocr && (earlier.firstChar == '-' || earlier.firstChar == '|')) {
      earlier = later;
      if (later.firstConf < 95) earlier.firstChar = '?';
    } else if (earlier.firstChar == 0 || earlier.firstConf <= later.firstConf) {
      earlier = later;
    }
    list.pop_back();
    entryChain_.resize(list.size());
  }
}

void Merger::Forget(std::size_t entries) {
  entryChain_.resize(entries);
  // Compaction moves entries: chains recorded before it are given up (every entry alone).
  int unique = -1;
  // Negative numbers differ from each other and from the positive ones Merge hands out, so no old
  // entry can collapse into another.
  for (int& chain : entryChain_) chain = unique--;
}

// Aligns the box's top left corner with the pattern's and cuts off what exceeds it. The image must
// be filled, so a component marked tooLarge must not be passed.
GlyphPattern PlaceBox(const Component& c) {
  GlyphPattern p;
  p.rows = kMicrPatternRows;
  p.pixels.fill(255);
  for (int r = 0; r < std::min(c.height, kMicrPatternRows); ++r)
    for (int col = 0; col < std::min(c.width, kPatternColumns); ++col)
      p.pixels[r * kPatternColumns + col] = c.image[static_cast<std::size_t>(r) * c.width + col];
  return p;
}

GlyphPattern CutWindow(const Bits& bits, int column, int row, int width, int height, int rows) {
  GlyphPattern p;
  p.rows = rows;
  p.pixels.fill(255);
  for (int r = 0; r < std::min(height, rows); ++r) {
    const int ir = row + r;
    if (ir < 0 || ir >= bits.rows) continue;
    for (int c = 0; c < std::min(width, kPatternColumns); ++c) {
      const int ic = column + c;
      if (ic < 0 || ic >= bits.width) continue;
      // Only 0 counts as ink, so a pixel labelled by FindComponent comes out as paper.
      if (bits.pixels[static_cast<std::size_t>(ir) * bits.width + ic] == 0)
        p.pixels[r * kPatternColumns + c] = 0;
    }
  }
  return p;
}

// Survivors keep their order but change position, so a Merger in use needs Forget with the new
// size afterwards.
void Compact(CharacterList& list) {
  list.erase(std::remove_if(list.begin(), list.end(),
                            [](const CharacterEntry& e) { return e.firstChar == 0; }),
             list.end());
  for (CharacterEntry& e : list) {
    if (e.firstConf < 33) e.firstConf = 33;
    if (e.secondConf < 33) e.secondConf = 33;
  }
}

}  // namespace glyphread
