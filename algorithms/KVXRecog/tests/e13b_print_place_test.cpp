// The E-13B waveform reader never returns a blank where print stands: a character it cannot
// frame or name is a reject in its own place, and the line is flagged.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "E13BDrawing/LightLines.h"
#include "KVXRecog/Blocks.h"
#include "recog_fixture.h"

namespace kvxrecog {
namespace {

using testing::MicrCall;

namespace light = ::e13b::light;

// A light "8" or "3" of each outline at half the nominal signal, before and after a "1" and
// after an on-us symbol: its first column (the "8"'s lower bowl, the "3"'s two squares) at 0.3
// or 0.45 of the height and its bars at their drawn height or half of it, so that its first
// rises stand at about the significance level and its window may start late, fall to the noise
// rules or lose its first peaks. Whatever the reader names it, every printed place comes back
// as a character or a reject, never as a blank or nothing, and a line with a reject is flagged.
// (Before, 72 of these 768 lines came back with a blank where a character stood, some of them
// with no flag at all, read "1 1" or "O 1", and 135 with characters missing, 6 of them read as
// nothing.)
TEST(E13BPrintPlace, ALightCharacterAtHalfSignalIsNeverABlank) {
  for (const char code : {'8', '3'}) {
    for (int outline = 0; outline < ::e13b::kOutlineCount; ++outline) {
      for (const double first : {0.3, 0.45}) {
        for (const double bars : {0.5, 1.0}) {
          const light::Extents lit = light::Lightened(code, outline, first, bars);
          for (const std::string_view printed : {"1X1", "OX1", "X1", "1X"}) {
            const auto places = light::PlacesHeadFirst(printed, lit, outline);
            for (const std::uint32_t rate : {27126u, 9042u}) {
              for (std::uint32_t seed = 0; seed < 3; ++seed) {
                SCOPED_TRACE(::testing::Message()
                             << code << " of outline " << outline << ", first column " << first
                             << ", bars " << bars << " in \"" << printed << "\" at " << rate
                             << ", noise seed " << seed);
                MicrCall call(1, light::HeadSignal(places, rate, seed), rate);
                ASSERT_EQ(call.Run(), 0);
                EXPECT_EQ(call.count, static_cast<int>(printed.size()));
                EXPECT_EQ(std::string(call.text).find(' '), std::string::npos) << call.text;
                EXPECT_EQ(call.Read().find('?') != std::string::npos,
                          (call.status & kRecogHasReject) != 0);
              }
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace kvxrecog
