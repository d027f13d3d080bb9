// The E-13B image assist: a generated check image of the same document as the waveform, laid out
// as the assist reads it (the check's length along 808-pixel rows, the code line in the band of
// columns 709 to 758), its band read, matched and the waveform's rejects filled.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ImageAssist.h"
#include "KVXRecog/Engine.h"
#include "KVXRecog/Synth.h"
#include "Revavu/Engine.h"

namespace revavu {
namespace {

namespace synth = kvxrecog::synth;

constexpr std::int32_t kSpeed = 2001;

struct Document {
  synth::Line line;
  std::vector<std::uint8_t> pixels;
  std::uint32_t rows = 0;
};

// The waveform and the image of one printed line (the generator's assist layout).
Document Make(const std::string& text, std::uint32_t seed,
              synth::Conditions (*level)(std::uint32_t) = synth::StandardNoise) {
  synth::Conditions conditions = level(seed);
  conditions.rate = synth::RateOfSpeedSetting(kSpeed);
  Document d;
  d.line = synth::GenerateE13B(text, conditions);
  synth::AssistScan scan = synth::AssistImage(synth::RenderE13BBand(text, conditions));
  d.pixels = std::move(scan.pixels);
  d.rows = scan.rows;
  return d;
}

CharacterRecord Read(const Document& d, const ImageView* image) {
  auto result = std::make_unique<Result>();
  const std::vector<std::uint8_t> samples = synth::InkBelowRest(d.line);
  EXPECT_TRUE(Recognise(kE13BBuild, samples, kSpeed * 10, image, *result).ok());
  return result->record;
}

std::string Characters(const CharacterRecord& r) {
  std::string s;
  for (const Character& c : r.view()) s.push_back(c.character);
  return s;
}

const std::string kText = "T885304138T 4910D2422O 1765  A0127911277A";

// The high noise level with the white noise twice as strong: a worn head on a smudged line.
synth::Conditions Worn(std::uint32_t seed) {
  synth::Conditions k = synth::HighNoise(seed);
  k.noise *= 2;
  return k;
}

// The first document from `seed` on, at a worn head's noise, whose waveform alone leaves a
// reject (the learnt tables decide which seed that is).
Document WithAReject(std::uint32_t seed) {
  for (std::uint32_t end = seed + 64; seed < end; ++seed) {
    Document d = Make(kText, seed, Worn);
    if (Read(d, nullptr).rejects > 0) return d;
  }
  ADD_FAILURE() << "no document with a waveform reject";
  return Make(kText, seed);
}

TEST(ImageAssist, AWaveformRejectTakesTheImagesCharacter) {
  // The waveform rejects a character; the image reads it, and the reject takes the printed
  // character at the image's confidence. Nothing else changes.
  const Document d = WithAReject(0x1004);
  const CharacterRecord alone = Read(d, nullptr);
  const std::string before = Characters(alone);
  ASSERT_NE(before.find('?'), std::string::npos) << before;
  ASSERT_EQ(alone.count, d.line.readOrder.size()) << before;
  const ImageView image{d.pixels.data(), d.rows, kImageWidth};
  const CharacterRecord assisted = Read(d, &image);
  int filled = 0;
  for (std::size_t i = 0; i < assisted.count; ++i) {
    const Character& was = alone.characters[i];
    const Character& now = assisted.characters[i];
    if (was.character == '?' && now.character != '?') {
      ++filled;
      EXPECT_EQ(now.character, d.line.readOrder[i]);
      EXPECT_EQ(now.Confidence(), 50);
    } else {
      EXPECT_EQ(now.character, was.character);
      EXPECT_EQ(now.imageMark, 255);
    }
  }
  EXPECT_GE(filled, 1);
  EXPECT_EQ(assisted.rejects, alone.rejects - filled);
}

TEST(ImageAssist, RejectsAreFilledOnlyFromConfidentImageCharactersOfMatchedRuns) {
  const Document d = Make(kText, 0x2001);
  const ImageView image{d.pixels.data(), d.rows, kImageWidth};
  const std::vector<ImageCharacter> seen = ReadAssistBand(image);
  ASSERT_GE(seen.size(), 20u);
  CharacterRecord record = Read(d, nullptr);
  ASSERT_EQ(record.rejects, 0) << Characters(record);
  // Every character made a reject: those whose image characters are confident come back as they
  // were, the others stay rejects with confidence 0.
  const CharacterRecord read = record;
  auto reject = [](Character& c) {
    c.character = '?';
    c.baseConfidence = 0;
    c.templateMark = 255;
  };
  for (Character& c : record.view()) reject(c);
  record.rejects = static_cast<int>(record.count);
  ImageAssist(image, record);
  int filled = 0;
  for (std::size_t i = 0; i < record.count; ++i) {
    if (record.characters[i].character == '?') {
      EXPECT_EQ(record.characters[i].Confidence(), 0);
      continue;
    }
    ++filled;
    EXPECT_EQ(record.characters[i].character, read.characters[i].character) << i;
  }
  // Nothing agrees with a waveform of rejects: no run can match.
  EXPECT_EQ(filled, 0);
  // With every fourth character a reject, the runs the image sees whole match, and their rejects
  // are filled from the image with what was printed.
  record = read;
  for (std::size_t i = 0; i < record.count; i += 4) {
    reject(record.characters[i]);
    ++record.rejects;
  }
  const int rejects = record.rejects;
  ImageAssist(image, record);
  filled = rejects - record.rejects;
  EXPECT_GE(filled, 3) << Characters(record);
  for (std::size_t i = 0; i < record.count; ++i) {
    if (record.characters[i].character != '?') {
      EXPECT_EQ(record.characters[i].character, read.characters[i].character) << i;
    }
  }
}

TEST(ImageAssist, ARejectTakesOnlyACharacterItsWaveformLeftPossible) {
  // The waveform reads the on-us field's "9", made a reject; the image shows a "9", a "4" or a
  // "3" there. The "9"'s edges leave neither of the others possible (its rise at slot 5 is no
  // edge of theirs), so only its own character fills it. With every character left possible,
  // each would fill it: the image reads each one surely there.
  const std::size_t printed = kText.find('9');
  for (const char shown : {'9', '4', '3'}) {
    SCOPED_TRACE(shown);
    std::string imageText = kText;
    imageText[printed] = shown;
    synth::Conditions conditions = synth::StandardNoise(0x2002);
    conditions.rate = synth::RateOfSpeedSetting(kSpeed);
    Document d;
    d.line = synth::GenerateE13B(kText, conditions);
    synth::AssistScan scan = synth::AssistImage(synth::RenderE13BBand(imageText, conditions));
    const ImageView image{scan.pixels.data(), scan.rows, kImageWidth};
    CharacterRecord read = Read(d, nullptr);
    ASSERT_EQ(read.rejects, 0) << Characters(read);
    const std::size_t nine = Characters(read).rfind('9');
    ASSERT_NE(nine, std::string::npos);
    ASSERT_TRUE(kvxrecog::IsPossible(read.characters[nine].possible, '9'));
    read.characters[nine].character = '?';
    read.rejects = 1;
    CharacterRecord anything = read;
    anything.characters[nine].possible = 0x3FFF;
    ImageAssist(image, anything);
    ASSERT_EQ(anything.characters[nine].character, shown);
    CharacterRecord record = read;
    ImageAssist(image, record);
    EXPECT_EQ(record.characters[nine].character, shown == '9' ? '9' : '?');
    EXPECT_EQ(record.rejects, shown == '9' ? 0 : 1);
  }
}

TEST(ImageAssist, ImagesOutsideItsConditionsAreNotRead) {
  const Document d = WithAReject(0x1004);
  const CharacterRecord alone = Read(d, nullptr);
  const ImageView whole{d.pixels.data(), d.rows, kImageWidth};
  const int filled = alone.rejects - Read(d, &whole).rejects;
  ASSERT_GE(filled, 1);
  struct Case {
    std::uint32_t rows, width;
    bool read;
  } cases[] = {{d.rows, kImageWidth, true}, {d.rows, kImageWidth - 1, false}, {199, kImageWidth, false},
               // Taken, but too short to hold any row of the band the assist reads.
               {200, kImageWidth, false}, {231, kImageWidth, false},
               {2231, kImageWidth, true}, {2232, kImageWidth, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    SCOPED_TRACE(c.width);
    // The same document, the image's rows cut or padded with paper.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(c.rows) * c.width, 255);
    for (std::uint32_t r = 0; r < std::min(c.rows, d.rows); ++r) {
      std::copy_n(&d.pixels[r * kImageWidth], c.width, &pixels[static_cast<std::size_t>(r) * c.width]);
    }
    const ImageView image{pixels.data(), c.rows, c.width};
    EXPECT_EQ(!ReadAssistBand(image).empty(), c.read);
    const CharacterRecord assisted = Read(d, &image);
    EXPECT_EQ(assisted.rejects, c.read ? alone.rejects - filled : alone.rejects);
  }
}

TEST(ImageAssist, TheTextColumnsMustBeMoreThanNineColumnsWide) {
  // Blocks of ink 15 rows long every 25 rows, across 9 or 10 columns of the band.
  for (int columns : {9, 10}) {
    SCOPED_TRACE(columns);
    const std::uint32_t rows = 1200;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(rows) * kImageWidth, 255);
    for (std::uint32_t r = 200; r < 1000; ++r) {
      if (r % 25 >= 15) continue;
      for (int c = 0; c < columns; ++c) pixels[r * kImageWidth + 725 + static_cast<std::uint32_t>(c)] = 0;
    }
    const ImageView image{pixels.data(), rows, kImageWidth};
    EXPECT_EQ(ReadAssistBand(image).empty(), columns == 9);
  }
}

}  // namespace
}  // namespace revavu
