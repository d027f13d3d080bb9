#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>

#include "other_hand_check.h"
#include <thread>
#include <utility>
#include <vector>

#include "Band.h"
#include "GlyphRead/Engine.h"
#include "GlyphRead/Records.h"
#include "GlyphRead/Synth.h"
#include "Segment.h"
#include "Shape.h"
#include "Trainer.h"
#include "sim/paper/check_print.h"
#include "E13BDrawing/E13BDrawing.h"

namespace glyphread {
namespace {

using synth::Level;

std::string Text(const LineOutput& out) {
  return std::string(out.text.data(), strnlen(out.text.data(), out.text.size()));
}

// A caller's view: buffers registered for handles, the exports called as an outside program would.
struct Registered {
  explicit Registered(const std::vector<std::uint8_t>& pixels, std::uint32_t bytes = 0)
      : handle(kvx_handle_register(pixels.data(),
                                   bytes != 0 ? bytes : static_cast<std::uint32_t>(pixels.size()))) {}
  ~Registered() { kvx_handle_release(handle); }
  std::uint32_t handle;
};

// ---- Exports: argument checks and output buffers -------------------------------------------

struct MicrRefusal {
  const char* name;
  int width, height, startRow, endRow, firstRow, rightMargin;
};

TEST(GlyphReadExports, MicrRefusalsLeaveEveryBufferAsItWas) {
  const std::vector<std::uint8_t> pixels(600 * 2600, 255);
  Registered reg(pixels);
  const MicrRefusal cases[] = {
      {"width 0", 0, 2600, 100, 300, 0, 10},
      {"height 0", 600, 0, 100, 300, 0, 10},
      {"end before start", 600, 2600, 300, 299, 0, 10},
      {"band past the work area", 600, 2600, 0, 2144, 0, 10},    // 2,201 rows
      {"band left of the image", 600, 2600, 100, 300, 0, 500},   // x0 negative
      {"band right of the image", 600, 2600, 100, 300, 0, -30},  // x0 + 102 beyond width
      {"band above the image", 600, 2600, -200, 100, -200, 10},
      {"start beyond the image", 600, 2600, 2700, 2800, 0, 10},
  };
  for (const MicrRefusal& c : cases) {
    MicrImageRecord image{reg.handle, c.width, c.height, c.firstRow,
                          static_cast<std::int16_t>(c.rightMargin), 0};
    MicrAreaRecord area{};
    area.startRow = c.startRow;
    area.endRow = c.endRow;
    char text[128];
    std::memset(text, 'x', sizeof text);
    CharacterResult results[128];
    std::memset(results, 0x5A, sizeof results);
    std::uint8_t rejects = 77;
    EXPECT_EQ(MICR_OCR_recognition(&image, &area, text, results, &rejects), -2) << c.name;
    EXPECT_EQ(text[0], 'x') << c.name;
    EXPECT_EQ(text[127], 'x') << c.name;
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(results)[0], 0x5A) << c.name;
    EXPECT_EQ(rejects, 77) << c.name;
  }
}

TEST(GlyphReadExports, ThePixelHandleMustNameTheWholeImage) {
  const std::vector<std::uint8_t> pixels(200 * 100, 255);
  Registered shortReg(pixels, 200 * 100 - 1);
  OcrImageRecord image{shortReg.handle, 200, 100};
  OcrAreaRecord area{};
  area.areaWidth = 100;
  area.areaHeight = 50;
  char text[128];
  CharacterResult results[128];
  std::uint8_t rejects = 0;
  EXPECT_EQ(OCR_recognition(&image, &area, text, results, &rejects), -2);
  image.pixels = 0;
  EXPECT_EQ(OCR_recognition(&image, &area, text, results, &rejects), -2);
  image.pixels = 0xFFFF0;  // never registered
  EXPECT_EQ(OCR_recognition(&image, &area, text, results, &rejects), -2);
}

struct OcrLimit {
  int direction, areaWidth, areaHeight, x, y, fontType;
  std::int32_t code;
};

TEST(GlyphReadExports, OcrAreaLimitsByDirection) {
  // A white image: an accepted area reads nothing (-6), a refused one answers -2.
  const std::vector<std::uint8_t> pixels(2100 * 2100, 255);
  Registered reg(pixels);
  const OcrLimit cases[] = {
      {0, 2040, 110, 0, 0, 1, -6}, {0, 2041, 110, 0, 0, 1, -2}, {0, 2040, 111, 0, 0, 1, -2},
      {2, 2040, 110, 0, 0, 1, -6}, {1, 110, 2040, 0, 0, 1, -6}, {1, 111, 2040, 0, 0, 1, -2},
      {3, 110, 2041, 0, 0, 1, -2}, {4, 10, 10, 0, 0, 1, -2},     {0, 0, 10, 0, 0, 1, -2},
      {0, 10, -1, 0, 0, 1, -2},    {0, 10, 10, -1, 0, 1, -2},    {0, 10, 10, 0, -1, 1, -2},
      {0, 10, 10, 0, 0, 10, -2},   {0, 10, 10, 2100, 0, 1, -6},  {0, 10, 10, 0, 2100, 1, -6},
  };
  for (const OcrLimit& c : cases) {
    OcrImageRecord image{reg.handle, 2100, 2100};
    OcrAreaRecord area{};
    area.fontType = static_cast<std::uint8_t>(c.fontType);
    area.direction = static_cast<std::uint8_t>(c.direction);
    area.x = c.x;
    area.y = c.y;
    area.areaWidth = c.areaWidth;
    area.areaHeight = c.areaHeight;
    char text[128];
    std::memset(text, 'x', sizeof text);
    CharacterResult results[128];
    std::uint8_t rejects = 9;
    EXPECT_EQ(OCR_recognition(&image, &area, text, results, &rejects), c.code)
        << c.direction << " " << c.areaWidth << "x" << c.areaHeight << " at " << c.x << "," << c.y;
    // Nothing read: text and results zero-filled, the reject count left alone.
    if (c.code == -6) {
      EXPECT_EQ(text[0], 0);
      EXPECT_EQ(text[127], 0);
      EXPECT_EQ(results[0].position, 0);
    } else {
      EXPECT_EQ(text[0], 'x');
    }
    EXPECT_EQ(rejects, 9);
  }
}

TEST(GlyphReadExports, VersionAndSetting) {
  char version[8];
  char product[32];
  std::memset(version, 'x', sizeof version);
  std::memset(product, 'x', sizeof product);
  EXPECT_EQ(OCR_version(version, product), 1006);
  EXPECT_EQ(std::memcmp(version, "1006\0x", 6), 0);
  EXPECT_EQ(std::memcmp(product, "VORLA Check Scanner Driver\0x", 28), 0);
  EXPECT_EQ(OCR_get_setting() & 0xFF, 13);
}

TEST(GlyphReadFormat, MicrTextReadsFromTheLastEntryAndCountsForeignCharactersAsRejects) {
  CharacterList list;
  for (char c : std::string("1?A x2")) list.push_back({static_cast<std::uint8_t>(c), 90, '7', 40});
  const LineOutput out = FormatMicr(list);
  EXPECT_EQ(Text(out), "2? A?1");
  EXPECT_EQ(out.rejects, 2);  // the '?' and the foreign 'x'
  EXPECT_EQ(out.results[1].firstChoice, 'x');
  EXPECT_EQ(out.results[1].position, 2);
  EXPECT_EQ(out.results[5].firstConfidence, 90);
  EXPECT_EQ(out.results[5].secondChoice, '7');
}

TEST(GlyphReadFormat, LongLinesAreCutTo128) {
  CharacterList list;
  for (int i = 0; i < 130; ++i) list.push_back({static_cast<std::uint8_t>('0' + i % 10), 99, '8', 50});
  const LineOutput micr = FormatMicr(list);
  // MICR keeps the first 128 entries of the list, written last first.
  EXPECT_EQ(micr.text[0], '7');    // entry 127
  EXPECT_EQ(micr.text[127], '0');  // entry 0
  EXPECT_EQ(micr.results[127].position, 128);
  const LineOutput ocr = FormatOcr(list);
  EXPECT_EQ(ocr.text[0], '0');
  EXPECT_EQ(ocr.text[127], '7');
}

// ---- Band operations -------------------------------------------------------------------------

std::vector<std::uint8_t> Paper(int w, int h) { return std::vector<std::uint8_t>(w * h, kPaper); }

TEST(GlyphReadBand, AUniformBandBecomesPaper) {
  std::vector<std::uint8_t> band(30 * 20, 120);
  ASSERT_TRUE(BinariseBand(band.data(), 30, 20));
  for (std::uint8_t v : band) ASSERT_EQ(v, kPaper);
}

TEST(GlyphReadBand, SpeckRemoval) {
  struct Case {
    const char* name;
    int w, h;  // ink block at (10, 10)
    bool stays;
  };
  const Case cases[] = {{"pixel", 1, 1, false}, {"2x2", 2, 2, false}, {"line of 3", 3, 1, false},
                        {"3x3", 3, 3, true}};
  for (const Case& c : cases) {
    auto band = Paper(24, 24);
    for (int r = 0; r < c.h; ++r)
      for (int k = 0; k < c.w; ++k) band[(10 + r) * 24 + 10 + k] = kInk;
    ASSERT_TRUE(RemoveSpecks(band.data(), 24, 24));
    int ink = 0;
    for (std::uint8_t v : band) ink += v == kInk;
    EXPECT_EQ(ink, c.stays ? c.w * c.h : 0) << c.name;
  }
}

TEST(GlyphReadBand, ClosingDropsPixelsAndHairlinesButKeepsStrokes) {
  auto band = Paper(30, 30);
  band[5 * 30 + 5] = kInk;                              // lone pixel
  for (int r = 2; r < 28; ++r) band[r * 30 + 12] = kInk;  // hairline
  ASSERT_TRUE(WeightedClosing(band.data(), 30, 30));
  for (std::uint8_t v : band) ASSERT_EQ(v, kPaper);
  band = Paper(30, 30);
  for (int r = 5; r < 25; ++r)
    for (int c = 18; c < 24; ++c) band[r * 30 + c] = kInk;  // a 6-pixel stroke
  ASSERT_TRUE(WeightedClosing(band.data(), 30, 30));
  EXPECT_EQ(band[15 * 30 + 20], kInk);
}

TEST(GlyphReadBand, StripKeepsTheRepeatingStrokesAndLeavesNarrowSegments) {
  // Characters every 25 rows in columns 40-60, one long bar elsewhere.
  const int W = 102, R = 200;
  auto band = Paper(W, R);
  for (int k = 0; k < 7; ++k)
    for (int r = 5 + 25 * k; r < 5 + 25 * k + 15; ++r)
      for (int c = 40; c < 60; ++c) band[r * W + c] = kInk;
  for (int r = 10; r < 190; ++r) band[r * W + 90] = kInk;
  ASSERT_TRUE(LimitToCodeLineStrip(band.data(), W, R));
  EXPECT_EQ(band[10 * W + 45], kInk);
  EXPECT_EQ(band[50 * W + 90], kPaper);
  auto narrow = Paper(25, R);
  narrow[50 * 25 + 3] = kInk;
  ASSERT_TRUE(LimitToCodeLineStrip(narrow.data(), 25, R));
  EXPECT_EQ(narrow[50 * 25 + 3], kInk);
}

// ---- Classifiers -----------------------------------------------------------------------------

TEST(GlyphReadClassify, ConfidenceFromTheMatchFractions) {
  const Confidences perfect = TemplateConfidence(1.0, 0.85);
  EXPECT_EQ(perfect.first, 100);
  EXPECT_EQ(perfect.second, 97);
  const Confidences tie = TemplateConfidence(0.9, 0.9);
  EXPECT_EQ(tie.first, 59);  // 99 x 0.6
}

TEST(GlyphReadClassify, ATieReportsTheLowerClassFirst) {
  std::vector<std::uint8_t> templates(3 * 120, 0xFF);  // three all-paper templates
  const TemplateSet set{3, 120, templates.data(), "abc"};
  GlyphPattern p;
  p.pixels.fill(255);
  const TemplateMatch m = MatchTemplates(p, set, 0, 2);
  EXPECT_EQ(m.best, 0);
  EXPECT_EQ(m.second, 1);
  EXPECT_DOUBLE_EQ(m.s1, 1.0);
}

TEST(GlyphReadClassify, ComponentFinderLimits) {
  const Limits micr{24, 30, 10, false}, ocr{50, 30, 16, true};
  struct Case {
    const char* name;
    int pixels;
    const Limits* limits;
    bool found;
  };
  const Case cases[] = {{"MICR 9", 9, &micr, false}, {"MICR 10", 10, &micr, true},
                        {"OCR 15", 15, &ocr, false}, {"OCR 16", 16, &ocr, true}};
  for (const Case& c : cases) {
    auto img = Paper(40, 40);
    for (int i = 0; i < c.pixels; ++i) img[(5 + i) * 40 + 7] = kInk;  // a vertical run
    Bits bits{img.data(), 40, 40};
    Component comp;
    EXPECT_EQ(FindComponent(bits, 7, 5, *c.limits, comp), c.found) << c.name;
  }
  // 25 rows is refused once the box passes 24, and what was walked stays labelled.
  auto img = Paper(40, 40);
  for (int i = 0; i < 25; ++i) img[(5 + i) * 40 + 7] = kInk;
  Bits bits{img.data(), 40, 40};
  Component comp;
  EXPECT_FALSE(FindComponent(bits, 7, 5, micr, comp));
  EXPECT_EQ(img[5 * 40 + 7], kLabel);
  EXPECT_FALSE(FindComponent(bits, 7, 6, micr, comp));
}

// ---- Whole lines -----------------------------------------------------------------------------

TEST(GlyphReadMicr, ReadsGeneratedCodeLines) {
  // Low degradation, with and without a usable reference: the text, blanks included.
  int exact = 0;
  for (int i = 0; i < 4; ++i) {
    synth::Rng rng(0x1E570000 + i);
    const std::string line = synth::RandomCodeLine(rng);
    const synth::MicrSample s = synth::MakeMicrCheck(line, 0x1E571000 + i, Level::kLow, i % 2 == 0);
    LineOutput out;
    ASSERT_EQ(RecogniseMicr(s.pixels.data(), s.pixels.size(), s.image, s.area, out), 0);
    exact += Text(out) == line;
    EXPECT_EQ(out.rejects, std::count(out.text.begin(), out.text.end(), '?'));
  }
  EXPECT_EQ(exact, 4);
}

// Every character of the printed font, a line of sixteen alike, reads whole on clean checks; on
// checks of the standard level nothing is misread.
TEST(GlyphReadMicr, SixteenLikeCharactersReadWhole) {
  for (char code : std::string_view("0123456789TDAO")) {
    const std::string line(16, code);
    for (Level level : {Level::kLow, Level::kStandard}) {
      const synth::MicrSample s =
          synth::MakeMicrCheck(line, 0x16A1E000u + static_cast<std::uint64_t>(code), level, false);
      LineOutput out;
      ASSERT_EQ(RecogniseMicr(s.pixels.data(), s.pixels.size(), s.image, s.area, out), 0);
      if (level == Level::kLow) {
        EXPECT_EQ(Text(out), line);
      } else {
        EXPECT_EQ(synth::ScoreReading(line, Text(out)).substituted, 0) << Text(out);
      }
    }
  }
}

// Lines of sixteen like characters printed in the E-13B outline the checked-in tables were not
// learnt from (another printer's font: its own bar thicknesses, inner bars and bowls, corners),
// on clean and standard checks: nothing is misread, and every character of the font is read in
// at least 30 of its 32 places. Tables learnt from the standard drawing alone rejected 4 of this
// outline's 32 8s (its left stroke two columns wide), and across code lines read 95.9 % of it.
TEST(GlyphReadMicr, AnOutlineNotLearntIsReadOrRejectedNeverMisread) {
  const int outline = train::CheckedInHoldout().e13b;
  ASSERT_GE(outline, 1);
  for (char code : std::string_view("0123456789TDAO")) {
    const std::string line(16, code);
    long read = 0, characters = 0;
    for (Level level : {Level::kLow, Level::kStandard}) {
      const synth::MicrSample s =
          synth::MakeMicrCheck(line, 0x16A2E000u + static_cast<std::uint64_t>(code), level, false,
                               synth::Print::kNone, outline);
      LineOutput out;
      ASSERT_EQ(RecogniseMicr(s.pixels.data(), s.pixels.size(), s.image, s.area, out), 0);
      const synth::Score score = synth::ScoreReading(line, Text(out));
      EXPECT_EQ(score.substituted, 0) << code << ": " << Text(out);
      read += score.read;
      characters += score.characters;
    }
    std::printf("held-out outline, %c: %ld of %ld read\n", code, read, characters);
    EXPECT_GE(read * 16, characters * 15) << code;
  }
}

// A development code line printed by another hand (algorithms/E13BOtherHand) for `seed`, and
// what the reader made of it.
struct OtherHandReading {
  std::string line;
  std::string reading;
};
// `over`: the print variation's reach, 1 across the whole of every print limit.
OtherHandReading ReadOtherHandLine(outside::other::Hand hand, std::uint32_t seed,
                                   double over = 1.0) {
  synth::Rng rng(seed);
  OtherHandReading r{synth::RandomCodeLine(rng), {}};
  synth::MicrSample s;
  outside::other::Variation v;
  v.over = over;
  EXPECT_TRUE(outside::MakeCheck(r.line, hand, seed, v, s));
  LineOutput out;
  EXPECT_EQ(RecogniseMicr(s.pixels.data(), s.pixels.size(), s.image, s.area, out), 0);
  r.reading = Text(out);
  return r;
}

// Code lines drawn by another hand (algorithms/E13BOtherHand: its on-us symbol a block at the
// top of its right three columns and two full-height bars), printed across the print limits: on
// these checks the learnt amount symbol's drawing fit the on-us symbol as well as the learnt
// on-us one, and it was read as an amount symbol. The columns each symbol leaves empty, where
// its magnetic edges say its ink stops and starts, tell them apart: each is read as itself or
// rejected, never as the other. Each gap is centred in its own column: on the last line (the
// heavy hand, development block 0x0E60...., line 373) the on-us symbol's bars left single light
// rows at the ends of the amount symbol's gap columns, and it was read as the amount symbol.
TEST(GlyphReadMicr, TheOnUsSymbolOfAnotherHandIsNeverTheAmountSymbol) {
  const struct {
    outside::other::Hand hand;
    std::uint32_t seed;
  } checks[] = {{outside::other::Hand::kRound, 0x0E4E0036u},
                {outside::other::Hand::kRound, 0x0E4E0038u},
                {outside::other::Hand::kHeavy, 0x0E4E002Au},
                {outside::other::Hand::kHeavy, 0x0E600000u + 373}};
  int symbols = 0;
  for (const auto& c : checks) {
    const OtherHandReading r = ReadOtherHandLine(c.hand, c.seed);
    for (const synth::Aligned& a : synth::Align(r.line, r.reading)) {
      if (a.truth != 'A' && a.truth != 'O') continue;
      ++symbols;
      EXPECT_TRUE(a.reading == a.truth || a.reading == '?')
          << a.truth << " read " << a.reading << ", seed " << c.seed << ": " << r.reading;
    }
  }
  EXPECT_EQ(symbols, 12);
}

// A reading must be carried by the strokes that tell it from any character whose drawing fits
// the ink nearly as well. Development code lines of another hand (algorithms/E13BOtherHand, its
// 8 bulging at the lower left only), printed across the print limits: an 8 whose upper right
// stroke printed thin (its edges moved in within the limits) lost that stroke to binarisation
// and was read as a 6 with confidence. The 6's drawing lies within the 8's, so nothing of the
// 6's own was there to carry the reading, only the 8's stroke being absent; a third of that
// stroke's dots still held ink. Each character is read as itself or rejected, never as another.
TEST(GlyphReadMicr, AReadingIsCarriedByTheStrokesThatTellItFromItsRival) {
  const struct {
    outside::other::Hand hand;
    std::uint32_t seed;
  } checks[] = {{outside::other::Hand::kBlock, 0x0E4E0000u + 2488}};  // line 2488 of that block
  for (const auto& c : checks) {
    const OtherHandReading r = ReadOtherHandLine(c.hand, c.seed);
    const synth::Score score = synth::ScoreReading(r.line, r.reading);
    EXPECT_EQ(score.substituted, 0) << "seed " << c.seed << ": " << r.line << " read " << r.reading;
    EXPECT_GT(score.read, 0) << r.reading;
  }
}

// The gap search looks between the characters segmentation found for ones it missed; what it
// names with confidence is a sure reading like any other and must have its character's size and
// shape (and stand against the drawings that fit it nearly as well). Development code lines of
// another hand: split print across the print limits, where the gap search named a 3 as a 2 at
// 95 or more, its shape never checked; heavy print a quarter past the limits, where it named a
// 4 as a 1, the box of its ink as long along the line as a 4's and no 1's. Each character is
// read as itself or rejected now.
TEST(GlyphReadMicr, WhatTheGapSearchNamesHasItsCharactersSizeAndShape) {
  const struct {
    outside::other::Hand hand;
    std::uint32_t seed;
    double over;
  } lines[] = {{outside::other::Hand::kSplit, 0x0E600000u + 47, 1.0},
               {outside::other::Hand::kHeavy, 0x0E4E0000u + 83, 1.25}};
  for (const auto& l : lines) {
    const OtherHandReading r = ReadOtherHandLine(l.hand, l.seed, l.over);
    const synth::Score score = synth::ScoreReading(r.line, r.reading);
    EXPECT_EQ(score.substituted, 0) << r.line << " read " << r.reading;
    EXPECT_GT(score.read, 0) << r.reading;
  }
}

int OutlineNamed(std::string_view name) {
  for (int k = 0; k < e13b::kOutlineCount; ++k)
    if (e13b::kOutlineNames[static_cast<std::size_t>(k)] == name) return k;
  return -1;
}

// Code lines printed in the outline the checked-in tables were not learnt from, full of the
// characters whose nearest other character's drawing fits them about as well as their own: the
// heavy-bar 2, whose bars leave little of the gap between its middle and bottom bars, fits the 3's
// drawing nearly whole. Where the two drawings differ (the 3's lower right stroke, the 2's lower
// left one) the ink sides with the 2; such a 2 is read. Before, every such 2 was in doubt and
// rejected (70 of 7,368 characters on development code lines with this outline left out).
TEST(GlyphReadMicr, TheStrokesTwoDrawingsDifferByDecideBetweenThem) {
  const int outline = train::CheckedInHoldout().e13b;
  ASSERT_EQ(outline, OutlineNamed("heavy-bar"));
  const std::string lines[] = {"T222222222T 2222222O 2222", "T222322232T 2323232O 3222"};
  long read = 0, characters = 0;
  for (std::size_t i = 0; i < std::size(lines); ++i)
    for (Level level : {Level::kLow, Level::kStandard}) {
      const synth::MicrSample s = synth::MakeMicrCheck(
          lines[i], 0x2B3C0000u + i * 2 + (level == Level::kLow ? 0 : 1), level, false,
          synth::Print::kNone, outline);
      LineOutput out;
      ASSERT_EQ(RecogniseMicr(s.pixels.data(), s.pixels.size(), s.image, s.area, out), 0);
      const synth::Score score = synth::ScoreReading(lines[i], Text(out));
      EXPECT_EQ(score.substituted, 0) << Text(out);
      read += score.read;
      characters += score.characters;
    }
  EXPECT_GE(read * 20, characters * 19) << read << " of " << characters;
}

// A printer may run a bowl's middle bar on to the stroke beside it: the light-bar outline's 6
// does, which no other outline's 6 does. The shape check knows the learnt drawings also with a bar
// carried on within the character, as the trainer's variants draw them. Development code lines in
// that outline, read with tables learnt leaving it out (the trainer, in the test), where a 6 was
// rejected because its bar stood where every learnt 6's drawing has paper and an 8's drawing fit
// as well: their 6s are read now (on 300 such lines 35 6s were rejected, 5 now).
// A printer may run a bowl's middle bar on to the stroke beside it: the light-bar outline's 6
// does, which no other outline's 6 does. The shape check knows the learnt drawings also with a bar
// carried on within the character, as the trainer's variants draw them. Development code lines in
// that outline, read with tables learnt leaving it out (the trainer, in the test):
// - lines where a 6 was rejected because its bar stood where every learnt 6's drawing has paper
//   and an 8's drawing fit as well: their 6s are read now (24 of 31 before; on 300 such lines 35
//   6s were rejected, 5 now);
// - lines where such a 6 was read as a 5 at 96: the 6's drawing fit as well, but where the learnt
//   5's and 6's drawings differ the ink sided with the 5 (75-78 %), its bar running on where no
//   learnt 6 has one. Laid against the 6s with their bars carried on, the ink sides with the 6:
//   read or rejected, never a 5.
TEST(GlyphReadMicr, ASixWhoseBarRunsOnToItsStemKeepsItsShape) {
  const int light = OutlineNamed("light-bar");
  ASSERT_GE(light, 0);
  const train::Trained trained = train::Train(train::Holdout{light, -1, -1});
  const Tables tables = trained.View();
  ASSERT_EQ(tables.e13bOutlines & (1u << light), 0u);
  auto read = [&](std::uint32_t block, int check, std::string& line) {
    synth::Rng rng(block + check);
    line = synth::RandomCodeLine(rng);
    const synth::MicrSample s = synth::MakeMicrCheck(line, block + 5000 + check, Level::kStandard,
                                                     false, synth::Print::kNone, light);
    LineOutput out;
    EXPECT_EQ(RecogniseMicr(s.pixels.data(), s.pixels.size(), s.image, s.area, out, nullptr,
                            &tables),
              0);
    return Text(out);
  };
  long sixesRead = 0, sixes = 0;
  for (int check : {7, 17, 34, 38, 50, 65, 75, 79}) {
    std::string line;
    const std::string text = read(0xDE7E0000u, check, line);
    EXPECT_EQ(synth::ScoreReading(line, text).substituted, 0) << "check " << check << ": " << text;
    for (const synth::Aligned& a : synth::Align(line, text)) {
      if (a.truth != '6') continue;
      ++sixes;
      sixesRead += a.reading == '6';
    }
  }
  EXPECT_GE(sixesRead + 1, sixes) << sixesRead << " of " << sixes;
  for (int check : {97, 191}) {
    std::string line;
    const std::string text = read(0xDE810000u, check, line);
    const synth::Score score = synth::ScoreReading(line, text);
    EXPECT_EQ(score.substituted, 0) << "check " << check << ": " << text;
    EXPECT_GE(score.read, score.characters - 2) << "check " << check << ": " << text;
  }
}

// The dash symbol is three bars apart; a printer whose bars are thin (the light-bar outline,
// 3.2 squares) makes it 19 rows along the line for 8 or 9 columns across once joined, longer
// than a single component may be for its width, and only a piece of two bars was read (a box no
// dash symbol has, so rejected). Joined pieces may be that long: the dash symbols are read.
TEST(GlyphReadMicr, ADashSymbolOfThinBarsIsReadWhole) {
  const int outline = OutlineNamed("light-bar");
  ASSERT_GE(outline, 0);
  const std::string line = "T12D34D56T 7D8D9D0O D1D2";
  long read = 0, dashes = 0;
  for (int i = 0; i < 4; ++i) {
    const synth::MicrSample s = synth::MakeMicrCheck(line, 0xDA5B0000u + i, Level::kStandard,
                                                     false, synth::Print::kNone, outline);
    LineOutput out;
    ASSERT_EQ(RecogniseMicr(s.pixels.data(), s.pixels.size(), s.image, s.area, out), 0);
    const std::string text = Text(out);
    EXPECT_EQ(synth::ScoreReading(line, text).substituted, 0) << text;
    for (const synth::Aligned& a : synth::Align(line, text)) {
      if (a.truth != 'D') continue;
      ++dashes;
      read += a.reading == 'D';
    }
  }
  EXPECT_GE(read * 10, dashes * 9) << read << " of " << dashes;
}

// Code lines printed at the measuring limits with `drawing` in place of the font's own drawing of
// its character, each a random code line (seed `seed` + line index) with `tail` after it: every
// such character is read as itself or rejected, never as another, and no line holds a
// substitution.
void ReadsAsItselfOrRejected(const char* what, const e13b::Character& drawing,
                             const std::string& tail, std::uint32_t seed,
                             const std::vector<std::uint32_t>& lines) {
  e13b::Font font = e13b::kFont;
  for (e13b::Character& ch : font)
    if (ch.code == drawing.code) ch = drawing;
  long seen = 0, read = 0;
  for (const std::uint32_t i : lines) {
    synth::Rng rng(seed + i);
    const std::string line = synth::RandomCodeLine(rng) + tail;
    const synth::MicrSample s = synth::MakeMicrCheck(line, seed + 0x1000u + i, Level::kStandard,
                                                     false, synth::Print::kMeasuring, font);
    LineOutput out;
    ASSERT_EQ(RecogniseMicr(s.pixels.data(), s.pixels.size(), s.image, s.area, out), 0);
    const std::string text = Text(out);
    SCOPED_TRACE(std::string(what) + ": " + line + " read " + text);
    for (const synth::Aligned& a : synth::Align(line, text)) {
      if (a.truth != drawing.code) continue;
      ++seen;
      read += a.reading == a.truth;
      EXPECT_TRUE(a.reading == a.truth || a.reading == '?') << "read as " << a.reading;
    }
    EXPECT_EQ(synth::ScoreReading(line, text).substituted, 0);
  }
  std::printf("%s: %ld of %ld read\n", what, read, seen);
}

// Printers draw the amount and dash symbols with other bar heights than the learnt drawings:
// the amount symbol's bars seven and five squares high in pairs (the taller one at either side,
// at the top or the foot), the dash symbol's bars five squares high, level or stepping down or up
// across the character. The digits and the other symbols are the font's own. Code lines printed
// with them across the print limits: a symbol is read as itself or rejected, never as a digit
// (the learnt symbols' drawings fit such a symbol badly, and the 4's drawing, laid where it fits
// best, took a lower right bar, the middle stroke and an upper left bar for its right stroke,
// cross bar and left stroke).
TEST(GlyphReadMicr, ASymbolOfAnotherPrintersBarHeightsIsNeverADigit) {
  using R = e13b::Run;
  const e13b::Run none{};
  const struct {
    const char* what;
    e13b::Character symbol;
  } variants[] = {
      {"amount, lower right bar 7, upper left 5",
       {'A', 7, {{{R{2, 9}}, {R{2, 9}}, {none}, {R{1, 8}}, {none}, {R{0, 5}}, {R{0, 5}}}}}},
      {"amount, upper right bar 7, lower left 5",
       {'A', 7, {{{R{0, 7}}, {R{0, 7}}, {none}, {R{1, 8}}, {none}, {R{4, 9}}, {R{4, 9}}}}}},
      {"amount, lower right bar 5, upper left 7",
       {'A', 7, {{{R{4, 9}}, {R{4, 9}}, {none}, {R{1, 8}}, {none}, {R{0, 7}}, {R{0, 7}}}}}},
      {"amount, upper right bar 5, lower left 7",
       {'A', 7, {{{R{0, 5}}, {R{0, 5}}, {none}, {R{1, 8}}, {none}, {R{2, 9}}, {R{2, 9}}}}}},
      {"dash, bars 5 high",
       {'D', 7, {{{R{2, 7}}, {none}, {R{2, 7}}, {R{2, 7}}, {none}, {R{2, 7}}, {R{2, 7}}}}}},
      {"dash, bars 5 high stepping down to the right",
       {'D', 7, {{{R{3, 8}}, {none}, {R{2, 7}}, {R{2, 7}}, {none}, {R{1, 6}}, {R{1, 6}}}}}},
      {"dash, bars 5 high stepping up to the right",
       {'D', 7, {{{R{1, 6}}, {none}, {R{2, 7}}, {R{2, 7}}, {none}, {R{3, 8}}, {R{3, 8}}}}}},
  };
  for (const auto& v : variants) {
    ReadsAsItselfOrRejected(v.what, v.symbol, v.symbol.code == 'D' ? " 4D44D4D1" : " A44A4",
                            0x5C2A0000u, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  }
}

// Printers' digits that lack a stroke of a neighbour and have all its others: a 4 whose right
// stroke runs the whole height is a 9 without its top and bottom bars (the cross bar about the
// 9's middle bar, the left stroke ending at it), a 3 whose spine runs the whole height and whose
// right bowl is only the lower one is a 9 without its upper left stroke. The light-bar outline's
// 9 has bars 1.1 squares high, fewer sure dots in a grid column than the shape fit counts as a
// piece, and a stroke missing where the box's other end lays the drawing is outweighed by the
// rest: such a 4 and such a 3 kept the 9's shape. Code lines across the print limits: each is
// read as itself or rejected, never as another character.
TEST(GlyphReadMicr, ADigitWithoutAStrokeOfItsNeighbourIsNeverThatNeighbour) {
  using R = e13b::Run;
  const struct {
    const char* what;
    e13b::Character digit;
    const char* tail;  // printed after each line: the digit among others
    std::uint32_t pinned = 0;  // a line beyond the first ten that once named the digit otherwise
  } variants[] = {
      {"4, right stroke full, left stroke to the cross bar",
       {'4', 6, {{{R{0, 9}}, {R{0, 9}}, {R{4, 6}}, {R{4, 6}}, {R{0, 6}}, {R{0, 6}}}}},
       " 4944O49"},
      {"4, right stroke full, left stroke to a lower cross bar",
       {'4', 6, {{{R{0, 9}}, {R{0, 9}}, {R{4.5, 6.5}}, {R{4.5, 6.5}}, {R{0, 6.5}}, {R{0, 6.5}}}}},
       " 4944O49"},
      // The 3 as the font's standard draws it: the spine the whole height a column in from the
      // right, the bowls' right sides beyond it (or the lower one alone), three bars a square
      // thick out to the left edge, the bottom one bold in the last. Only the 9's upper left
      // stroke, a column further left, tells it from a 9.
      {"3, bowls 2 and 3 at the right, full spine, bars a square",
       {'3', 5, {{{R{1, 3}, R{5, 8}}, {R{0, 9}}, {R{0, 1}, R{4, 5}, R{8, 9}},
                  {R{0, 1}, R{4, 5}, R{8, 9}}, {R{0, 1}, R{4, 5}, R{8, 9}}}}},
       " 3933O39"},
      {"3, one lower run of 5 at the right, full spine, bars a square",
       {'3', 5, {{{R{4, 9}}, {R{0, 9}}, {R{0, 1}, R{4, 5}, R{8, 9}},
                  {R{0, 1}, R{4, 5}, R{8, 9}}, {R{0, 1}, R{4, 5}, R{8, 9}}}}},
       " 3933O39",
       // Its bars came out thick enough on this line that the 9's drawing kept its shape over
       // it without the 9's upper left stroke being inked across the line.
       210},
      {"3, runs 2 and 3 at the right, bars a square, bottom bar 1.4",
       {'3', 5, {{{R{1, 3}, R{4.6, 7.6}}, {R{0, 9}}, {R{0, 1}, R{3.6, 4.6}, R{7.6, 9}},
                  {R{0, 1}, R{3.6, 4.6}, R{7.6, 9}}, {R{0, 1}, R{3.6, 4.6}, R{7.6, 9}}}}},
       " 3933O39"},
  };
  for (const auto& v : variants) {
    std::vector<std::uint32_t> lines = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    if (v.pinned != 0) lines.push_back(v.pinned);
    ReadsAsItselfOrRejected(v.what, v.digit, v.tail, 0x4F9A0000u, lines);
  }
}

// A character drawn on the clean band from rectangles of squares (x leftward from its right edge
// at row `right`, y down from the line's top at column `top`, the line 25 columns across): a dot is
// ink where its centre lies in a rectangle.
struct Drawn {
  static constexpr int kTop = 2, kAcross = 25, kRight = 10, kRows = 40, kWidth = 30;
  std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(kRows * kWidth, 255);
  void Ink(double x0, double x1, double y0, double y1, bool ink = true) {
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kWidth; ++c) {
        const double x = (r + 0.5 - kRight) / (200 * e13b::kGridInch);
        const double y = (c + 0.5 - kTop) * e13b::kRows / kAcross;
        if (x >= x0 && x < x1 && y >= y0 && y < y1)
          pixels[static_cast<std::size_t>(r) * kWidth + c] = ink ? 0 : 255;
      }
  }
  // Every stroke of some drawing of `code` inked along its length, over the ink's box; with
  // `blur`, the grey darker than halfway reaches a dot beyond each edge along the line.
  bool ShowsEveryStrokeOf(char code, bool blur = false) {
    const Bits b{pixels.data(), kWidth, kRows};
    std::vector<std::uint8_t> spread = pixels;
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kWidth; ++c)
        for (int n : {r - 1, r + 1})
          if (n >= 0 && n < kRows && pixels[static_cast<std::size_t>(n) * kWidth + c] == 0)
            spread[static_cast<std::size_t>(r) * kWidth + c] = 0;
    const Bits grey{spread.data(), kWidth, kRows};
    const InkBounds e = InkBoundsIn(b, 0, 0, kWidth, kRows);
    return ShowsEveryStroke(b, e.top, e.first, e.bottom - e.top + 1, e.last - e.first + 1, code,
                            LineSpan{kTop, kAcross}, kEveryOutline, blur ? &grey : nullptr);
  }
};

// A printer's 4 whose right stroke runs the whole height, a little wider than the font's two
// squares, with its cross bar standing between its strokes and its left stroke coming down from
// the top to the cross bar: a 9 without the middle of its top bar (and without its bottom bar,
// which another printer's 9 lacks too). Laid as the 9's drawing fits it, the top bar is missing
// over five rows along the line; the grey of the scanner's blur, darker than halfway a dot beyond
// each stroke's edge, filled the row beside either stroke, and the three rows left are as many as
// a void leaves: such a 4 was named "9" a quarter past the print limits. A bar that runs from one
// stroke to another is asked in the binarised band. The font's 9, whole or with a void of the
// largest size (0.010 inch) across each bar, beside a stroke or inside the bar, shows its strokes
// with the blur and without it.
TEST(GlyphReadMicr, ABarMissingBetweenTwoStrokesIsNotHiddenByTheirBlur) {
  Drawn four;
  four.Ink(0, 2.3, 0, 9);        // the right stroke
  four.Ink(2.3, 4.3, 4.7, 5.8);  // the cross bar
  four.Ink(4.3, 6.5, 0, 5.8);    // the left stroke down to the cross bar's foot
  EXPECT_FALSE(four.ShowsEveryStrokeOf('9', true));
  EXPECT_FALSE(four.ShowsEveryStrokeOf('9', false));
  // The font's 9: the right stroke, three bars, the upper left stroke.
  auto nine = [] {
    Drawn d;
    d.Ink(0, 2, 0, 9);
    d.Ink(2, 5, 0, 1.35);
    d.Ink(2, 5, 3.6, 4.95);
    d.Ink(2, 5, 7.65, 9);
    d.Ink(5, 6, 0, 6.3);
    return d;
  };
  constexpr double kVoid = 0.010 / e13b::kGridInch;  // in squares
  const struct {
    const char* what;
    double top, middle, bottom;  // where each bar's void begins, squares from the right edge
  } nines[] = {
      {"whole", -10, -10, -10},
      {"voids beside the right stroke", 2, 2, 2},
      {"voids inside the bars", 2.9, 3.3, 2.6},
      {"voids beside the upper left stroke", 5 - kVoid, 5 - kVoid, 5 - kVoid},
  };
  for (const auto& n : nines) {
    SCOPED_TRACE(n.what);
    Drawn d = nine();
    d.Ink(n.top, n.top + kVoid, -1, 1.35, false);
    d.Ink(n.middle, n.middle + kVoid, 3.6, 4.95, false);
    d.Ink(n.bottom, n.bottom + kVoid, 7.65, 10, false);
    EXPECT_TRUE(d.ShowsEveryStrokeOf('9', true));
    EXPECT_TRUE(d.ShowsEveryStrokeOf('9', false));
  }
}

// Reads the code line of a check's front picture as the first family's scanner hands it over at
// 200 dots per inch: turned a quarter turn counter-clockwise, the check's lower edge to the right.
std::string ReadPicture(const sim::paper::Page& page) {
  const std::size_t w = static_cast<std::size_t>(page.width), h = static_cast<std::size_t>(page.height);
  std::vector<std::uint8_t> turned(w * h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) turned[(w - 1 - x) * h + y] = page.pixels[y * w + x];
  MicrImageRecord image{};
  image.width = static_cast<std::int32_t>(h);
  image.height = static_cast<std::int32_t>(w);
  MicrAreaRecord area{};
  area.startRow = -64;
  area.endRow = std::min(image.height - 1, 2200) - 121;
  area.referenceAdvance[0] = -1;
  LineOutput out;
  EXPECT_EQ(RecogniseMicr(turned.data(), turned.size(), image, area, out), 0);
  return Text(out);
}

const char* const kPrintedLines[] = {"T021000021T 0012345678O 1001", "T123456780T 9876543210O 2222",
                                     "T444444444T 55555D66O 7777", "T000000000T 99999D00000O 88",
                                     "O1234O T021000021T 0099999D88O A0000012345A"};

// The simulated check printer (sim/paper) prints the font's characters from their published
// outlines in its own code: its lines read whole, every character and symbol.
TEST(GlyphReadMicr, TheSimulatedPrintersLinesReadWhole) {
  for (const std::string line : kPrintedLines)
    EXPECT_EQ(ReadPicture(sim::paper::PrintCheck(200, true, line)), line);
}

// Another printer's drawing of the font: blocky strokes on the grid, two squares wide, seven-
// segment bowls, its own widths. Rows top first, '#' inked; the dash and the on-us symbol are
// shorter and centred on the line.
struct ForeignGlyph {
  char code;
  int width, height;
  const char* rows[9];
};
constexpr ForeignGlyph kForeign[] = {
    {'0', 7, 9, {"#######", "##...##", "##...##", "##...##", "##...##", "##...##", "##...##",
                 "##...##", "#######"}},
    {'1', 4, 9, {"..##", "..##", "..##", "..##", "..##", "####", "####", "####", "####"}},
    {'2', 4, 9, {"####", "...#", "...#", "...#", "####", "##..", "##..", "##..", "####"}},
    {'3', 6, 9, {"#####.", "....#.", "....#.", "....#.", "######", "...###", "...###", "...###",
                 "######"}},
    {'4', 6, 9, {"##....", "##....", "##....", "##..##", "######", "....##", "....##", "....##",
                 "....##"}},
    {'5', 6, 9, {"######", "##....", "##....", "##....", "######", "....##", "....##", "....##",
                 "######"}},
    {'6', 6, 9, {"######", "##....", "##....", "##....", "######", "##..##", "##..##", "##..##",
                 "######"}},
    {'7', 5, 9, {"#####", "....#", "....#", "...##", "...##", "...##", "...##", "...##", "...##"}},
    {'8', 7, 9, {".#####.", ".#...#.", ".#...#.", ".#...#.", "#######", "##...##", "##...##",
                 "##...##", "#######"}},
    {'9', 6, 9, {"######", "##..##", "##..##", "##..##", "######", "....##", "....##", "....##",
                 "....##"}},
    {'T', 7, 9, {"##...##", "##...##", "##...##", "##.....", "##.....", "##.....", "##...##",
                 "##...##", "##...##"}},
    {'A', 7, 9, {"##...##", "##...##", "##...##", "##.#.##", "##.#.##", "##.#.##", "##...##",
                 "##...##", "##...##"}},
    {'O', 7, 7, {"##.##..", "##.##..", "##.##..", "##.##..", "##.##..", ".....##", ".....##"}},
    {'D', 7, 4, {"#.#.#.#", "#.#.#.#", "#.#.#.#", "#.#.#.#"}},
};

// A blank check with `line` printed in the foreign drawing, in the cells and on the base line a
// check printer uses, each dot as grey as the share of it the squares cover.
sim::paper::Page ForeignPrint(const std::string& line) {
  sim::paper::Page page = sim::paper::PrintCheck(200, true, "");
  constexpr double kSquare = 0.013 * 200;
  const std::vector<int> cells = sim::paper::CodeLineCells(line);
  for (std::size_t i = 0; i < line.size(); ++i) {
    const ForeignGlyph* g = nullptr;
    for (const ForeignGlyph& f : kForeign)
      if (f.code == line[i]) g = &f;
    if (g == nullptr) continue;
    const double right = page.width - (0.3125 + (cells[i] - 1) * 0.125) * 200;
    const double left = right - g->width * kSquare;
    const double base = page.height - 0.1875 * 200;
    const double lift = (9 - g->height) / 2.0 * kSquare;
    const double top = base - lift - g->height * kSquare;
    for (int y = static_cast<int>(top); y <= static_cast<int>(base - lift); ++y)
      for (int x = static_cast<int>(left); x <= static_cast<int>(right); ++x) {
        int covered = 0;  // of 4 x 4 points in the dot
        for (int k = 0; k < 16; ++k) {
          const double px = x + (k % 4 + 0.5) / 4, py = y + (k / 4 + 0.5) / 4;
          const int col = static_cast<int>(std::floor((px - left) / kSquare));
          const int row = static_cast<int>(std::floor((py - top) / kSquare));
          covered += col >= 0 && row >= 0 && col < g->width && row < g->height &&
                     g->rows[row][col] == '#';
        }
        std::uint8_t& dot = page.pixels[static_cast<std::size_t>(y) * page.width + x];
        dot = std::min(dot, static_cast<std::uint8_t>(255 - 255 * covered / 16));
      }
  }
  return page;
}

// The reader may reject a shape the font does not have; it may not name one character as
// another (a 4 of the foreign drawing matched the template of a 5 at 95, a row of its 4s was read
// as 5s and of its 0s as 9s).
TEST(GlyphReadMicr, APrintersOwnDrawingIsReadOrRejectedNeverMisread) {
  for (const std::string line : kPrintedLines) {
    const std::string read = ReadPicture(ForeignPrint(line));
    EXPECT_EQ(synth::ScoreReading(line, read).substituted, 0) << line << " read " << read;
  }
}

// A printer that inks whole dots: a dot is black where the printed square covers its centre,
// paper elsewhere. Each character stands in its cell a fraction of a dot off and every edge of
// its strokes lies up to `edge` squares from where the outline has it (the print's tolerance);
// `foreign` prints the other printer's drawing above, otherwise the font's own outline.
struct Square {
  double x0, x1, y0, y1;  // squares from the character's left edge and from the line's top
};
std::vector<Square> OutlineOf(char code, bool foreign, int& width) {
  std::vector<Square> out;
  if (foreign) {
    for (const ForeignGlyph& f : kForeign)
      if (f.code == code) {
        width = f.width;
        const double lift = (9 - f.height) / 2.0;
        for (int r = 0; r < f.height; ++r)
          for (int c = 0; c < f.width; ++c)
            if (f.rows[r][c] == '#') out.push_back({1.0 * c, c + 1.0, lift + r, lift + r + 1});
      }
    return out;
  }
  const e13b::Character* ch = e13b::Find(code);
  width = ch->width;
  for (int c = 0; c < ch->width; ++c)  // the drawing counts its columns from the right edge
    for (const e13b::Run& r : ch->columns[static_cast<std::size_t>(c)])
      if (r.top < r.bottom) out.push_back({ch->width - 1.0 - c, 1.0 * (ch->width - c), r.top, r.bottom});
  return out;
}
sim::paper::Page WholeDotPrint(const std::string& line, bool foreign, std::uint64_t seed,
                               double edge) {
  synth::Rng rng(seed);
  sim::paper::Page page = sim::paper::PrintCheck(200, true, "");
  constexpr double kSquare = 0.013 * 200;
  const std::vector<int> cells = sim::paper::CodeLineCells(line);
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ') continue;
    int width = 0;
    const std::vector<Square> squares = OutlineOf(line[i], foreign, width);
    const double right =
        page.width - (0.3125 + (cells[i] - 1) * 0.125) * 200 + rng.Uniform(-0.5, 0.5);
    const double left = right - width * kSquare;
    const double top = page.height - 0.1875 * 200 - 9 * kSquare + rng.Uniform(-0.5, 0.5);
    for (Square q : squares) {
      q.x0 += rng.Uniform(-edge, edge);
      q.x1 += rng.Uniform(-edge, edge);
      q.y0 += rng.Uniform(-edge, edge);
      q.y1 += rng.Uniform(-edge, edge);
      for (int y = static_cast<int>(top + q.y0 * kSquare) - 1; y <= top + q.y1 * kSquare + 1; ++y)
        for (int x = static_cast<int>(left + q.x0 * kSquare) - 1; x <= left + q.x1 * kSquare + 1;
             ++x) {
          const double cx = (x + 0.5 - left) / kSquare, cy = (y + 0.5 - top) / kSquare;
          if (cx >= q.x0 && cx < q.x1 && cy >= q.y0 && cy < q.y1)
            page.pixels[static_cast<std::size_t>(y) * page.width + x] = 0;
        }
    }
  }
  return page;
}

// The on-us symbol as a printer that inks whole dots prints it, its own seven-square drawing or
// the font's outline within the edge tolerance, alone and among the other characters: read as
// the on-us symbol or rejected, never as another character. The other printer's symbol holds a
// stem with a foot (a 1 to the templates and the 1's drawing) beside a stroke in the 1's own
// place, and was read as a 1 in most lines.
TEST(GlyphReadMicr, TheOnUsSymbolOfAWholeDotPrinterIsNeverAnotherCharacter) {
  const std::string lines[] = {std::string(16, 'O'), "O1234O T021000021T 0099999D88O A0000012345A"};
  for (bool foreign : {true, false})
    for (const std::string& line : lines)
      for (std::uint64_t seed = 0; seed < 4; ++seed) {
        const std::string read = ReadPicture(WholeDotPrint(line, foreign, 0x0D075000 + seed, 0.1));
        SCOPED_TRACE((foreign ? "seven-square symbol: " : "outline: ") + line + " read " + read);
        for (const synth::Aligned& a : synth::Align(line, read))
          if (a.truth == 'O') {
            EXPECT_TRUE(a.reading == 'O' || a.reading == '?');
          }
        if (!foreign) {
          EXPECT_EQ(synth::ScoreReading(line, read).substituted, 0);
        }
      }
}

// Paints a rectangle of a generated glyph, in squares of the drawing (x from the character's
// right edge, y from its top), with grey `grey`.
void PaintSquares(synth::MicrSample& s, const synth::GlyphBox& g, double x0, double x1, double y0,
                  double y1, std::uint8_t grey) {
  constexpr double kDots = 2.6;  // a 0.013-inch square at 200 dots per inch
  for (int r = static_cast<int>(g.row + x0 * kDots); r < g.row + x1 * kDots; ++r)
    for (int c = static_cast<int>(g.column + y0 * kDots); c < g.column + y1 * kDots; ++c)
      s.pixels[static_cast<std::size_t>(r) * s.image.width + c] = grey;
}

// Characters that break their own shape are no characters of the font: lines of sixteen alike on
// clean checks, each with the same stroke wiped out or the same gap between strokes inked. The
// templates took every one of them for the character with confidence; they are rejected.
TEST(GlyphReadMicr, ACharacterThatBreaksItsShapeIsRejected) {
  constexpr std::uint8_t kWiped = 235, kInked = 40;
  const struct {
    char code;
    const char* what;
    double x0, x1, y0, y1;  // squares from the right edge and from the top
    std::uint8_t grey;
  } cases[] = {
      {'5', "without the top bar", 0.9, 4.1, -0.3, 1.4, kWiped},
      {'2', "without the middle bar", 0.9, 3.1, 3.2, 5.3, kWiped},
      {'3', "without the middle bar", 1.8, 4.2, 3.3, 5.7, kWiped},
      {'4', "without the cross bar", 1.8, 4.2, 4.7, 8, kWiped},
      {'9', "without the middle bar", 1.8, 4.2, 3.3, 5.2, kWiped},
      {'5', "with its right stroke up to the top", 0, 1.1, 0, 3.3, kInked},
      {'3', "with its bowls closed on the left", 3.9, 5.1, 2.5, 6.5, kInked},
      {'2', "with its left stroke up to the top", 2.9, 4.1, 1.3, 3.7, kInked},
      {'9', "with a left stroke down to the foot", 4.9, 6.1, 6.2, 9.1, kInked},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(1, k.code) + " " + k.what);
    const std::string line(16, k.code);
    synth::MicrSample s = synth::MakeMicrCheck(line, 0xB40C0000u + k.code, Level::kLow, false);
    for (const synth::GlyphBox& g : s.glyphs) PaintSquares(s, g, k.x0, k.x1, k.y0, k.y1, k.grey);
    LineOutput out;
    ASSERT_EQ(RecogniseMicr(s.pixels.data(), s.pixels.size(), s.image, s.area, out), 0);
    // Rejected; at most one in sixteen taken for the character it was printed as, where what is
    // left of it has the shape of another printer's drawing of it (a 2 whose wiped middle bar
    // keeps a stub at the right stroke is the light-bar outline's 2, its bar 1.1 squares).
    const synth::Score score = synth::ScoreReading(line, Text(out));
    EXPECT_EQ(score.substituted, 0) << Text(out);
    EXPECT_LE(score.read, 1) << Text(out);
  }
}

// The thin bars (0.011 to 0.013 inch, two or three dots at 200 dots per inch) come out of the
// scanner's blur lighter than the heavy strokes, yet far darker than paper: a 6's hook and a 5's
// top bar, which holds the 5's two pieces together. Lines of sixteen alike on clean checks, the
// bar of each character repainted as light as such a bar comes out: they read whole, but for
// two 6s of sixteen that the templates learnt from every outline take for a 4 and the shape
// check rejects.
TEST(GlyphReadMicr, ThinBarsLighterThanTheHeavyStrokesStayInk) {
  constexpr std::uint8_t kBlurredBar = 120;  // the heavy strokes about 40, paper about 230
  const struct {
    char code;
    double x0, x1, y0, y1;  // the bar, squares from the right edge and from the top
  } cases[] = {{'5', 1.0, 4.0, 0.0, 1.05}, {'6', 2.0, 5.0, 0.0, 1.0}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(1, k.code));
    const std::string line(16, k.code);
    synth::MicrSample s = synth::MakeMicrCheck(line, 0x7B1A0000u + k.code, Level::kLow, false);
    for (const synth::GlyphBox& g : s.glyphs)
      PaintSquares(s, g, k.x0, k.x1, k.y0, k.y1, kBlurredBar);
    LineOutput out;
    ASSERT_EQ(RecogniseMicr(s.pixels.data(), s.pixels.size(), s.image, s.area, out), 0);
    const synth::Score score = synth::ScoreReading(line, Text(out));
    EXPECT_EQ(score.substituted, 0) << Text(out);
    EXPECT_GE(score.read, 14) << Text(out);
  }
}

// What the print may add to or take from a character: a spot that touches it, a void that takes
// all but one stroke. Lines of sixteen on clean checks, every `code` character spoiled alike; each
// reads as itself or '?', never as another character or a blank:
// - a spot beside a 2's right edge stretches its box to a 3's length, and the 3's drawing laid
//   from the box's far end fits it about as well as the 2's (the 2 was read as a 3);
// - specks touching a transit symbol's bar stretch its box across the line, and its two squares
//   then lie where the on-us symbol's are (read as the on-us symbol);
// - a 0 of which only its right upright is left is no component of a character's size, and its
TEST(GlyphReadMicr, ASpotOrAVoidMakesNoOtherCharacter) {
  constexpr std::uint8_t kWiped = 235, kInked = 40;
  const struct {
    const char* line;
    char code;
    const char* what;
    double x0, x1, y0, y1;  // squares from the right edge and from the top
    std::uint8_t grey;
  } cases[] = {
      {"2222222222222222", '2', "a spot right of the top bar", -1.2, 0.2, 0.0, 1.2, kInked},
      {"T123T456T789T012", 'T', "specks above the bar", 3.8, 5.2, -1.9, 1.5, kInked},
      {"0101010101010101", '0', "only the right upright", 1.0, 7.5, -0.5, 9.5, kWiped},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(1, k.code) + " with " + k.what);
    synth::MicrSample s = synth::MakeMicrCheck(k.line, 0x5B07000u + k.code, Level::kLow, false);
    for (const synth::GlyphBox& g : s.glyphs)
      if (g.character == k.code) PaintSquares(s, g, k.x0, k.x1, k.y0, k.y1, k.grey);
    LineOutput out;
    ASSERT_EQ(RecogniseMicr(s.pixels.data(), s.pixels.size(), s.image, s.area, out), 0);
    EXPECT_EQ(synth::ScoreReading(k.line, Text(out)).substituted, 0) << Text(out);
  }
}

// Checks of the development set (glyphread_readgen's seeds, its default block or the block
// `seed`) at the standard level or `level`, read as glyphread_readgen reads check k.
synth::Score ReadDevelopmentCheck(int k, std::string& reading, std::uint64_t seed = 0xDE7E0000,
                                  Level level = Level::kStandard,
                                  synth::Print print = synth::Print::kNone) {
  synth::Rng rng(seed + k);
  const std::string line = synth::RandomCodeLine(rng);
  const synth::MicrSample s = synth::MakeMicrCheck(line, seed + 5000 + k, level, false, print);
  LineOutput out;
  EXPECT_EQ(RecogniseMicr(s.pixels.data(), s.pixels.size(), s.image, s.area, out), 0);
  reading = Text(out);
  return synth::ScoreReading(line, reading);
}

// Lines that were misread: a search window that showed part of a character (the right half of
// an 8 as a 7, part of a transit symbol as a 1), and characters that no classifier took with
// the confidence of 95 (3 as 1, 5 as 4). Each is now read or rejected, never replaced.
TEST(GlyphReadMicr, DoubtfulCharactersAreRejectedNotReplaced) {
  struct Case {
    int check;
    const char* mistake;
  };
  const Case cases[] = {
      {7, "8 read as 7 from a window of its right half"},
      {29, "8 read as 7 from a window of its right half"},
      {136, "transit symbol read as 1 from a window of part of it"},
      {217, "3 read as 1 at 92"},
      {387, "3 read as 1 at 89"},
      {957, "5 read as 4 at 83"},
  };
  for (const Case& c : cases) {
    std::string reading;
    const synth::Score score = ReadDevelopmentCheck(c.check, reading);
    EXPECT_EQ(score.substituted, 0) << "check " << c.check << " (" << c.mistake << "): " << reading;
    EXPECT_GE(score.read, score.characters - 1) << "check " << c.check << ": " << reading;
  }
}

// Candidates whose boxes no character of their class had in training, read with confidence:
// a piece of a transit symbol as a dash symbol, and a 7 as a 9, on the generator's earlier
// drawing of the font. They are rejected or read now, never replaced.
TEST(GlyphReadMicr, ACandidateOfAForeignSizeIsInDoubt) {
  for (int check : {689, 847, 1104}) {
    std::string reading;
    const synth::Score score = ReadDevelopmentCheck(check, reading);
    EXPECT_EQ(score.substituted, 0) << "check " << check << ": " << reading;
    EXPECT_GE(score.read, score.characters - 1) << "check " << check << ": " << reading;
  }
}

// Checks of the high level where characters faded under blur and a dark ink: the band's clean-up
// wiped their strokes, and their places were written as blanks. The strokes still stand in the
// binarised band before the clean-up; those places are '?' now. In checks 29 and 51 the place's
// neighbours were pieces narrower than the line, and the strokes lay beside them across it.
TEST(GlyphReadMicr, AFadedCharactersPlaceIsNoBlank) {
  for (int check : {0, 33, 110, 121, 29, 51}) {
    std::string reading;
    const synth::Score score = ReadDevelopmentCheck(check, reading, 0xDE7E0000, Level::kHigh);
    EXPECT_EQ(score.substituted, 0) << "check " << check << ": " << reading;
  }
}

// Checks printed across the measuring tolerances where a 5 printed thin and faint kept 9 ink
// pixels in the binarised band, fewer than the blank places' limit allowed, and its place was
// written as a blank. More ink than a spot is a stroke there too: those places are '?' now.
TEST(GlyphReadMicr, AThinCharactersPlaceIsNoBlank) {
  for (const auto& [block, check] : {std::pair{0xDE7E0000u, 14}, std::pair{0xDE820000u, 227}}) {
    std::string reading;
    const synth::Score score =
        ReadDevelopmentCheck(check, reading, block, Level::kStandard, synth::Print::kMeasuring);
    EXPECT_EQ(score.substituted, 0) << "check " << check << ": " << reading;
  }
}

// A dash symbol whose thin bars blur to mid-grey (a printer that splits its bars with a hairline
// void leaves two thin bars of each, and blur greys them) lies lighter than the threshold the
// binarisation measures on the heavy strokes: no pass found it, the binarised band held no ink
// in its place, and the place the pitch calls for between its neighbours was written as a blank.
// The line came back as read with the character gone. Every such place is the character or '?'.
// Lines of the project's own drawing with every dash's ink lifted toward paper, and the
// development line of another hand where it was seen (hand 3, bars split by a hairline, within
// the print limits: development block 0x0E600000, line 106).
int DroppedCharacters(const std::string& line, const std::string& reading) {
  int dropped = 0;
  for (const synth::Aligned& a : synth::Align(line, reading))
    dropped += a.truth != 0 && a.reading == 0;
  return dropped;
}

TEST(GlyphReadMicr, ADashSymbolOfGreyBarsIsNeverDropped) {
  for (const double share : {0.45, 0.55}) {  // the share of the ink's darkness left
    SCOPED_TRACE(share);
    const std::string line = "T123456780T 12D34D56D78O";
    synth::MicrSample s = synth::MakeMicrCheck(line, 0xDA5C0000u, Level::kLow, false);
    for (const synth::GlyphBox& g : s.glyphs) {
      if (g.character != 'D') continue;
      for (int r = g.row; r < g.row + g.height; ++r)
        for (int c = g.column; c < g.column + g.width; ++c) {
          std::uint8_t& v = s.pixels[static_cast<std::size_t>(r) * s.image.width + c];
          v = static_cast<std::uint8_t>(255 - (255 - v) * share);
        }
    }
    LineOutput out;
    ASSERT_EQ(RecogniseMicr(s.pixels.data(), s.pixels.size(), s.image, s.area, out), 0);
    EXPECT_EQ(DroppedCharacters(line, Text(out)), 0) << Text(out);
    EXPECT_EQ(synth::ScoreReading(line, Text(out)).substituted, 0) << Text(out);
  }
  const OtherHandReading r = ReadOtherHandLine(outside::other::Hand::kSplit, 0x0E600000u + 106);
  EXPECT_EQ(DroppedCharacters(r.line, r.reading), 0) << r.line << " read " << r.reading;
  EXPECT_EQ(synth::ScoreReading(r.line, r.reading).substituted, 0) << r.reading;
}

// Lifts the ink of the characters `from` to `to` (in the order the line prints them, blanks not
// counted) toward paper, keeping `share` of its darkness: a field printed lighter than the rest of
// the line, as another printer prints the amount field after the check is written.
void LiftCharacters(synth::MicrSample& s, std::size_t from, std::size_t to, double share) {
  for (std::size_t k = from; k < to && k < s.glyphs.size(); ++k) {
    const synth::GlyphBox& g = s.glyphs[k];
    for (int r = g.row; r < g.row + g.height; ++r)
      for (int c = g.column; c < g.column + g.width; ++c) {
        std::uint8_t& v = s.pixels[static_cast<std::size_t>(r) * s.image.width + c];
        v = static_cast<std::uint8_t>(255 - (255 - v) * share);
      }
  }
}

// A field at either end of the line that no pass and no gap search finds (printed lighter than
// the binarisation's threshold, still darker than halfway between paper and the strokes) left
// only the place next to the line looked at, and that in the binarised band alone: the line came
// back as read with its last field of twelve characters, or its first five, gone and nothing to
// say so. Every place the pitch calls for out to the band's ends that holds strokes is '?' now,
// the blanks between them and the line kept.
TEST(GlyphReadMicr, AFieldNoPassFindsAtEitherEndIsMarkedPlaceByPlace) {
  const std::string line = "T123456780T 12345678O A0000012345A";
  const struct {
    const char* field;
    std::size_t from, to;  // the lifted characters, blanks not counted
  } kFields[] = {{"the amount field, last", 20, 32}, {"the first five", 0, 5}};
  for (const auto& f : kFields)
    for (std::uint64_t seed = 0; seed < 4; ++seed) {
      SCOPED_TRACE(std::string(f.field) + ", seed " + std::to_string(seed));
      synth::MicrSample s = synth::MakeMicrCheck(line, 0x5C2B0000u + seed, Level::kStandard, false);
      LiftCharacters(s, f.from, f.to, 0.65);
      LineOutput out;
      ASSERT_EQ(RecogniseMicr(s.pixels.data(), s.pixels.size(), s.image, s.area, out), 0);
      EXPECT_EQ(DroppedCharacters(line, Text(out)), 0) << Text(out);
      EXPECT_EQ(synth::ScoreReading(line, Text(out)).substituted, 0) << Text(out);
    }
}

// A character whose bars printed apart in its middle falls into two pieces: its right stroke, a
// piece too flat to be read alone, and the rest, which runs into the next character to its left
// where the two stand so close that their ink joins (spacing and ink spread past the limits).
// The joined box starts within the character, so less than a pitch of paper lies between it and
// the box of the character to the right, no place was looked at there, and the right stroke's
// ink, in no box, went without a mark: the line came back with one character fewer and no '?'
// for it. Lines of our own drawing, each 0 printed in a 108 cut across its bars and the 1 moved
// up to it until their ink touches (each 0 and 1 were one '?' before): none is dropped unmarked.
TEST(GlyphReadMicr, ACharacterTakenOnlyInPartIsNeverDroppedUnmarked) {
  const std::string line = "T123456780T 4108 2108O 0000108529A";
  for (std::uint64_t seed = 0; seed < 4; ++seed) {
    SCOPED_TRACE(seed);
    synth::MicrSample s = synth::MakeMicrCheck(line, 0xC0710000u + seed, Level::kStandard, false);
    const std::string printed = [&] {
      std::string p;
      for (const char ch : line)
        if (ch != ' ') p += ch;
      return p;
    }();
    // The image is turned: a glyph's right edge at its box's first row, the glyph printed to its
    // left at larger rows. Work from the last 0 back, so that moving rows leaves the boxes still
    // to be used where they are.
    int cut = 0;
    for (std::size_t k = printed.size() - 2; k >= 1; --k) {
      if (printed.compare(k - 1, 3, "108") != 0) continue;
      const synth::GlyphBox zero = s.glyphs[k], one = s.glyphs[k - 1];
      // A void across both bars, from two fifths to three quarters of the way from its right edge.
      for (int r = zero.row + zero.height * 4 / 10; r < zero.row + zero.height * 3 / 4; ++r)
        for (int c = zero.column; c < zero.column + zero.width; ++c)
          s.pixels[static_cast<std::size_t>(r) * s.image.width + c] = 255;
      // The 1 moved up to the 0 until their ink touches.
      const int from = zero.row + zero.height, count = one.row - from;
      ASSERT_GT(count, 0);
      s.pixels.erase(s.pixels.begin() + static_cast<std::ptrdiff_t>(from) * s.image.width,
                     s.pixels.begin() + static_cast<std::ptrdiff_t>(from + count) * s.image.width);
      s.image.height -= count;
      s.area.endRow -= count;
      for (synth::GlyphBox& g : s.glyphs)
        if (g.row >= from) g.row -= count;
      ++cut;
    }
    ASSERT_EQ(cut, 3);
    LineOutput out;
    ASSERT_EQ(RecogniseMicr(s.pixels.data(), s.pixels.size(), s.image, s.area, out), 0);
    EXPECT_EQ(DroppedCharacters(line, Text(out)), 0) << Text(out);
    EXPECT_EQ(synth::ScoreReading(line, Text(out)).substituted, 0) << Text(out);
  }
}

// The binarisation measures its threshold on the line's heavy strokes, and a stroke printed thin
// comes out of the scanner's blur lighter: an 8 whose top bar's end and the stroke under it did
// lost both to the binarised band and was read as a 6 there, no other drawing fitting nearly as
// well. The grey still holds them, darker than halfway between the band's paper and its strokes.
// A reading whose drawing lies within another's (a 6 within an 8) stands only where the grey
// leaves that other's own strokes paper too. Lines of our own drawing whose 8s have their upper
// right corner lightened to 65 % of the ink's darkness (the binarisation drops it, the grey keeps
// it; 23 8s of 6 such lines read as 6 before), and development lines of another hand where such
// an 8 printed thin (0x0E600000 line 68, hands 0 and 3): each character is read as itself or
// rejected, and the same lines unlightened still read.
TEST(GlyphReadMicr, AStrokeTheBinarisationDropsButTheGreyHoldsMakesDoubt) {
  const std::string line = "T123456780T 8888O 8838D88A";
  for (std::uint64_t seed = 0xE1670000u; seed < 0xE1670000u + 3; ++seed) {
    SCOPED_TRACE(seed);
    synth::MicrSample s = synth::MakeMicrCheck(line, seed, Level::kStandard, false);
    LineOutput plain;
    ASSERT_EQ(RecogniseMicr(s.pixels.data(), s.pixels.size(), s.image, s.area, plain), 0);
    const synth::Score clean = synth::ScoreReading(line, Text(plain));
    EXPECT_EQ(clean.substituted, 0) << Text(plain);
    EXPECT_GE(clean.read * 10, clean.characters * 9) << Text(plain);
    // The image is turned: a glyph's top at its box's first column, its right edge at the first
    // row.
    for (const synth::GlyphBox& g : s.glyphs) {
      if (g.character != '8') continue;
      for (int r = g.row; r < g.row + g.height * 4 / 10; ++r)
        for (int c = g.column; c < g.column + g.width / 2; ++c) {
          std::uint8_t& v = s.pixels[static_cast<std::size_t>(r) * s.image.width + c];
          v = static_cast<std::uint8_t>(255 - (255 - v) * 0.65);
        }
    }
    LineOutput out;
    ASSERT_EQ(RecogniseMicr(s.pixels.data(), s.pixels.size(), s.image, s.area, out), 0);
    EXPECT_EQ(synth::ScoreReading(line, Text(out)).substituted, 0) << Text(out);
  }
  for (const auto hand : {outside::other::Hand::kBlock, outside::other::Hand::kSplit}) {
    const OtherHandReading r = ReadOtherHandLine(hand, 0x0E600000u + 68);
    EXPECT_EQ(synth::ScoreReading(r.line, r.reading).substituted, 0)
        << r.line << " read " << r.reading;
    EXPECT_EQ(DroppedCharacters(r.line, r.reading), 0) << r.reading;
  }
}

// Checks printed across the measuring tolerances where two characters stood at the closest
// spacing the print allows (each 0.010 inch toward the other) and their right edges less than a
// pitch's 21 rows apart: the later one was taken for the earlier one found twice and vanished
// without a sign (an 8 before the amount symbol, a dash symbol in the on-us field). Both keep
// their places now.
TEST(GlyphReadMicr, CharactersAtTheClosestSpacingKeepTheirPlaces) {
  for (int check : {241, 576}) {
    std::string reading;
    const synth::Score score =
        ReadDevelopmentCheck(check, reading, 0xDE7E0000, Level::kStandard, synth::Print::kMeasuring);
    EXPECT_EQ(score.substituted, 0) << "check " << check << ": " << reading;
    EXPECT_GE(score.read, score.characters - 1) << "check " << check << ": " << reading;
  }
}

// Checks of the high level, lines with a fifth or more of their characters in doubt, where a
// character that lost strokes was read at 96-97 as another whose drawing its ink fits better
// (8 as 6 twice, 3 as 2) while its own drawing, the runner-up, kept its shape too. In such a line
// a reading that the runner-up's drawing fits at all is in doubt.
TEST(GlyphReadMicr, InALineOutOfToleranceTheRunnerUpsShapeMakesDoubt) {
  for (int check : {54, 81, 144}) {
    std::string reading;
    const synth::Score score = ReadDevelopmentCheck(check, reading, 0xDE7E0000, Level::kHigh);
    EXPECT_EQ(score.substituted, 0) << "check " << check << ": " << reading;
  }
}

// Checks of the high level where the checks of the sure readings put so many characters in
// doubt that the line turned out of tolerance only then (before them, fewer than a fifth were
// below 95): broken 8s read at 95-97 as 6 (their upper right stroke faded), which the runner-up's
// shape rule of such lines puts in doubt once the line is looked at again as poor.
TEST(GlyphReadMicr, ALineTheChecksLeavePoorIsLookedAtAgain) {
  for (int check : {87, 90, 137, 278}) {
    std::string reading;
    const synth::Score score = ReadDevelopmentCheck(check, reading, 0xDE7E0000, Level::kHigh);
    EXPECT_EQ(score.substituted, 0) << "check " << check << ": " << reading;
  }
}

// The dash symbol is three bars apart along the line. Pieces of broken characters whose strokes
// run from one bar's place to the next matched its template and drawing at 95-96; they are no
// dash symbol. '#' ink, rows along the line, columns across it.
TEST(GlyphReadMicr, ADashSymbolShowsItsThreeBarsApart) {
  const struct {
    const char* what;
    std::vector<std::string> rows;
    bool dash;
  } cases[] = {
      {"three bars, a dot of noise in a gap",
       {"..####...", "#########", "#########", ".........", ".........", "#########", "#########",
        "#########", "#########", "###.#####", "....#....", ".........", "#########", "#########",
        "#########", "#########", "########."},
       true},
      {"two bars", {"#########", "#########", ".........", "#########", "#########"}, false},
      {"four bars", {"#########", ".........", "#########", ".........", "#########", ".........",
                     "#########"}, false},
      {"three runs, one without a bar across", {"#########", ".........", "..###....", "..###....",
                                                ".........", "#########"}, false},
      // The lower bowl of a broken 8 and its stem (check 21 of the development block, high
      // level), read as the dash symbol at 95.
      {"a broken 8's bowl",
       {".......#......", "....########..", "...#########..", "#############.", "#############.",
        ".###......###.", ".##.......###.", ".##........##.", ".##........##.", ".##........#..",
        ".##...........", ".##...........", ".##...........", "####....#.###.", "##############",
        ".....########.", ".....######...", "......####...."},
       false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const int width = static_cast<int>(k.rows[0].size());
    const int rows = static_cast<int>(k.rows.size());
    // Two dots of paper round the piece, as in the band.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>((width + 4) * (rows + 4)), 255);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < width; ++c)
        if (k.rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] == '#')
          pixels[static_cast<std::size_t>((r + 2) * (width + 4) + c + 2)] = kInk;
    const Bits bits{pixels.data(), width + 4, rows + 4};
    EXPECT_EQ(ShowsThreeBars(bits, 0, 0, width + 4, rows + 4), k.dash);
  }
  // Checks of the high level where such pieces of a 0, 6, 8 and T were read as the dash symbol,
  // from the second pass and from the gap search.
  for (int check : {21, 41, 82, 177, 223}) {
    std::string reading;
    const synth::Score score = ReadDevelopmentCheck(check, reading, 0xDE7E0000, Level::kHigh);
    EXPECT_EQ(score.substituted, 0) << "check " << check << ": " << reading;
  }
}

// Three bars apart along the line are also what an on-us symbol shows (its two squares, its upper
// and its lower stroke: the heavy-bar and the rounded drawings' on-us symbols do). The dash
// symbol is named only with its own empty columns (1 and 4 from its right edge, where its
// magnetic edges say its ink stops), as the amount and on-us symbols are with theirs. Every
// character of every drawing, as drawn and with its bars at the light end (a square less of
// height, taken from both ends of each run), at 200 dots per inch: only the dash symbol passes
// both checks the dash symbol is held to.
TEST(GlyphReadMicr, OnlyTheDashSymbolShowsTheDashSymbolsGaps) {
  constexpr double kDotsPerSquare = 200 * e13b::kGridInch;
  for (int outline = 0; outline < e13b::kOutlineCount; ++outline) {
    for (const bool light : {false, true}) {
      for (const char code : e13b::kCharacters) {
        e13b::Character ch = *e13b::Find(code, outline);
        if (light) {
          for (auto& column : ch.columns)
            for (e13b::Run& run : column)
              if (run.length() > 1.5) run = {run.top + 0.5, run.bottom - 0.5};
        }
        SCOPED_TRACE(std::string(1, code) + " of outline " + std::to_string(outline) +
                     (light ? ", light" : ""));
        // Rows along the line from the right edge, columns across from the top; two dots of
        // paper round the character, as in the band.
        const int along = static_cast<int>(ch.width * kDotsPerSquare + 0.5);
        const int across = static_cast<int>(e13b::kRows * kDotsPerSquare + 0.5);
        const int width = across + 4, rows = along + 4;
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * rows), 255);
        for (int r = 0; r < along; ++r) {
          const int column = std::min(ch.width - 1, static_cast<int>((r + 0.5) / kDotsPerSquare));
          for (int c = 0; c < across; ++c) {
            const double y = (c + 0.5) / kDotsPerSquare;
            for (const e13b::Run& run : ch.columns[static_cast<std::size_t>(column)])
              if (y >= run.top && y < run.bottom)
                pixels[static_cast<std::size_t>((r + 2) * width + c + 2)] = kInk;
          }
        }
        const Bits bits{pixels.data(), width, rows};
        EXPECT_EQ(ShowsThreeBars(bits, 0, 2, width, along) && ShowsGapsOf(bits, 0, 2, width, along, 'D'),
                  code == 'D');
      }
    }
  }
}

struct DevelopmentCase {
  std::uint64_t seed;
  int check;
  const char* mistake;
};

// Pieces of broken characters that the templates doubted and the network confirmed, on the
// generator's earlier drawing of the font: the lower part of a 3 (its upper part dropped as too
// doubtful) as the dash symbol, part of a 2 as the on-us symbol. They are rejected or read now,
// never replaced. (The tables learnt from several outlines reject one more character of these
// checks.)
TEST(GlyphReadMicr, APieceOfACharacterIsInDoubt) {
  const DevelopmentCase cases[] = {
      {0xDE810000, 1008, "lower part of a 3 read as the dash symbol at 99"},
      {0xDE820000, 1700, "part of a 2 read as the on-us symbol at 98"},
  };
  for (const DevelopmentCase& c : cases) {
    std::string reading;
    const synth::Score score = ReadDevelopmentCheck(c.check, reading, c.seed);
    EXPECT_EQ(score.substituted, 0) << "check " << c.check << " (" << c.mistake << "): " << reading;
    EXPECT_LE(score.rejected, 2) << "check " << c.check << ": " << reading;
  }
}

// Doubtful candidates where the network named a character other than the one segmentation
// found, on the generator's earlier drawing of the font: its own over the templates' (7 as 9, 9
// as 4), or the second look's substitute (4 as 9 twice). The network may confirm a candidate's
// character, not put another in its place: they are rejected or read now, never replaced.
TEST(GlyphReadMicr, TheNetworkConfirmsButDoesNotReplace) {
  const DevelopmentCase cases[] = {
      {0xDE820000, 638, "7 read as 9 by the network over the templates' 7 at 93"},
      {0xDE830000, 815, "9 read as 4 by the network over the templates' 9 at 92"},
      {0xDE810000, 1132, "4 read as 9: the second look's 9 at 86, confirmed by the network"},
      {0xDE830000, 1516, "4 read as 9: the second look's 9 at 86, confirmed by the network"},
  };
  for (const DevelopmentCase& c : cases) {
    std::string reading;
    const synth::Score score = ReadDevelopmentCheck(c.check, reading, c.seed);
    EXPECT_EQ(score.substituted, 0) << "check " << c.check << " (" << c.mistake << "): " << reading;
    EXPECT_LE(score.rejected, 1) << "check " << c.check << ": " << reading;
  }
}

// The print's tolerances move each character within its range and leave every other draw of the
// line as it was: the fixtures and figures made without them keep their lines, and a unit slip
// (inches taken for pixels or the reverse) shows as characters that never move or move too far.
TEST(GlyphReadSynth, PrintTolerancesMoveCharactersWithinTheirRangeOnly) {
  for (const synth::Print print : {synth::Print::kTraining, synth::Print::kMeasuring}) {
    const synth::PrintTolerances tol = synth::TolerancesOf(print);
    ASSERT_TRUE(tol.printed);
    // Spacing, and the edges and slant that move a box's end by under two dots.
    const double most = tol.limits.spacingInch * 200 + 2;
    int moved = 0;
    for (int i = 0; i < 4; ++i) {
      synth::Rng rng(0x7011E000u + i);
      const std::string line = synth::RandomCodeLine(rng);
      const auto plain = synth::MakeMicrCheck(line, 0x7011F000u + i, Level::kStandard, false);
      const auto printed =
          synth::MakeMicrCheck(line, 0x7011F000u + i, Level::kStandard, false, print);
      EXPECT_EQ(printed.image.width, plain.image.width);
      EXPECT_EQ(printed.image.height, plain.image.height);
      EXPECT_EQ(printed.image.rightMargin, plain.image.rightMargin);
      EXPECT_EQ(std::memcmp(printed.area.referenceText, plain.area.referenceText,
                            sizeof plain.area.referenceText),
                0);
      ASSERT_EQ(printed.glyphs.size(), plain.glyphs.size());
      for (std::size_t k = 0; k < plain.glyphs.size(); ++k) {
        const int shift = std::abs(printed.glyphs[k].row - plain.glyphs[k].row);
        EXPECT_LE(shift, most) << line << " character " << k;
        moved += shift >= 1;
      }
    }
    // Most characters move a dot or more (about 100 of the 148); without the spacing error only
    // those that their edges and slant move do (about 30).
    EXPECT_GE(moved, 80) << moved;
  }
}

// Where ink begins between `outside` (no ink) and `inside` (ink) on a line through a printed
// character, found by halving.
double InkBegins(const std::function<bool(double)>& inked, double outside, double inside) {
  for (int i = 0; i < 30; ++i) {
    const double middle = (outside + inside) / 2;
    (inked(middle) ? inside : outside) = middle;
  }
  return (outside + inside) / 2;
}

// A printed character's edges, bars, voids and slant stay within the print limits of their range
// and reach them, measured on the character as drawn (before it becomes pixels): the right
// upright of a 0 (its right edge the character's, its left edge inside), the top bar of a 5 (the
// thinnest bar of the font, 0.0137 inch), and the voids and slants of the 0s.
TEST(GlyphReadSynth, PrintedCharactersStayWithinThePrintLimitsAndReachThem) {
  constexpr double kGrid = e13b::kGridInch;
  constexpr double kSlack = 1e-6;  // inches
  for (const synth::Print print : {synth::Print::kTraining, synth::Print::kMeasuring}) {
    SCOPED_TRACE(print == synth::Print::kTraining ? "training" : "measuring");
    const synth::PrintTolerances tol = synth::TolerancesOf(print);
    const e13b::PrintLimits& limits = tol.limits;
    const e13b::PrintLimits whole = e13b::MeasuringLimits();
    EXPECT_LE(limits.averageEdgeInch, whole.averageEdgeInch);
    EXPECT_LE(limits.irregularEdgeInch, whole.irregularEdgeInch);
    EXPECT_LE(limits.singleVoidInch, whole.singleVoidInch);
    EXPECT_LE(limits.spotInch, whole.spotInch);
    EXPECT_LE(limits.spacingInch, whole.spacingInch);
    EXPECT_LE(limits.skewDegrees, whole.skewDegrees);
    double widest = 0, narrowest = 1, furthestAverage = 0, furthest = 0, mostIrregular = 0;
    double thinnestBar = 1, largestVoid = 0, steepest = 0;
    synth::Rng rng(0x9D1E7000u + static_cast<unsigned>(print));
    for (int n = 0; n < 300; ++n) {
      synth::PrintedE13B p = synth::PrintE13B('0', tol, rng);
      ASSERT_NE(p.character, nullptr);
      steepest = std::max(steepest, std::abs(p.slantDegrees));
      EXPECT_LE(std::abs(p.slantDegrees), limits.skewDegrees);
      if (p.voidX1 > p.voidX0) {
        const double w = (p.voidX1 - p.voidX0) * kGrid, h = (p.voidY1 - p.voidY0) * kGrid;
        // A void fits the single void's square, or is a hairline no longer than the share of a
        // row or column that voids may take.
        const bool square = w <= limits.singleVoidInch + kSlack && h <= limits.singleVoidInch + kSlack;
        const bool hairline = std::min(w, h) <= limits.hairlineVoidInch + kSlack &&
                              w <= limits.combinedVoidShare * 7 * kGrid + kSlack &&
                              h <= limits.combinedVoidShare * e13b::kHeightInch + kSlack;
        EXPECT_TRUE(square || hairline) << w << " x " << h;
        if (square) largestVoid = std::max(largestVoid, std::max(w, h));
      }
      // Edges measured without the slant and the void, which move and break them. The upright
      // runs the whole height; its left edge stands between the bars, rows 1.5 to 7.5.
      p.slantDegrees = 0;
      p.voidX0 = p.voidX1 = 0;
      double rightSum = 0, widthSum = 0, beyond = 0, rows = 0, widthRows = 0;
      for (double y = 0.3; y < 8.7; y += 0.02) {
        auto across = [&](double x) { return p.Inked(x, y); };
        const double right = InkBegins(across, -0.5, 0.5) * kGrid;  // the edge's shift, inches
        furthest = std::max(furthest, std::abs(right));
        EXPECT_LE(std::abs(right), limits.irregularEdgeInch + kSlack) << "row " << y;
        beyond += std::abs(right) > limits.averageEdgeInch + kSlack;
        rightSum += right;
        ++rows;
        if (y > 1.9 && y < 7.1) {
          widthSum += InkBegins(across, 1.5, 0.5) * kGrid - right;
          ++widthRows;
        }
      }
      const double averageEdge = rightSum / rows, averageWidth = widthSum / widthRows;
      // The edge is 9 rows long, 8.4 of them measured.
      EXPECT_LE(std::abs(averageEdge), limits.averageEdgeInch * 9 / 8.4 + kSlack);
      EXPECT_LE(beyond / rows, limits.irregularShare * 9 / 8.4 + 0.01);
      furthestAverage = std::max(furthestAverage, std::abs(averageEdge));
      mostIrregular = std::max(mostIrregular, beyond / rows);
      widest = std::max(widest, averageWidth);
      narrowest = std::min(narrowest, averageWidth);
      // The top bar of a 5 across its three middle columns: never thinner than the limit
      // allows. Away from the column lines, which its irregular edges may reach.
      synth::PrintedE13B five = synth::PrintE13B('5', tol, rng);
      five.slantDegrees = 0;
      five.voidX0 = five.voidX1 = 0;
      for (double x = 1.3; x < 3.7; x += (x - std::floor(x) > 0.65 ? 0.6 : 0.05)) {
        auto down = [&](double y) { return five.Inked(x, y); };
        const double top = InkBegins(down, -0.5, 0.5), bottom = InkBegins(down, 2.0, 0.5);
        thinnestBar = std::min(thinnestBar, (bottom - top) * kGrid);
      }
    }
    EXPECT_GE(thinnestBar, limits.minHorizontalBarInch - kSlack);
    // Reaching the limits: across 300 characters the largest shifts come near them.
    EXPECT_GE(furthestAverage, 0.8 * limits.averageEdgeInch);
    EXPECT_GE(furthest, 0.9 * limits.irregularEdgeInch);
    EXPECT_GE(mostIrregular, 0.15);
    EXPECT_GE(widest, kGrid + 1.5 * limits.averageEdgeInch);
    EXPECT_LE(narrowest, kGrid - 1.5 * limits.averageEdgeInch);
    EXPECT_LE(thinnestBar, limits.minHorizontalBarInch + 0.0005);
    EXPECT_GE(largestVoid, 0.9 * limits.singleVoidInch);
    EXPECT_GE(steepest, 0.95 * limits.skewDegrees);
  }
}

TEST(GlyphReadMicr, CallsAreReentrant) {
  std::vector<synth::MicrSample> samples;
  std::vector<std::string> alone;
  for (int i = 0; i < 3; ++i) {
    synth::Rng rng(0x2E570000 + i);
    samples.push_back(synth::MakeMicrCheck(synth::RandomCodeLine(rng), 0x2E571000 + i, Level::kStandard, false));
    LineOutput out;
    EXPECT_EQ(RecogniseMicr(samples[i].pixels.data(), samples[i].pixels.size(), samples[i].image, samples[i].area, out), 0);
    alone.push_back(Text(out));
  }
  std::vector<std::string> together(3);
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&, i] {
      for (int round = 0; round < 2; ++round) {
        LineOutput out;
        if (RecogniseMicr(samples[i].pixels.data(), samples[i].pixels.size(), samples[i].image,
                          samples[i].area, out) == 0)
          together[i] = Text(out);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(together, alone);
}

// A call whose scratch memory is refused (a budget cut short at any take) ends with -6 and the
// zero-filled output; the budget the whole call needs reads the line.
TEST(GlyphReadMicr, RefusedScratchEndsTheCallWithNothingRead) {
  synth::Rng rng(0x4E570000);
  const std::string line = synth::RandomCodeLine(rng);
  for (bool usable : {true, false}) {
    SCOPED_TRACE(usable);
    const synth::MicrSample s = synth::MakeMicrCheck(line, 0x4E571000, Level::kLow, usable);
    Scratch whole;
    LineOutput out;
    ASSERT_EQ(RecogniseMicr(s.pixels.data(), s.pixels.size(), s.image, s.area, out, &whole), 0);
    EXPECT_EQ(Text(out), line);
    const std::size_t needed = whole.taken();
    ASSERT_GT(needed, 0u);
    for (std::size_t budget : {std::size_t{0}, needed / 8, needed / 3, needed / 2, needed - 1}) {
      SCOPED_TRACE(budget);
      Scratch short_of(budget);
      out.text.fill('x');
      out.results[0].position = 7;
      EXPECT_EQ(RecogniseMicr(s.pixels.data(), s.pixels.size(), s.image, s.area, out, &short_of), -6);
      EXPECT_LE(short_of.taken(), budget);
      EXPECT_TRUE(std::all_of(out.text.begin(), out.text.end(), [](char c) { return c == 0; }));
      EXPECT_EQ(out.results[0].position, 0);
    }
    Scratch exact(needed);
    ASSERT_EQ(RecogniseMicr(s.pixels.data(), s.pixels.size(), s.image, s.area, out, &exact), 0);
    EXPECT_EQ(Text(out), line);
  }
}

TEST(GlyphReadOcr, RefusedScratchEndsTheCallWithNothingRead) {
  synth::OcrSample s;
  ASSERT_TRUE(synth::MakeOcrLine(synth::OcrFont::kB, "KJ 2026", 0x4E572000, Level::kLow, 0, s));
  Scratch whole;
  LineOutput out;
  ASSERT_EQ(RecogniseOcr(s.pixels.data(), s.pixels.size(), s.image, s.area, out, &whole), 0);
  EXPECT_EQ(Text(out), "KJ 2026");
  Scratch none(whole.taken() - 1);
  out.text.fill('x');
  EXPECT_EQ(RecogniseOcr(s.pixels.data(), s.pixels.size(), s.image, s.area, out, &none), -6);
  EXPECT_TRUE(std::all_of(out.text.begin(), out.text.end(), [](char c) { return c == 0; }));
}

TEST(GlyphReadOcr, ReadsGeneratedLinesInEveryDirection) {
  for (auto font : {synth::OcrFont::kA, synth::OcrFont::kB}) {
    for (int direction = 0; direction < 4; ++direction) {
      synth::Rng rng(0x3E570000 + direction);
      const std::string text = font == synth::OcrFont::kA ? "HELLO 12345 ABXY" : "KJ 2026 PQRS";
      synth::OcrSample s;
      ASSERT_TRUE(synth::MakeOcrLine(font, text, 0x3E571000 + direction, Level::kLow, direction, s));
      LineOutput out;
      ASSERT_EQ(RecogniseOcr(s.pixels.data(), s.pixels.size(), s.image, s.area, out), 0);
      EXPECT_EQ(Text(out), text) << "direction " << direction;
    }
  }
}

// Lines of the development set (glyphread_readgen's seeds, its default block or the block
// `seed`) at the standard level or `level`, read as glyphread_readgen reads line k.
synth::Score ReadDevelopmentLine(synth::OcrFont font, int k, std::string& reading,
                                 std::uint64_t seed = 0xDE7E0000,
                                 Level level = Level::kStandard, int outline = 0,
                                 const Tables* tables = nullptr) {
  synth::Rng rng(seed + k);
  const std::string text = synth::RandomOcrText(font, rng, 30, true);
  synth::OcrSample s;
  EXPECT_TRUE(synth::MakeOcrLine(font, text, seed + 5000 + k, level, k % 4, s, synth::Print::kNone,
                                 outline));
  LineOutput out;
  EXPECT_EQ(RecogniseOcr(s.pixels.data(), s.pixels.size(), s.image, s.area, out, nullptr, tables),
            0);
  reading = Text(out);
  return synth::ScoreReading(text, reading);
}

// OCR-A lines whose threshold kept only the dark core of the strokes: a Z's thin diagonal fell
// into dots, so the Z was lost (lines 16 and 192), and O's opened into C's (lines 78, 170).
// Characters run together by a smear of ink between them (bold print or spacing at its limit
// join them the same way): two make a component longer than it is high, three one longer than
// any character may be. Each place they cover is read or rejected, never dropped, in every
// direction; the characters around them read as before.
TEST(GlyphReadOcr, CharactersRunTogetherAreReadOrRejectedNeverDropped) {
  for (auto font : {synth::OcrFont::kA, synth::OcrFont::kB}) {
    const std::string text = "KX7 MW4Z 8HP";
    for (int direction = 0; direction < 4; ++direction) {
      for (const int joined : {2, 3}) {
        SCOPED_TRACE("font " + std::string(font == synth::OcrFont::kA ? "A" : "B") +
                     ", direction " + std::to_string(direction) + ", " + std::to_string(joined) +
                     " joined");
        synth::OcrSample s;
        ASSERT_TRUE(synth::MakeOcrLine(font, text, 0x70C4000 + direction, Level::kLow, direction, s));
        // A smear four dots wide from the middle of "M" to the middle of the last joined one.
        const synth::GlyphBox& a = s.glyphs[3];
        const synth::GlyphBox& b = s.glyphs[static_cast<std::size_t>(3 + joined - 1)];
        const int ax = a.column + a.width / 2, ay = a.row + a.height / 2;
        const int bx = b.column + b.width / 2, by = b.row + b.height / 2;
        const bool across = ay == by || std::abs(bx - ax) > std::abs(by - ay);
        for (int y = std::min(ay, by) - (across ? 2 : 0); y <= std::max(ay, by) + (across ? 1 : 0); ++y)
          for (int x = std::min(ax, bx) - (across ? 0 : 2); x <= std::max(ax, bx) + (across ? 0 : 1); ++x)
            s.pixels[static_cast<std::size_t>(y) * s.image.width + x] = 30;
        LineOutput out;
        ASSERT_EQ(RecogniseOcr(s.pixels.data(), s.pixels.size(), s.image, s.area, out), 0);
        const synth::Score score = synth::ScoreReading(text, Text(out));
        EXPECT_EQ(score.substituted, 0) << Text(out);
        EXPECT_GE(score.read, score.characters - joined) << Text(out);
      }
    }
  }
}

TEST(GlyphReadOcr, ThinStrokesStayWhole) {
  for (int k : {16, 78, 170, 192}) {
    std::string reading;
    const synth::Score score = ReadDevelopmentLine(synth::OcrFont::kA, k, reading);
    EXPECT_EQ(score.substituted, 0) << "line " << k << ": " << reading;
  }
}

// Characters the templates doubted and the network backed by a small margin over a runner-up of
// another character: a T the templates took for a Y, a B they took for a G; and OCR-B 0s and Os
// the network took for the other one. They are rejected, or read as
// themselves (the 0 and O where the line's heights confirm them).
TEST(GlyphReadOcr, ANetworkThatBarelyPrefersItsClassRejects) {
  struct Case {
    synth::OcrFont font;
    int line;
    std::size_t at;  // the character's place in the reading
    char truth;
  };
  const Case cases[] = {
      {synth::OcrFont::kB, 251, 23, '0'},  // 0 read as O
      {synth::OcrFont::kB, 656, 2, 'O'},   // O read as 0
      {synth::OcrFont::kB, 168, 1, 'T'},   // T read as Y
      {synth::OcrFont::kB, 296, 3, 'B'},   // B read as G
  };
  for (const Case& c : cases) {
    std::string reading;
    const synth::Score score = ReadDevelopmentLine(c.font, c.line, reading);
    EXPECT_EQ(score.substituted, 0) << "line " << c.line << ": " << reading;
    ASSERT_GT(reading.size(), c.at);
    EXPECT_TRUE(reading[c.at] == '?' || reading[c.at] == c.truth)
        << "line " << c.line << ": " << reading;
  }
}

// OCR-B K's with a spot of print touching the stem (widening the box by two columns, or a turned
// line's box by two rows), which the templates and the network both read as X; the first four in
// the outline the checked-in tables were not learnt from, the last in a learnt one. They are
// rejected, or read as K.
TEST(GlyphReadOcr, ASpotBesideACharacterMakesNoOtherCharacter) {
  struct Case {
    std::uint64_t seed;
    int line;
    int outline;  // -1: the one not learnt
    std::size_t at;
  };
  const Case cases[] = {
      {0xDE810000, 364, -1, 15}, {0xDE810000, 533, -1, 2}, {0xDE810000, 941, -1, 21},
      {0xDE810000, 992, -1, 16}, {0xDE7E0000, 613, 0, 14},
  };
  for (const Case& c : cases) {
    const int outline = c.outline >= 0 ? c.outline : train::CheckedInHoldout().ocrB;
    std::string reading;
    const synth::Score score = ReadDevelopmentLine(synth::OcrFont::kB, c.line, reading, c.seed,
                                                   Level::kStandard, outline);
    EXPECT_EQ(score.substituted, 0) << "line " << c.line << ": " << reading;
    ASSERT_GT(reading.size(), c.at);
    EXPECT_TRUE(reading[c.at] == '?' || reading[c.at] == 'K') << "line " << c.line << ": " << reading;
  }
}

// OCR-B characters that the two thresholds read with confidence as two different characters,
// the reading taken being the wrong one: an F read as P (in the outline the checked-in tables
// were not learnt from), and on blurred lines of a learnt outline a B read as 8 and two T's as Y.
// They are rejected; the rest of each line still reads.
TEST(GlyphReadOcr, CharactersTheTwoThresholdsReadDifferentlyAreRejected) {
  struct Case {
    int line;
    Level level;
    int outline;  // -1: the one not learnt
  };
  const Case cases[] = {
      {754, Level::kStandard, -1}, {3, Level::kHigh, 0}, {104, Level::kHigh, 0}, {313, Level::kHigh, 0},
  };
  for (const Case& c : cases) {
    const int outline = c.outline >= 0 ? c.outline : train::CheckedInHoldout().ocrB;
    std::string reading;
    const synth::Score score =
        ReadDevelopmentLine(synth::OcrFont::kB, c.line, reading, 0xDE820000, c.level, outline);
    EXPECT_EQ(score.substituted, 0) << "line " << c.line << ": " << reading;
    EXPECT_GE(score.read, score.characters - 4) << "line " << c.line << ": " << reading;
  }
}

// The measures of OCR-B's 0 and O at their own resolution place every clean one, in every
// reading direction (a vertical line's components are measured transposed).
TEST(GlyphReadOcr, TheMeasuresOfZeroAndOPlaceCleanOnes) {
  for (int direction = 0; direction < 4; ++direction) {
    synth::OcrSample s;
    ASSERT_TRUE(synth::MakeOcrLine(synth::OcrFont::kB, "0O0OO 00O0O O0", 0x4E573000 + direction,
                                   Level::kLow, direction, s));
    int measured = 0;
    const CandidateObserver observer = [&](const Candidate& c) {
      for (const synth::GlyphBox& g : s.glyphs) {
        if (std::abs(c.column - g.column) > 2 || std::abs(c.row - g.row) > 2) continue;
        const RoundPairFeatures f = MeasureRoundPair(c.image.data(), c.width, c.height, direction);
        EXPECT_EQ(RoundPairVerdict(f, OcrBRoundPair()), g.character)
            << "direction " << direction << " at " << c.column << "," << c.row << ": corner "
            << f.corner << " shoulder " << f.shoulder << " straight " << f.straight << " aspect "
            << f.aspect;
        ++measured;
      }
    };
    ASSERT_TRUE(ReadOcrLine(s.pixels.data(), s.image, s.area, &observer).ok());
    EXPECT_EQ(measured, 12) << "direction " << direction;
  }
}

// OCR-B 0 and O that the classifiers read the wrong way round at 95 (the templates' doubt
// overruled by the network's margin): the component's measures and the line's heights do not
// confirm the wrong reading, so they are rejected or read as themselves.
TEST(GlyphReadOcr, ZeroAndOTheMeasuresDoNotConfirmAreRejected) {
  struct Case {
    int line;
    std::size_t at;  // the character's place in the reading
    char truth;
  };
  const Case cases[] = {
      {16, 0, 'O'},    // O read as 0
      {28, 14, 'O'},   // O read as 0
      {159, 4, '0'},   // 0 read as O
      {366, 0, '0'},   // 0 read as O
  };
  for (const Case& c : cases) {
    std::string reading;
    const synth::Score score = ReadDevelopmentLine(synth::OcrFont::kB, c.line, reading, 0xDE810000);
    EXPECT_EQ(score.substituted, 0) << "line " << c.line << ": " << reading;
    ASSERT_GT(reading.size(), c.at);
    EXPECT_TRUE(reading[c.at] == '?' || reading[c.at] == c.truth)
        << "line " << c.line << ": " << reading;
  }
}

// OCR-B lines where two characters in three are a 0 or an O, printed in the outline the
// checked-in tables were not learnt from (another face at another print size): every 0 and O is
// read as itself or rejected, never as the other. The classifiers and the component's own
// measures, learnt from the other outlines, took this outline's O for a 0 in most lines.
TEST(GlyphReadOcr, ZeroAndOOfAnOutlineNotLearntAreNeverTakenForEachOther) {
  const int outline = train::CheckedInHoldout().ocrB;
  ASSERT_GE(outline, 0);
  int zeros = 0, letters = 0;
  for (int i = 0; i < 12; ++i) {
    synth::Rng rng(0x4E575000 + i);
    std::string text = synth::RandomOcrText(synth::OcrFont::kB, rng, 30, true);
    for (char& ch : text)
      if (ch != ' ' && rng.Int(0, 2) != 0) ch = rng.Int(0, 1) == 0 ? '0' : 'O';
    synth::OcrSample s;
    ASSERT_TRUE(synth::MakeOcrLine(synth::OcrFont::kB, text, 0x4E576000 + i, Level::kStandard,
                                   i % 4, s, synth::Print::kNone, outline));
    LineOutput out;
    ASSERT_EQ(RecogniseOcr(s.pixels.data(), s.pixels.size(), s.image, s.area, out), 0);
    const std::string read = Text(out);
    for (const synth::Aligned& a : synth::Align(text, read)) {
      if (a.truth != '0' && a.truth != 'O') continue;
      EXPECT_TRUE(a.reading == a.truth || a.reading == '?')
          << "line " << i << ": " << text << " read " << read;
      zeros += a.truth == '0' && a.reading == '0';
      letters += a.truth == 'O' && a.reading == 'O';
    }
  }
  // Not all rejected: the line's heights tell the digit, and the letter where it stands two
  // dots or more under the digits (whichever of the two the classifiers named).
  EXPECT_GT(zeros, 20);
  EXPECT_GT(letters, 20);
  std::printf("held-out OCR-B outline: %d zeros and %d letters O read\n", zeros, letters);
}

// Development lines of the outline the checked-in tables were not learnt from, whose 0s and Os
// were rejected: the line's scale (the learnt class heights of its sure characters) with the
// component's corners, shoulders and sides names the digit or the letter. In lines 182, 563 and
// 828 Os stand a dot under the digits, some as high as the digit with empty corners (182, 297,
// 828); in 2, 25, 43 and 143 the classifiers put 0 and O first and second and doubted only their
// order; in 284 and 443 an O cut of its thin top row reads as 0. They read whole. In lines 80 and
// 659 an O of heavy print stands as high as the digit, with corner ink like a light digit's and
// bowed sides (80) or little corner ink (659): rejected, never read as 0. An O the classifiers
// take for a D has none of the D's corner ink (0xDE830000 line 1827): rejected, never read as D.
TEST(GlyphReadOcr, ZeroAndOOfAnOutlineNotLearntAreToldByTheLinesScale) {
  const int outline = train::CheckedInHoldout().ocrB;
  ASSERT_GE(outline, 0);
  const struct {
    int line;
    bool whole;
    std::uint64_t seed = 0xDE820000;
  } cases[] = {{182, true}, {563, true}, {828, true}, {297, true},  {2, true},  {25, true},
               {43, true},  {143, true}, {284, true}, {443, true}, {80, false}, {659, false},
               {1827, false, 0xDE830000}};
  for (const auto& c : cases) {
    std::string reading;
    const synth::Score score = ReadDevelopmentLine(synth::OcrFont::kB, c.line, reading, c.seed,
                                                   Level::kStandard, outline);
    EXPECT_EQ(score.substituted, 0) << "line " << c.line << ": " << reading;
    if (c.whole) {
      EXPECT_EQ(score.read, score.characters) << "line " << c.line << ": " << reading;
    }
  }
}

// Development lines (block, line) of OCR-B outline `outline`, read with tables learnt without it:
// nothing misread, at most `rejects` characters of a line rejected.
void ExpectNoMisreadingWithoutTheOutline(
    int outline, std::initializer_list<std::pair<std::uint64_t, int>> lines, long rejects) {
  const train::Trained trained = train::Train(train::Holdout{-1, -1, outline});
  const Tables tables = trained.View();
  for (const auto& [seed, line] : lines) {
    std::string reading;
    const synth::Score score = ReadDevelopmentLine(synth::OcrFont::kB, line, reading, seed,
                                                   Level::kStandard, outline, &tables);
    EXPECT_EQ(score.substituted, 0) << "line " << line << ": " << reading;
    EXPECT_GE(score.read, score.characters - rejects) << "line " << line << ": " << reading;
  }
}

// 0s read with tables learnt without their outline (the sharp face at 21 dots) that neither the
// empty corners nor the height alone make the letter O: at the end of line 196 a 0 whose box is
// wider than a round character's, its corners empty; in line 791 a 0 of light print a dot under
// the digit's height, its corners full. They are rejected.
TEST(GlyphReadOcr, ADigitZeroIsNotTheLetterForItsCornersOrItsHeightAlone) {
  ExpectNoMisreadingWithoutTheOutline(1, {{0xDE830000, 196}, {0xDE7E0000, 791}}, 1);
}

// 0s of the regular face at 22 dots read with tables learnt without it: the classifiers name
// them O, and their corners hold less ink than the other outlines' digits (7-8%), but with full
// shoulders at the digit's height they are the digit 0. Every 0 of these lines is read.
TEST(GlyphReadOcr, ZerosWithLightCornersAndFullShouldersAreRead) {
  const train::Trained trained = train::Train(train::Holdout{-1, -1, 0});
  const Tables tables = trained.View();
  for (const int line : {14, 107, 110}) {
    synth::Rng rng(0xDE7E0000 + line);
    const std::string text = synth::RandomOcrText(synth::OcrFont::kB, rng, 30, true);
    std::string reading;
    const synth::Score score = ReadDevelopmentLine(synth::OcrFont::kB, line, reading, 0xDE7E0000,
                                                   Level::kStandard, 0, &tables);
    EXPECT_EQ(score.substituted, 0) << "line " << line << ": " << reading;
    int zeros = 0;
    for (const synth::Aligned& a : synth::Align(text, reading)) {
      if (a.truth != '0') continue;
      EXPECT_EQ(a.reading, '0') << "line " << line << ": " << text << " read " << reading;
      ++zeros;
    }
    EXPECT_GE(zeros, 2) << "line " << line << ": " << text;
  }
}

// Os of the regular face at 23 dots read with tables learnt without it: heavy print sets them
// half a dot under the digit's height, with corner ink and straight sides like the digit's, but
// their shoulders round off. They are read as O or rejected, never as 0. So is an O the
// classifiers take for a D (0xDE7E0000 line 943): it lacks the D's corner ink.
TEST(GlyphReadOcr, AnOALittleUnderTheDigitsHeightWithRoundShouldersIsNoZero) {
  ExpectNoMisreadingWithoutTheOutline(
      2, {{0xDE820000, 132}, {0xDE820000, 441}, {0xDE820000, 447}, {0xDE7E0000, 943}}, 2);
}

// A line without three sure digits or letters to measure heights by: its 0s and Os are
// rejected, whatever the classifiers say.
TEST(GlyphReadOcr, RoundCharactersWithoutHeightsToMeasureByAreRejected) {
  synth::OcrSample s;
  ASSERT_TRUE(synth::MakeOcrLine(synth::OcrFont::kB, "0O0 O0O 00 OO", 0x4E577000, Level::kLow, 0, s));
  LineOutput out;
  ASSERT_EQ(RecogniseOcr(s.pixels.data(), s.pixels.size(), s.image, s.area, out), 0);
  EXPECT_EQ(Text(out), "??? ??? ?? ??");
  // With digits and letters beside them, the same characters read.
  ASSERT_TRUE(synth::MakeOcrLine(synth::OcrFont::kB, "0O0 O0O 123 KLM", 0x4E577000, Level::kLow, 0, s));
  ASSERT_EQ(RecogniseOcr(s.pixels.data(), s.pixels.size(), s.image, s.area, out), 0);
  EXPECT_EQ(Text(out), "0O0 O0O 123 KLM");
}

// Heavily degraded OCR-B lines whose strokes, binarised half-way to the paper, ran together
// (5, 8 and 7 characters misread or lost): the reading at the lower threshold is taken. (Line 18
// keeps five rejects: two U's, a 0 and an O whose heights the blur has moved, and its last
// character, a Z, which the half-way threshold reads with confidence as another character.)
TEST(GlyphReadOcr, ABlurredLineIsReadAgainWithThinnerStrokes) {
  const struct {
    int line;
    long rejects;
  } cases[] = {{6, 4}, {18, 5}, {113, 4}};
  for (const auto& c : cases) {
    std::string reading;
    const synth::Score score =
        ReadDevelopmentLine(synth::OcrFont::kB, c.line, reading, 0xDE810000, Level::kHigh);
    EXPECT_EQ(score.substituted, 0) << "line " << c.line << ": " << reading;
    EXPECT_LE(score.rejected, c.rejects) << "line " << c.line << ": " << reading;
  }
}

TEST(GlyphReadOcr, FontTypesLimitAndTurnTheCharacters) {
  synth::OcrSample s;
  ASSERT_TRUE(synth::MakeOcrLine(synth::OcrFont::kA, "O0O 0OO", 0x4E570000, Level::kLow, 0, s));
  struct Case {
    std::uint8_t fontType;
    const char* text;
  };
  // Type 0 reads digits only; type 6 turns every O into 0, type 8 every 0 into O.
  for (const Case& c : {Case{1, "O0O 0OO"}, Case{0, "000 000"}, Case{6, "000 000"}, Case{8, "OOO OOO"}}) {
    OcrAreaRecord area = s.area;
    area.fontType = c.fontType;
    LineOutput out;
    ASSERT_EQ(RecogniseOcr(s.pixels.data(), s.pixels.size(), s.image, area, out), 0);
    EXPECT_EQ(Text(out), c.text) << int(c.fontType);
  }
}

// OCR-B fields of letters only (type 5) answer letters only: a round character is the letter O
// there, however blurred. Lines whose rings fell to the ring rule.
TEST(GlyphReadOcr, OcrBLetterFieldsAnswerLettersOnly) {
  for (std::uint64_t seed : {0x4E57010Cull, 0x4E570120ull, 0x4E57012Full}) {
    synth::OcrSample s;
    ASSERT_TRUE(synth::MakeOcrLine(synth::OcrFont::kB, "OBO DOG ZOO", seed, Level::kHigh, 0, s));
    OcrAreaRecord area = s.area;
    area.fontType = 5;
    LineOutput out;
    ASSERT_EQ(RecogniseOcr(s.pixels.data(), s.pixels.size(), s.image, area, out), 0);
    const std::string text = Text(out);
    EXPECT_EQ(text.find_first_of("0123456789"), std::string::npos) << std::hex << seed << ": " << text;
  }
}

TEST(GlyphReadOcr, BarsAndBlanks) {
  // Two thin bars (4 columns, 30 rows) whose boxes leave `gap` columns between them.
  for (const auto& [gap, blanks] : {std::pair{50, 2}, std::pair{49, 1}}) {
    const int W = 120, H = 50;
    std::vector<std::uint8_t> pixels(W * H, 230);
    for (int r = 10; r < 40; ++r)
      for (int k = 0; k < 4; ++k) {
        pixels[r * W + 10 + k] = 20;
        pixels[r * W + 14 + gap + k] = 20;
      }
    OcrImageRecord image{0, W, H};
    OcrAreaRecord area{};
    area.fontType = 1;
    area.areaWidth = W;
    area.areaHeight = H;
    area.insertSpaces = 1;
    LineOutput out;
    ASSERT_EQ(RecogniseOcr(pixels.data(), pixels.size(), image, area, out), 0);
    EXPECT_EQ(Text(out), "|" + std::string(blanks, ' ') + "|") << gap;
    EXPECT_GE(out.results[0].firstConfidence, 95);
    EXPECT_EQ(out.results[0].secondChoice, ' ');
    area.insertSpaces = 0;
    ASSERT_EQ(RecogniseOcr(pixels.data(), pixels.size(), image, area, out), 0);
    EXPECT_EQ(Text(out), "||");
  }
}

// ---- The trained data ------------------------------------------------------------------------

TEST(GlyphReadTables, CheckedInTablesAreTheTrainersOutput) {
  std::ifstream in(GLYPHREAD_TABLES_FILE, std::ios::binary);
  std::stringstream checkedIn;
  checkedIn << in.rdbuf();
  ASSERT_FALSE(checkedIn.str().empty());
  EXPECT_TRUE(train::BuildTables() == checkedIn.str())
      << "run glyphread_train " << GLYPHREAD_TABLES_FILE;
}

}  // namespace
}  // namespace glyphread

