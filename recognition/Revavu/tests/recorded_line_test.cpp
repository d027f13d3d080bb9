// Lines recorded from print the engine was never tuned on, read as a caller reads them: where the
// reading and the pulses disagree the engine rejects, a retype being cheaper than a wrong digit.
#include <gtest/gtest.h>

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

// Another hand's line read at the speed setting 3999 (the waveform as the recognisers take it,
// one byte a sample): the window of its "5" (the 14th character met) leaves only "4" possible,
// while the pulses keep to the "5"'s slot rule and break the "4"'s. It came back as a line with
// a "4" in place of the "5" and no "?"; the caller must see a "?" there and no character named
// wrongly.
TEST(RecordedLines, AFiveWhosePeaksLeaveOnlyAFourIsAReject) {
  const std::vector<std::uint8_t> samples = Recorded("other_hand_5_at_3999.bin");
  ASSERT_EQ(samples.size(), 20995u);
  const std::string printed = "A9035057082A2590O947303T014732593T";  // in the waveform's order
  auto result = std::make_unique<Result>();
  ASSERT_TRUE(Recognise(kE13BBuild, samples, 3999 * 10, nullptr, *result).ok());
  std::string read;
  for (const Character& c : result->record.view()) read.push_back(c.character);
  ASSERT_EQ(read.size(), printed.size()) << read;
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (read[i] != '?') {
      EXPECT_EQ(read[i], printed[i]) << "character " << i << " of " << read;
    }
  }
  EXPECT_EQ(read[13], '?') << read;
  // The caller's text reads against the waveform, its gaps blanks, and carries the reject.
  std::string text(result->text.data(), result->textLength);
  std::erase(text, ' ');
  EXPECT_EQ(text, std::string(read.rbegin(), read.rend()));
  EXPECT_GE(result->rejectCount, 1);
}

}  // namespace
}  // namespace revavu
