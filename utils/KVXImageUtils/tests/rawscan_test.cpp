#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "KVXImageUtils/KVXImageUtils.h"
#include "platform/win/debug_trace.h"

namespace kvx {
namespace {

struct IuDeleter {
  void operator()(IImageUtil* p) const { p->Release(); }
};

// A raw image in a malloc'd buffer, as the scanner drivers hand it over.
struct Raw {
  uint8_t* buf = nullptr;
  int32_t size = 0, width = 0, height = 0;
  Raw(int32_t w, int32_t h, uint8_t fill) : width(w), height(h) {
    size = w * h;
    buf = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
    std::memset(buf, fill, static_cast<size_t>(size));
  }
  Raw(const Raw&) = delete;
  ~Raw() { std::free(buf); }
  uint8_t& at(int32_t r, int32_t c) { return buf[static_cast<size_t>(r) * width + c]; }
  void Fill(int32_t r0, int32_t c0, int32_t rows, int32_t cols, uint8_t v) {
    for (int32_t r = r0; r < r0 + rows; ++r)
      for (int32_t c = c0; c < c0 + cols; ++c) at(r, c) = v;
  }
  std::vector<uint8_t> bytes() const { return {buf, buf + size}; }
};

bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// Bytes that look like an image to nobody: every position its own value, the same every run.
std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return v;
}

class RawScanTest : public ::testing::Test {
 protected:
  std::unique_ptr<IImageUtil, IuDeleter> iu_{GetIU()};
  EdgeSearchLimits limits_{5, 6, 4, 3, 100, 100, 100, 100};
};

TEST_F(RawScanTest, BackgroundVectorAveragesColumnsOverTheBand) {
  Raw raw(4, 6, 0);
  for (int32_t r = 0; r < 6; ++r)
    for (int32_t c = 0; c < 4; ++c) raw.at(r, c) = static_cast<uint8_t>(10 * r + c);
  uint8_t vector[4] = {};
  uint32_t mean = 0;
  platform::win::ScopedTraceCapture capture;
  iu_->IU_FillBackgroundVector(&raw.buf, &raw.size, &raw.width, &raw.height, 1, 1, 3, vector, &mean);
  // Rows 1..3: column c sums 60 + 3c.
  EXPECT_EQ(std::vector<uint8_t>(vector, vector + 4), (std::vector<uint8_t>{20, 21, 22, 23}));
  EXPECT_EQ(mean, (60u + 63 + 66 + 69) * 100 / 3 / 4);
  ASSERT_FALSE(capture.lines().empty());
  EXPECT_NE(capture.lines()[0].find("ImageUtil: IU_FillBackgroundVector - rowstart = 1  rowcount = 3 \n"),
            std::string::npos);
}

TEST_F(RawScanTest, BackgroundVectorRefusesWhatItCannotAverage) {
  Raw raw(4, 6, 9);
  uint8_t vector[4] = {7, 7, 7, 7};
  uint32_t mean = 77;
  struct Case {
    const char* name;
    uint8_t* vector;
    int32_t first, count;
  } cases[] = {{"null vector", nullptr, 0, 2}, {"no rows", vector, 0, 0}, {"band past the end", vector, 4, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::win::ScopedTraceCapture capture;
    iu_->IU_FillBackgroundVector(&raw.buf, &raw.size, &raw.width, &raw.height, 1, c.first, c.count,
                                 c.vector, &mean);
    EXPECT_TRUE(HasLine(capture.lines(), "***ERROR: Error raised at line"));
    EXPECT_EQ(mean, 77u);
    EXPECT_EQ(vector[0], 7);
  }
}

// A 200 x 120 grey image: background 50, a document of level 200 on rows 20..99 and columns
// 30..169.
struct Scene {
  Raw raw{200, 120, 50};
  std::vector<uint8_t> background = std::vector<uint8_t>(200, 50);
  Scene() { raw.Fill(20, 30, 80, 140, 200); }
};

TEST_F(RawScanTest, CropFindsTheDocumentsEdges) {
  Scene s;
  platform::win::ScopedTraceCapture capture;
  ASSERT_EQ(iu_->IU_CropRawImage(limits_, &s.raw.buf, &s.raw.size, &s.raw.width, &s.raw.height, 1,
                                 s.background.data(), kCropLeadTrail | kCropLeftRight),
            kIuOk);
  // Lead: rows 20, 21, 22 qualify (steps 20..22), edge 20. Trail: step i looks at row 120 - i,
  // so steps 21, 22, 23 (rows 99, 98, 97) qualify, the distance is 23 - 2 = 21 and the edge
  // 120 - 21 - 1 = 98: the trailing search keeps one row less than the document has.
  // Columns: the third qualifying column on each side.
  const auto lines = capture.lines();
  EXPECT_TRUE(HasLine(lines, "IU_CropRawImage - cropOpts 0x3 \n"));
  EXPECT_TRUE(HasLine(lines, "DetectLeadTrailEdges leadedgerowpos = 20 trailedgerowpos = 98"));
  EXPECT_TRUE(HasLine(lines, "DetectLeftRightEdges leftedgecolpos = 32 rightedgecolpos = 167"));
  EXPECT_EQ(s.raw.height, 79);
  EXPECT_EQ(s.raw.width, 136);
  EXPECT_EQ(s.raw.size, 79 * 136);
  for (uint8_t b : s.raw.bytes()) ASSERT_EQ(b, 200);
}

TEST_F(RawScanTest, TwoBrightRowsAreNoEdgeThreeAre) {
  for (int band : {2, 3}) {
    SCOPED_TRACE(band);
    Raw raw(100, 60, 50);
    raw.Fill(10, 0, band, 100, 200);
    std::vector<uint8_t> background(100, 50);
    platform::win::ScopedTraceCapture capture;
    ASSERT_EQ(iu_->IU_CropRawImage(limits_, &raw.buf, &raw.size, &raw.width, &raw.height, 1,
                                   background.data(), kCropLeadTrail),
              kIuOk);
    if (band == 3) {
      EXPECT_TRUE(HasLine(capture.lines(), "leadedgerowpos = 10 "));
    } else {
      EXPECT_TRUE(HasLine(capture.lines(), "Failed to find leading edge - using default"));
      EXPECT_TRUE(HasLine(capture.lines(), "leadedgerowpos = 5 trailedgerowpos = 53"));
    }
  }
}

// A document as wide as a 1024- or 1280-byte row, or as tall as a 512- or 768-row side, must
// still be counted: the counts are not taken modulo 256.
TEST_F(RawScanTest, EdgesOfWideRowsAndTallSidesAreFound) {
  for (int32_t width : {300, 1024, 1280}) {
    SCOPED_TRACE(width);
    Raw raw(width, 100, 50);
    raw.Fill(20, 0, 60, width, 200);
    std::vector<uint8_t> background(static_cast<size_t>(width), 50);
    platform::win::ScopedTraceCapture capture;
    ASSERT_EQ(iu_->IU_CropRawImage(limits_, &raw.buf, &raw.size, &raw.width, &raw.height, 1,
                                   background.data(), kCropLeadTrail),
              kIuOk);
    EXPECT_TRUE(HasLine(capture.lines(), "leadedgerowpos = 20 trailedgerowpos = 78"));
    EXPECT_EQ(raw.height, 59);
  }
  for (int32_t height : {300, 512, 768}) {
    SCOPED_TRACE(height);
    Raw raw(100, height, 50);
    raw.Fill(0, 30, height, 40, 200);
    std::vector<uint8_t> background(100, 50);
    platform::win::ScopedTraceCapture capture;
    ASSERT_EQ(iu_->IU_CropRawImage(limits_, &raw.buf, &raw.size, &raw.width, &raw.height, 1,
                                   background.data(), kCropLeftRight),
              kIuOk);
    EXPECT_TRUE(HasLine(capture.lines(), "leftedgecolpos = 32 rightedgecolpos = 67"));
    EXPECT_EQ(raw.width, 36);
  }
}

TEST_F(RawScanTest, LeftEdgeNeedsThreeColumnsAnywhereAndRoundsToWholePixels) {
  // Qualifying columns 3 and 5 with a dark column between, then 40: the third is the edge.
  Raw raw(100, 40, 50);
  for (int32_t c : {3, 5, 40}) raw.Fill(0, c, 40, 1, 200);
  std::vector<uint8_t> background(100, 50);
  platform::win::ScopedTraceCapture capture;
  ASSERT_EQ(iu_->IU_CropRawImage(limits_, &raw.buf, &raw.size, &raw.width, &raw.height, 1,
                                 background.data(), kCropLeftRight),
            kIuOk);
  EXPECT_TRUE(HasLine(capture.lines(), "leftedgecolpos = 40 "));

  // With 3 bytes a pixel a third qualifying byte column 301 reports 300.
  Raw colour(900, 40, 50);
  for (int32_t c : {299, 300, 301}) colour.Fill(0, c, 40, 1, 200);
  std::vector<uint8_t> bg3(900, 50);
  platform::win::ScopedTraceCapture capture3;
  ASSERT_EQ(iu_->IU_CropRawImage(limits_, &colour.buf, &colour.size, &colour.width, &colour.height,
                                 3, bg3.data(), kCropLeftRight),
            kIuOk);
  EXPECT_TRUE(HasLine(capture3.lines(), "leftedgecolpos = 300 "));
}

TEST_F(RawScanTest, BrightBackgroundWrapsTheThresholdSoEverythingCounts) {
  Raw raw(100, 60, 10);  // dark bytes everywhere
  std::vector<uint8_t> background(100, 230);  // 230 + 30 wraps to 4
  platform::win::ScopedTraceCapture capture;
  ASSERT_EQ(iu_->IU_CropRawImage(limits_, &raw.buf, &raw.size, &raw.width, &raw.height, 1,
                                 background.data(), kCropLeadTrail),
            kIuOk);
  EXPECT_TRUE(HasLine(capture.lines(), "leadedgerowpos = 1 trailedgerowpos = 58"));
}

TEST_F(RawScanTest, EdgeTooFarInFallsBackToTheDefault) {
  Scene s;
  EdgeSearchLimits tight = limits_;
  tight.lead_allowance = 2;  // 20 > 5 + 2
  tight.left_allowance = 1;  // 32 > 4 + 1
  platform::win::ScopedTraceCapture capture;
  ASSERT_EQ(iu_->IU_CropRawImage(tight, &s.raw.buf, &s.raw.size, &s.raw.width, &s.raw.height, 1,
                                 s.background.data(), kCropLeadTrail | kCropLeftRight),
            kIuOk);
  EXPECT_TRUE(HasLine(capture.lines(), "DetectLeadTrailEdges - Leading edge too big [20] - using default [5]"));
  EXPECT_TRUE(HasLine(capture.lines(), "DetectLeftRightEdges - Left edge too big [32] - using default [0]"));
  EXPECT_EQ(s.raw.height, 98 - 5 + 1);
  EXPECT_EQ(s.raw.width, 167 - 0 + 1);
}

TEST_F(RawScanTest, CrossedOrMissingEdgesFailInsteadOfCopying) {
  std::vector<uint8_t> background(50, 50);
  struct Case {
    const char* name;
    EdgeSearchLimits limits;
    uint32_t options;
    int32_t width;
  } cases[] = {
      {"lead default past trail", {40, 30, 0, 0, 0, 0, 0, 0}, kCropLeadTrail, 50},
      {"left default past right", {0, 0, 40, 30, 0, 0, 0, 0}, kCropLeftRight, 50},
      {"negative default", {-5, 0, 0, 0, 0, 0, 0, 0}, kCropLeadTrail, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Raw raw(c.width, 50, 50);
    const auto before = raw.bytes();
    EXPECT_EQ(iu_->IU_CropRawImage(c.limits, &raw.buf, &raw.size, &raw.width, &raw.height, 1,
                                   background.data(), c.options),
              kIuEdgeStepFailed);
    EXPECT_EQ(iu_->IU_ShiftRawImage(c.limits, &raw.buf, &raw.size, &raw.width, &raw.height, 1,
                                    background.data(), c.options),
              kIuEdgeStepFailed);
    EXPECT_EQ(raw.bytes(), before);
  }
  Raw empty(1, 1, 0);
  int32_t zero_width = 0;
  EXPECT_EQ(iu_->IU_ShiftRawImage(limits_, &empty.buf, &empty.size, &zero_width, &empty.height, 1,
                                  background.data(), 0),
            kIuEdgeStepFailed);
}

TEST_F(RawScanTest, ShiftMovesTheDocumentToTheEndAndPaintsTheMeanLevel) {
  Scene s;
  s.background.assign(200, 50);
  s.background[0] = 250;  // level (250 + 199 * 50) / 200 = 51
  platform::win::ScopedTraceCapture capture;
  ASSERT_EQ(iu_->IU_ShiftRawImage(limits_, &s.raw.buf, &s.raw.size, &s.raw.width, &s.raw.height, 1,
                                  s.background.data(), kCropLeadTrail | kCropLeftRight),
            kIuOk);
  EXPECT_TRUE(HasLine(capture.lines(), "IU_ShiftRawImage - cropOpts = 0x3\n"));
  EXPECT_TRUE(HasLine(capture.lines(), "AverageBackground thresholdaverage=51\n"));
  EXPECT_EQ(s.raw.width, 200);
  EXPECT_EQ(s.raw.height, 120);
  // Rows 20..98 land on rows 41..119; within them columns 32..167 on 64..199.
  EXPECT_EQ(s.raw.at(40, 199), 51);
  EXPECT_EQ(s.raw.at(41, 63), 51);
  EXPECT_EQ(s.raw.at(41, 64), 200);
  EXPECT_EQ(s.raw.at(119, 199), 200);
  EXPECT_EQ(s.raw.at(0, 0), 51);
}

TEST_F(RawScanTest, ShiftWithNoOptionsOnlyLogs) {
  Scene s;
  const auto before = s.raw.bytes();
  platform::win::ScopedTraceCapture capture;
  ASSERT_EQ(iu_->IU_ShiftRawImage(limits_, &s.raw.buf, &s.raw.size, &s.raw.width, &s.raw.height, 1,
                                  s.background.data(), 0),
            kIuOk);
  EXPECT_EQ(capture.lines().size(), 2u);
  EXPECT_EQ(s.raw.bytes(), before);
}

// The two numbers a step's trace line gives after `name` ("<name> ... = %d ... = %d").
bool EdgesLogged(const std::vector<std::string>& lines, const std::string& name, int* first,
                 int* last) {
  for (const auto& l : lines) {
    const size_t at = l.find(name + " ");
    if (at == std::string::npos) continue;
    const size_t a = l.find("= ", at), b = l.find("= ", a + 2);
    if (a == std::string::npos || b == std::string::npos) return false;
    *first = std::stoi(l.substr(a + 2));
    *last = std::stoi(l.substr(b + 2));
    return true;
  }
  return false;
}

// Every byte of a shifted side against the shift as defined, for the edges the step logs: rows
// lead..trail to the end, the rows before them the level; then in every row bytes left..right
// to the row's end, the bytes before them the level. Bytes after the last whole row of the size
// are not the side's and stay.
TEST_F(RawScanTest, ShiftMovesEveryByteOfEverySize) {
  struct Case {
    const char* name;
    int32_t w, h, bpp;
    // No edge is found in the noise (nor in fewer than 31 rows of the level the row step paints
    // before the columns are searched): these defaults are the edges.
    EdgeSearchLimits limits;
    uint32_t options;
    int32_t short_by;  // size below width x height
    int expect_lead, expect_trail, expect_left, expect_right;
  } cases[] = {
      {"one byte", 1, 1, 1, {0, 0, 0, 0, 0, 0, 0, 0}, 3, 0, 0, 0, 0, 0},
      {"odd sizes", 7, 5, 1, {1, 1, 2, 1, 9, 9, 9, 9}, 3, 0, 1, 3, 2, 5},
      {"one row", 13, 1, 1, {0, 0, 4, 3, 9, 9, 9, 9}, 3, 0, 0, 0, 4, 9},
      {"one column", 1, 9, 1, {2, 3, 0, 0, 9, 9, 9, 9}, 3, 0, 2, 5, 0, 0},
      {"columns only, colour", 9, 4, 3, {0, 0, 3, 0, 9, 9, 9, 9}, kCropLeftRight, 0, -1, -1, 3, 8},
      {"rows only, nothing moves", 64, 33, 1, {0, 0, 0, 0, 9, 9, 9, 9}, kCropLeadTrail, 0, 0, 32, -1, -1},
      {"one row and one column kept", 100, 20, 3, {19, 0, 99, 0, 9, 9, 99, 9}, 3, 0, 19, 19, 99, 99},
      {"colour, wide", 3001, 7, 3, {2, 1, 300, 700, 9, 9, 999, 999}, 3, 0, 2, 5, 300, 2300},
      {"a partial row after the last", 31, 17, 1, {3, 2, 5, 6, 9, 9, 9, 9}, 3, 5, 3, 13, 5, 24},
  };
  uint32_t seed = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Raw raw(c.w, c.h, 0);
    raw.size -= c.short_by;
    // Noise below every threshold: bytes up to 29 against backgrounds of at most 180.
    std::vector<uint8_t> before = Noise(static_cast<size_t>(c.w) * c.h, ++seed);
    for (auto& b : before) b %= 30;
    std::memcpy(raw.buf, before.data(), before.size());
    std::vector<uint8_t> background(static_cast<size_t>(c.w));
    for (int32_t x = 0; x < c.w; ++x) background[x] = static_cast<uint8_t>((x * 37 + 11) % 181);
    platform::win::ScopedTraceCapture capture;
    ASSERT_EQ(iu_->IU_ShiftRawImage(c.limits, &raw.buf, &raw.size, &raw.width, &raw.height, c.bpp,
                                    background.data(), c.options),
              kIuOk);
    EXPECT_EQ(raw.width, c.w);
    EXPECT_EQ(raw.height, c.h);
    EXPECT_EQ(raw.size, c.w * c.h - c.short_by);

    const uint8_t level = static_cast<uint8_t>(
        std::accumulate(background.begin(), background.end(), 0u) / static_cast<unsigned>(c.w));
    const int32_t rows = (c.w * c.h - c.short_by) / c.w;
    std::vector<uint8_t> want = before;
    int lead = -1, trail = -1, left = -1, right = -1;
    if (c.options & kCropLeadTrail) {
      ASSERT_TRUE(EdgesLogged(capture.lines(), "ShiftLeadTrailEdges", &lead, &trail));
      std::vector<uint8_t> moved(static_cast<size_t>(rows) * c.w, level);
      const int32_t kept = trail - lead + 1;
      for (int32_t r = 0; r < kept; ++r)
        for (int32_t x = 0; x < c.w; ++x)
          moved[static_cast<size_t>(rows - kept + r) * c.w + x] = want[static_cast<size_t>(lead + r) * c.w + x];
      std::copy(moved.begin(), moved.end(), want.begin());
    }
    if (c.options & kCropLeftRight) {
      ASSERT_TRUE(EdgesLogged(capture.lines(), "ShiftLeftRightEdges", &left, &right));
      const int32_t kept = right - left + 1;
      for (int32_t r = 0; r < rows; ++r) {
        std::vector<uint8_t> row(static_cast<size_t>(c.w), level);
        for (int32_t x = 0; x < kept; ++x) row[c.w - kept + x] = want[static_cast<size_t>(r) * c.w + left + x];
        std::copy(row.begin(), row.end(), want.begin() + static_cast<ptrdiff_t>(r) * c.w);
      }
    }
    EXPECT_EQ(lead, c.expect_lead);
    EXPECT_EQ(trail, c.expect_trail);
    EXPECT_EQ(left, c.expect_left);
    EXPECT_EQ(right, c.expect_right);
    ASSERT_EQ(std::vector<uint8_t>(raw.buf, raw.buf + static_cast<size_t>(c.w) * c.h), want);
  }
  // Edges the search finds, on a bright document in the noise (rows 20..98, columns 32..167 of
  // the scene as the crop test finds them).
  Scene s;
  std::vector<uint8_t> noisy = Noise(static_cast<size_t>(s.raw.size), 99);
  for (int32_t k = 0; k < s.raw.size; ++k)
    s.raw.buf[k] = static_cast<uint8_t>(s.raw.buf[k] == 200 ? 180 + noisy[k] % 76 : 40 + noisy[k] % 20);
  const auto before = s.raw.bytes();
  platform::win::ScopedTraceCapture capture;
  ASSERT_EQ(iu_->IU_ShiftRawImage(limits_, &s.raw.buf, &s.raw.size, &s.raw.width, &s.raw.height, 1,
                                  s.background.data(), kCropLeadTrail | kCropLeftRight),
            kIuOk);
  int lead = 0, trail = 0, left = 0, right = 0;
  ASSERT_TRUE(EdgesLogged(capture.lines(), "ShiftLeadTrailEdges", &lead, &trail));
  ASSERT_TRUE(EdgesLogged(capture.lines(), "ShiftLeftRightEdges", &left, &right));
  EXPECT_EQ(lead, 20);
  EXPECT_EQ(left, 32);
  for (int32_t r = 0; r < 120; ++r) {
    for (int32_t x = 0; x < 200; ++x) {
      // The trailing edge lands on the last row and the right edge on the last column.
      const int32_t from_row = r - (119 - trail), from_col = x - (199 - right);
      const uint8_t expected = from_row < lead || from_col < left ? 50 : before[from_row * 200 + from_col];
      ASSERT_EQ(s.raw.at(r, x), expected) << "row " << r << ", column " << x;
    }
  }
}

// Crops `raw` (of the image's size) holding a copy of `img` with `options`, and gives the edges
// its trace line reports (-1 when the crop fails or logs no edges).
struct LoggedEdges {
  int first = -1, last = -1;
};
LoggedEdges CropLogged(IImageUtil& iu, const EdgeSearchLimits& lim, const std::vector<uint8_t>& img,
                       int32_t bpp, const std::vector<uint8_t>& bg, uint32_t options, Raw& raw) {
  std::memcpy(raw.buf, img.data(), img.size());
  platform::win::ScopedTraceCapture capture;
  LoggedEdges e;
  EXPECT_EQ(iu.IU_CropRawImage(lim, &raw.buf, &raw.size, &raw.width, &raw.height, bpp, bg.data(),
                               options),
            kIuOk);
  EXPECT_TRUE(EdgesLogged(capture.lines(),
                          options == kCropLeadTrail ? "CropLeadTrailEdges" : "CropLeftRightEdges",
                          &e.first, &e.last));
  return e;
}

// The lead and trail search as defined: step i from 1 below rows / 2 counts the bytes of row i
// (lead) and row rows - i (trail) above their background + 30 (8-bit); three steps in a row
// with more than 50 x bytes-per-pixel such bytes give the edge (the first of the three); the
// defaults when none is found or the found one is too far in.
void LeadTrailByDefinition(const std::vector<uint8_t>& img, int64_t w, int64_t rows, int64_t bpp,
                           const std::vector<uint8_t>& bg, const EdgeSearchLimits& lim,
                           int64_t* lead, int64_t* trail) {
  int64_t found[2] = {-1, -1};
  int run[2] = {0, 0};
  for (int64_t i = 1; i < rows / 2 && (found[0] < 0 || found[1] < 0); ++i) {
    for (int side = 0; side < 2; ++side) {
      const int64_t r = side == 0 ? i : rows - i;
      int64_t count = 0;
      for (int64_t c = 0; c < w; ++c) count += img[r * w + c] > static_cast<uint8_t>(bg[c] + 30);
      if (count > 50 * bpp && found[side] < 0) {
        if (++run[side] == 3) found[side] = i - 2;
      } else {
        run[side] = 0;
      }
    }
  }
  *lead = found[0] < 0 || found[0] > lim.default_lead_row + lim.lead_allowance ? lim.default_lead_row
                                                                                : found[0];
  const int64_t d = found[1] < 0 || found[1] > lim.default_trail_distance + lim.trail_allowance
                        ? lim.default_trail_distance : found[1];
  *trail = rows - d - 1;
}

// Every byte of a side cropped to its leading and trailing edges against the search and the cut
// as defined: rows of every width around the vector sizes, grey and colour, edges near the ends
// and deep in, bright runs of one and two rows before them, and sides with no edge.
TEST_F(RawScanTest, LeadTrailSearchFindsTheDefinedRowsOfEverySize) {
  struct Case {
    int32_t w, h, bpp;
    int32_t lead_at, trail_at;  // the step of the first of three bright rows, -1: none
  } cases[] = {
      {1, 20, 1, 3, 3},       {51, 40, 1, 1, 1},     {63, 41, 1, 5, 7},      {64, 60, 1, 20, 2},
      {65, 61, 1, 9, 27},     {151, 40, 3, 4, 6},    {200, 300, 1, 120, 140}, {1201, 90, 3, 30, 3},
      {3600, 70, 3, -1, 10},  {3601, 50, 3, 8, -1},  {1000, 33, 1, -1, -1},
  };
  uint32_t seed = 41;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " x " << c.bpp);
    std::vector<uint8_t> bg = Noise(static_cast<size_t>(c.w), ++seed);
    for (auto& b : bg) b = b == 225 ? 0 : b;  // a limit of 255 cannot be passed
    std::vector<uint8_t> noise = Noise(static_cast<size_t>(c.w) * c.h, ++seed);
    const int32_t need = 50 * c.bpp + 1;  // bytes above the limit that make a row bright
    // Bright bytes per row: fewer than `need` in most rows; a run of three from each chosen step
    // and a lone run of one and one of two before it.
    std::vector<int32_t> bright(static_cast<size_t>(c.h));
    for (int32_t r = 0; r < c.h; ++r) bright[r] = noise[r] % std::max(need, 1);
    auto mark = [&](int32_t step, bool trail, int32_t run) {
      for (int32_t k = 0; k < run; ++k) {
        const int32_t r = trail ? c.h - step - k : step + k;
        if (r >= 0 && r < c.h) bright[r] = std::min(c.w, need + noise[(static_cast<size_t>(r) + c.h) % noise.size()] % 40);
      }
    };
    for (int side = 0; side < 2; ++side) {
      const int32_t at = side == 0 ? c.lead_at : c.trail_at;
      if (at < 0) continue;
      if (at >= 7) {
        mark(at - 6, side == 1, 1);
        mark(at - 4, side == 1, 2);
      }
      mark(at, side == 1, 3);
    }
    std::vector<uint8_t> img(noise.size());
    for (int32_t r = 0; r < c.h; ++r) {
      for (int32_t x = 0; x < c.w; ++x) {
        const uint8_t limit = static_cast<uint8_t>(bg[x] + 30);
        const size_t at = static_cast<size_t>(r) * c.w + x;
        const bool above = (x + r * 7) % c.w < bright[r];  // bright[r] columns of the row
        img[at] = above ? static_cast<uint8_t>(limit + 1 + noise[at] % (255 - limit))
                        : static_cast<uint8_t>(noise[at] % (limit + 1));
      }
    }
    const EdgeSearchLimits lim{2, 1, 0, 0, c.h, c.h, 0, 0};
    int64_t lead = 0, trail = 0;
    LeadTrailByDefinition(img, c.w, c.h, c.bpp, bg, lim, &lead, &trail);
    Raw raw(c.w, c.h, 0);
    const auto logged = CropLogged(*iu_, lim, img, c.bpp, bg, kCropLeadTrail, raw);
    EXPECT_EQ(logged.first, lead);
    EXPECT_EQ(logged.last, trail);
    if (c.w >= need) {  // the sides are made so that the search finds the chosen rows
      EXPECT_EQ(lead, c.lead_at >= 0 ? c.lead_at : lim.default_lead_row);
      EXPECT_EQ(trail, c.h - (c.trail_at >= 0 ? c.trail_at : lim.default_trail_distance) - 1);
    }
    ASSERT_EQ(raw.height, trail - lead + 1);
    ASSERT_EQ(raw.bytes(), std::vector<uint8_t>(img.begin() + lead * c.w, img.begin() + (trail + 1) * c.w));
  }
}

// The left and right search as defined, column by column down every row: the third column
// (anywhere, from each end, below width / 2) with more than 30 bytes above its background + 70
// (8-bit), rounded down to a whole pixel; the defaults when none is found or the found one is
// too far in.
void LeftRightByDefinition(const std::vector<uint8_t>& img, int64_t w, int64_t rows, int64_t bpp,
                           const std::vector<uint8_t>& bg, const EdgeSearchLimits& lim,
                           int64_t* left, int64_t* right) {
  int64_t found[2] = {-1, -1};
  for (int side = 0; side < 2; ++side) {
    int hits = 0;
    for (int64_t i = 0; i < w / 2 && found[side] < 0; ++i) {
      const int64_t c = side == 0 ? i : w - 1 - i;
      const uint8_t limit = static_cast<uint8_t>(bg[c] + 70);
      int64_t count = 0;
      for (int64_t r = 0; r < rows; ++r) count += img[r * w + c] > limit;
      if (count > 30 && ++hits > 2) found[side] = i - i % bpp;
    }
  }
  *left = found[0] < 0 ? lim.default_left_column
          : found[0] > bpp * (lim.default_left_column + lim.left_allowance) ? 0 : found[0];
  const int64_t d = found[1] < 0 ? lim.default_right_distance
                    : found[1] > bpp * (lim.default_right_distance + lim.right_allowance)
                        ? lim.default_right_distance : found[1];
  *right = w - d - 1;
}

// Every byte of a side cropped to its left and right edges against the search and the cut as
// defined, for sides whose edges lie near, on and past every 16, 32 and 64 columns, in sides of
// up to 600 rows (counts past 255), for grey and colour pixels and backgrounds that wrap.
TEST_F(RawScanTest, LeftRightSearchFindsTheDefinedColumnsOfEverySize) {
  struct Case {
    int32_t w, h, bpp;
    int32_t left_at, right_at;  // the step (from each end) of the third qualifying column
  } cases[] = {
      {2, 40, 1, 0, 0},     {7, 35, 1, 2, 2},      {9, 31, 3, 3, 4},      {63, 40, 1, 15, 16},
      {64, 33, 1, 31, 30},  {65, 50, 3, 31, 17},   {130, 300, 1, 63, 64}, {131, 256, 3, 64, 63},
      {200, 600, 1, 65, 99}, {301, 41, 3, 127, 128}, {1201, 90, 3, 450, 599}, {2000, 37, 1, 2, 999},
      {1000, 300, 1, -1, 300}, {999, 45, 3, 5, -1},
  };
  uint32_t seed = 17;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " x " << c.bpp);
    std::vector<uint8_t> bg = Noise(static_cast<size_t>(c.w), ++seed);
    std::vector<uint8_t> img(static_cast<size_t>(c.w) * c.h);
    std::vector<uint8_t> noise = Noise(img.size(), ++seed);
    // Each column gets a count of bytes above its limit: at most 30 (no hit) in most columns,
    // more in two columns before each chosen step and in the column at it (the third hit).
    std::vector<int32_t> bright(static_cast<size_t>(c.w));
    for (int32_t x = 0; x < c.w; ++x) bright[x] = noise[x] % 31;
    auto hit = [&](int32_t column) {
      bright[column] = 31 + noise[static_cast<size_t>(column) + c.w] % (c.h - 30);
      if (bg[column] == 185) bg[column] = 0;  // a limit of 255 cannot be passed
    };
    for (int side = 0; side < 2; ++side) {
      const int32_t at = side == 0 ? c.left_at : c.right_at;
      if (at < 0) continue;
      const int32_t first = at > 2 ? at / 3 : 0, second = at > 2 ? 2 * at / 3 : 1;
      for (int32_t i : {first, second, at}) hit(side == 0 ? i : c.w - 1 - i);
    }
    for (int32_t x = 0; x < c.w; ++x) {
      const uint8_t limit = static_cast<uint8_t>(bg[x] + 70);
      for (int32_t r = 0; r < c.h; ++r) {
        // Spread the bright rows over the column; the others at or below the limit.
        const bool above = (r * 7 + x) % c.h < bright[x];
        uint8_t& b = img[static_cast<size_t>(r) * c.w + x];
        const uint8_t n = noise[static_cast<size_t>(r) * c.w + x];
        b = above ? (limit == 255 ? limit :  // a limit of 255 cannot be passed
                static_cast<uint8_t>(limit + 1 + n % (255 - limit)))
                  : static_cast<uint8_t>(n % (limit + 1));
      }
    }
    const EdgeSearchLimits lim{0, 0, 1, 0, 0, 0, c.w, c.w};
    int64_t left = 0, right = 0;
    LeftRightByDefinition(img, c.w, c.h, c.bpp, bg, lim, &left, &right);
    Raw raw(c.w, c.h, 0);
    const auto logged = CropLogged(*iu_, lim, img, c.bpp, bg, kCropLeftRight, raw);
    EXPECT_EQ(logged.first, left);
    EXPECT_EQ(logged.last, right);
    if (c.left_at >= 0 && c.w >= 64) {
      EXPECT_EQ(left, c.left_at - c.left_at % c.bpp);
    }
    ASSERT_EQ(raw.width, right - left + 1);
    ASSERT_EQ(raw.height, c.h);
    std::vector<uint8_t> want;
    for (int32_t r = 0; r < c.h; ++r)
      for (int64_t x = left; x <= right; ++x) want.push_back(img[static_cast<size_t>(r) * c.w + x]);
    ASSERT_EQ(raw.bytes(), want);
  }
}

// ---- Binarisation

TEST_F(RawScanTest, BinarizeArgumentErrors) {
  std::vector<uint8_t> img(40 * 40, 100);
  struct Case {
    int32_t mode;
    uint8_t polarity;
    int32_t rows, cols;
    int32_t want;
  } cases[] = {
      {2, 0, 40, 40, kIuBadBinarizeMode}, {0, 2, 40, 40, kIuBadPolarity},
      {0, 0, 37, 40, kIuImageTooSmall},   {1, 1, 40, 37, kIuImageTooSmall},
  };
  for (const auto& c : cases) {
    int32_t rows = c.rows, cols = c.cols;
    uint8_t* out = nullptr;
    EXPECT_EQ(iu_->IU_BinarizeImage(c.mode, img.data(), &rows, &cols, c.polarity, &out), c.want);
    std::free(out);
  }
}

// The threshold table at the window sum >> 8, straight from its formula, and a 361-addition
// window: the reference the sliding sums must agree with.
uint8_t TableEntry(uint32_t k) {
  return static_cast<uint8_t>(std::max<double>(37, std::floor(0.57 * k + 0.365)));
}
std::vector<uint8_t> NaiveLocal(const std::vector<uint8_t>& img, int32_t rows, int32_t cols,
                                uint8_t above, uint8_t below, int32_t* stride) {
  const int32_t n = cols - 19, out_rows = rows - 19;
  *stride = (n + 3) & ~3;
  std::vector<uint8_t> out(static_cast<size_t>(out_rows) * *stride, 0);
  for (int32_t i = 0; i < out_rows; ++i) {
    for (int32_t k = 0; k < n; ++k) {
      uint32_t sum = 0;
      for (int32_t r = i; r < i + 19; ++r)
        for (int32_t c = k; c < k + 19; ++c) sum += img[static_cast<size_t>(r) * cols + c];
      const uint8_t px = img[static_cast<size_t>(i + 9) * cols + k + 9];
      out[static_cast<size_t>(i) * *stride + k] = px > TableEntry(sum >> 8) ? above : below;
    }
  }
  return out;
}

TEST_F(RawScanTest, LocalThresholdMatchesTheFullWindowSum) {
  const int32_t rows = 61, cols = 77;
  std::vector<uint8_t> img(static_cast<size_t>(rows) * cols);
  uint32_t seed = 1;
  for (auto& p : img) {
    seed = seed * 1103515245u + 12345u;
    p = static_cast<uint8_t>((seed >> 16) & 0xFF);
  }
  for (uint8_t polarity : {0, 1}) {
    int32_t r = rows, c = cols, stride = 0;
    uint8_t* out = nullptr;
    ASSERT_EQ(iu_->IU_BinarizeImage(0, img.data(), &r, &c, polarity, &out), kIuOk);
    std::unique_ptr<uint8_t, decltype(&std::free)> owned(out, &std::free);
    auto expected = NaiveLocal(img, rows, cols, polarity ? 255 : 0, polarity ? 0 : 255, &stride);
    EXPECT_EQ(r, rows - 19);
    EXPECT_EQ(c, stride);
    EXPECT_EQ(std::vector<uint8_t>(out, out + expected.size()), expected);
  }
}

// Every byte of the local threshold's output against the 361-byte windows of the definition, for
// sizes around the vector widths and the smallest image, on sides that run from black to white
// down their rows (every entry of the threshold table is used) with noise either side of it.
TEST_F(RawScanTest, LocalThresholdJudgesEveryPixelOfEverySize) {
  struct Case {
    int32_t rows, cols;
  } cases[] = {{38, 38}, {39, 40}, {57, 61}, {40, 19 + 32}, {45, 19 + 33}, {60, 19 + 65},
               {420, 19 + 64 + 5}, {33 + 19, 19 + 130}};
  std::vector<bool> entries_used(360, false);
  uint32_t seed = 5;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " x " << c.cols);
    std::vector<uint8_t> noise = Noise(static_cast<size_t>(c.rows) * c.cols, ++seed);
    std::vector<uint8_t> img(noise.size());
    for (int32_t r = 0; r < c.rows; ++r) {
      const int level = std::clamp((r - 20) * 256 / std::max(c.rows - 60, 1), 0, 255);
      for (int32_t x = 0; x < c.cols; ++x) {
        const size_t at = static_cast<size_t>(r) * c.cols + x;
        // Plain black and white at the ends: the table's first and last entries need them.
        const int spread = level == 0 || level == 255 ? 0 : noise[at] % 5 - 2;
        // In every other band of 40 columns a third of the pixels lie near the threshold of
        // their surroundings (some 4/5 of the level), where a threshold off by one judges them
        // otherwise; the plain bands' windows take every level.
        const int near = level * 4 / 5 + (noise[at] / 3) % 9 - 4;
        const bool judged_near = (x / 40) % 2 == 1 && noise[at] % 3 == 0;
        img[at] = static_cast<uint8_t>(std::clamp(judged_near ? near : level + spread, 0, 255));
      }
    }
    for (int32_t i = 0; i + 19 <= c.rows - 1; ++i) {
      for (int32_t k = 0; k + 19 <= c.cols - 1; ++k) {
        uint32_t sum = 0;
        for (int32_t r = i; r < i + 19; ++r)
          for (int32_t x = k; x < k + 19; ++x) sum += img[static_cast<size_t>(r) * c.cols + x];
        entries_used[sum >> 8] = true;
      }
    }
    for (uint8_t polarity : {0, 1}) {
      int32_t r = c.rows, w = c.cols, stride = 0;
      uint8_t* out = nullptr;
      ASSERT_EQ(iu_->IU_BinarizeImage(0, img.data(), &r, &w, polarity, &out), kIuOk);
      std::unique_ptr<uint8_t, decltype(&std::free)> owned(out, &std::free);
      auto expected = NaiveLocal(img, c.rows, c.cols, polarity ? 255 : 0, polarity ? 0 : 255, &stride);
      ASSERT_EQ(r, c.rows - 19);
      ASSERT_EQ(w, stride);
      ASSERT_EQ(std::vector<uint8_t>(out, out + expected.size()), expected);
    }
  }
  EXPECT_EQ(std::count(entries_used.begin(), entries_used.end(), true), 360);
}

TEST_F(RawScanTest, LocalThresholdOfWindowsJustBelowTheNextLevel) {
  // A window summing to 256 k + 255 (odd, one short of level k + 1) around a pixel at the
  // threshold of level k + 1 or one above it: a sum rounded up on its way to the level judges
  // the pixel by the wrong level.
  for (int level = 0; level < 359; ++level) {
    const int next = TableEntry(static_cast<uint32_t>(level + 1));
    for (int p : {next, next + 1}) {
      SCOPED_TRACE(testing::Message() << "level " << level << ", pixel " << p);
      const int32_t rows = 38, cols = 38;
      const int rest = 256 * level + 255 - p;  // over the window's other 360 pixels
      std::vector<uint8_t> img(static_cast<size_t>(rows) * cols, static_cast<uint8_t>(rest / 360));
      int filled = 0;
      for (int32_t r = 0; r < 19; ++r) {
        for (int32_t c = 0; c < 19; ++c) {
          if (r == 9 && c == 9) continue;
          if (filled++ < rest % 360) ++img[static_cast<size_t>(r) * cols + c];
        }
      }
      img[static_cast<size_t>(9) * cols + 9] = static_cast<uint8_t>(p);
      int32_t r = rows, w = cols, stride = 0;
      uint8_t* out = nullptr;
      ASSERT_EQ(iu_->IU_BinarizeImage(0, img.data(), &r, &w, 0, &out), kIuOk);
      std::unique_ptr<uint8_t, decltype(&std::free)> owned(out, &std::free);
      const auto expected = NaiveLocal(img, rows, cols, 0, 255, &stride);
      ASSERT_EQ(out[0], expected[0]);
      ASSERT_EQ(std::vector<uint8_t>(out, out + expected.size()), expected);
    }
  }
}

TEST_F(RawScanTest, BinarizeSmallestImageAndTableEnds) {
  // 38 x 38: 19 rows of 19 pixels padded to 20; an all-white window gives 204, all-black 37.
  std::vector<uint8_t> white(38 * 38, 255);
  white[9 * 38 + 9] = 204;   // at the threshold: "at or below"
  white[9 * 38 + 10] = 205;  // the sum shifts too little to move the threshold
  int32_t rows = 38, cols = 38;
  uint8_t* out = nullptr;
  ASSERT_EQ(iu_->IU_BinarizeImage(0, white.data(), &rows, &cols, 0, &out), kIuOk);
  std::unique_ptr<uint8_t, decltype(&std::free)> owned(out, &std::free);
  EXPECT_EQ(rows, 19);
  EXPECT_EQ(cols, 20);
  EXPECT_EQ(out[0], 255) << "paper (at or below) is 255 with polarity 0";
  EXPECT_EQ(out[1], 0) << "205 > 204";
  EXPECT_EQ(out[19], 0) << "padding stays 0";

  std::vector<uint8_t> black(38 * 38, 0);
  black[9 * 38 + 9] = 38;
  black[9 * 38 + 10] = 37;
  rows = cols = 38;
  uint8_t* out2 = nullptr;
  ASSERT_EQ(iu_->IU_BinarizeImage(0, black.data(), &rows, &cols, 1, &out2), kIuOk);
  std::unique_ptr<uint8_t, decltype(&std::free)> owned2(out2, &std::free);
  EXPECT_EQ(out2[0], 255) << "38 > 37 is above: 255 with polarity 1";
  EXPECT_EQ(out2[1], 0);
}

TEST_F(RawScanTest, HistogramThresholdTakesTheRarestLevelFrom90To149) {
  // Two judged pixels (input row 9, columns 9 and 10) sit either side of the expected threshold;
  // the other bytes only shape the histogram.
  struct Case {
    const char* name;
    int base;                 // bytes of each level 90..149 besides the judged pixels
    uint8_t skip;             // a level left without base bytes (0: none)
    uint8_t judged_low, judged_high;
  } cases[] = {
      {"tie among the rarest takes the lowest", 2, 0, 90, 91},  // 90 and 91 hold one byte each
      {"the rarest level wins", 3, 120, 120, 121},
      {"all absent: everything in range judges alike", 0, 0, 89, 150},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> img(60 * 60, 0);
    size_t at = 0;
    for (int level = 90; level <= 149; ++level) {
      if (level == c.skip || level == c.judged_low || level == c.judged_high) continue;
      for (int i = 0; i < c.base; ++i) img[at++] = static_cast<uint8_t>(level);
    }
    if (c.skip == 120) img[at++] = 121;  // 121 must not be rarer than 120
    img[30 * 60 + 9] = c.judged_low;
    img[30 * 60 + 10] = c.judged_high;
    int32_t rows = 60, cols = 60;
    uint8_t* out = nullptr;
    ASSERT_EQ(iu_->IU_BinarizeImage(1, img.data(), &rows, &cols, 1, &out), kIuOk);
    std::unique_ptr<uint8_t, decltype(&std::free)> owned(out, &std::free);
    EXPECT_EQ(out[21 * cols + 0], 0) << "at or below the threshold";
    EXPECT_EQ(out[21 * cols + 1], 255) << "above the threshold";
  }
}

// ---- Interlace, reorient, reductions, packing

TEST_F(RawScanTest, InterlaceTakesPlanes1200BytesApart) {
  Raw raw(3600, 2, 0);
  for (int32_t r = 0; r < 2; ++r)
    for (int32_t j = 0; j < 1200; ++j) {
      raw.at(r, j) = static_cast<uint8_t>(j);
      raw.at(r, 1200 + j) = static_cast<uint8_t>(r + 1);
      raw.at(r, 2400 + j) = 200;
    }
  ASSERT_EQ(iu_->IU_InterlaceRgb(&raw.buf, &raw.size, &raw.width, &raw.height, 3), kIuOk);
  EXPECT_EQ(raw.at(1, 3 * 7), 7);
  EXPECT_EQ(raw.at(1, 3 * 7 + 1), 2);
  EXPECT_EQ(raw.at(1, 3 * 7 + 2), 200);
  EXPECT_EQ(raw.width, 3600);
  // A narrow row reads zeros for planes beyond it instead of memory past the row.
  Raw narrow(30, 1, 9);
  ASSERT_EQ(iu_->IU_InterlaceRgb(&narrow.buf, &narrow.size, &narrow.width, &narrow.height, 3), kIuOk);
  EXPECT_EQ(narrow.at(0, 0), 9);
  EXPECT_EQ(narrow.at(0, 1), 0);
}

TEST_F(RawScanTest, ReorientTurnsAQuarterClockwise) {
  Raw raw(3, 2, 0);
  const char* letters = "abcdef";
  std::memcpy(raw.buf, letters, 6);
  ASSERT_EQ(iu_->IU_ReorientImage(&raw.buf, &raw.size, &raw.width, &raw.height, 1), kIuOk);
  EXPECT_EQ(raw.height, 3);
  EXPECT_EQ(raw.width, 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(raw.buf), 6), "daebfc");
  // Colour pixels move whole.
  Raw rgb(6, 2, 0);
  std::memcpy(rgb.buf, "ABCabcDEFdef", 12);
  ASSERT_EQ(iu_->IU_ReorientImage(&rgb.buf, &rgb.size, &rgb.width, &rgb.height, 3), kIuOk);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rgb.buf), 12), "DEFABCdefabc");
}

// The turn pixel by pixel, against the sizes around the turn's tiles (64) and blocks (16 and 4),
// pixel sizes known and not, and rows whose length is not a whole number of pixels. The block
// is exactly the image (ASan watches the reads of the last row), and every byte is compared, so
// a block that writes past its pixels into ones already written shows.
TEST_F(RawScanTest, ReorientMovesEveryPixelOfEverySize) {
  std::uint32_t seed = 7;
  for (int32_t bpp : {1, 2, 3}) {
    for (int32_t columns : {1, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 24, 28, 63, 64, 65, 130})
    for (int32_t pad = 0; pad <= (bpp > 1 ? 1 : 0); ++pad)  // a spare byte is no grey pixel
      for (int32_t h : {1, 2, 4, 5, 6, 7, 9, 15, 16, 17, 64, 65, 69, 70, 129}) {
        // Rows that end with their last pixel put the last row's last byte at the block's end.
        const int32_t w = columns * bpp + pad;
        Raw raw(w, h, 0);
        for (int32_t k = 0; k < w * h; ++k) {
          seed = seed * 1103515245u + 12345u;
          raw.buf[k] = static_cast<uint8_t>(seed >> 16);
        }
        const std::vector<uint8_t> before(raw.buf, raw.buf + w * h);
        ASSERT_EQ(iu_->IU_ReorientImage(&raw.buf, &raw.size, &raw.width, &raw.height, bpp), kIuOk);
        ASSERT_EQ(raw.height, columns);
        ASSERT_EQ(raw.width, bpp * h);
        for (int32_t i = 0; i < columns; ++i) {
          for (int32_t r = 0; r < h; ++r) {
            for (int32_t b = 0; b < bpp; ++b) {
              ASSERT_EQ(raw.buf[i * bpp * h + (h - 1 - r) * bpp + b], before[r * w + i * bpp + b])
                  << "bpp " << bpp << ", " << columns << " columns, " << h << " rows, pad "
                  << pad;
            }
          }
        }
      }
  }
}

std::vector<uint8_t> Ramp(int32_t w, int32_t h) {
  std::vector<uint8_t> v(static_cast<size_t>(w) * h);
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c) v[static_cast<size_t>(r) * w + c] = static_cast<uint8_t>(r * 16 + c);
  return v;
}

TEST_F(RawScanTest, ReductionsSampleTheRightPixels) {
  struct Case {
    const char* name;
    int which;  // 0: 300->100, 1: 300->200, 2: 200->100
    int32_t w, h, bpp;
    int32_t want_w, want_h;
    std::vector<uint8_t> want;
  } cases[] = {
      // 6 x 6 grey: rows 0 and 3, pixels 0 and 3.
      {"300 to 100", 0, 6, 6, 1, 2, 2, {0x00, 0x03, 0x30, 0x33}},
      // 6 x 3 grey: rows 0 and 1 kept, pixels 0, 1, 3 (the last pixel is never taken).
      {"300 to 200", 1, 6, 3, 1, 4, 2, {0x00, 0x01, 0x03, 0x04, 0x10, 0x11, 0x13, 0x14}},
      // 5 x 5 grey: rows 0 and 2, bytes 0 and 2.
      {"200 to 100", 2, 5, 5, 1, 2, 2, {0x00, 0x02, 0x20, 0x22}},
      // 3 bytes a pixel: 300 to 100 of 9 x 6 bytes keeps pixel 0 of rows 0 and 3 (width 3).
      {"300 to 100 colour", 0, 9, 6, 3, 3, 3, {0x00, 0x01, 0x02, 0x30, 0x31, 0x32, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The source is the caller's own buffer, as the drivers call it: nothing may be read from it
    // after it was given up (ASan watches).
    std::vector<uint8_t> ramp = Ramp(c.w, c.h);
    auto* buf = static_cast<uint8_t*>(std::malloc(ramp.size()));
    std::memcpy(buf, ramp.data(), ramp.size());
    int32_t size = static_cast<int32_t>(ramp.size()), w = c.w, h = c.h;
    int32_t rc = c.which == 0   ? iu_->IU_Reduce300dpiTo100dpi(buf, &buf, &size, &w, &h, c.bpp)
                 : c.which == 1 ? iu_->IU_Reduce300dpiTo200dpi(buf, &buf, &size, &w, &h, c.bpp)
                                : iu_->IU_Reduce200dpiTo100dpi(buf, &buf, &size, &w, &h, c.bpp);
    std::unique_ptr<uint8_t, decltype(&std::free)> owned(buf, &std::free);
    ASSERT_EQ(rc, kIuOk);
    EXPECT_EQ(w, c.want_w);
    EXPECT_EQ(h, c.want_h);
    EXPECT_EQ(size, w * h);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + size), c.want);
  }
}

TEST_F(RawScanTest, ReductionLogsItsTwoLines) {
  std::vector<uint8_t> ramp = Ramp(6, 6);
  auto* buf = static_cast<uint8_t*>(std::malloc(1));
  int32_t size = 1, w = 6, h = 6;
  platform::win::ScopedTraceCapture capture;
  ASSERT_EQ(iu_->IU_Reduce300dpiTo200dpi(ramp.data(), &buf, &size, &w, &h, 1), kIuOk);
  std::free(buf);
  ASSERT_EQ(capture.lines().size(), 2u);
  EXPECT_NE(capture.lines()[0].find("ImageUtil: IU_Reduce300dpiTo200dpi height 6 width 6\n"), std::string::npos);
  EXPECT_NE(capture.lines()[1].find("ImageUtil: IU_Reduce300dpiTo200dpi newheight 4 newwidth 4\n"), std::string::npos);
}

// The three reductions taken sample by sample as they are defined. Result bytes the sampling
// does not reach stay as the cleared block left them.
struct Reference {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> bytes;
};

Reference ReduceByDefinition(int which, const std::vector<uint8_t>& src, int64_t w, int64_t h,
                             int64_t bpp) {
  auto up = [bpp](int64_t v) { return (v + bpp - 1) / bpp * bpp; };
  const int64_t nh = up(which == 2 ? h * 100 / 200 : h * (which == 0 ? 100 : 200) / 300);
  const int64_t nw = up(which == 2 ? w * 100 / 200 : w * (which == 0 ? 100 : 200) / 300);
  std::vector<uint8_t> out(static_cast<size_t>(nh * nw), 0);
  auto copy_pixel = [&](int64_t to, int64_t from) {
    for (int64_t b = 0; b < bpp; ++b) out.at(static_cast<size_t>(to + b)) = src.at(static_cast<size_t>(from + b));
  };
  if (which == 0) {
    // Row 3i, pixel 3j; a pixel is taken only while it lies wholly inside its source row.
    for (int64_t i = 0; i < nh && 3 * i * w + 2 <= h * w; ++i)
      for (int64_t j = 0; j < nw / bpp && (3 * j + 1) * bpp <= w; ++j)
        copy_pixel(i * nw + j * bpp, 3 * i * w + 3 * j * bpp);
  } else if (which == 1) {
    // Rows and pixels 2, 5, 8, ... dropped; never the row's last pixel; at most nw bytes a row.
    int64_t row = 0;
    for (int64_t s = 0; s < h && row < nh; ++s) {
      if ((s + 1) % 3 == 0) continue;
      int64_t k = 0;
      for (int64_t p = 0; p <= w / bpp - 2; ++p) {
        if ((p + 1) % 3 == 0) continue;
        if ((k + 1) * bpp > nw) break;
        copy_pixel(row * nw + k * bpp, s * w + p * bpp);
        ++k;
      }
      ++row;
    }
  } else {
    // Every second byte of every second row, one after another.
    size_t o = 0;
    for (int64_t s = 0; s < h - 1; s += 2)
      for (int64_t b = 0; b < w - 1; b += 2) out.at(o++) = src.at(static_cast<size_t>(s * w + b));
  }
  return {static_cast<int32_t>(nw), static_cast<int32_t>(nh), std::move(out)};
}

// Every result byte of every reduction against the definition: sizes that 2 and 3 do not
// divide, one row, one column, pixel sizes of 1 and 3 bytes and others.
TEST_F(RawScanTest, ReductionsTakeEverySampleOfEverySize) {
  uint32_t seed = 11;
  for (int which = 0; which < 3; ++which) {
    for (int32_t bpp : {1, 2, 3, 4}) {
      for (int32_t w : {1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 31, 64, 100, 301, 1000}) {
        for (int32_t h : {1, 2, 3, 4, 5, 7, 10, 31}) {
          const std::vector<uint8_t> source = Noise(static_cast<size_t>(w) * h, ++seed);
          const Reference want = ReduceByDefinition(which, source, w, h, bpp);
          // The source is the caller's own block, as the drivers call it.
          auto* buf = static_cast<uint8_t*>(std::malloc(source.size()));
          std::memcpy(buf, source.data(), source.size());
          int32_t size = w * h, width = w, height = h;
          const int32_t rc =
              which == 0   ? iu_->IU_Reduce300dpiTo100dpi(buf, &buf, &size, &width, &height, bpp)
              : which == 1 ? iu_->IU_Reduce300dpiTo200dpi(buf, &buf, &size, &width, &height, bpp)
                           : iu_->IU_Reduce200dpiTo100dpi(buf, &buf, &size, &width, &height, bpp);
          std::unique_ptr<uint8_t, decltype(&std::free)> owned(buf, &std::free);
          const std::string what = "reduction " + std::to_string(which) + ", " + std::to_string(w) +
                                   " x " + std::to_string(h) + ", " + std::to_string(bpp) +
                                   " bytes a pixel";
          ASSERT_EQ(rc, kIuOk) << what;
          ASSERT_EQ(width, want.width) << what;
          ASSERT_EQ(height, want.height) << what;
          ASSERT_EQ(size, width * height) << what;
          ASSERT_EQ(std::vector<uint8_t>(buf, buf + size), want.bytes) << what;
        }
      }
    }
  }
}

// Interlacing as defined: pixel j of a row is the bytes j, j + 1200 and j + 2400 of the row as
// it came, for j below width / bytes per pixel; a pixel never goes past its row (j below
// width / 3) and a plane beyond the row reads 0.
TEST_F(RawScanTest, InterlaceBuildsEveryPixelOfEverySize) {
  uint32_t seed = 5;
  for (int32_t bpp : {1, 2, 3, 4}) {
    for (int32_t w : {1, 2, 3, 4, 7, 45, 48, 51, 100, 1199, 1200, 1201, 2400, 2401, 2402, 3600, 3601,
                      3605, 4000}) {
      for (int32_t h : {1, 2, 3}) {
        Raw raw(w, h, 0);
        const std::vector<uint8_t> before = Noise(static_cast<size_t>(w) * h, ++seed);
        std::memcpy(raw.buf, before.data(), before.size());
        std::vector<uint8_t> want = before;
        const int32_t pixels = std::min(w / bpp, w / 3);
        for (int32_t r = 0; r < h; ++r) {
          const uint8_t* in = before.data() + static_cast<size_t>(r) * w;
          uint8_t* out = want.data() + static_cast<size_t>(r) * w;
          for (int32_t j = 0; j < pixels; ++j)
            for (int32_t plane = 0; plane < 3; ++plane)
              out[3 * j + plane] = j + 1200 * plane < w ? in[j + 1200 * plane] : 0;
        }
        ASSERT_EQ(iu_->IU_InterlaceRgb(&raw.buf, &raw.size, &raw.width, &raw.height, bpp), kIuOk);
        ASSERT_EQ(raw.width, w);
        ASSERT_EQ(raw.height, h);
        ASSERT_EQ(raw.bytes(), want) << w << " x " << h << ", " << bpp << " bytes a pixel";
      }
    }
  }
}

TEST_F(RawScanTest, PackBytesToBits) {
  struct Case {
    std::vector<uint8_t> row;
    uint8_t flag;
    std::vector<uint8_t> want;
  } cases[] = {
      {std::vector<uint8_t>(10, 7), 0, {0xFF, 0xFF}},
      {std::vector<uint8_t>(10, 0), 0, {0x00, 0xFC}},
      {std::vector<uint8_t>(10, 0), 1, {0xFF, 0xFF}},
      {{255, 0, 255, 0, 0, 0, 0, 255, 255}, 0, {0xA1, 0xFF}},
      {{255, 0, 255, 0, 0, 0, 0, 255, 255}, 9, {0x5E, 0xFE}},
  };
  for (const auto& c : cases) {
    auto* buf = static_cast<uint8_t*>(std::malloc(c.row.size()));
    std::memcpy(buf, c.row.data(), c.row.size());
    int32_t size = static_cast<int32_t>(c.row.size());
    ASSERT_EQ(iu_->IU_PackBytesToBits(&buf, &size, 1, static_cast<int32_t>(c.row.size()), c.flag), kIuOk);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + size), c.want);
    std::free(buf);
  }
  // Asking for more pixels than the buffer holds fails instead of reading past it.
  auto* small = static_cast<uint8_t*>(std::malloc(4));
  int32_t size = 4;
  EXPECT_EQ(iu_->IU_PackBytesToBits(&small, &size, 2, 4, 0), kIuPackFailed);
  std::free(small);
}

// Packing as defined, bit by bit, for widths around the 8-pixel groups, several rows (each row's
// bits start in a new byte), every polarity kind and bytes of every value with many zeros; the
// block is the caller's, exactly as long as the rows, and comes back as long as the bits.
TEST_F(RawScanTest, PackBytesToBitsPacksEveryPixelOfEverySize) {
  uint32_t seed = 17;
  for (uint8_t polarity : {0, 1, 9}) {
    for (int32_t width : {0, 1, 2, 7, 8, 9, 15, 16, 17, 23, 24, 25, 63, 64, 65, 130}) {
      for (int32_t rows : {1, 2, 3, 5}) {
        SCOPED_TRACE(testing::Message() << "polarity " << int{polarity} << ", " << width << " x "
                                        << rows);
        std::vector<uint8_t> in = Noise(static_cast<size_t>(width) * rows, ++seed);
        for (size_t i = 0; i < in.size(); ++i) {
          if ((in[i] >> 1) % 3 == 0) in[i] = 0;  // a third of the pixels zero
        }
        const int32_t stride = (width + 7) / 8;
        std::vector<uint8_t> want(static_cast<size_t>(stride) * rows);
        for (int32_t r = 0; r < rows; ++r) {
          for (int32_t x = 0; x < width; x += 8) {
            uint32_t byte = 0xFF;
            for (int32_t k = x; k < std::min(x + 8, width); ++k) {
              const uint8_t px = in[static_cast<size_t>(r) * width + k];
              byte = (byte << 1) | ((polarity == 0 ? px != 0 : px == 0) ? 1u : 0u);
            }
            want[static_cast<size_t>(r) * stride + x / 8] = static_cast<uint8_t>(byte);
          }
        }
        auto* buf = static_cast<uint8_t*>(std::malloc(std::max<size_t>(in.size(), 1)));
        if (!in.empty()) std::memcpy(buf, in.data(), in.size());
        int32_t size = static_cast<int32_t>(in.size());
        ASSERT_EQ(iu_->IU_PackBytesToBits(&buf, &size, rows, width, polarity), kIuOk);
        std::unique_ptr<uint8_t, decltype(&std::free)> owned(buf, &std::free);
        ASSERT_EQ(size, stride * rows);
        ASSERT_EQ(std::vector<uint8_t>(buf, buf + size), want);
      }
    }
  }
}

}  // namespace
}  // namespace kvx
