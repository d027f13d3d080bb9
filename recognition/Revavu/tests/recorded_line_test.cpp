// Lines recorded from print the engine was never tuned on, read as a caller reads them: where the
// reading and the pulses disagree the engine rejects, a retype being cheaper than a wrong digit.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Revavu/Engine.h"

namespace revavu {
namespace {

std::vector<std::uint8_t> Recorded(const std::string& name) {
  std::ifstream in(std::string(REVAVU_FIXTURES) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Other hands' lines read at one speed setting (the waveform as the recognisers take it, one byte
// a sample), each of which came back with a character named wrongly where the other settings read
// it right or reject it; the caller must see a "?" there and no character named wrongly.
struct RecordedLine {
  const char* file;
  std::size_t samples;
  std::int32_t speed;
  const char* printed;  // in the waveform's order
  std::size_t reject;   // the character met that must come back "?"
  const char* why;
};

constexpr RecordedLine kRecordedLines[] = {
    // The window of the "5" (the 14th character met) leaves only "4" possible, while the pulses
    // keep to the "5"'s slot rule and break the "4"'s.
    {"other_hand_5_at_3999.bin", 20995, 3999, "A9035057082A2590O947303T014732593T", 13,
     "a 5 whose peaks leave only a 4"},
    // A quarter past the edge limit: the window of the "5" (the 32nd met) begins inside it, off
    // its place, and the next one (the 33rd) begins on the "6"'s second rise, a fifth of a pitch
    // late; from there the "6"'s pulses are a "2"'s (+0 -1 +3 -4). At 2713 and 3240 both are
    // read right.
    {"other_hand_6_at_2300.bin", 12363, 2300, "A7426859848A6726O2350483T199667561T", 32,
     "a 6 begun on its second rise after a window off its place"},
    // Print past the signal limit (about 40 % of nominal): a "6" (the 16th met) whose slot-0 rise
    // stays under the significance level. Its window begins on that rise, and the slot rules,
    // counting from the first rise at the significance level, found a "2"'s edges from its slot-2
    // rise on; the line came back without a "?".
    {"fifth_hand_6_at_2713.bin", 14922, 2713, "A7735809502A5506O8545D297T413859158T", 15,
     "a 6 whose faint first rise the slot rules passed over"},
    // The same print: the window of a "6" (the 16th met) begins on its slot-2 rise, a fifth of a
    // pitch late, its slot-0 rise (5 steps) falling back to rest before it; from there its pulses
    // are a "2"'s, and the line came back without a "?".
    {"fifth_hand_6_at_2300.bin", 11788, 2300, "A7713493640A2286O18036T865904835T", 15,
     "a 6 begun on its second rise past a faint first one"},
};

TEST(RecordedLines, ACharacterNamedWronglyAtOneSpeedIsAReject) {
  for (const RecordedLine& line : kRecordedLines) {
    SCOPED_TRACE(line.why);
    const std::vector<std::uint8_t> samples = Recorded(line.file);
    ASSERT_EQ(samples.size(), line.samples);
    const std::string printed = line.printed;
    auto result = std::make_unique<Result>();
    ASSERT_TRUE(Recognise(kE13BBuild, samples, line.speed * 10, nullptr, *result).ok());
    std::string read;
    for (const Character& c : result->record.view()) read.push_back(c.character);
    ASSERT_EQ(read.size(), printed.size()) << read;
    for (std::size_t i = 0; i < read.size(); ++i) {
      if (read[i] != '?') {
        EXPECT_EQ(read[i], printed[i]) << "character " << i << " of " << read;
      }
    }
    EXPECT_EQ(read[line.reject], '?') << read;
    // The caller's text reads against the waveform, its gaps blanks, and carries the reject.
    std::string text(result->text.data(), result->textLength);
    std::erase(text, ' ');
    EXPECT_EQ(text, std::string(read.rbegin(), read.rend()));
    EXPECT_GE(result->rejectCount, 1);
  }
}

}  // namespace
}  // namespace revavu
