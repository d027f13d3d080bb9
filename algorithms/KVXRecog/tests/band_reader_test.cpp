// Reading E-13B characters from the image band: band location, box sizes against the
// templates, whole-line reading through the export, the image assist's left-edge group and its
// two directives, and the checked-in point templates against their builder's output.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "KVXRecog/readers/BandReader.h"
#include "E13BDrawing/E13BDrawing.h"
#include "E13BImageTemplateBuilder.h"
#include "E13BImageTemplates.h"
#include "E13BLearnt.h"
#include "KVXRecog/Engine.h"
#include "KVXRecog/Synth.h"
#include "platform/win/debug_trace.h"
#include "builder_output.h"
#include "recog_fixture.h"

namespace kvxrecog {
namespace {

TEST(E13BImageTemplates, CheckedInTemplatesAreTheBuildersOutput) {
  testing::ExpectBuildersOutput(KVXRECOG_IMAGE_TEMPLATES_HEADER, band::BuildImageTemplatesSource());
}

TEST(E13BImageTemplates, APointsRatesAreTakenPerTrainingOutline) {
  // Counts of one template point in three training outlines: how many boxes matched it, of how
  // many. A point every box of two outlines matches and no box of the third is no point of the
  // character's own (every printer's drawing must reach it) and a full rival's point (one
  // printer's drawing of the rival has it); pooled over the outlines it would count two thirds
  // either way.
  const struct {
    std::array<int, 3> matched, boxes;
    double own, rival;
  } cases[] = {
      {{10, 0, 10}, {10, 10, 10}, 0.0, 1.0},
      {{20, 5, 10}, {20, 10, 10}, 0.5, 1.0},   // outlines of unlike box counts
      {{9, 3, 0}, {10, 4, 0}, 0.75, 0.9},      // an outline without boxes does not count
      {{6, 6, 6}, {8, 8, 8}, 0.75, 0.75},
      {{0, 0, 0}, {0, 0, 0}, 1.0, 0.0},        // no boxes at all
  };
  for (const auto& c : cases) {
    const band::PointRates r = band::RatesOf(c.matched, c.boxes);
    EXPECT_DOUBLE_EQ(r.own, c.own) << c.matched[0] << " " << c.matched[1] << " " << c.matched[2];
    EXPECT_DOUBLE_EQ(r.rival, c.rival) << c.matched[0] << " " << c.matched[1] << " " << c.matched[2];
  }
}

std::unique_ptr<RecogStores> WithImage(const std::vector<std::uint8_t>& lines, std::int32_t count) {
  auto stores = std::make_unique<RecogStores>();
  std::copy(lines.begin(), lines.end(), stores->lineImage.begin());
  stores->lineCount = count;
  stores->usedLineHeight = 800;
  return stores;
}

TEST(BandReader, TheBandNeedsMoreThanTenRowsOfInk) {
  // Solid ink over `rows` band rows of every line; each such row counts far above the threshold.
  for (int rows : {10, 11, 50, 51}) {
    std::vector<std::uint8_t> lines(300 * 800, 10);
    for (int l = 0; l < 300; ++l) {
      for (int r = 0; r < rows; ++r) lines[static_cast<std::size_t>(l) * 800 + 720 + static_cast<std::size_t>(r)] = 240;
    }
    auto stores = WithImage(lines, 300);
    EXPECT_EQ(band::FindBoxes(*stores, 62, 291, 30), rows > 10 && rows < 51) << rows;
  }
}

TEST(BandReader, DashBarsAloneGiveTheBandOfTheCharactersHeight) {
  // Nine rows of ink broken into 16-line bars at the 25-line character pitch, as a line of dashes
  // prints them; the same rows inked on every line are a rule, not a line.
  const struct {
    int rows;
    bool pitched;
    bool found;
  } cases[] = {{9, true, true}, {7, true, true}, {6, true, false}, {9, false, false}};
  for (const auto& c : cases) {
    std::vector<std::uint8_t> lines(400 * 800, 10);
    for (int l = 0; l < 400; ++l) {
      if (c.pitched && l % 25 >= 16) continue;
      for (int r = 0; r < c.rows; ++r) lines[static_cast<std::size_t>(l) * 800 + 715 + 28 + static_cast<std::size_t>(r)] = 240;
    }
    auto stores = WithImage(lines, 400);
    const std::string what = std::to_string(c.rows) + (c.pitched ? " pitched rows" : " solid rows");
    ASSERT_EQ(band::FindBoxes(*stores, 62, 391, 30), c.found) << what;
    if (!c.found) continue;
    // The band reaches the whole character height about the bars' middle.
    const int middle = 28 + c.rows / 2;
    EXPECT_LE(stores->bandUpper, middle - 11) << what;
    EXPECT_GE(stores->bandLower, middle + 11) << what;
    EXPECT_EQ(stores->boxCount, 13u) << what;
  }
}

TEST(BandReader, ABoxMustFitATemplatesSize) {
  auto stores = std::make_unique<RecogStores>();
  stores->lineCount = 100;
  stores->bandFrom = 0;
  stores->bandTo = 100;
  stores->band.fill(0);  // all ink: every dark point matches
  int narrowest = 1000;
  for (const band::ImageTemplate& t : band::kImageTemplates) narrowest = std::min<int>(narrowest, t.width);
  const auto box = [&](int width) {
    BandBox b;
    b.first = 40;
    b.last = 40 + width - 1;
    b.upper = 20;
    b.lower = 43;
    b.centreLine = (b.first + b.last) / 2;
    b.centreRow = 31;
    return b;
  };
  // No template tried scores nothing; one tried scores its dark points (all ink matches every
  // template alike, so no character is named: none wins by the naming margin).
  const band::BoxReading tooNarrow = band::ReadBox(*stores, box(narrowest - 6), 0);
  EXPECT_EQ(tooNarrow.character, '?');
  EXPECT_EQ(tooNarrow.score, 0);
  const band::BoxReading tried = band::ReadBox(*stores, box(narrowest - 5), 0);
  EXPECT_GT(tried.score, 0);
  EXPECT_EQ(tried.character, '?');
}

TEST(BandReader, ABoxIsNamedOnlyWithAMarginOverTheRunnerUp) {
  // A rendered "8" names "8"; the same box with the "8"'s distinctive points taken away (the
  // whole box inked) ties every template and names nothing, whatever the acceptance level.
  auto stores = std::make_unique<RecogStores>();
  const synth::BandImage image = synth::RenderE13BBand("8", synth::LowNoise(0x8A8A0001u));
  std::copy(image.lines.begin(), image.lines.end(), stores->lineImage.begin());
  stores->lineCount = image.lineCount;
  stores->usedLineHeight = 800;
  ASSERT_TRUE(band::ReadCodeLine(*stores, 1));
  ASSERT_EQ(stores->boxCount, 1u);
  const BandBox eight = stores->boxes[0];
  EXPECT_EQ(band::ReadBox(*stores, eight, 0).character, '8');
  for (int line = eight.first; line <= eight.last; ++line) {
    for (int row = eight.upper; row <= eight.lower; ++row) stores->band[static_cast<std::size_t>(line) * 62 + static_cast<std::size_t>(row)] = 0;
  }
  EXPECT_EQ(band::ReadBox(*stores, eight, 0).character, '?');
}

// One rendered character of the project's drawing between two "1"s, its box found by the reader.
struct OneBox {
  std::unique_ptr<RecogStores> stores;
  BandBox box;
  bool found = false;
};
OneBox RenderedBox(char c, int outline, synth::Conditions conditions) {
  OneBox one;
  one.stores = std::make_unique<RecogStores>();
  conditions.outline = outline;
  const synth::BandImage image = synth::RenderE13BBand("1" + std::string(1, c) + "1", conditions);
  std::copy(image.lines.begin(), image.lines.end(), one.stores->lineImage.begin());
  one.stores->lineCount = image.lineCount;
  one.stores->usedLineHeight = 800;
  one.found = band::ReadCodeLine(*one.stores, 1) && one.stores->boxCount == 3;
  if (one.found) one.box = one.stores->boxes[1];
  return one;
}

// A template of character `c` and `width` drawn from the rendered box's own ink: its points that
// are dark and not light as dark points, its light ones as light points; with `withLightPoint`
// the first light point is taken as dark instead (ink expected where there is none), so the
// template scores just under one without it.
band::ImageTemplate TemplateFromInk(const OneBox& one, char c, std::int32_t width, bool withLightPoint) {
  const BandBox& box = one.box;
  band::ImageTemplate t{c, width, box.lower - box.upper + 1, 0, 0, {}, {}};
  bool extra = withLightPoint;
  for (int v = -45; v <= 45; v += 10) {
    for (int h = -45; h <= 45; h += 10) {
      const bool dark = band::PointMatches(*one.stores, box, v, h, false);
      const bool light = band::PointMatches(*one.stores, box, v, h, true);
      const std::array<std::int8_t, 2> p = {static_cast<std::int8_t>(v), static_cast<std::int8_t>(h)};
      if (dark && !light && t.darkCount < band::kMaxPoints - 1) {
        t.dark[static_cast<std::size_t>(t.darkCount++)] = p;
      } else if (light && !dark && extra) {
        t.dark[static_cast<std::size_t>(t.darkCount++)] = p;
        extra = false;
      } else if (light && !dark && t.lightCount < band::kMaxPoints) {
        t.light[static_cast<std::size_t>(t.lightCount++)] = p;
      }
    }
  }
  return t;
}

void SetCell(RecogStores& s, int line, int row, std::uint8_t v) {
  s.band[static_cast<std::size_t>(line) * kBandCells + static_cast<std::size_t>(row)] = v;
}

TEST(BandReader, WithinTheMarginTheBoxsWidthDecides) {
  // A rendered "5" and two templates drawn from its box's ink, alike but for one dark point on
  // light that only the second has, so the second scores under the first within the margin. The
  // first is named when its width is the box's (within a line) and the second's lies 2 lines or
  // more off; otherwise the box stays doubtful.
  OneBox one = RenderedBox('5', 0, synth::LowNoise(0x0F170401u));
  ASSERT_TRUE(one.found);
  const BandBox& box = one.box;
  const std::int32_t w = box.last - box.first + 1;
  const auto make = [&](char c, std::int32_t width, bool withLightPoint) {
    return TemplateFromInk(one, c, width, withLightPoint);
  };
  struct Case {
    std::int32_t firstWidth, secondWidth;
    char named;
  };
  const Case cases[] = {{w, w + 3, '5'}, {w + 1, w + 2, '5'}, {w, w + 1, '?'}, {w + 2, w + 3, '?'}, {w, w, '?'}};
  auto learnt = std::make_unique<E13BLearnt>();
  learnt->profiles = e13b::BuiltInProfiles();
  for (const Case& c : cases) {
    learnt->images.fill(band::ImageTemplate{'T', 60, 60, 0, 0, {}, {}});  // far too large: never tried
    learnt->images[0] = make('5', c.firstWidth, false);
    learnt->images[1] = make('6', c.secondWidth, true);
    one.stores->learnt = learnt.get();
    const band::BoxReading r = band::ReadBox(*one.stores, box, band::kWholeLineAcceptance);
    EXPECT_EQ(r.score, 100);
    EXPECT_EQ(r.character, c.named) << c.firstWidth << " against " << c.secondWidth;
  }
  // The second alone scores within the margin of the first's 100.
  learnt->images[0] = band::ImageTemplate{'T', 60, 60, 0, 0, {}, {}};
  learnt->images[1] = make('6', w + 3, true);
  const band::BoxReading second = band::ReadBox(*one.stores, box, 0);
  EXPECT_GT(second.score, 100 - band::kNameMargin);
  EXPECT_LT(second.score, 100);
}

TEST(BandReader, ANamedBoxMustHoldTheCharactersOutline) {
  // A template drawn from the box's own ink (every point it has matches) scores 100 with no rival
  // near; labelled with the printed character it names it, labelled with another character whose
  // drawing the ink is not, the box stays doubtful.
  const struct {
    char printed, label;
    bool named;
  } cases[] = {{'3', '3', true}, {'3', '9', false}, {'3', '5', false}, {'4', '9', false},
               {'7', '2', false}, {'A', '0', false}, {'O', 'A', false}, {'8', '6', false},
               {'T', 'T', true},  {'T', 'A', false}, {'D', 'D', true}};
  for (const auto& c : cases) {
    OneBox one = RenderedBox(c.printed, 0, synth::LowNoise(0x0F170001u));
    ASSERT_TRUE(one.found) << c.printed;
    const BandBox& box = one.box;
    band::ImageTemplate own{c.label, box.last - box.first + 1, box.lower - box.upper + 1, 0, 0, {}, {}};
    for (int v = -45; v <= 45; v += 10) {
      for (int h = -45; h <= 45; h += 10) {
        if (band::PointMatches(*one.stores, box, v, h, false) && !band::PointMatches(*one.stores, box, v, h, true) &&
            own.darkCount < band::kMaxPoints) {
          own.dark[static_cast<std::size_t>(own.darkCount++)] = {static_cast<std::int8_t>(v), static_cast<std::int8_t>(h)};
        } else if (band::PointMatches(*one.stores, box, v, h, true) && !band::PointMatches(*one.stores, box, v, h, false) &&
                   own.lightCount < band::kMaxPoints) {
          own.light[static_cast<std::size_t>(own.lightCount++)] = {static_cast<std::int8_t>(v), static_cast<std::int8_t>(h)};
        }
      }
    }
    ASSERT_GT(own.lightCount + own.darkCount, 10) << c.printed;
    auto learnt = std::make_unique<E13BLearnt>();
    learnt->profiles = e13b::BuiltInProfiles();
    learnt->images.fill(band::ImageTemplate{'?', 60, 60, 0, 0, {}, {}});  // far too large: never tried
    learnt->images[0] = own;
    one.stores->learnt = learnt.get();
    const band::BoxReading r = band::ReadBox(*one.stores, box, band::kRegionAcceptance);
    EXPECT_EQ(r.score, 100) << c.printed << " as " << c.label;
    EXPECT_EQ(r.character, c.named ? c.label : '?') << c.printed << " as " << c.label;
  }
}

TEST(BandReader, ABoxThatCutsAStrokeIsNotNamed) {
  // A "7" read as printed; a bar of 3 rows drawn on from its box's left edge (a thin stroke that
  // segmentation left outside the box) makes the box part of a character and leaves it doubtful,
  // from either edge. A bar a line clear of the box (a neighbour's stroke) changes nothing.
  OneBox one = RenderedBox('7', 0, synth::LowNoise(0x0F170501u));
  ASSERT_TRUE(one.found);
  RecogStores& s = *one.stores;
  const BandBox box = one.box;
  ASSERT_EQ(band::ReadBox(s, box, band::kWholeLineAcceptance).character, '7');
  const std::vector<std::uint8_t> saved(s.band.begin(), s.band.end());
  const struct {
    int from, to;  // lines of the bar
    char named;
  } cases[] = {{box.last, box.last + 4, '?'},   {box.first - 4, box.first, '?'},
               {box.last + 2, box.last + 6, '7'}, {box.first - 6, box.first - 2, '7'}};
  for (const auto& c : cases) {
    std::copy(saved.begin(), saved.end(), s.band.begin());
    for (int line = c.from; line <= c.to; ++line) {
      for (int row = box.upper; row < box.upper + 3; ++row) SetCell(s, line, row, 0);
    }
    EXPECT_EQ(band::ReadBox(s, box, band::kWholeLineAcceptance).character, c.named) << c.from << "-" << c.to;
  }
}

TEST(BandReader, TheWidthDecidesOnlyWhenTheRunnerUpsOutlineIsNotInTheInk) {
  // A rendered "6" and two templates drawn from its box's ink: a "6" of the box's width that all
  // its points match, an "8" two lines wider with one point the ink misses (within the margin).
  // The ink holds the "8"'s outline only if the "8"'s upper right stroke may be gone, and a
  // column of print loses at most a fifth of its ink to voids: the width names the "6". The same
  // templates on a rendered "5" with the "6" as runner-up (whose outline the "5" does not hold)
  // name the "5" by width.
  const struct {
    char printed, best, runnerUp, named;
  } cases[] = {{'6', '6', '8', '6'}, {'5', '5', '6', '5'}};
  for (const auto& c : cases) {
    OneBox one = RenderedBox(c.printed, 0, synth::LowNoise(0x0F170601u));
    ASSERT_TRUE(one.found) << c.printed;
    const BandBox& box = one.box;
    const std::int32_t w = box.last - box.first + 1;
    const auto make = [&](char character, std::int32_t width, bool missed) {
      return TemplateFromInk(one, character, width, missed);
    };
    auto learnt = std::make_unique<E13BLearnt>();
    learnt->profiles = e13b::BuiltInProfiles();
    learnt->images.fill(band::ImageTemplate{'T', 60, 60, 0, 0, {}, {}});  // far too large: never tried
    learnt->images[0] = make(c.best, w, false);
    learnt->images[1] = make(c.runnerUp, w + 2, true);
    one.stores->learnt = learnt.get();
    ASSERT_TRUE(band::FitOutline(*one.stores, box, c.best).fits) << c.printed;
    const band::BoxReading r = band::ReadBox(*one.stores, box, band::kWholeLineAcceptance);
    EXPECT_EQ(r.score, 100) << c.printed;
    EXPECT_EQ(r.character, c.named) << c.printed;
  }
}

TEST(BandReader, EveryOutlineAcrossThePrintLimitsHoldsItsOwnCharacter) {
  // The project's four printers' drawings of every character, printed across the print limits,
  // hold the standard outline of their own character; of a few characters whose point templates
  // another printer's glyph can confuse, not that of the other.
  const struct {
    char printed, other;
  } rivals[] = {{'3', '9'}, {'3', '5'}, {'4', '9'}, {'7', '2'}, {'A', '0'}, {'O', 'A'}, {'O', '0'}, {'A', 'T'}};
  int fitted = 0, tried = 0;
  for (int outline = 0; outline < ::e13b::kOutlineCount; ++outline) {
    for (char c : std::string("0123456789TDAO")) {
      const std::uint32_t seed = 0x0F170101u + static_cast<std::uint32_t>(outline * 256 + c);
      const OneBox one = RenderedBox(c, outline, synth::MeasuringPrint(seed));
      if (!one.found) continue;  // a few renderings may be cut into other boxes
      ++tried;
      const band::OutlineFit f = band::FitOutline(*one.stores, one.box, c);
      fitted += f.fits;
      EXPECT_TRUE(f.fits) << c << " outline " << outline << ": " << f.lightCore << "/" << f.coreCells
                          << " core cells light, " << f.inkedOpen << " open cells inked" << (f.cut ? ", cut" : "");
      for (const auto& r : rivals) {
        if (r.printed != c) continue;
        EXPECT_FALSE(band::FitOutline(*one.stores, one.box, r.other).fits) << c << " as " << r.other << ", outline " << outline;
      }
    }
  }
  EXPECT_GT(tried, 50);
  EXPECT_EQ(fitted, tried);
}

TEST(BandReader, AStrokeVoidOrStrayInkPastThePrintLimitsLeavesTheOutline) {
  // A "0" of the standard drawing: the voids of one column take at most a fifth of its ink, so
  // its right stroke's core loses a fifth of its cells and still fits, a fifth and three more
  // (past the two the cells' grid may add to a void's edges) and it does not; four cells of stray
  // ink in its open middle still fit (one spot of the limit), five do not.
  OneBox one = RenderedBox('0', 0, synth::LowNoise(0x0F170301u));
  ASSERT_TRUE(one.found);
  RecogStores& s = *one.stores;
  const BandBox box = one.box;
  const band::OutlineFit clean = band::FitOutline(s, box, '0');
  ASSERT_TRUE(clean.fits);
  ASSERT_EQ(clean.lightCore, 0);
  ASSERT_EQ(clean.inkedOpen, 0);
  const std::vector<std::uint8_t> saved(s.band.begin(), s.band.end());
  // Light cells of the right stroke's core (first lines) across the rows, until `light` of them.
  const auto voided = [&](int light) {
    std::copy(saved.begin(), saved.end(), s.band.begin());
    int done = 0;
    for (int line = box.first; line <= box.last && done < light; ++line) {
      for (int row = box.upper; row <= box.lower && done < light; ++row) {
        if (!band::Ink(s, line, row)) continue;
        SetCell(s, line, row, 1);
        done = band::FitOutline(s, box, '0').columnLight[0];
      }
    }
    return band::FitOutline(s, box, '0');
  };
  const int fifth = clean.columnCore[0] / 5;
  ASSERT_GE(fifth, 2);
  EXPECT_TRUE(voided(fifth).fits);
  EXPECT_FALSE(voided(fifth + 3).fits);
  // Stray ink in the middle of the ring, cell by cell.
  const int middleLine = (box.first + box.last) / 2, middleRow = (box.upper + box.lower) / 2;
  for (int spots : {4, 5}) {
    std::copy(saved.begin(), saved.end(), s.band.begin());
    for (int k = 0; k < spots; ++k) SetCell(s, middleLine - 2 + k, middleRow, 0);
    EXPECT_EQ(band::FitOutline(s, box, '0').fits, spots <= band::kMostInkedOpenCells) << spots;
  }
}

TEST(BandReader, ABarMissingAcrossItsColumnsIsNoVoid) {
  // A "9" whose top bar is gone over two of its three columns (the open top of a "4" drawn with
  // its stem on the right): a sixth of the outline's core is light, well under the fifth the
  // voids may take of the whole character, yet those two columns have lost a third of theirs,
  // more than the voids of a column may take. The box does not hold the "9"'s outline, while
  // the whole "9" does.
  OneBox one = RenderedBox('9', 0, synth::LowNoise(0x0F170401u));
  ASSERT_TRUE(one.found);
  RecogStores& s = *one.stores;
  const BandBox box = one.box;
  ASSERT_TRUE(band::FitOutline(s, box, '9').fits);
  // Columns 2 and 3 from the right edge (2.6 lines a column); the bar's rows from the top.
  const int from = box.first + 5, to = box.first + 10;
  for (int line = from; line <= to; ++line)
    for (int row = box.upper; row <= box.upper + 3; ++row) SetCell(s, line, row, 1);
  const band::OutlineFit open = band::FitOutline(s, box, '9');
  EXPECT_LE(open.lightCore, band::kMostLightCoreShare * open.coreCells);
  EXPECT_FALSE(open.fits);
}

struct OcrImage {
  testing::Handles handles;
  synth::BandImage band;
  RecogImage image{};
  std::int32_t version = -1, count = -1, status = -1;
  std::vector<char> characters = std::vector<char>(130, 0);
  std::vector<std::int32_t> positions = std::vector<std::int32_t>(130, -1);
  char text[131] = {};
  RecogResult result{};
  RecogOcrParams params{};

  explicit OcrImage(synth::BandImage rendered) : band(std::move(rendered)) {
    image = {28, handles.Register(band.lines.data(), band.lines.size()), band.lineCount, 800, 8, 6, 0};
    result = {24, handles.Of(count), handles.Register(characters.data(), characters.size()),
              handles.Register(positions.data(), positions.size() * 4), handles.Register(text, sizeof text),
              handles.Of(status)};
    params = {20, 1, {}, handles.Of(image), handles.Of(version), handles.Of(result)};
  }
  std::string Read() const { return count > 0 ? std::string(characters.data(), static_cast<std::size_t>(count)) : ""; }
};

TEST(RecogOcr, ReadsARenderedCodeLine) {
  for (std::uint32_t seed = 0x0C400001u; seed < 0x0C400004u; ++seed) {
    std::mt19937 rng(seed);
    OcrImage ocr(synth::RenderE13BBand(synth::RandomE13BLine(rng), synth::StandardNoise(seed)));
    ASSERT_EQ(Recog_OCR(&ocr.params), 0) << seed;
    EXPECT_EQ(ocr.Read(), ocr.band.readOrder) << seed;
    EXPECT_EQ(ocr.status, 0);
    for (std::size_t i = 0; i < ocr.band.firstLines.size() && i < 130; ++i) {
      EXPECT_NEAR(ocr.positions[i], ocr.band.firstLines[i], 3) << i;
    }
    // The laid-out text: the characters in consecutive places, read left to right.
    const std::string order = ocr.band.readOrder;
    EXPECT_EQ(std::string(ocr.text), std::string(order.rbegin(), order.rend()));
  }
}

TEST(RecogOcr, ShapesOfNoCharacterAreRejected) {
  // Each shape stands between printed characters; it is no E-13B character, so its box reads "?"
  // while its neighbours read as printed.
  const struct {
    const char* what;
    std::vector<double> extents;  // ink of each column from the right edge, one run about the middle
  } shapes[] = {
      {"transit with one block for its two squares", {0.5, 0.5, 0.5, 0, 0, 0.7, 0.7}},
      {"a solid block", {1, 1, 1, 1, 1, 1, 1}},
      {"a bar of half the height", {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}},
      // Two strokes a column wide joined by bars too thin to carry a run of ink: each stroke
      // alone is narrower than a character, and they were passed over, the place gone unmarked.
      {"two strokes joined by a thin bar", {1, 0.1, 0.1, 0.1, 0.1, 1}},
  };
  const auto& glyphs = synth::E13BGlyphs();
  for (const auto& shape : shapes) {
    const std::vector<synth::E13BGlyph> line = {glyphs[1], glyphs[4], synth::E13BShape('?', shape.extents),
                                                glyphs[7], glyphs[0]};
    for (std::uint32_t seed : {0x0C400011u, 0x0C400012u}) {
      OcrImage ocr(synth::RenderE13BShapesBand(line, synth::StandardNoise(seed)));
      ASSERT_EQ(Recog_OCR(&ocr.params), 0) << shape.what;
      EXPECT_EQ(ocr.Read(), "07?41") << shape.what << ", seed " << seed;
      EXPECT_EQ(ocr.status, 2) << shape.what;
    }
  }
}

TEST(RecogOcr, AStrokeCutOffFromTheRestOfItsCharacterIsMarked) {
  // A symbol whose thin bar the scan lost: a stroke two columns wide stands three columns of
  // paper from the rest of the symbol, more than a gap within a character, and alone it is
  // narrower than any character. Its run was passed over and the rest of the symbol joined the
  // next character's box, so the symbol's place was gone from the reading without a mark. Every
  // printed place must keep a character within half a pitch of its first line, the symbol's a
  // doubtful one, and no place is read as another character.
  const struct {
    const char* what;
    std::vector<double> extents;  // ink of each column from the right edge, one run about the middle
  } shapes[] = {
      {"the stroke on the right", {1, 1, 0, 0, 0, 0.4, 0.4}},
      {"the stroke on the left", {0.4, 0.4, 0, 0, 0, 1, 1}},
  };
  const auto& glyphs = synth::E13BGlyphs();
  for (const auto& shape : shapes) {
    const std::vector<synth::E13BGlyph> line = {glyphs[1], glyphs[4], synth::E13BShape('?', shape.extents),
                                                glyphs[7], glyphs[0]};
    for (std::uint32_t seed : {0x0C400021u, 0x0C400022u, 0x0C400023u}) {
      SCOPED_TRACE(::testing::Message() << shape.what << ", seed " << seed);
      OcrImage ocr(synth::RenderE13BShapesBand(line, synth::StandardNoise(seed)));
      ASSERT_EQ(Recog_OCR(&ocr.params), 0);
      ASSERT_EQ(ocr.band.readOrder, "07?41");
      const std::string read = ocr.Read();
      std::vector<bool> placed(ocr.band.readOrder.size(), false);
      for (std::size_t k = 0; k < read.size(); ++k) {
        for (std::size_t j = 0; j < placed.size(); ++j) {
          if (placed[j] || std::abs(ocr.positions[k] - ocr.band.firstLines[j]) > band::kPitchLines / 2) continue;
          placed[j] = true;
          if (read[k] != '?') {
            EXPECT_EQ(read[k], ocr.band.readOrder[j]) << "place " << j << ": " << read;
          }
          if (j == 2) {
            EXPECT_EQ(read[k], '?') << read;
          }
          break;
        }
      }
      for (std::size_t j = 0; j < placed.size(); ++j) EXPECT_TRUE(placed[j]) << "place " << j << ": " << read;
      EXPECT_EQ(ocr.status, 2);
    }
  }
}

TEST(RecogOcr, InvertedAndUprightImagesReadAlike) {
  const synth::BandImage band = synth::RenderE13BBand("T123456780T", synth::LowNoise(7));
  // Format 1: rows from the upper edge, one column per document position from the left edge,
  // stored inverted (0 black).
  const std::int32_t rows = 200, width = band.lineCount;
  std::vector<std::uint8_t> upright(static_cast<std::size_t>(rows) * static_cast<std::size_t>(width));
  for (std::int32_t r = 0; r < rows; ++r) {
    for (std::int32_t c = 0; c < width; ++c) {
      const std::size_t line = static_cast<std::size_t>(width - 1 - c);
      upright[static_cast<std::size_t>(r) * static_cast<std::size_t>(width) + static_cast<std::size_t>(c)] =
          static_cast<std::uint8_t>(255 - band.lines[line * 800 + static_cast<std::size_t>(800 - rows + r)]);
    }
  }
  OcrImage ocr(band);
  ocr.image = {28, ocr.handles.Register(upright.data(), upright.size()), rows, width, 8, 1, 1};
  ASSERT_EQ(Recog_OCR(&ocr.params), 0);
  EXPECT_EQ(ocr.Read(), "T087654321T");
}

TEST(RecogOcr, BlankPaperHasNoCodeLine) {
  synth::BandImage blank = synth::RenderE13BBand("", synth::StandardNoise(3));
  blank.lines.resize(600 * 800, 15);
  blank.lineCount = 600;
  OcrImage ocr(blank);
  EXPECT_EQ(Recog_OCR(&ocr.params), -23);
}

// A document read by the head and scanned: the waveform's first reading and its image.
struct Document {
  std::unique_ptr<RecogStores> stores = std::make_unique<RecogStores>();
  synth::Line line;
  synth::BandImage image;
  PreparedWaveform waveform;

  Document(std::string_view waveformText, std::string_view imageText, std::uint32_t seed) {
    const synth::Conditions k = synth::StandardNoise(seed);
    line = synth::GenerateE13B(waveformText, k);
    image = synth::RenderE13BBand(imageText, k);
    auto plan = PlanWaveform(Font::kE13B, static_cast<std::uint32_t>(line.samples.size()), k.rate);
    EXPECT_TRUE(plan.ok());
    waveform = PrepareWaveform(*stores, Font::kE13B, line.samples, k.rate, *plan);
    ReadE13BWaveform(waveform, stores->line);
    EXPECT_EQ(stores->line.count, line.readOrder.size());
    std::copy(image.lines.begin(), image.lines.end(), stores->lineImage.begin());
    stores->lineCount = image.lineCount;
    stores->usedLineHeight = 800;
  }
  std::string Read() const {
    std::string s;
    for (const LineCharacter& c : stores->line.view()) s.push_back(c.character);
    return s;
  }
  void MakeDoubtful(std::size_t i) {
    stores->line.characters[i].character = '?';
    ++stores->line.rejects;
  }
};

constexpr std::string_view kCodeLine = "T123456780T 1234D56O 1001  A0000012345A";

TEST(ImageAssist, TheLeftEdgeGroupFillsItsRejectsFromTheImage) {
  Document doc(kCodeLine, kCodeLine, 0x0A5E0001u);
  const std::string first = doc.Read();
  ASSERT_EQ(first, doc.line.readOrder);
  const std::size_t last = first.size() - 1;
  doc.MakeDoubtful(last);      // the transit symbol at the left edge
  doc.MakeDoubtful(last - 3);  // a routing digit
  doc.MakeDoubtful(2);         // an amount digit, far from the left edge
  const band::AssistOutcome outcome = band::ImageAssist(*doc.stores, doc.waveform, 0);
  EXPECT_EQ(outcome.kind, band::AssistOutcome::Kind::kNotRun);
  std::string expected = first;
  expected[2] = '?';
  EXPECT_EQ(doc.Read(), expected);
  EXPECT_EQ(doc.stores->line.rejects, 1);
}

TEST(ImageAssist, DirectivesFillRejectsOrRejectDisagreements) {
  // The image shows a "1" where the waveform has its "7".
  std::string imageText(kCodeLine);
  imageText[imageText.find('7')] = '1';
  const struct {
    std::int32_t directive;
    const char* name;
  } cases[] = {{1, "fill rejects"}, {2, "reject disagreements"}};
  for (const auto& c : cases) {
    Document doc(kCodeLine, imageText, 0x0A5E0002u);
    const std::string first = doc.Read();
    ASSERT_EQ(first, doc.line.readOrder);
    const std::size_t seven = first.find('7');
    const std::size_t amount = 3;  // an amount digit the image reads rightly
    doc.MakeDoubtful(amount);
    const band::AssistOutcome outcome = band::ImageAssist(*doc.stores, doc.waveform, c.directive);
    ASSERT_EQ(outcome.kind, band::AssistOutcome::Kind::kRead) << c.name;
    std::string seen(outcome.seen.data());
    std::string expectedSeen = first;
    expectedSeen[seven] = '1';
    EXPECT_EQ(seen, expectedSeen) << c.name;
    // Filling the amount digit would leave no reject on the line, and the image reads another
    // character at the "7": that doubt stays unsettled, so the line stays flagged as read.
    std::string expected = first;
    expected[amount] = '?';
    if (c.directive == 2) expected[seven] = '?';
    EXPECT_EQ(doc.Read(), expected) << c.name;
    EXPECT_EQ(doc.stores->line.rejects, c.directive == 1 ? 1 : 2) << c.name;
  }
}

// A line whose one reject the image would fill, with a character the waveform read wrongly
// elsewhere (the image shows the printed one there): filled, the line would reach the caller
// clean and wrong. The reject stays, by the left-edge group (directive 0, the transit symbol at
// the left edge; the wrong digit lies outside the group) and by the whole-line assist
// (directive 1, an amount digit); with the waveform's characters right, both fill it.
TEST(ImageAssist, AWrongLinesOnlyRejectIsNotFilled) {
  for (const std::int32_t directive : {0, 1}) {
    for (const bool wrong : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "directive " << directive << (wrong ? ", a wrong digit" : ""));
      Document doc(kCodeLine, kCodeLine, 0x0A5E0005u);
      const std::string first = doc.Read();
      ASSERT_EQ(first, doc.line.readOrder);
      const std::size_t doubtful = directive == 0 ? first.size() - 1 : 3;
      const std::size_t misread = 5;  // an amount digit
      std::string expected = first;
      if (wrong) {
        const char other = first[misread] == '8' ? '3' : '8';
        doc.stores->line.characters[misread].character = other;
        expected[misread] = other;
        expected[doubtful] = '?';
      }
      doc.MakeDoubtful(doubtful);
      band::ImageAssist(*doc.stores, doc.waveform, directive);
      EXPECT_EQ(doc.Read(), expected);
      EXPECT_EQ(doc.stores->line.rejects, wrong ? 1 : 0);
    }
  }
}

TEST(ImageAssist, ARejectTakesOnlyACharacterItsWaveformLeftPossible) {
  // The waveform reads a "3" that is then made a reject; the image shows another character there.
  // A "3"'s edges leave no "9" or "8" possible (their rises and falls lie on other slots), so only
  // an image "3" fills the reject, though with every character left possible each would. The
  // left-edge group (directive 0, a routing "3") and the whole-line assist (directive 1, an
  // amount "3") alike.
  const struct {
    std::int32_t directive;
    char image;
  } cases[] = {{0, '3'}, {0, '9'}, {0, '8'}, {1, '3'}, {1, '9'}, {1, '8'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "directive " << c.directive << ", image '" << c.image << "'");
    const std::size_t printed = c.directive == 0 ? kCodeLine.find('3') : kCodeLine.rfind('3');
    std::string imageText(kCodeLine);
    imageText[printed] = c.image;
    for (const bool anything : {true, false}) {
      Document doc(kCodeLine, imageText, 0x0A5E0004u);
      const std::string first = doc.Read();
      ASSERT_EQ(first, doc.line.readOrder);
      const std::size_t three = c.directive == 0 ? first.rfind('3') : first.find('3');
      LineCharacter& reject = doc.stores->line.characters[three];
      ASSERT_TRUE(IsPossible(reject.possible, '3'));
      doc.MakeDoubtful(three);
      if (anything) reject.possible = 0x3FFF;
      band::ImageAssist(*doc.stores, doc.waveform, c.directive);
      const char expected = anything || c.image == '3' ? c.image : '?';
      std::string line = first;
      line[three] = expected;
      EXPECT_EQ(doc.Read(), line) << (anything ? "every character possible" : "as read");
      EXPECT_EQ(doc.stores->line.rejects, expected == '?' ? 1 : 0);
    }
  }
}

TEST(ImageAssist, ThroughTheWaveformExport) {
  std::string imageText(kCodeLine);
  imageText[imageText.find('7')] = '1';
  const synth::Conditions k = synth::StandardNoise(0x0A5E0003u);
  const synth::Line line = synth::GenerateE13B(kCodeLine, k);
  synth::BandImage image = synth::RenderE13BBand(imageText, k);
  testing::MicrCall call(1, line.samples, k.rate);
  call.options = {20, call.handles.Register(image.lines.data(), image.lines.size()), image.lineCount, 800, 2};
  call.params.options = call.handles.Of(call.options);
  platform::win::ScopedTraceCapture capture;
  ASSERT_EQ(call.Run(), 0);
  std::string expected = line.readOrder;
  expected[expected.find('7')] = '?';
  EXPECT_EQ(call.Read(), expected);
  EXPECT_EQ(call.status, kRecogHasReject);
  std::string seen = line.readOrder;
  seen[seen.find('7')] = '1';
  ASSERT_EQ(capture.lines().size(), 2u);
  EXPECT_EQ(capture.lines()[0], "KVXRecog: E13B OCR Returns: " + seen + "\n");
  // An image of another document cannot be aligned: the reading stands.
  synth::BandImage other = synth::RenderE13BBand("A0000012345A", k);
  call.options = {20, call.handles.Register(other.lines.data(), other.lines.size()), other.lineCount, 800, 2};
  call.params.options = call.handles.Of(call.options);
  platform::win::ScopedTraceCapture again;
  ASSERT_EQ(call.Run(), 0);
  EXPECT_EQ(call.Read(), line.readOrder);
  ASSERT_EQ(again.lines().size(), 2u);
  EXPECT_EQ(again.lines()[0], "KVXRecog: E13B OCR Assist Failed\n");
}

}  // namespace
}  // namespace kvxrecog

namespace kvxrecog {
namespace {

TEST(RecogOcr, LightOrBoldPrintIsNeverTakenForAnotherCharacter) {
  // Ink at half or twice the nominal density, with the print's stroke edges, voids, places and
  // spots: a light "4" is cut into a narrower box, which the template of the "1" fits as well. Each
  // place reads as its character or "?", never as another character. (Transit symbols at both
  // ends.)
  const struct {
    double signal;
    std::vector<std::uint32_t> seeds;
  } prints[] = {{0.5, {0x0C400021u, 0x0C40003Du, 0x0C40007Du, 0x0C4000D1u}}, {2.0, {0x0C400021u, 0x0C400022u}}};
  for (const auto& print : prints) {
    for (const synth::E13BGlyph& glyph : synth::E13BGlyphs()) {
      const std::string printed = "T" + std::string(14, glyph.character) + "T";
      for (std::uint32_t seed : print.seeds) {
        synth::Conditions k = synth::MeasuringPrint(seed);
        k.print.signalLow = k.print.signalHigh = print.signal;
        OcrImage ocr(synth::RenderE13BBand(printed, k));
        const int rc = Recog_OCR(&ocr.params);
        ASSERT_EQ(rc, 0) << glyph.character;
        const std::string read = ocr.Read();
        const std::string where = std::string(1, glyph.character) + " at signal " + std::to_string(print.signal) +
                                  ", seed " + std::to_string(seed) + ": " + read;
        EXPECT_EQ(read.size(), printed.size()) << where;
        EXPECT_EQ(read.find_first_not_of(std::string(1, glyph.character) + "T?"), std::string::npos) << where;
        EXPECT_EQ(read.substr(1, 14).find_first_not_of(std::string(1, glyph.character) + "?"), std::string::npos)
            << where;
      }
    }
  }
}

}  // namespace
}  // namespace kvxrecog

namespace kvxrecog {
namespace {

TEST(RecogOcr, LinesOfDashesReadWhole) {
  // Outside the dash bars the rows hold only the other symbols' strokes, too little ink to pass
  // the threshold: the line is found by its bars and read at the characters' full height. Each
  // place reads as printed or "?", never as another character, and at most one is doubtful.
  const char* texts[] = {"TDDDDDDDDDDDDDDT", "DDDDDDDDDDDDDDDD", "DDDD", "T12DDDDDDDDDDDDT", "DDDDDDD0DDDDDDDD",
                         "ADDDDDDDDA"};
  const struct {
    const char* level;
    synth::Conditions (*conditions)(std::uint32_t);
    std::vector<std::uint32_t> seeds;
  } levels[] = {{"standard", synth::StandardNoise, {1, 2, 3, 4}},
                {"high", synth::HighNoise, {3}},
                {"measuring print", synth::MeasuringPrint, {1, 2}}};
  for (const auto& level : levels) {
    for (const char* text : texts) {
      for (std::uint32_t seed : level.seeds) {
        OcrImage ocr(synth::RenderE13BBand(text, level.conditions(seed)));
        const std::string where = std::string(text) + " at " + level.level + ", seed " + std::to_string(seed);
        ASSERT_EQ(Recog_OCR(&ocr.params), 0) << where;
        const std::string read = ocr.Read();
        const std::string& printed = ocr.band.readOrder;
        ASSERT_EQ(read.size(), printed.size()) << where << ": " << read;
        int doubtful = 0;
        for (std::size_t i = 0; i < read.size(); ++i) {
          if (read[i] == '?') {
            ++doubtful;
          } else {
            EXPECT_EQ(read[i], printed[i]) << where << ": " << read;
          }
        }
        EXPECT_LE(doubtful, 1) << where << ": " << read;
      }
    }
  }
}

}  // namespace
}  // namespace kvxrecog

namespace kvxrecog {
namespace {

TEST(BandReader, ABoxWiderThanThePitchIsCutIntoDoubtfulPlaces) {
  // A named box, then a box from line 100 with the ink of each line given (a light line holds 2
  // cells, every other line 20), then maybe a box after it. Every place cut from a wide box reads
  // "?"; a box of the pitch stays as named. A doubtful box after a cut place that ends within the
  // widest print of that place's first line is the rest of its character; a box before the
  // place after the last one may stand (from line 150 less twice the spacing) holds a character
  // of the box's places itself, so the box stays whole.
  struct After {
    int first, last;
    char character;
  };
  const struct {
    const char* what;
    int last;
    std::vector<int> lightLines;
    std::optional<After> after;
    std::vector<std::array<int, 2>> places;
    const char* read;  // the named box first
  } cases[] = {
      {"one pitch wide", 124, {}, {}, {{100, 124}}, "85"},
      {"the space a little past the pitch", 135, {127}, {}, {{100, 126}, {127, 135}}, "8??"},
      {"no light line: cut at the pitch", 135, {}, {}, {{100, 124}, {125, 135}}, "8??"},
      {"a light line outside the window", 137, {116, 129}, {}, {{100, 128}, {129, 137}}, "8??"},
      {"two light lines: the nearer", 135, {122, 127}, {}, {{100, 126}, {127, 135}}, "8??"},
      {"the rest too narrow for a character", 131, {}, {}, {{100, 131}}, "8?"},
      {"the rest just wide enough", 132, {}, {}, {{100, 124}, {125, 132}}, "8??"},
      {"three places", 170, {123, 150}, {}, {{100, 122}, {123, 149}, {150, 170}}, "8???"},
      {"a doubtful box within the widest print joins the place", 135, {127}, After{138, 146, '?'},
       {{100, 126}, {127, 146}}, "8??"},
      {"a doubtful box reaching past it, within a pitch", 135, {127}, After{138, 147, '?'},
       {{100, 135}, {138, 147}}, "8??"},
      {"a named box within a pitch of the cut", 135, {127}, After{138, 146, '1'},
       {{100, 135}, {138, 146}}, "8?1"},
      {"a named box a pitch on", 135, {127}, After{142, 160, '1'},
       {{100, 126}, {127, 135}, {142, 160}}, "8??1"},
      {"a named box a pitch on, cut within the second", 140, {128}, After{142, 160, '1'},
       {{100, 127}, {128, 140}, {142, 160}}, "8??1"},
      {"a named box less than a pitch on", 135, {127}, After{141, 160, '1'},
       {{100, 135}, {141, 160}}, "8?1"},
      {"an uncut box keeps the box after it", 124, {}, After{127, 135, '?'},
       {{100, 124}, {127, 135}}, "85?"},
  };
  for (const auto& c : cases) {
    auto stores = std::make_unique<RecogStores>();
    for (int l = 90; l < 200; ++l) stores->lineInk[static_cast<std::size_t>(l)] = 20;
    for (int l : c.lightLines) stores->lineInk[static_cast<std::size_t>(l)] = 2;
    BandBox named;
    named.first = 60;
    named.last = 78;
    named.character = '8';
    named.score = 90;
    BandBox box;
    box.first = 100;
    box.last = c.last;
    box.upper = 20;
    box.lower = 43;
    box.centreLine = (box.first + box.last) / 2;
    box.character = c.last - box.first < band::kPitchLines ? '5' : '?';
    box.score = 85;
    stores->boxes[0] = named;
    stores->boxes[1] = box;
    stores->boxCount = 2;
    if (c.after) {
      BandBox after = box;
      after.first = c.after->first;
      after.last = c.after->last;
      after.centreLine = (after.first + after.last) / 2;
      after.character = c.after->character;
      stores->boxes[stores->boxCount++] = after;
    }
    band::CutBoxesAtThePitch(*stores);
    const std::string read = c.read;
    ASSERT_EQ(stores->boxCount, read.size()) << c.what;
    for (std::size_t k = 0; k < read.size(); ++k) {
      EXPECT_EQ(stores->boxes[k].character, read[k]) << c.what << ", box " << k;
      if (k == 0) continue;
      const BandBox& b = stores->boxes[k];
      EXPECT_EQ(b.first, c.places[k - 1][0]) << c.what << ", place " << k;
      EXPECT_EQ(b.last, c.places[k - 1][1]) << c.what << ", place " << k;
      EXPECT_EQ(b.centreLine, (b.first + b.last) / 2) << c.what << ", place " << k;
    }
  }
  // With the boxes' room full, a wide box stays whole (and doubtful: no template is that wide).
  auto stores = std::make_unique<RecogStores>();
  for (std::size_t i = 0; i < stores->boxes.size(); ++i) {
    stores->boxes[i].first = static_cast<std::int32_t>(100 + 25 * i);
    stores->boxes[i].last = static_cast<std::int32_t>(115 + 25 * i);
  }
  stores->boxes[3].last = stores->boxes[3].first + 40;
  stores->boxCount = stores->boxes.size();
  band::CutBoxesAtThePitch(*stores);
  EXPECT_EQ(stores->boxCount, stores->boxes.size());
  EXPECT_EQ(stores->boxes[3].last, stores->boxes[3].first + 40);
}

TEST(RecogOcr, CharactersWhoseInkRunsTogetherComeBackAsPlaces) {
  // Heavy print past the limits can ink the space between two characters: the project's drawing
  // with a bar of ink (a third of the characters' height) across the space between neighbours
  // (read order: each join's first and next character). The reading holds one place for each
  // printed character, at its first line; joined ones are doubtful, the others read as printed
  // or "?".
  const struct {
    const char* text;
    std::vector<std::size_t> joins;
  } lines[] = {
      {"T123456780T", {4}},      // "6" and "5"
      {"A0088A", {1, 2}},        // three wide ones in one run of ink
      {"T11T0D1O", {0, 5}},      // narrow ones, and an on-us symbol with the "1" before it
      {"O4A90O", {0, 4}},        // symbols at both ends
  };
  for (const auto& line : lines) {
    for (std::uint32_t seed : {0x0C400101u, 0x0C400102u}) {
      synth::BandImage band = synth::RenderE13BBand(line.text, synth::LowNoise(seed));
      const std::string where = std::string(line.text) + ", seed " + std::to_string(seed);
      // The characters' rows: the bytes holding ink in any line of the first character.
      int top = 800, bottom = -1;
      for (int l = band.firstLines[0]; l < band.firstLines[0] + 25; ++l) {
        for (int b = 700; b < 800; ++b) {
          if (band.lines[static_cast<std::size_t>(l) * 800 + static_cast<std::size_t>(b)] > 120) {
            top = std::min(top, b);
            bottom = std::max(bottom, b);
          }
        }
      }
      ASSERT_LT(top, bottom) << where;
      const int third = (bottom - top + 1) / 3;
      for (std::size_t j : line.joins) {
        for (int l = band.firstLines[j] + 4; l <= band.firstLines[j + 1] + 4; ++l) {
          for (int b = top + third; b < top + 2 * third; ++b) {
            band.lines[static_cast<std::size_t>(l) * 800 + static_cast<std::size_t>(b)] = 200;
          }
        }
      }
      OcrImage ocr(band);
      ASSERT_EQ(Recog_OCR(&ocr.params), 0) << where;
      const std::string read = ocr.Read();
      ASSERT_EQ(read.size(), ocr.band.readOrder.size()) << where << ": " << read;
      for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_NEAR(ocr.positions[i], ocr.band.firstLines[i], band::kSpacingLines + 1)
            << where << ", place " << i;
        auto joins = [&](std::size_t j) {
          return std::find(line.joins.begin(), line.joins.end(), j) != line.joins.end();
        };
        const bool joined = joins(i) || (i > 0 && joins(i - 1));
        if (joined) {
          EXPECT_EQ(read[i], '?') << where << ": " << read;
        } else if (read[i] != '?') {
          EXPECT_EQ(read[i], ocr.band.readOrder[i]) << where << ": " << read;
        }
      }
      EXPECT_EQ(ocr.status, 2) << where;
    }
  }
}

TEST(RecogOcr, InkInTheUnexaminedStripsIsMarkedNotDropped) {
  // The whole line's reading leaves the first 59 lines (the document's right edge) and the last 9
  // unexamined. The project's drawing of a line with its first character moved into or across
  // the right strip, or its image cut short so that its last character reaches into or across
  // the left strip: every printed character keeps a place at its first line, those with ink in a
  // strip doubtful, and the line never comes back whole. A first character 5/16 inch from the
  // edge less the spacing tolerance (first line 60, inside the 62 lines the reading once left
  // unexamined and marked) lies within the print limits and is read.
  const struct {
    int firstLine;  // where the first character's first line is moved (-1: left as drawn)
    int keptPastLast;  // lines kept past the last character's first line (0: all)
  } cases[] = {
      {30, 0}, {45, 0}, {52, 0}, {57, 0}, {60, 0}, {-1, 6}, {-1, 12}, {-1, 18}, {50, 14},
  };
  constexpr int kFirstReadLine = 60;
  for (const char* text : {"T123456780T", "A0088A", "O4A90O", "1234567890"}) {
    for (const auto& c : cases) {
      synth::BandImage band = synth::RenderE13BBand(text, synth::LowNoise(0x0C400201u));
      const std::string where = std::string(text) + ", first line " + std::to_string(c.firstLine) +
                                ", kept " + std::to_string(c.keptPastLast);
      if (c.firstLine >= 0) {
        const int drop = band.firstLines[0] - c.firstLine;
        ASSERT_GT(drop, 0) << where;
        band.lines.erase(band.lines.begin(), band.lines.begin() + static_cast<std::ptrdiff_t>(drop) * 800);
        band.lineCount -= drop;
        for (std::int32_t& l : band.firstLines) l -= drop;
      }
      if (c.keptPastLast > 0) {
        band.lineCount = band.firstLines.back() + c.keptPastLast;
        band.lines.resize(static_cast<std::size_t>(band.lineCount) * 800);
      }
      OcrImage ocr(band);
      ASSERT_EQ(Recog_OCR(&ocr.params), 0) << where;
      const std::string read = ocr.Read();
      ASSERT_EQ(read.size(), ocr.band.readOrder.size()) << where << ": " << read;
      for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_NEAR(ocr.positions[i], ocr.band.firstLines[i], band::kSpacingLines + 1)
            << where << ", place " << i << ": " << read;
        if (read[i] != '?') {
          EXPECT_EQ(read[i], ocr.band.readOrder[i]) << where << ": " << read;
        }
      }
      if (c.firstLine >= kFirstReadLine) {
        EXPECT_EQ(read.front(), ocr.band.readOrder.front()) << where << ": " << read;
      } else if (c.firstLine >= 0) {
        EXPECT_EQ(read.front(), '?') << where << ": " << read;
      }
      if (c.keptPastLast > 0) {
        EXPECT_EQ(read.back(), '?') << where << ": " << read;
      }
      if (c.firstLine < kFirstReadLine) {
        EXPECT_EQ(ocr.status, 2) << where;
      }
    }
  }
}

}  // namespace
}  // namespace kvxrecog
