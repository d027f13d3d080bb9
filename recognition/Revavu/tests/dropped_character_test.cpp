// Characters the first reading drops whole: a place the line's pitch calls for, left blank by the
// reading while the waveform holds ink there, becomes a reject rather than a blank the caller
// takes for an empty place.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "E13BDrawing/E13BDrawing.h"
#include "KVXRecog/Synth.h"
#include "Revavu/Engine.h"

namespace revavu {
namespace {

namespace synth = kvxrecog::synth;

const synth::E13BGlyph& Glyph(char code) {
  return synth::E13BGlyphs()[std::string_view(e13b::kCharacters).find(code)];
}

// A line of the project's drawing at a speed setting, read as the export reads it: the text laid
// out for the caller and the record.
struct Read {
  std::unique_ptr<Result> result = std::make_unique<Result>();
  std::string text;
  explicit Read(const std::vector<synth::E13BGlyph>& glyphs, std::int32_t speed = 2713) {
    synth::Conditions k = synth::LowNoise(0xD40F);
    k.rate = synth::RateOfSpeedSetting(speed);
    const synth::Line line = synth::GenerateE13BShapes(glyphs, k);
    EXPECT_TRUE(
        Recognise(kE13BBuild, synth::InkBelowRest(line), speed * 10, nullptr, *result).ok());
    text.assign(result->text.data(), result->textLength);
  }
};

TEST(DroppedCharacters, InkInAPlaceTheReadingLeftBlankMakesAReject) {
  // Between a "2" and a "5", a faint stroke two columns wide (under a fifth of the height): its
  // rise and fall stand above the detector's significance level, but no window keeps them (too
  // weak a pair to start one). The place is not empty: the line must not read "2 5".
  const synth::E13BGlyph faint = synth::E13BShape('1', std::array{0.18, 0.18});
  for (const std::int32_t speed : {2001, 2713, 3999}) {
    Read r({Glyph('2'), faint, Glyph('5')}, speed);
    EXPECT_EQ(r.text, "2?5") << "at " << speed;

    ASSERT_EQ(r.result->record.count, 3u);
    EXPECT_EQ(r.result->rejectCount, 1);
    // The mark stands where the faint character is, in recognition order between the two.
    EXPECT_EQ(r.result->confidence[1], 0);
    EXPECT_EQ(r.result->record.characters[1].character, '?');
  }
  // The same at either end of the line: the pitch goes on past the first and the last character.
  EXPECT_EQ(Read({faint, Glyph('2'), Glyph('5')}).text, "?25");
  EXPECT_EQ(Read({Glyph('2'), Glyph('5'), faint}).text, "25?");
}

TEST(DroppedCharacters, AnEmptyPlaceStaysBlank) {
  // A true blank, and one holding stray ink no larger than good print's spot (0.004 inch of the
  // 0.117-inch height, at twice the nominal signal): no mark.
  const synth::E13BGlyph blank = synth::E13BShape(' ', std::array<double, 0>{});
  const synth::E13BGlyph spot = synth::E13BShape('1', std::array{0.0, 0.0, 2 * 0.004 / 0.117});
  for (const std::int32_t speed : {2001, 2713, 3999}) {
    EXPECT_EQ(Read({Glyph('2'), blank, Glyph('5')}, speed).text, "2 5") << "at " << speed;
    EXPECT_EQ(Read({Glyph('2'), spot, Glyph('5')}, speed).text, "2 5") << "at " << speed;
    // The widest characters beside a blank: their own ink never reaches into it.
    EXPECT_EQ(Read({Glyph('0'), blank, Glyph('8'), Glyph('A')}, speed).text, "0 8A")
        << "at " << speed;
    EXPECT_EQ(Read({Glyph('O'), blank, blank, Glyph('T')}, speed).text, "O  T") << "at " << speed;
  }
}

}  // namespace
}  // namespace revavu
