// The MICR line reader: band geometry, the reference split, two segmentation passes, the second
// look at doubtful characters and the completion of the line.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "Band.h"
#include "GlyphRead/Engine.h"
#include "Segment.h"
#include "Shape.h"

namespace glyphread {

namespace {

constexpr int kBandWidth = 102;
constexpr int kMaxBandRows = 2200;
constexpr int kMaxEntries = 167;
constexpr int kMaxSegments = 18;
constexpr int kPitch = 25;
constexpr Limits kMicrLimits{24, 30, 10, false};

struct Geometry {
  std::int64_t bandStart = 0, bandEnd = 0, x0 = 0;
  int rows = 0;
  int referenceOffset = 16;
};

bool ReferenceUsable(const MicrAreaRecord& area) {
  if (area.referenceAdvance[0] < 0 || area.referenceText[0] == 0) return false;
  for (int i = 0; i < 128 && area.referenceText[i] != 0; ++i)
    if (area.referenceText[i] == '?') return false;
  return true;
}

kj::base::StatusOr<Geometry> BandGeometry(const MicrImageRecord& image,
                                          const MicrAreaRecord& area) {
  Geometry g;
  g.bandStart = static_cast<std::int64_t>(area.startRow) + 64;
  if (g.bandStart < image.firstRow) {
    g.bandStart = image.firstRow;
    g.referenceOffset = 0;
  }
  g.bandEnd = std::min<std::int64_t>(static_cast<std::int64_t>(area.endRow) + 121,
                                     static_cast<std::int64_t>(image.height) - 1);
  g.x0 = static_cast<std::int64_t>(image.width) - image.rightMargin - 126;
  const std::int64_t rows = g.bandEnd - g.bandStart;
  if (g.bandStart < 0 || rows <= 0 || rows > kMaxBandRows || g.x0 < 0 ||
      g.x0 + kBandWidth > image.width) {
    return Fail(Failure::kBadArgument, "the MICR band lies outside the image or the work area");
  }
  g.rows = static_cast<int>(rows);
  return g;
}

// One classification of a MICR pattern with a template set.
CharacterEntry Classify(const GlyphPattern& p, const TemplateSet& set) {
  const TemplateMatch m = MatchTemplates(p, set, 0, 13);
  const Confidences c = TemplateConfidence(m.s1, m.s2);
  CharacterEntry e;
  e.firstChar = m.best >= 0 ? static_cast<std::uint8_t>(set.characters[m.best]) : 0;
  e.firstConf = static_cast<std::uint8_t>(c.first);
  e.secondChar = m.second >= 0 ? static_cast<std::uint8_t>(set.characters[m.second]) : 0;
  e.secondConf = static_cast<std::uint8_t>(c.second);
  return e;
}

struct PassObserver {
  const CandidateObserver* observer = nullptr;
  int pass = 0;
  // Maps a band box to image coordinates.
  std::function<void(Candidate&)> toImage;
  const std::vector<std::uint8_t>* clean = nullptr;  // second pass: the band before labelling
};

// The longest a component may be along the line for its width across it, in percent. The dash
// symbol is three bars apart; joined, a printer's thin bars make it longer than 200 (19 rows
// along, 8 or 9 columns across), and the piece of two bars alone would be read.
constexpr int kOneRatio = 200;
constexpr int kPiecesRatio = 250;

// Segmentation of a band: components, merging, shape test, classification, compaction.
kj::base::Status SegmentBand(Bits bits, const TemplateSet& set, Failure failure,
                             CharacterList& list, const PassObserver& watch) {
  list.clear();
  Merger merger(kMicrLimits);
  int examined = 0;
  for (int r = 0; r < bits.rows; ++r) {
    for (int c = 0; c < bits.width; ++c) {
      if (!bits.unvisitedInk(r, c)) continue;
      Component comp;
      if (!FindComponent(bits, c, r, kMicrLimits, comp)) continue;
      ++examined;
      const bool merged = merger.Merge(comp);
      CharacterEntry e;
      const int ratio = comp.height * 100 / comp.width;
      const bool shaped =
          comp.height >= 7 && ratio >= 40 && ratio <= (merged ? kPiecesRatio : kOneRatio);
      if (shaped) {
        const GlyphPattern p = PlaceBox(comp);
        if (watch.observer != nullptr && *watch.observer) {
          Candidate cand{p, comp.column, comp.row, comp.width, comp.height, watch.pass, {}, {}};
          if (watch.clean != nullptr) {
            const Bits clean{const_cast<std::uint8_t*>(watch.clean->data()), bits.width, bits.rows};
            cand.window = [clean, comp](int dc, int dr) {
              return CutWindow(clean, comp.column + dc, comp.row + dr, kPatternColumns,
                               kMicrPatternRows, kMicrPatternRows);
            };
          }
          watch.toImage(cand);
          (*watch.observer)(cand);
        }
        e = Classify(p, set);
        if (e.firstConf <= 50) e.firstChar = 0;
      }
      e.column = static_cast<std::uint16_t>(comp.column);
      e.row = static_cast<std::uint16_t>(comp.row);
      e.width = static_cast<std::uint16_t>(comp.width);
      e.height = static_cast<std::uint16_t>(comp.height);
      list.push_back(e);
      merger.Record(comp, list.size() - 1);
      if (merged && shaped) merger.Collapse(list);
      if (static_cast<int>(list.size()) >= kMaxEntries) {
        Compact(list);
        merger.Forget(list.size());
        if (list.size() >= 164) return Fail(failure, "too many character candidates");
      }
      if (examined >= 197) return Fail(failure, "too many components in the band");
    }
  }
  Compact(list);
  return kj::base::Status::Ok();
}

struct Window {
  int left = 0, right = kBandWidth;  // columns of the band as scanned, right exclusive
};

// The code line's columns from the first pass's entries (columns of the turned band).
Window LineWindow(const CharacterList& list) {
  std::vector<CharacterEntry> kept;
  for (const CharacterEntry& e : list) {
    if (kept.empty() || e.row >= kept.back().row + 21)
      kept.push_back(e);
    else if (e.firstConf > kept.back().firstConf)
      kept.back() = e;
  }
  std::vector<std::vector<CharacterEntry>> groups;
  std::vector<CharacterEntry> current;
  for (const CharacterEntry& e : kept) {
    if (!current.empty() && std::abs(e.column - current.back().column) > 35) {
      if (current.size() > 1) groups.push_back(current);
      current.clear();
      if (groups.size() == 4) break;  // a fifth group ends the grouping
    }
    current.push_back(e);
  }
  if (!current.empty() && groups.size() < 5) groups.push_back(current);
  std::vector<const std::vector<CharacterEntry>*> used;
  if (groups.size() >= 3) {
    std::vector<int> order(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) order[i] = static_cast<int>(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return groups[a].size() > groups[b].size(); });
    used = {&groups[order[0]], &groups[order[1]]};
  } else if (groups.size() == 2) {
    if (std::abs(groups[0].back().column - groups[1].front().column) <= 35)
      used = {&groups[0], &groups[1]};
    else
      used = {groups[1].size() > groups[0].size() ? &groups[1] : &groups[0]};
  } else if (groups.size() == 1) {
    used = {&groups[0]};
  }
  int d = kBandWidth, f = 0;
  for (const auto* g : used)
    for (const CharacterEntry& e : *g) {
      d = std::min<int>(d, e.column);
      f = std::max<int>(f, e.column);
    }
  Window w;
  if (used.empty() || d >= f) return w;
  if (d > 2) d -= 2;
  w.left = std::max(0, kBandWidth - f - 26);
  w.right = std::min(kBandWidth, kBandWidth - d + 1);
  if (w.right <= w.left) w = Window{};
  return w;
}

CharacterEntry Blank(int column, int row) {
  CharacterEntry b;
  b.firstChar = ' ';
  b.firstConf = 100;
  b.secondChar = ' ';
  b.secondConf = 100;
  b.column = static_cast<std::uint16_t>(column);
  b.row = static_cast<std::uint16_t>(row);
  return b;
}

// Ink pixels of the band in rows [from, to) and columns [left, right).
int InkIn(const Bits& bits, int from, int to, int left, int right) {
  int ink = 0;
  for (int r = std::max(0, from); r < std::min(to, bits.rows); ++r)
    for (int c = std::max(0, left); c < std::min(right, bits.width); ++c)
      ink += bits.pixels[static_cast<std::size_t>(r) * bits.width + c] == kInk;
  return ink;
}
// More ink than a spot the print may carry: part of a stroke.
constexpr int kStrokeInk = 8;
// The closest two characters' right edges stand: each 0.010 inch toward the other (the spacing
// limit), and their edges and slant 2 dots closer still.
constexpr int kClosestPitch = kPitch - 4 - 2;
// A reading the line keeps as it stands (a box segmentation found whole, first row its right edge).
bool Sure(const CharacterEntry& e) {
  return e.firstChar != 0 && e.firstChar != ' ' && e.firstChar != '?' && e.firstConf >= 95;
}
// A blank place's rows next to its neighbours, which blur spreads into, are not looked at; in
// the rest, more ink than a spot is a character's strokes (a thin, faint character keeps little
// more than that once binarised).
constexpr int kBlankMargin = 2;
constexpr int kPlaceInk = kStrokeInk;

// The band's rows [from, to) that hold ink in columns [left, right), as runs.
bool InkRuns(const Bits& bits, int from, int to, int left, int right,
             std::vector<std::pair<int, int>>& runs) {
  runs.clear();
  int start = -1;
  for (int r = from; r <= to; ++r) {
    bool ink = false;
    if (r < to && r >= 0 && r < bits.rows)
      for (int c = std::max(0, left); c < std::min(right, bits.width) && !ink; ++c)
        ink = bits.pixels[static_cast<std::size_t>(r) * bits.width + c] == kInk;
    if (ink && start < 0) start = r;
    if (!ink && start >= 0) {
      if (runs.size() == 299) return false;
      runs.push_back({start, r - start});
      start = -1;
    }
  }
  return true;
}

// Whether a sure reading in `box` has the shape of `code` alone (defined with the checks of the
// second look below).
bool FitsAlone(const Bits& bits, const Bits& grey, const CharacterEntry& box, char code,
               LineSpan line, bool poorLine, const Tables& tables);

// The box of the ink in a window (columns across the line, rows along it); width 0 when it holds
// none.
CharacterEntry InkBox(const Bits& bits, int column, int row, int width, int height) {
  CharacterEntry box;
  const InkBounds e = InkBoundsIn(bits, column, row, width, height);
  if (!e.any()) return box;
  box.column = static_cast<std::uint16_t>(e.top);
  box.row = static_cast<std::uint16_t>(e.first);
  box.width = static_cast<std::uint16_t>(e.bottom - e.top + 1);
  box.height = static_cast<std::uint16_t>(e.last - e.first + 1);
  return box;
}

// Whether a box is within a class's training boxes, give or take a slack (defined with the
// checks of the second look below).
bool BoxFits(const CharacterEntry& box, const BoxRange& b);

// Searches one gap of the line for characters segmentation missed. False abandons the search.
bool SearchGap(const Bits& bits, const Bits& grey, int top, int end, int left, int right,
               const Tables& tables, std::vector<CharacterEntry>& found) {
  std::vector<std::pair<int, int>> runs;
  if (!InkRuns(bits, top, end, left, right, runs)) return false;
  for (const auto& [s, length] : runs) {
    const int extra = length <= 3 ? 1 : length < 11 ? 3 : length - 9;
    for (int t = s; t <= s + extra && t < end; ++t) {
      int first = -1, last = -1;
      for (int r = t; r < std::min(t + 20, end); ++r)
        for (int c = std::max(0, left); c < std::min(right, bits.width); ++c)
          if (bits.pixels[static_cast<std::size_t>(r) * bits.width + c] == kInk) {
            if (first < 0 || c < first) first = c;
            last = std::max(last, c);
          }
      if (first < 0) continue;
      if (last - first < 6) last = first;
      const int lastLeft = last - first > 24 ? last - 21 : first + 3;
      for (int c = first; c <= lastLeft; ++c) {
        const GlyphPattern p =
            CutWindow(bits, c, t, kPatternColumns, std::min(20, end - t), kMicrPatternRows);
        CharacterEntry e = Classify(p, tables.micrA);
        if (e.firstConf <= 90) continue;
        // What the gap search finds is not looked at again: a dash symbol must show its bars,
        // and a sure finding must have its character's size and shape as a sure reading of the
        // passes must (BoxFits and FitsAlone, over the ink in its window): the templates alone
        // named what was left of a character whose strokes printed thin as another, and, with
        // no line span known to lay the drawing over, three bars as tall as a digit's two
        // thirds, half again the dash symbol's height, as the dash symbol.
        const int rows = std::min(20, end - t);
        if ((e.firstChar == 'D' && !ShowsThreeBars(bits, c, t, kPatternColumns, rows)) ||
            !ShowsGapsOf(bits, c, t, kPatternColumns, rows, static_cast<char>(e.firstChar)))
          e.firstConf = std::min<std::uint8_t>(e.firstConf, 94);
        if (e.firstConf >= 95) {
          const CharacterEntry box = InkBox(bits, c, t, kPatternColumns, rows);
          const char* k = std::strchr(kMicrClasses, e.firstChar);
          if (box.width == 0 || k == nullptr ||
              !BoxFits(box, tables.MicrBox(static_cast<int>(k - kMicrClasses))) ||
              !FitsAlone(bits, grey, box, static_cast<char>(e.firstChar), LineSpan{}, false,
                         tables))
            e.firstConf = 94;
        }
        e.column = static_cast<std::uint16_t>(c);
        e.row = static_cast<std::uint16_t>(t);
        e.width = kPatternColumns;
        e.height = kMicrPatternRows;
        if (!found.empty() && e.row - found.back().row <= 20) {
          if (e.firstConf > found.back().firstConf) found.back() = e;
        } else {
          found.push_back(e);
        }
        break;
      }
    }
  }
  return true;
}

// The reference check: when the device read the same characters (its text without blanks, read
// backwards, equals the list's), the list takes over the reference's spacing. True when it did.
bool TakeReferenceSpacing(CharacterList& list, const MicrAreaRecord& area) {
  if (list.size() > 128) return false;
  std::vector<char> text;
  for (int i = 0; i < 128 && area.referenceText[i] != 0; ++i)
    text.push_back(area.referenceText[i]);
  std::vector<char> plain;
  for (auto it = text.rbegin(); it != text.rend(); ++it)
    if (*it != ' ') plain.push_back(*it);
  bool equal = plain.size() == list.size();
  for (std::size_t i = 0; equal && i < plain.size(); ++i)
    equal = static_cast<std::uint8_t>(plain[i]) == list[i].firstChar;
  if (equal) {
    CharacterList rebuilt;
    std::size_t next = 0;
    for (auto it = text.rbegin(); it != text.rend(); ++it) {
      if (*it == ' ') {
        rebuilt.push_back(Blank(0, 0));
        continue;
      }
      CharacterEntry e = list[next++];
      e.column = e.row = e.width = e.height = 0;
      rebuilt.push_back(e);
    }
    list = rebuilt;
    return true;
  }
  return false;
}

// The gap search: the gaps before, between and after the list's entries searched again for
// characters the passes missed (SearchGap); the list stays as it was when a gap's search is
// abandoned or the list would grow past 166 entries.
void SearchGaps(CharacterList& list, const Bits& bits, const Bits& faint, int referenceOffset,
                const Tables& tables) {
  if (list.empty()) return;
  CharacterList rebuilt;
  bool abandoned = false;
  for (std::size_t i = 0; i <= list.size() && !abandoned; ++i) {
    int n = 0, top = 0, end = 0, left = 0, right = 0;
    if (i == 0) {
      const CharacterEntry& b = list[0];
      if (b.row > referenceOffset) {
        n = (b.row - 3) / kPitch;
        top = 3;
        end = b.row;
        left = std::max(0, b.column - 5);
        right = left + 35;
      }
    } else if (i == list.size()) {
      const CharacterEntry& a = list.back();
      if (a.row < bits.rows) {
        n = (bits.rows - a.height - a.row) / kPitch;
        top = a.row + 21;
        end = bits.rows;
        left = std::max(0, a.column - 5);
        right = left + 35;
      }
    } else {
      const CharacterEntry& a = list[i - 1];
      const CharacterEntry& b = list[i];
      n = (b.row - a.row - a.height) / kPitch;
      top = a.row + 21;
      end = b.row;
      left = std::min(a.column, b.column);
      right = std::max(a.column, b.column) + 25;
    }
    std::vector<CharacterEntry> found;
    if (n > 0 && top < end && !SearchGap(bits, faint, top, end, left, right, tables, found))
      abandoned = true;
    for (const CharacterEntry& f : found) rebuilt.push_back(f);
    if (i < list.size()) {
      if (!found.empty() && list[i].row - rebuilt.back().row < 21) rebuilt.pop_back();
      rebuilt.push_back(list[i]);
    }
    if (rebuilt.size() > 166) abandoned = true;
  }
  if (!abandoned) list = rebuilt;
}

// An empty place beside entry e at `row`: a blank, or a reject where it holds strokes.
CharacterEntry EmptyPlace(const CharacterEntry& e, int row, bool struck) {
  CharacterEntry q = Blank(e.column, std::max(0, row));
  if (struck) {
    q.firstChar = '?';
    q.firstConf = 0;
  }
  return q;
}

// Whether the rows [from, to) of the band hold strokes: more ink than a spot in the binarised
// band or in its grey.
bool HoldsStrokes(const Bits& bits, const Bits& inked, const Bits& faint, int from, int to) {
  from = std::max(0, from);
  to = std::min(bits.rows, to);
  return from < to && (InkIn(inked, from, to, 0, bits.width) >= kPlaceInk ||
                       InkIn(faint, from, to, 0, bits.width) >= kPlaceInk);
}

// The places beyond either end of a line that is not empty, out to where the line ends: for each,
// from the one next to the line outwards, whether it holds strokes (trailing paper places left
// out).
struct PlacesBeyond {
  std::vector<bool> before, after;
};
PlacesBeyond StrokesBeyondEnds(const CharacterList& list, const Bits& bits, const Bits& inked,
                               const Bits& faint) {
  // The walk ends where the line does: more paper places in a row than the blanks a code line
  // leaves between its fields. Ink further along the band is none of the line's (a document's
  // edge, printing beside the clear band).
  constexpr int kFieldGap = 4;
  // The places beyond either end of the line, out to where it ends: each one that holds strokes
  // is a character that was not read ('?'), and the paper places between it and the line are
  // blanks. A field the passes found nothing of lies there whole; marking only the place next to
  // the line returned the others as paper. A place cut by the band's end counts with the rows it
  // has: strokes there are a character the band reaches only in part.
  // `outward(k)` gives place k's rows (k = 1 next to the line).
  auto beyond = [&](const auto& outward) {
    std::vector<bool> struck;
    for (int k = 1, paper = 0; paper <= kFieldGap; ++k) {
      const auto [from, to] = outward(k);
      if (to <= 0 || from >= bits.rows || k > kMaxEntries) break;
      struck.push_back(HoldsStrokes(bits, inked, faint, from, to));
      paper = struck.back() ? 0 : paper + 1;
    }
    while (!struck.empty() && !struck.back()) struck.pop_back();
    return struck;
  };
  // Place k rows around where its character's right edge lies, k pitches from the line's end
  // character: a spacing slip of a few rows either way and the 18 rows of the widest character.
  constexpr int kPlaceLead = 4;
  PlacesBeyond places;
  if (!list.empty()) {
    const CharacterEntry& f = list.front();
    places.before = beyond([&](int k) {
      const int to = k == 1 ? f.row - kBlankMargin : f.row - kPitch * (k - 1) - kPlaceLead;
      return std::pair{f.row - kPitch * k - kPlaceLead, to};
    });
    const CharacterEntry& l = list.back();
    places.after = beyond([&](int k) {
      const int from = k == 1 ? l.row + l.height + kBlankMargin : l.row + kPitch * k - kPlaceLead;
      return std::pair{from, l.row + kPitch * (k + 1) - kPlaceLead};
    });
  }
  return places;
}

// The places between neighbours a and b: a blank for each whole pitch of room, a reject ('?')
// where such a place holds strokes, and one where less than a pitch of room holds strokes
// neither box took.
void PlacesBetween(const CharacterEntry& a, const CharacterEntry& b, const Bits& bits,
                   const Bits& inked, const Bits& faint, CharacterList& spaced) {
  const int gap = b.row - a.row - a.height;
  const int blanks = gap / kPitch;
  // A blank place is paper; one that holds strokes holds a character that was not read.
  // Across the whole re-cut band: it is the line's own strip, and the neighbours' boxes can be
  // pieces narrower than the line.
  const int left = 0, right = bits.width;
  for (int k = 0; k < blanks && spaced.size() < kMaxEntries; ++k) {
    CharacterEntry blank = Blank(a.column, a.row + kPitch * k);
    const int from = a.row + a.height + gap * k / blanks;
    const int to = a.row + a.height + gap * (k + 1) / blanks;
    // The binarisation measures its threshold on the line's heavy strokes, and a symbol whose
    // thin bars blur to mid-grey (bars split by a hairline) can fall under it whole: a place the
    // pitch calls for that is paper there but holds strokes in the grey is a character too.
    if (InkIn(inked, from + kBlankMargin, to - kBlankMargin, left, right) >= kPlaceInk ||
        InkIn(faint, from + kBlankMargin, to - kBlankMargin, left, right) >= kPlaceInk) {
      blank.firstChar = '?';
      blank.firstConf = 0;
    }
    spaced.push_back(blank);
  }
  // Less than a pitch between two entries' boxes, yet strokes between them that neither box
  // holds: a character the passes took only in part. A faint character whose right stroke fell
  // apart from the rest left that piece out of every box, while its left stroke joined the next
  // character's box (a box of two halves, starting within the character): the pitch between
  // the two boxes then called for no place, and the character was gone without a mark. The
  // strokes are a character that was not read, unless both neighbours are sure readings (their
  // boxes' first rows their right edges) standing too close for a character between them: then
  // the strokes are a bar one of them printed apart from its box (a dash symbol's first bar).
  // Only the grey darker than halfway between paper and strokes, specks out, counts here: in
  // the few rows between neighbours the binarised band's specks and the background's dots
  // reach a spot's worth of ink, and every stroke left out of a box holds more than that there.
  const bool room =
      !(Sure(a) && Sure(b)) || b.row - a.row >= 2 * kClosestPitch;
  if (blanks == 0 && room && spaced.size() < kMaxEntries &&
      InkIn(faint, a.row + a.height + kBlankMargin, b.row - kBlankMargin, 0, bits.width) >=
          kPlaceInk) {
    CharacterEntry unread = Blank(a.column, a.row + a.height);
    unread.firstChar = '?';
    unread.firstConf = 0;
    spaced.push_back(unread);
  }
}

// Blanks where the line has room for whole characters, and a reject ('?') wherever such a place,
// or the room between two entries, holds strokes no entry took.
void PlaceBlanks(CharacterList& list, const Bits& bits, const Bits& inked, const Bits& faint) {
  CharacterList spaced;
  const PlacesBeyond beyond = StrokesBeyondEnds(list, bits, inked, faint);
  const std::vector<bool>& before = beyond.before;
  const std::vector<bool>& after = beyond.after;
  for (std::size_t k = before.size(); k >= 1 && spaced.size() < kMaxEntries; --k)
    spaced.push_back(EmptyPlace(list.front(), list.front().row - kPitch * static_cast<int>(k),
                                before[k - 1]));
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (spaced.size() >= kMaxEntries) break;
    spaced.push_back(list[i]);
    if (i + 1 == list.size()) {
      const CharacterEntry& l = list[i];
      for (std::size_t k = 1; k <= after.size() && spaced.size() < kMaxEntries; ++k)
        spaced.push_back(EmptyPlace(l, l.row + kPitch * static_cast<int>(k), after[k - 1]));
      break;
    }
    PlacesBetween(list[i], list[i + 1], bits, inked, faint, spaced);
  }
  list = spaced;
}

// Completes the line; true when the device's own reading confirmed it character for character.
// `inked` is the band binarised but not cleaned up; `faint` its grey taken as ink wherever it is
// darker than halfway between the band's paper and its strokes.
bool Complete(CharacterList& list, const Bits& bits, const Bits& inked, const Bits& faint,
              const MicrAreaRecord& area, bool usable, int referenceOffset, const Tables& tables) {
  if (usable && TakeReferenceSpacing(list, area)) return true;
  SearchGaps(list, bits, faint, referenceOffset, tables);
  PlaceBlanks(list, bits, inked, faint);
  return false;
}

// A character that neither the templates, the second look nor the network took with the
// confidence of 95 is rejected rather than guessed: on E-13B lines the readings under 95 that
// survive the network check are wrong as often as right. The character stays as the runner-up.
void RejectDoubtful(CharacterList& list) {
  for (CharacterEntry& e : list) {
    if (e.firstChar == 0 || e.firstChar == ' ' || e.firstChar == '?' || e.firstConf >= 95) continue;
    e.secondChar = e.firstChar;
    e.secondConf = e.firstConf;
    e.firstChar = '?';
  }
}

// The share, in percent, of the ink in an entry's box that a search window at (column, row) of
// `height` rows shows. A window that leaves much of the candidate's ink outside shows part of a
// character, and part of one character often matches another one well (the right half of an
// 8 is a 7): such a window may confirm the entry's character but not put another in its place.
int WindowCover(const Bits& bits, const CharacterEntry& e, int column, int row, int height) {
  int ink = 0, shown = 0;
  for (int r = e.row; r < e.row + e.height && r < bits.rows; ++r)
    for (int c = e.column; c < e.column + e.width && c < bits.width; ++c) {
      if (bits.pixels[static_cast<std::size_t>(r) * bits.width + c] != kInk) continue;
      ++ink;
      shown += r >= row && r < row + height && c >= column && c < column + kPatternColumns;
    }
  return ink == 0 ? 100 : shown * 100 / ink;
}
constexpr int kReplacingCover = 90;
constexpr int kBoxSlack = 3;
// Whether a segmented box is within a class's training boxes, give or take the slack.
bool BoxFits(const CharacterEntry& box, const BoxRange& b) {
  return box.width >= b.minWidth - kBoxSlack && box.width <= b.maxWidth + kBoxSlack &&
         box.height >= b.minHeight - kBoxSlack && box.height <= b.maxHeight + kBoxSlack;
}

// The share, in percent, of the ink of a box's rows (across the whole re-cut band) that lies in
// the box. Characters stand one after another along the rows, so a whole character holds
// nearly all the ink of its rows; a piece of a broken character leaves the rest of it beside
// the box (the lower part of a 3 read as the dash symbol, with its upper part dropped).
int RowShare(const Bits& bits, const CharacterEntry& box) {
  int ink = 0, inside = 0;
  for (int r = box.row; r < box.row + box.height && r < bits.rows; ++r)
    for (int c = 0; c < bits.width; ++c) {
      if (bits.pixels[static_cast<std::size_t>(r) * bits.width + c] != kInk) continue;
      ++ink;
      inside += c >= box.column && c < box.column + box.width;
    }
  return ink == 0 ? 100 : inside * 100 / ink;
}
constexpr int kWholeCharacterShare = 75;
// Whether `later` stands in the place of `earlier` (rows along the line, the right edge first):
// entries closer than a pitch's 21 rows are one character found twice, or a piece of it, and the
// better reading stands for both. Print spacing brings two characters to 21 rows (0.010 inch
// closer each way) and their edges, the slant and the scan a dot or two closer still: two
// characters whose boxes do not overlap (a dot's slack) and that stand further apart than the
// widest character's 18 rows less its pieces keep their places. Dropping one of them would be a
// wrong reading nobody sees as doubtful.
bool SamePlace(const CharacterEntry& earlier, const CharacterEntry& later) {
  constexpr int kPitchRows = 21, kApartRows = 17, kOverlapSlack = 2;
  if (later.row >= earlier.row + kPitchRows) return false;
  auto character = [](const CharacterEntry& e) { return e.firstChar != 0 && e.firstChar != ' '; };
  const bool apart = later.row >= earlier.row + kApartRows &&
                     later.row + kOverlapSlack >= earlier.row + earlier.height;
  return !(apart && character(earlier) && character(later));
}

// Where another character's drawing fits a sure reading as well as its own, the reading stands
// when the ink takes the reading's side on this share, in percent, or more of the dots where the
// two drawings differ (Shape.h, OwnShare): the strokes one character has and the other lacks
// decide, not how closely a printer's bar thicknesses match a learnt drawing's.
constexpr int kOwnShare = 60;

// A rival whose drawing fits within this much of the reading's own misfit (Shape.h, Misfit: the
// four measures' shortfalls together), whether or not it keeps its shape, is near: print that
// thins a stroke away leaves a character that neither drawing fits well, and the two fits then
// differ by a few points only. Against a near rival the reading must be carried by the strokes
// that tell the two apart (CarriedByOwnStrokes).
constexpr int kNearMisfit = 10;

// Whether the ink carries a reading against a rival, on the dots where their drawings differ
// (Shape.h, Differ): the strokes the reading has and the rival lacks must be there, inked on
// kOwnShare of their dots or more. A reading with no strokes of its own against the rival (its
// drawing lies within the rival's: a 6 within an 8) rests on the rival's own strokes being
// absent, and absence is what print makes most easily: an edge irregularity thins a stroke that
// binarisation then drops. There the rival's strokes must be paper nearly everywhere: print
// within the limits puts ink where a character has none only as spots (at most one in an eighth
// of a place), while voids take up to a fifth of a stroke's ink, so ink on more than a fifth of
// the rival's own strokes is a stroke of it printed thin.
constexpr int kRivalInkMost = 20;
bool CarriedByOwnStrokes(const Difference& d) {
  if (d.own >= kLeastDifference) return d.ownInked * 100 >= kOwnShare * d.own;
  if (d.rival < kLeastDifference) return true;  // nothing to tell them by
  return (d.rival - d.rivalPaper) * 100 <= kRivalInkMost * d.rival;
}

// Whether the grey leaves a reading standing against a rival whose drawing holds the reading's
// own (a 6 within an 8), both drawings laid as they fit the grey: `grey` counted there, `binarised`
// the same dots in the binarised band. The binarisation measures its threshold on the line's
// heavy strokes, and a stroke that print thins to a dot and a half comes out of the scanner's
// blur lighter than it: an 8 whose top bar's end and the stroke under it printed thin lost both
// to the binarised band and was a 6 there, while the grey, darker than halfway between the
// band's paper and its strokes, still held them. Where nothing of the reading's own tells it
// from the rival, strokes of the rival that the grey holds and the binarisation dropped, on more
// than a fifth of its dots (what voids cannot take: CarriedByOwnStrokes), put the reading in
// doubt; where the reading has strokes of its own, those decide.
bool RivalAbsentInGrey(const Difference& grey, const Difference& binarised) {
  if (grey.own >= kLeastDifference || grey.rival < kLeastDifference) return true;
  const int dropped = binarised.rivalPaper - grey.rivalPaper;
  return dropped * 100 <= kRivalInkMost * grey.rival;
}

// One character in this many in doubt makes a poor line.
constexpr int kPoorLineShare = 5;

// Second look at a doubtful entry: windows around its box.
struct Searched {
  CharacterEntry entry;
  CharacterEntry box;  // the entry as segmentation found it
  struct At {
    int column, row, height;
  };
  std::vector<At> windows;   // the best window of each top row
  bool networkTook = false;  // the network check's candidate replaced the entry
};

// The line's span across the band near an entry: the median top and bottom columns of the sure
// digits' boxes within six places either side (every digit is the line's full height). Unknown
// with fewer than three such digits.
LineSpan LineNear(const std::vector<Searched>& chosen, std::size_t self) {
  constexpr int kNear = 6 * kPitch;
  std::vector<int> tops, bottoms;
  for (std::size_t j = 0; j < chosen.size(); ++j) {
    const CharacterEntry& e = chosen[j].entry;
    const CharacterEntry& box = chosen[j].box;
    if (j == self || e.firstConf < 95 || e.firstChar < '0' || e.firstChar > '9' ||
        std::abs(box.row - chosen[self].box.row) > kNear)
      continue;
    tops.push_back(box.column);
    bottoms.push_back(box.column + box.width);
  }
  if (tops.size() < 3) return {};
  auto median = [](std::vector<int>& v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  const int top = median(tops), bottom = median(bottoms);
  return bottom > top ? LineSpan{top, bottom - top} : LineSpan{};
}

// Whether a sure reading has its character's shape, alone: one of the learnt outlines' drawings
// fits it, nothing else stands in the character's own place, no other character's drawing fits
// as well, and none fits nearly as well without the strokes that tell the two apart saying which.
bool FitsAlone(const Bits& bits, const Bits& grey, const CharacterEntry& box, char code,
               LineSpan line, bool poorLine, const Tables& tables) {
  const std::uint32_t outlines = tables.e13bOutlines;
  int outline = -1;
  const ShapeFit fit = FitToDrawing(bits, box.column, box.row, box.width, box.height, code, line,
                                    outlines, &outline);
  if (outline < 0 || !KeepsShape(fit)) return false;
  if (!ShowsCrossBar(bits, box.column, box.row, box.width, box.height, code, line, outlines))
    return false;
  if (!ShowsEveryStroke(bits, box.column, box.row, box.width, box.height, code, line, outlines,
                        &grey))
    return false;
  const Rows place = OwnPlace(box.row, box.height, code, outline);
  const int left = line.height > 0 ? line.top : box.column;
  const int right = line.height > 0 ? line.top + line.height : box.column + box.width;
  if (InkIn(bits, place.from, place.to, left, right) >= kStrokeInk) return false;
  // Every other character's drawing is tried, not only the runner-up's: the classifiers' runner-up
  // need not be the character whose shape the ink also has (a 2 that a spot stretches to a 3's
  // length had a 5 as runner-up, the 2's own shape fitting as well as the 3's). Only characters
  // whose boxes in training came near this one's: on a box of a few dots (a bar of the dash
  // symbol) any drawing finds its sure ink.
  for (const char* other = kMicrClasses; *other != 0; ++other) {
    if (*other == code) continue;
    if (!BoxFits(box, tables.MicrBox(static_cast<int>(other - kMicrClasses)))) continue;
    const ShapeFit f =
        FitToDrawing(bits, box.column, box.row, box.width, box.height, *other, line, outlines);
    if (KeepsShape(f) && (poorLine || (Misfit(f) <= Misfit(fit) &&
                                       OwnShare(bits, box.column, box.row, box.width, box.height,
                                                code, *other, line, outlines) < kOwnShare)))
      return false;
    if (Misfit(f) <= Misfit(fit) + kNearMisfit &&
        !CarriedByOwnStrokes(
            Differ(bits, box.column, box.row, box.width, box.height, code, *other, line, outlines)))
      return false;
    if (DrawingWithin(code, *other, outlines)) {
      Difference binarised;
      const Difference inGrey = Differ(grey, box.column, box.row, box.width, box.height, code,
                                       *other, line, outlines, &bits, &binarised);
      if (!RivalAbsentInGrey(inGrey, binarised)) return false;
    }
  }
  return true;
}

kj::base::StatusOr<CharacterList> Read(const std::uint8_t* pixels, const MicrImageRecord& image,
                                       const MicrAreaRecord& area,
                                       const CandidateObserver* observer, Scratch& scratch,
                                       const Tables& tables) {
  auto geometry = BandGeometry(image, area);
  if (!geometry.ok()) return geometry.status();
  const Geometry g = *geometry;
  const int R = g.rows;
  const std::size_t bandBytes = static_cast<std::size_t>(R) * kBandWidth;
  std::vector<std::uint8_t> band, turned, clean;
  if (!scratch.Take(band, bandBytes)) return Fail(Failure::kNothingRead, "no memory for the band");
  const std::size_t stride = static_cast<std::size_t>(image.width);
  std::uint64_t sum = 0;
  for (int r = 0; r < R; ++r) {
    const std::uint8_t* src = pixels + static_cast<std::size_t>(g.bandStart + r) * stride + g.x0;
    std::memcpy(&band[static_cast<std::size_t>(r) * kBandWidth], src, kBandWidth);
    for (int c = 0; c < kBandWidth; ++c) sum += src[c];
  }
  const bool bright = sum / bandBytes >= 200;
  const bool usable = ReferenceUsable(area);

  // Reference split: wide gaps of the device's reading separate segments.
  std::vector<std::pair<std::int64_t, std::int64_t>> segments{{g.bandStart, g.bandEnd}};
  if (usable) {
    std::int64_t P = g.referenceOffset;
    for (int i = 0; i < 128; ++i) {
      const std::int32_t v = area.referenceAdvance[i];
      if (v == 0) break;
      if (v >= 49 && segments.size() < kMaxSegments) {
        segments.back().second = g.bandStart + P + 28;
        segments.push_back({g.bandStart + P + v - 10, g.bandEnd});
        if (!bright) {
          for (std::int64_t r = std::max<std::int64_t>(0, P + 28);
               r < std::min<std::int64_t>(R, P + v - 10); ++r)
            std::memset(&band[static_cast<std::size_t>(r) * kBandWidth], kPaper, kBandWidth);
        }
      }
      P += v;
    }
  }
  if (!BinariseBand(band.data(), kBandWidth, R, &scratch))
    return Fail(Failure::kNothingRead, "no memory for binarisation");
  if (!(bright ? RemoveSpecks(band.data(), kBandWidth, R, &scratch)
               : WeightedClosing(band.data(), kBandWidth, R, &scratch)))
    return Fail(Failure::kNothingRead, "no memory for the clean-up");

  // First pass on the band turned by 180 degrees: where across the band the line lies.
  if (!scratch.Take(turned, bandBytes))
    return Fail(Failure::kNothingRead, "no memory for the turned band");
  std::reverse_copy(band.begin(), band.end(), turned.begin());
  CharacterList list;
  PassObserver watch1{observer, 1, [&](Candidate& c) {
                        const int row = R - c.row - c.height,
                                  column = kBandWidth - c.column - c.width;
                        c.row = static_cast<int>(g.bandStart + row);
                        c.column = static_cast<int>(g.x0 + column);
                      }};
  if (auto s = SegmentBand(Bits{turned.data(), kBandWidth, R}, tables.micrB, Failure::kFirstPass,
                           list, watch1);
      !s.ok())
    return s;
  const Window window = observer != nullptr ? Window{} : LineWindow(list);
  const int W = window.right - window.left;

  // Re-cut to the line's columns.
  // `inked`: the re-cut band binarised but not closed. The closing wipes the sparse strokes of a
  // faded character; they still show there, and tell its place from a blank one.
  std::vector<std::uint8_t> recut, inked;
  if (!scratch.Take(recut, static_cast<std::size_t>(R) * W, kPaper) ||
      !scratch.Take(inked, static_cast<std::size_t>(R) * W, kPaper))
    return Fail(Failure::kNothingRead, "no memory for the re-cut band");
  if (bright) {
    for (int r = 0; r < R; ++r)
      std::memcpy(&recut[static_cast<std::size_t>(r) * W],
                  &band[static_cast<std::size_t>(r) * kBandWidth + window.left], W);
  } else {
    for (const auto& [start, end] : segments) {
      const std::int64_t s = std::max(start, g.bandStart), e = std::min(end, g.bandEnd);
      if (e <= s) continue;
      const int rows = static_cast<int>(e - s);
      std::vector<std::uint8_t> piece;
      if (!scratch.Take(piece, static_cast<std::size_t>(rows) * W))
        return Fail(Failure::kNothingRead, "no memory for a segment");
      for (int r = 0; r < rows; ++r)
        std::memcpy(&piece[static_cast<std::size_t>(r) * W],
                    pixels + static_cast<std::size_t>(s + r) * stride + g.x0 + window.left, W);
      if (!BinariseBand(piece.data(), W, rows, &scratch))
        return Fail(Failure::kNothingRead, "no memory for a segment's clean-up");
      std::memcpy(&inked[static_cast<std::size_t>(s - g.bandStart) * W], piece.data(),
                  piece.size());
      if (!WeightedClosing(piece.data(), W, rows, &scratch) ||
          (usable && W > 25 && !LimitToCodeLineStrip(piece.data(), W, rows, &scratch)))
        return Fail(Failure::kNothingRead, "no memory for a segment's clean-up");
      std::memcpy(&recut[static_cast<std::size_t>(s - g.bandStart) * W], piece.data(),
                  piece.size());
    }
  }
  if (!scratch.Take(clean, recut.size()))
    return Fail(Failure::kNothingRead, "no memory for the clean band");
  std::copy(recut.begin(), recut.end(), clean.begin());
  if (bright) std::copy(recut.begin(), recut.end(), inked.begin());
  // `faint`: the re-cut band's grey against the middle between its paper and its strokes, as
  // `inked` tells them apart, without specks. Rows the reference split blanked stay paper.
  std::vector<std::uint8_t> faint;
  if (!scratch.Take(faint, static_cast<std::size_t>(R) * W, kPaper))
    return Fail(Failure::kNothingRead, "no memory for the faint band");
  {
    auto grey = [&](int r, int c) {
      return pixels[static_cast<std::size_t>(g.bandStart + r) * stride + g.x0 + window.left + c];
    };
    std::uint64_t paperSum = 0, paperCount = 0, inkSum = 0, inkCount = 0;
    for (int r = 0; r < R; ++r)
      for (int c = 0; c < W; ++c) {
        if (inked[static_cast<std::size_t>(r) * W + c] == kInk) {
          inkSum += grey(r, c);
          ++inkCount;
        } else {
          paperSum += grey(r, c);
          ++paperCount;
        }
      }
    if (inkCount > 0 && paperCount > 0) {
      const int middle = static_cast<int>((paperSum / paperCount + inkSum / inkCount) / 2);
      const std::vector<std::pair<std::int64_t, std::int64_t>> whole{{g.bandStart, g.bandEnd}};
      for (const auto& [start, end] : bright ? whole : segments) {
        const std::int64_t s = std::max(start, g.bandStart), e = std::min(end, g.bandEnd);
        for (std::int64_t r = s; r < e; ++r)
          for (int c = 0; c < W; ++c)
            if (grey(static_cast<int>(r - g.bandStart), c) < middle)
              faint[static_cast<std::size_t>(r - g.bandStart) * W + c] = kInk;
      }
    }
  }
  // Specks the print may carry are no strokes, here as in the band.
  if (!RemoveSpecks(faint.data(), W, R, &scratch))
    return Fail(Failure::kNothingRead, "no memory for the faint band's clean-up");

  // Second pass on the band as scanned.
  PassObserver watch2{observer, 2,
                      [&](Candidate& c) {
                        c.row = static_cast<int>(g.bandStart + c.row);
                        c.column = static_cast<int>(g.x0 + window.left + c.column);
                      },
                      &clean};
  if (auto s =
          SegmentBand(Bits{recut.data(), W, R}, tables.micrA, Failure::kSecondPass, list, watch2);
      !s.ok())
    return s;
  if (observer != nullptr) return list;
  const Bits bits{clean.data(), W, R};

  std::vector<Searched> chosen;
  int recorded = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    Searched s{list[i], list[i], {}};
    CharacterEntry& e = s.entry;
    if (e.firstConf < 95) {
      const int nextRow = i + 1 < list.size() ? list[i + 1].row : R + 20;
      const int rowsExtra = e.height < 4 ? 1 : e.height < 11 ? 3 : e.height - 9;
      const int columnsExtra = e.width >= 25 ? e.width - 21 : 3;
      CharacterEntry best = e;
      for (int r = e.row; r <= e.row + rowsExtra; ++r) {
        const int height = std::min(20, nextRow - r);
        if (height <= 0) break;
        CharacterEntry rowBest;
        std::pair<int, int> rowAt{-1, -1};
        for (int c = e.column; c <= e.column + columnsExtra; ++c) {
          const CharacterEntry w = Classify(
              CutWindow(bits, c, r, kPatternColumns, height, kMicrPatternRows), tables.micrA);
          if (rowAt.first < 0 || w.firstConf > rowBest.firstConf) {
            rowBest = w;
            rowAt = {c, r};
          }
          if (w.firstConf >= 91) break;
        }
        if (rowAt.first < 0) continue;
        if (++recorded > 382) return Fail(Failure::kSecondPass, "too many search windows");
        s.windows.push_back({rowAt.first, rowAt.second, height});
        if (rowBest.firstConf > best.firstConf &&
            (rowBest.firstChar == e.firstChar ||
             WindowCover(bits, s.box, rowAt.first, rowAt.second, height) >= kReplacingCover))
          best = rowBest;
      }
      // The result is taken; the box stays where segmentation found it.
      if (best.firstConf > e.firstConf) {
        e.firstChar = best.firstChar;
        e.firstConf = best.firstConf;
        e.secondChar = best.secondChar;
        e.secondConf = best.secondConf;
      }
    }
    if (!chosen.empty() && SamePlace(chosen.back().entry, e)) {
      if (e.firstConf > chosen.back().entry.firstConf) chosen.back() = s;
    } else {
      chosen.push_back(s);
      if (chosen.size() > 166) return Fail(Failure::kSecondPass, "too many characters");
    }
  }
  // The network's word on what is still doubtful.
  for (Searched& s : chosen) {
    CharacterEntry& e = s.entry;
    if (e.firstConf >= 95) continue;
    for (const Searched::At& at : s.windows) {
      const int c = at.column, r = at.row;
      const GlyphPattern p = CutWindow(bits, c, r, kPatternColumns, at.height, kMicrPatternRows);
      const NetMatch n = RunNetwork(p, tables.micrNet, 0, 13);
      if (n.best < 0 || n.bestValue <= 0) continue;
      const int margin = static_cast<int>((1 - n.secondValue / n.bestValue) * 100);
      CharacterEntry cand = e;
      const char ch = tables.micrNet.kind == 2 ? kMicrClasses[n.best] : 0;
      if (margin < 95) {
        cand.firstChar = '?';
        cand.firstConf = static_cast<std::uint8_t>(std::clamp(margin, 0, 100));
        cand.secondChar = e.firstChar;
        cand.secondConf = e.firstConf;
      } else if (static_cast<std::uint8_t>(ch) == e.firstChar) {
        cand.firstChar = static_cast<std::uint8_t>(ch);
        cand.firstConf = static_cast<std::uint8_t>(std::min(margin, 100));
      } else {
        cand.firstChar = static_cast<std::uint8_t>(ch);
        cand.firstConf = static_cast<std::uint8_t>(std::min(static_cast<int>(margin * 0.96), 100));
        cand.secondChar = e.firstChar;
        cand.secondConf = e.firstConf;
      }
      if (cand.firstConf > e.firstConf &&
          (cand.firstChar == e.firstChar || cand.firstChar == '?' ||
           WindowCover(bits, s.box, c, r, at.height) >= kReplacingCover)) {
        e = cand;
        s.networkTook = true;
        e.column = static_cast<std::uint16_t>(c);
        e.row = static_cast<std::uint16_t>(r);
      }
    }
  }
  // Sure readings that are still in doubt:
  // - a candidate whose box is far from every box its character had in training (a piece of a
  //   transit symbol taken for a dash symbol), however well its pattern matched;
  // - a candidate that holds too little of the ink of its rows: a piece of a character;
  // - a dash symbol whose bars are not apart (Shape.h, ShowsThreeBars): a piece of a broken
  //   character with a stroke along the line;
  // - an amount, on-us or dash symbol without its own empty columns (Shape.h, ShowsGapsOf):
  //   another printer's on-us symbol fit the learnt amount symbol's drawing, and an on-us symbol
  //   printed light the dash symbol's;
  // - a network reading that names a character other than the one segmentation found: the
  //   network decides between near-equal windows of a doubtful candidate, and where it named
  //   another character (its own, or the second look's) it was wrong as often as right;
  // - a candidate whose ink does not have the printed character's shape (Shape.h): the nearest
  //   template names a shape the font does not have (a 4 drawn otherwise as a 5, a 5 without
  //   its top bar).
  // - a candidate whose own place along the line holds ink of something else (Shape.h,
  //   OwnPlace): another printer's on-us symbol whose stem and foot make a 1 beside a stroke;
  // - a candidate that the runner-up's drawing fits as well as its own: a spot that stretches a
  //   2 to a 3's length leaves both shapes in the ink (unless the ink clearly sides with the
  //   candidate where the two drawings differ).
  // - a candidate that another character's drawing fits nearly as well, whether or not that
  //   drawing keeps its shape, unless the strokes that tell the two apart carry it
  //   (CarriedByOwnStrokes): an 8 whose upper right stroke printed thin and a 6 whose bowl's
  //   right stroke did left the 6's and the 5's shapes.
  // - in a line with a fifth of its characters in doubt (out of tolerance as a whole: faded,
  //   blurred, spotted), a candidate that the runner-up's drawing fits at all.
  std::vector<LineSpan> spans(chosen.size());
  for (std::size_t i = 0; i < chosen.size(); ++i) spans[i] = LineNear(chosen, i);
  auto poor = [&chosen] {
    int characters = 0, doubtful = 0;
    for (const Searched& s : chosen) {
      if (s.entry.firstChar == 0) continue;
      ++characters;
      doubtful += s.entry.firstConf < 95;
    }
    return doubtful * kPoorLineShare >= characters;
  };
  // A line that these checks leave poor is looked at again as one.
  for (bool poorLine = poor(), again = true; again;) {
    for (std::size_t i = 0; i < chosen.size(); ++i) {
      Searched& s = chosen[i];
      CharacterEntry& e = s.entry;
      const char* k = std::strchr(kMicrClasses, e.firstChar);
      if (e.firstChar == 0 || k == nullptr || e.firstConf < 95) continue;
      if (!BoxFits(s.box, tables.MicrBox(static_cast<int>(k - kMicrClasses))) ||
          RowShare(bits, s.box) < kWholeCharacterShare ||
          (e.firstChar == 'D' &&
           !ShowsThreeBars(bits, s.box.column, s.box.row, s.box.width, s.box.height)) ||
          !ShowsGapsOf(bits, s.box.column, s.box.row, s.box.width, s.box.height,
                       static_cast<char>(e.firstChar)) ||
          (s.networkTook && e.firstChar != s.box.firstChar) ||
          !FitsAlone(bits, Bits{faint.data(), W, R}, s.box, static_cast<char>(e.firstChar),
                     spans[i], poorLine, tables))
        e.firstConf = 94;
    }
    again = !poorLine && poor();
    poorLine = true;
  }
  list.clear();
  for (const Searched& s : chosen) list.push_back(s.entry);
  if (!Complete(list, bits, Bits{inked.data(), W, R}, Bits{faint.data(), W, R}, area, usable,
                g.referenceOffset, tables))
    RejectDoubtful(list);
  if (list.empty() || (list.size() == 1 && (list[0].firstChar == 0 || list[0].firstChar == ' ')))
    return Fail(Failure::kNothingRead, "no character in the line");
  return list;
}

}  // namespace

kj::base::StatusOr<CharacterList> ReadMicrLine(const std::uint8_t* pixels,
                                               const MicrImageRecord& image,
                                               const MicrAreaRecord& area, Scratch* scratch,
                                               const Tables* tables) {
  Scratch own;
  return Read(pixels, image, area, nullptr, scratch != nullptr ? *scratch : own,
              tables != nullptr ? *tables : CheckedInTables());
}

kj::base::Status CollectMicrCandidates(const std::uint8_t* pixels, const MicrImageRecord& image,
                                       const MicrAreaRecord& area,
                                       const CandidateObserver& observer) {
  Scratch own;
  auto r = Read(pixels, image, area, &observer, own, CheckedInTables());
  return r.ok() ? kj::base::Status::Ok() : r.status();
}

}  // namespace glyphread
