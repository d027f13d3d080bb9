// Characters stand on the line's fixed pitch: a window the reading began away from any place the
// pitch lays (inside a character whose first strokes printed too faint to start one, run on into
// the character beside it) is no character, and the places it spans are read anew as the pitch
// lays them.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "E13BDrawing/E13BDrawing.h"
#include "KVXRecog/Synth.h"
#include "Revavu/Engine.h"
#include "TemplateCheck.h"

namespace revavu {
namespace {

namespace synth = kvxrecog::synth;

const synth::E13BGlyph& Glyph(char code) {
  return synth::E13BGlyphs()[std::string_view(e13b::kCharacters).find(code)];
}

// The drawing's character with the ink of its first `columns` columns (the first the head meets)
// cut down to `share` of their height about the middle: a stroke printed far fainter than the
// print limits allow, or not at all.
synth::E13BGlyph Starved(char code, int columns, double share) {
  synth::E13BGlyph g = Glyph(code);
  for (std::size_t c = 0; c < static_cast<std::size_t>(columns); ++c) {
    g.extent[c] *= share;
    for (synth::InkPiece& p : g.pieces[c]) {
      const double middle = (p.top + p.bottom) / 2;
      const double half = (p.bottom - p.top) / 2 * share;
      p.top = middle - half;
      p.bottom = middle + half;
    }
  }
  return g;
}

std::string ReadText(const std::vector<synth::E13BGlyph>& glyphs, std::int32_t speed) {
  synth::Conditions k = synth::LowNoise(0xD40F);
  k.rate = synth::RateOfSpeedSetting(speed);
  const synth::Line line = synth::GenerateE13BShapes(glyphs, k);
  auto result = std::make_unique<Result>();
  EXPECT_TRUE(Recognise(kE13BBuild, synth::InkBelowRest(line), speed * 10, nullptr, *result).ok());
  return std::string(result->text.data(), result->textLength);
}

// One place for each printed character, each the printed one or a reject, and the characters
// from `readFrom` on read.
void ExpectEachPlaceKept(const std::string& text, const std::string& printed, std::size_t readFrom,
                         const std::string& what) {
  ASSERT_EQ(text.size(), printed.size()) << what << ": " << text;
  for (std::size_t i = 0; i < text.size(); ++i) {
    EXPECT_TRUE(text[i] == '?' || text[i] == printed[i]) << what << ": " << text;
  }
  EXPECT_EQ(text.substr(readFrom), printed.substr(readFrom)) << what;
}

TEST(PitchPlaces, AWindowBegunInsideACharacterNamesNothing) {
  // "14", a character, one whose first strokes are starved, "367": the reading's window begins
  // inside the starved one and runs on into the character beside it. Each place must read its own
  // character or a reject, one place for each printed character: never a wrong digit, never a
  // place lost.
  struct Case {
    char beside;
    char starved;
    int columns;
    double share;
  };
  for (const Case c : {Case{'T', '2', 3, 0.0}, Case{'T', '1', 2, 0.0}, Case{'0', '1', 3, 0.0},
                       Case{'0', '3', 4, 0.15}, Case{'D', '1', 3, 0.15}, Case{'0', '2', 3, 0.15}}) {
    const std::string printed = std::string("14") + c.beside + c.starved + "367";
    for (const std::int32_t speed : {2001, 2713, 3999}) {
      const std::string text =
          ReadText({Glyph('1'), Glyph('4'), Glyph(c.beside), Starved(c.starved, c.columns, c.share),
                    Glyph('3'), Glyph('6'), Glyph('7')},
                   speed);
      const std::string what =
          printed + " with the " + c.starved + " starved, at " + std::to_string(speed);
      // The characters the head meets before the trouble are read.
      ExpectEachPlaceKept(text, printed, 4, what);
    }
  }
}

TEST(PitchPlaces, ARunOfSuchWindowsAtTheLinesEndIsLaidOnItsPlaces) {
  // The same trouble where the head leaves the line: a character and one whose first strokes are
  // starved at the line's left end, "36714" read before them. No character after the last one on
  // its place lays the places, the one before does.
  struct Case {
    char beside;
    char starved;
    int columns;
  };
  for (const Case c :
       {Case{'2', 'T', 3}, Case{'0', '2', 2}, Case{'3', 'O', 3}, Case{'0', '1', 3}}) {
    const std::string printed = std::string(1, c.beside) + c.starved + "36714";
    for (const std::int32_t speed : {2001, 2713, 3999}) {
      const std::string text =
          ReadText({Glyph(c.beside), Starved(c.starved, c.columns, 0.0), Glyph('3'), Glyph('6'),
                    Glyph('7'), Glyph('1'), Glyph('4')},
                   speed);
      const std::string what =
          printed + " with the " + c.starved + " starved, at " + std::to_string(speed);
      ExpectEachPlaceKept(text, printed, 2, what);
    }
  }
}

TEST(PitchPlaces, ARejectBesideARunOffThePlacesIsLaidOnItsPlace) {
  // Fourteen characters on the pitch, each with ink on its place. The reading's windows at places
  // 7 and 8 lie 0.42 and 0.45 pitch late (begun inside their characters), the one at place 6 0.2
  // late, within what two characters' tolerances allow, and named nothing. A reject's place is no
  // better evidence of the pitch than a window off it: the run takes it in, and each of the three
  // places stands where the pitch lays it. Left at 0.2 pitch, a reject is one more slip from being
  // taken for its neighbour's place.
  const double pitch = 500.0 * 512 / kScale;
  const double late[14] = {0, 0, 0, 0, 0, 0, 0.2, 0.42, 0.45, 0, 0, 0, 0, 0};
  std::vector<std::int8_t> conditioned(2200, 0);
  CharacterRecord record;
  for (int i = 0; i < 14; ++i) {
    const double printedAt = 200 + i * pitch;
    for (int d = -3; d <= 3; ++d)
      conditioned[static_cast<std::size_t>(std::lround(printedAt) + d)] =
          static_cast<std::int8_t>(std::lround(30 * std::exp(-d * d / 4.0)));
    Character& c = record.characters[record.count++];
    c.slot = i + 1;
    c.place = static_cast<std::int32_t>(std::lround(printedAt + late[i] * pitch)) + 1;
    c.strength = 30;
    c.character = late[i] != 0 ? '?' : '0';
    if (c.character == '?') ++record.rejects;
  }
  RejectOffTheirPlaces(conditioned, record);
  ASSERT_EQ(record.count, 14u);
  for (std::size_t i = 0; i < record.count; ++i) {
    const Character& c = record.characters[i];
    EXPECT_EQ(c.slot, static_cast<int>(i) + 1);
    EXPECT_EQ(c.character, late[i] != 0 ? '?' : '0') << "place " << i;
    EXPECT_LT(std::abs(c.place - 1 - (200 + static_cast<double>(i) * pitch)), 0.1 * pitch) << "place " << i;
  }
  EXPECT_EQ(record.rejects, 3);
}

// A line laid out by hand on the conditioned waveform: each printed character a rise and, half a
// pitch on, a fall, at its place in pitches from the line's start; and the reading's windows,
// each its first peak's place and its name ('?' for none), numbered as the reading numbers them
// (the places between two windows their distance in pitches, at least one).
struct Window {
  double at;
  char name;
};
constexpr double kPitch = 500.0 * 512 / kScale;
double SampleOf(double at) { return 300 + at * kPitch; }
CharacterRecord LayOut(const std::vector<double>& printed, const std::vector<Window>& windows,
                       std::vector<std::int8_t>& conditioned) {
  conditioned.assign(static_cast<std::size_t>(SampleOf(printed.back() + 3)), 0);
  for (const double at : printed) {
    for (int d = -3; d <= 3; ++d) {
      const auto pulse = static_cast<std::int8_t>(std::lround(30 * std::exp(-d * d / 4.0)));
      conditioned[static_cast<std::size_t>(std::lround(SampleOf(at)) + d)] = pulse;
      conditioned[static_cast<std::size_t>(std::lround(SampleOf(at + 0.5)) + d)] =
          static_cast<std::int8_t>(-pulse);
    }
  }
  CharacterRecord record;
  for (const Window& w : windows) {
    Character& c = record.characters[record.count];
    c.slot = record.count == 0 ? 1
                               : record.characters[record.count - 1].slot +
                                     std::max(1, static_cast<int>(std::lround(
                                                     w.at - windows[record.count - 1].at)));
    ++record.count;
    c.place = static_cast<std::int32_t>(std::lround(SampleOf(w.at))) + 1;
    c.strength = 30;
    c.character = w.name;
    if (w.name == '?') ++record.rejects;
  }
  return record;
}

// One character for each printed one, each on the slot its place gives it (counted from the
// first), each the name `expected` gives it and nearer its printed character than a quarter of a
// pitch.
void ExpectLaidOnThePrint(const CharacterRecord& record, const std::vector<double>& printed,
                          const std::string& expected) {
  ASSERT_EQ(record.count, printed.size());
  int rejects = 0;
  for (std::size_t k = 0; k < record.count; ++k) {
    const Character& c = record.characters[k];
    EXPECT_EQ(c.slot, static_cast<int>(std::lround(printed[k] - printed[0])) + 1)
        << "character " << k;
    EXPECT_EQ(c.character, expected[k]) << "character " << k;
    EXPECT_LT(std::abs(c.place - 1 - SampleOf(printed[k])), 0.25 * kPitch) << "character " << k;
    rejects += c.character == '?' ? 1 : 0;
  }
  EXPECT_EQ(record.rejects, rejects);
}

TEST(PitchPlaces, ARunOfRejectsStretchedOverItsPlacesKeepsTheirCount) {
  // Five characters named on their places, seven printed characters whose windows named nothing,
  // two blanks and five more named characters (print a quarter past the edge limit). Six windows
  // began inside the seven characters, ever further along, so that no step from one window to
  // the next is much over a pitch while the six span seven places: counted step by step the run
  // loses a place, every character after it moves up one, and a grid bent to the lost place
  // finds every window near its place. The named characters either side lay the places: 9.82
  // pitches apart (the characters after the run printed 0.18 pitch early, within the spacing
  // tolerance), ten places.
  const std::vector<double> printed = {0,    1,    2,    3,     4,     4.82,  5.98,  6.84, 7.83,
                                       8.93, 9.98, 10.87, 13.82, 14.82, 15.82, 16.87, 18.88};
  std::vector<Window> windows;
  for (const double at : {0.0, 1.0, 2.0, 3.0, 4.0}) windows.push_back({at, '0'});
  for (const double at : {5.24, 6.09, 7.05, 8.26, 9.35, 10.62}) windows.push_back({at, '?'});
  for (const double at : {13.82, 14.82, 15.82, 16.87, 18.88}) windows.push_back({at, '0'});
  std::vector<std::int8_t> conditioned;
  CharacterRecord record = LayOut(printed, windows, conditioned);
  RejectOffTheirPlaces(conditioned, record);
  ExpectLaidOnThePrint(record, printed, "00000???????00000");
}

TEST(PitchPlaces, ARunOfWindowsKeepingAGridOfItsOwnIsOffBesideTheLinesGrid) {
  // Print a quarter past the spacing and edge limits, the line's first characters up to 0.18
  // pitch from their places. The reading's first window is on the amount symbol, the next six
  // each begun well inside a character (its later strokes and the next one's first taken for one
  // character, named "5", "5" and "0" or nothing), the rest on their places. From window to
  // window the six keep a pitch of their own, so that over the six places either way of the
  // line's first characters they outnumber the one on its place; but the steps that lead into the
  // run and out of it lie 0.42 and 0.46 pitch off a whole number of pitches, which two characters
  // on their places cannot, and the seventeen after the run keep the pitch step by step. Every
  // place must read its own character or a reject: never a "5" where a "0" stands.
  const std::vector<double> printed = {0,      0.822,  1.862,  2.920,  3.904,  4.962,  5.905,
                                       6.842,  7.991,  8.889,  10.006, 10.836, 13.830, 14.864,
                                       15.831, 16.853, 18.936, 19.997, 20.955, 21.889, 22.852,
                                       23.848, 24.924, 25.820, 26.958};
  const std::string text = "A0052593781A8419O5688D394";
  const std::vector<Window> windows = {
      {0, 'A'},      {1.423, '5'},  {2.477, '5'},  {3.314, '0'},  {4.184, '?'},  {5.364, '?'},
      {6.418, '?'},  {7.958, '7'},  {8.879, '8'},  {9.992, '1'},  {10.837, 'A'}, {13.824, '8'},
      {14.854, '4'}, {15.824, '1'}, {16.837, '9'}, {18.929, 'O'}, {19.992, '5'}, {20.946, '6'},
      {21.858, '8'}, {22.845, '8'}, {23.833, 'D'}, {24.904, '3'}, {25.816, '9'}, {26.937, '4'}};
  std::vector<std::int8_t> conditioned;
  CharacterRecord record = LayOut(printed, windows, conditioned);
  RejectOffTheirPlaces(conditioned, record);
  // Each character read against the printed one on its slot.
  for (const Character& c : record.view()) {
    std::size_t k = 0;
    while (k < printed.size() && std::lround(printed[k]) + 1 != c.slot) ++k;
    ASSERT_LT(k, printed.size()) << "a character on slot " << c.slot << ", where none is printed";
    EXPECT_TRUE(c.character == '?' || c.character == text[k])
        << "place " << k << " read " << c.character << " where " << text[k] << " stands";
    EXPECT_LT(std::abs(c.place - 1 - SampleOf(printed[k])), 0.25 * kPitch) << "character " << k;
  }
  ASSERT_EQ(record.count, printed.size());
  // The characters after the run are read as named.
  for (std::size_t k = 8; k < record.count; ++k) EXPECT_EQ(record.characters[k].character, text[k]);

  // The run's windows are off their places, the ones after it on.
  CharacterRecord laid = LayOut(printed, windows, conditioned);
  const std::vector<bool> off = OffTheirPlaces(laid);
  for (std::size_t k = 1; k < laid.count; ++k) EXPECT_EQ(off[k], k <= 6) << "window " << k;
}

}  // namespace
}  // namespace revavu
