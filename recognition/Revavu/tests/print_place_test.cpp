// The E-13B engine never returns a blank where print stands: a light character at half the
// nominal signal comes back as a character or a reject in its place, never as a space or nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "E13BDrawing/LightLines.h"
#include "KVXRecog/Synth.h"
#include "Revavu/Engine.h"

namespace revavu {
namespace {

namespace synth = kvxrecog::synth;

namespace light = ::e13b::light;

// A light "8" or "3" of each outline (its first column at 0.3 or 0.45 of the height, its bars at
// their drawn height or half of it) at half the nominal signal, beside a "1" and an on-us symbol,
// at two speed settings.
TEST(E13BPrintPlace, ALightCharacterAtHalfSignalIsNeverABlank) {
  for (const char code : {'8', '3'}) {
    for (int outline = 0; outline < ::e13b::kOutlineCount; ++outline) {
      for (const double first : {0.3, 0.45}) {
        for (const double bars : {0.5, 1.0}) {
          const light::Extents lit = light::Lightened(code, outline, first, bars);
          for (const std::string_view printed : {"1X1", "OX1", "X1", "1X"}) {
            const auto places = light::PlacesHeadFirst(printed, lit, outline);
            for (const std::int32_t speed : {2713, 2001}) {
              for (std::uint32_t seed = 0; seed < 3; ++seed) {
                SCOPED_TRACE(::testing::Message()
                             << code << " of outline " << outline << ", first column " << first
                             << ", bars " << bars << " in \"" << printed << "\" at speed "
                             << speed << ", noise seed " << seed);
                synth::Line line;
                line.samples = light::HeadSignal(places, synth::RateOfSpeedSetting(speed), seed);
                auto result = std::make_unique<Result>();
                ASSERT_TRUE(
                    Recognise(kE13BBuild, synth::InkBelowRest(line), speed * 10, nullptr, *result)
                        .ok());
                const std::string text(result->text.data(), result->textLength);
                EXPECT_EQ(result->record.count, printed.size()) << text;
                EXPECT_EQ(text.find(' '), std::string::npos) << text;
                const bool marked = text.find('?') != std::string::npos;
                EXPECT_EQ(marked, result->rejectCount > 0) << text;
              }
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace revavu
