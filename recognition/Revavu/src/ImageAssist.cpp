/*
 * Reads a narrow band of the document image and uses the characters found there to fill rejects
 * the waveform left. The band is copied inverted, binarised against a local threshold, cut along
 * its rows into segments, joined into characters and matched to point templates. Rows run along
 * the line of print and columns across it, so a character's width is counted in rows. The result
 * is then lined up by position with runs of waveform characters, and a reject takes the image's
 * label only when enough of its neighbours agree.
 */
#include "ImageAssist.h"

#include <algorithm>
#include <cstdlib>

#include "KVXRecog/readers/BandReader.h"

namespace revavu {

namespace {

constexpr int kRowStride = static_cast<int>(kImageWidth);
// The prefix shifts every pixel 12 places on, so copy column 721 is image column 709; with the 80
// rows skipped, band row 0 is image row 142.
constexpr int kPrefix = 12;            // bytes of 255 before the inverted pixels
constexpr int kFirstImageRow = 80;     // the working copy starts at image row 80
constexpr int kBandFirstRow = 62;      // of the working copy
constexpr int kBandFirstColumn = 721;  // of the working copy
constexpr int kHalf = 9;               // the threshold window: 19 x 19

// The working copy: 12 bytes of 255, then 255 - p of image rows 80 to height - 81.
struct WorkingCopy {
  std::vector<std::uint8_t> bytes;
  int rows = 0;
  // There is no bounds check: the caller keeps row and column inside the copy.
  std::uint8_t At(int row, int column) const {
    return bytes[static_cast<std::size_t>(row) * kRowStride + static_cast<std::size_t>(column)];
  }
};

WorkingCopy MakeWorkingCopy(const ImageView& image) {
  WorkingCopy w;
  // 80 rows are left out at the top and 80 at the bottom.
  w.rows = static_cast<int>(image.height) - 2 * kFirstImageRow;
  w.bytes.assign(kPrefix + static_cast<std::size_t>(w.rows) * kRowStride, 255);
  const std::uint8_t* from = image.pixels + static_cast<std::size_t>(kFirstImageRow) * kRowStride;
  for (std::size_t i = 0; i < static_cast<std::size_t>(w.rows) * kRowStride; ++i) {
    // Inversion makes dark ink the high values, which is why Binarise takes values below the
    // threshold as background.
    w.bytes[kPrefix + i] = static_cast<std::uint8_t>(255 - from[i]);
  }
  return w;
}

// 1 background, 0 ink; rows x 50.
struct Band {
  int rows = 0;
  std::vector<std::uint8_t> cells;
  // Ink and Background are both false outside the band, so a template point falling off the edge
  // counts for neither.
  bool Ink(int r, int c) const {
    return r >= 0 && r < rows && c >= 0 && c < kAssistColumns &&
           cells[static_cast<std::size_t>(r) * kAssistColumns + static_cast<std::size_t>(c)] == 0;
  }
  bool Background(int r, int c) const {
    return r >= 0 && r < rows && c >= 0 && c < kAssistColumns &&
           cells[static_cast<std::size_t>(r) * kAssistColumns + static_cast<std::size_t>(c)] == 1;
  }
};

// Step 1: the band binarised against the threshold of its 19 x 19 window sums, kept as running
// column sums (19 rows) and a running row sum across them.
Band Binarise(const WorkingCopy& w, int rows) {
  Band band;
  band.rows = rows;
  band.cells.assign(static_cast<std::size_t>(rows) * kAssistColumns, 1);
  const auto& table = kvxrecog::band::ThresholdTable();
  constexpr int kFirst = kBandFirstColumn - kHalf;
  // Nine extra columns on either side let the first and last band columns have a full window: the
  // sums for band column b are entries b to b + 18.
  constexpr int kSpan = kAssistColumns + 2 * kHalf;
  std::array<std::int32_t, kSpan> columnSums{};
  const int top = kBandFirstRow - kHalf;
  for (int c = 0; c < kSpan; ++c) {
    for (int r = top; r <= top + 2 * kHalf; ++r) columnSums[static_cast<std::size_t>(c)] += w.At(r, kFirst + c);
  }
  for (int r = 0; r < rows; ++r) {
    if (r > 0) {
      // The window for row r - 1 covered top + r - 1 to top + r + 17, so moving down drops the
      // first of these and adds the row after the last.
      const int leaving = top + r - 1, entering = top + r + 2 * kHalf;
      for (int c = 0; c < kSpan; ++c) {
        columnSums[static_cast<std::size_t>(c)] += w.At(entering, kFirst + c) - w.At(leaving, kFirst + c);
      }
    }
    std::int32_t sum = 0;
    for (int c = 0; c <= 2 * kHalf; ++c) sum += columnSums[static_cast<std::size_t>(c)];
    for (int b = 0; b < kAssistColumns; ++b) {
      if (b > 0) sum += columnSums[static_cast<std::size_t>(b + 2 * kHalf)] - columnSums[static_cast<std::size_t>(b - 1)];
      // The window sum, not its mean, picks the threshold. A window of 361 cells all at 100 sums
      // to 36100 and gives index 141; the cap keeps large sums on the table's last entry.
      const std::size_t index = std::min<std::size_t>(static_cast<std::size_t>(sum / 256), table.size() - 1);
      const std::uint8_t value = w.At(kBandFirstRow + r, kBandFirstColumn + b);
      band.cells[static_cast<std::size_t>(r) * kAssistColumns + static_cast<std::size_t>(b)] =
          value < table[index] ? 1 : 0;
    }
  }
  return band;
}

struct Columns {
  int first = 0, last = -1;
};

// Step 2: the text columns, or none.
bool TextColumns(const Band& band, Columns& out) {
  // Counts the ink rows of each column, then takes the first run from the left, 10 to 49 columns
  // long, whose counts all lie between 71 and 1399. It is widened by two columns each side within
  // the band: a run from 10 to 24 gives 8 to 26.
  std::array<int, kAssistColumns> counts{};
  for (int r = 0; r < band.rows; ++r) {
    for (int c = 0; c < kAssistColumns; ++c) counts[static_cast<std::size_t>(c)] += band.Ink(r, c);
  }
  int start = -1;
  // The extra step past the last column closes a run that reaches the band's edge.
  for (int c = 0; c <= kAssistColumns; ++c) {
    const bool in = c < kAssistColumns && counts[static_cast<std::size_t>(c)] > 70 && counts[static_cast<std::size_t>(c)] < 1400;
    if (in) {
      if (start < 0) start = c;
      continue;
    }
    if (start >= 0) {
      const int length = c - start;
      if (length > 9 && length <= 49) {
        out.first = std::max(0, start - 2);
        out.last = std::min(kAssistColumns - 1, c - 1 + 2);
        return true;
      }
      start = -1;
    }
  }
  return false;
}

// Row bounds; the later steps treat `end` as the segment's last row, inclusive.
struct Segment {
  int start, end;
};

// Step 3: raw segments along the rows.
std::vector<Segment> RawSegments(const Band& band, const Columns& text) {
  const int n = band.rows;
  // rc holds a row's ink cells, pc the columns inked in that row or the next. Segments are found
  // and ended by pc, so a single thin row does not cut a stroke, while rc places their edges.
  std::vector<int> rc(static_cast<std::size_t>(n) + 3, 0), pc(static_cast<std::size_t>(n) + 3, 0);
  for (int r = 0; r < n; ++r) {
    for (int c = text.first; c <= text.last; ++c) {
      rc[static_cast<std::size_t>(r)] += band.Ink(r, c);
      pc[static_cast<std::size_t>(r)] += band.Ink(r, c) || band.Ink(r + 1, c);
    }
  }
  // Rows outside the band count as 0, so the look-behind and look-ahead below need no checks of
  // their own.
  auto RC = [&](int r) { return r >= 0 && r < n ? rc[static_cast<std::size_t>(r)] : 0; };
  auto PC = [&](int r) { return r >= 0 && r < n ? pc[static_cast<std::size_t>(r)] : 0; };
  std::vector<Segment> out;
  int a = 0;
  while (a < n - 4 && static_cast<int>(out.size()) < kAssistMaxRawSegments) {
    if (PC(a) <= 5) {
      ++a;
      continue;
    }
    int s = a;
    if (a > 0) {
      // The start moves to where the ink rises fastest, at most two rows on. With rc of 1, 4, 12
      // and 22 from row a - 1, the rises are 3, 8 and 10, so the start becomes a + 2.
      if (RC(a) - RC(a - 1) < RC(a + 1) - RC(a)) {
        s = a + 1;
        if (RC(a + 1) - RC(a) < RC(a + 2) - RC(a + 1)) s = a + 2;
      }
    } else if (RC(0) < RC(1) - RC(0)) {
      s = 1;
    }
    // Four rows with fewer than 20 ink cells between them are taken as a speck, and the search
    // goes on from the next row.
    if (RC(s) + RC(s + 1) + RC(s + 2) + RC(s + 3) <= 19) {
      ++a;
      continue;
    }
    int i = s + 2;
    while (i < n - 2 && PC(i) >= 4) ++i;
    // The end moves one row on when the ink falls faster after row i than before it: rc of 4, 3, 0
    // falls by 1 and then by 3.
    if (i < n - 2 && RC(i - 1) - RC(i) < RC(i) - RC(i + 1)) ++i;
    out.push_back({s, i});
    // Starting past the end keeps segments apart and in rising order, which the joining relies on.
    a = i + 1;
  }
  return out;
}

// Step 4: raw segments joined into characters, with their text columns.
std::vector<ImageCharacter> JoinSegments(const Band& band, const Columns& text,
                                         const std::vector<Segment>& raw) {
  std::vector<ImageCharacter> out;
  std::size_t k = 0;
  while (k < raw.size() && static_cast<int>(out.size()) < kAssistMaxCharacters) {
    int start = raw[k].start, end = raw[k].end;
    std::size_t next = k + 1;
    while (next < raw.size()) {
      const int joined = raw[next].end - start;
      const int gap = raw[next].start - end;
      if (joined > 22 || gap > 7) break;
      // A gap of 6 or 7 is bridged only between two pieces of length 5 or more that stay within 17
      // together. Rows 100-105 and 112-117 join; 100-105 and 112-116 do not, as the second is too
      // short.
      if (gap >= 6 && !(end - start >= 5 && raw[next].end - raw[next].start >= 5 && joined <= 17)) break;
      end = raw[next].end;
      ++next;
    }
    // Set before the size test, so pieces too short to be a character are passed over and not
    // tried again.
    k = next;
    if (end - start < 8) continue;
    ImageCharacter c;
    c.start = start;
    c.end = end;
    // Positions are in working-copy rows, the unit ToRows gives for waveform places.
    c.position = start + kBandFirstRow;
    auto inkOver = [&](int column) {
      int n = 0;
      for (int r = start; r <= end; ++r) n += band.Ink(r, column);
      return n;
    };
    // Outer columns with two ink cells or fewer are trimmed from both sides; the bounds leave at
    // least one column.
    c.firstColumn = text.first;
    while (c.firstColumn < text.last && inkOver(c.firstColumn) <= 2) ++c.firstColumn;
    c.lastColumn = text.last;
    while (c.lastColumn > c.firstColumn && inkOver(c.lastColumn) <= 2) --c.lastColumn;
    out.push_back(c);
  }
  return out;
}

// Step 5: the point templates (the recognition library's, whose points are percentages across
// and along the line from the box's centre).
void Classify(const Band& band, ImageCharacter& c) {
  // w is measured along the line and h across it, and only templates within 5 of both are scored.
  const int w = c.end - c.start + 1;
  const int h = c.lastColumn - c.firstColumn + 1;
  const int centreRow = (c.start + c.end) / 2;
  const int centreColumn = (c.firstColumn + c.lastColumn) / 2;
  int best = -1;
  int runnerUp = -1;  // the best score of any other character
  char label = '?';
  for (const kvxrecog::band::ImageTemplate& t : kvxrecog::band::E13BImageTemplates()) {
    if (std::abs(t.width - w) > 5 || std::abs(t.height - h) > 5) continue;
    auto score = [&](const auto& points, int count, bool light) {
      if (count == 0) return 100;
      int matched = 0;
      for (int p = 0; p < count; ++p) {
        // Points are percentages of the box: with h = 20, a point at 25 lies 5 columns from the
        // centre.
        const int column = centreColumn + h * points[static_cast<std::size_t>(p)][0] / 100;
        const int row = centreRow + w * points[static_cast<std::size_t>(p)][1] / 100;
        int n = 0;
        for (int dr = -1; dr <= 1; ++dr) {
          for (int dc = -1; dc <= 1; ++dc) n += light ? band.Background(row + dr, column + dc) : band.Ink(row + dr, column + dc);
        }
        // The 3 x 3 cells round a point decide it: two ink cells satisfy a dark point, three
        // background cells a light one.
        matched += light ? n >= 3 : n >= 2;
      }
      // One missed light point costs a single percent, whatever the number of points.
      if (light && matched == count - 1) return 99;
      return matched * 100 / count;
    };
    const int s = (score(t.dark, t.darkCount, false) + score(t.light, t.lightCount, true)) / 2;
    if (s > best) {
      runnerUp = best;
      best = s;
      label = t.character;
    } else {
      // A score equal to the best lands here too, which makes the margin 0.
      runnerUp = std::max(runnerUp, s);
    }
  }
  // best is still -1 when no template fits the size; the score is then 0 and the label '?'.
  c.score = std::max(best, 0);
  // Named only with a clear margin over the runner-up: a reject the waveform left stays a reject
  // rather than take a near tie's guess.
  c.label = best >= kAssistAcceptance && best - runnerUp >= kvxrecog::band::kNameMargin ? label : '?';
}

// A conditioned-buffer distance in band positions (working-copy rows).
std::int64_t ToRows(std::int64_t places) { return places * 2000 / kStep; }

}  // namespace

std::vector<ImageCharacter> ReadAssistBand(const ImageView& image) {
  if (!ImageUsable(image.pixels != nullptr, image.height, image.width)) return {};
  // The last band row's window ends at copy row rows + 70, so 231 makes that the copy's last row:
  // height 232 gives one band row, window rows 53 to 71, in a copy of 72 rows.
  const int rows = static_cast<int>(image.height) - 231;
  // An image the export takes may still be too short to hold one row of the band: its threshold
  // window would reach past the working copy. Nothing is read from it.
  if (rows <= 0) return {};
  const WorkingCopy w = MakeWorkingCopy(image);
  const Band band = Binarise(w, rows);
  Columns text;
  if (!TextColumns(band, text)) return {};
  std::vector<ImageCharacter> characters = JoinSegments(band, text, RawSegments(band, text));
  for (ImageCharacter& c : characters) Classify(band, c);
  return characters;
}

void ImageAssist(const ImageView& image, CharacterRecord& record) {
  const std::vector<ImageCharacter> seen = ReadAssistBand(image);
  if (seen.empty() || record.count == 0) return;
  // Image runs: neighbours whose positions differ by less than 34.
  struct Run {
    std::size_t first, count;
  };
  std::vector<Run> imageRuns;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (i > 0 && seen[i].position - seen[i - 1].position < 34) {
      ++imageRuns.back().count;
    } else {
      imageRuns.push_back({i, 1});
    }
  }
  // Waveform runs: consecutive slots.
  std::size_t i = 0;
  while (i < record.count) {
    std::size_t j = i + 1;
    while (j < record.count && record.characters[j].slot == record.characters[j - 1].slot + 1) ++j;
    const std::size_t length = j - i;
    // From the run's outer places, b becomes half its extent and d its middle, both in rows, for
    // comparison with the image run's centre.
    const std::int64_t earlier = record.characters[i].place, later = record.characters[j - 1].place;
    const std::int64_t b = ToRows((later - earlier + 86) / 2);
    const std::int64_t d = ToRows((earlier + later + 86) / 2);
    for (const Run& run : imageRuns) {
      std::size_t first = run.first, count = run.count;
      auto centre = [&] {
        return (std::int64_t{seen[first].position} + seen[first + count - 1].position + 18) / 2;
      };
      std::int64_t e = centre();
      // The image run's centre, with 9 rows either side, must lie within the waveform run's
      // extent.
      if (b + d < e + 9 || e - 9 < d - b) continue;
      if (count > length) {
        // One surplus image character is tolerated, and it is dropped from the end towards which
        // the image centre lies. The label next to it must match the waveform's character at that
        // end, or the run is passed over.
        if (count != length + 1) continue;
        if (d < e) {
          if (seen[first + count - 2].label != record.characters[j - 1].character) continue;
          --count;
        } else {
          if (seen[first + 1].label != record.characters[i].character) continue;
          ++first;
          --count;
        }
        // Dropping a character moved the centre, and the distance test below needs the new one.
        e = centre();
      }
      std::size_t agree = 0;
      for (std::size_t k = 0; k < std::min(count, length); ++k) {
        const char label = seen[first + k].label;
        agree += label != '?' && label == record.characters[i + k].character;
      }
      // Filling needs equal lengths of at least 2, centres within 12 rows and half the labels,
      // rounded up, in agreement: a run of 5 needs 3. Rejects never count as agreeing, so a run of
      // rejects alone is never filled.
      if (agree >= (length + 1) / 2 && count == length && length >= 2 && std::llabs(e - d) <= 12) {
        for (std::size_t k = 0; k < length; ++k) {
          Character& c = record.characters[i + k];
          const char label = seen[first + k].label;
          // Only a character the waveform's peaks left possible: another printer's glyph may
          // match a template of another character with a margin.
          if (c.character == '?' && label != '?' && kvxrecog::IsPossible(c.possible, label)) {
            c.character = label;
            // Keeps the reject count equal to the number of '?' left in the record.
            --record.rejects;
            c.imageMark = 50;
          }
        }
      }
      // The first image run to pass the placing tests is the only one used, even if it filled
      // nothing.
      break;
    }
    i = j;
  }
}

}  // namespace revavu
