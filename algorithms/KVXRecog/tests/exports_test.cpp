// The exports' input checks, output checks and outputs, called through handles as outside
// callers call them. Expected codes are those of the library's published return codes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KVXRecog/Synth.h"
#include "platform/win/debug_trace.h"
#include "recog_fixture.h"

namespace kvxrecog {
namespace {

using testing::Handles;
using testing::MicrCall;

std::vector<std::int8_t> Quiet(std::size_t n) { return std::vector<std::int8_t>(n, 0); }

TEST(RecogMicrChecks, WaveformWindowsAndFonts) {
  const struct {
    const char* name;
    std::uint8_t font;
    std::size_t count;
    std::uint32_t rate;
    std::int32_t expected;
  } cases[] = {
      {"E-13B driver rate, longest", 1, 40680, 27126, 0},
      {"E-13B driver rate, one too many", 1, 40681, 27126, -21},
      {"E-13B rate above its window", 1, 1000, 27127, -22},
      {"E-13B rate between its windows", 1, 1000, 12000, -22},
      {"E-13B slow converter", 1, 1000, 8000, 0},
      {"E-13B nine samples", 1, 9, 8000, -21},
      {"fast converter, nine samples", 1, 9, 50000, -21},
      {"fast converter, decimated by 6", 1, 60000, 50000, 0},
      {"fast converter, too long for the filter store", 1, 100000, 50000, -21},
      {"CMC-7 driver rate", 2, 40680, 27126, 0},
      {"CMC-7 undecimated, beyond the sample store", 2, 40680, 13563, -21},
      {"CMC-7 undecimated", 2, 33168, 16562, 0},
      {"CMC-7 between its windows", 2, 1000, 24126, -22},
      {"CMC-7 E-13B's slow rate", 2, 1000, 8000, -22},
      {"font 0", 0, 1000, 27126, -10},
      {"font 3", 3, 1000, 27126, -10},
  };
  for (const auto& c : cases) {
    MicrCall call(c.font, Quiet(c.count), c.rate);
    EXPECT_EQ(call.Run(), c.expected) << c.name;
    EXPECT_EQ(call.version, 153) << c.name;
    // Refused calls write nothing but the version and a cleared status word.
    if (c.expected != 0) {
      EXPECT_EQ(call.count, -1) << c.name;
    }
  }
}

TEST(RecogMicrChecks, VersionOnlyCallTouchesNothingElse) {
  MicrCall call(1, {}, 27126);
  call.params.result = 0;
  EXPECT_EQ(call.Run(), 0);
  EXPECT_EQ(call.version, 153);
  EXPECT_EQ(call.count, -1);
  EXPECT_EQ(call.status, -1);
}

TEST(RecogMicrChecks, OptionsAreCheckedBeforeTheFont) {
  MicrCall call(7, Quiet(1000), 27126);
  call.options = {20, 0, 0, 0, 3};
  call.params.options = call.handles.Of(call.options);
  EXPECT_EQ(call.Run(), -24);
  call.options.ocrDirective = 2;
  EXPECT_EQ(call.Run(), -10);
}

TEST(RecogMicrChecks, AssistImageBeyondTheStoreOrItsBufferIsRefused) {
  std::vector<std::uint8_t> image(3 * 800, 0);
  MicrCall call(2, Quiet(1000), 27126);
  call.options = {20, call.handles.Register(image.data(), image.size()), 3, 100, 0};
  call.params.options = call.handles.Of(call.options);
  EXPECT_EQ(call.Run(), 0);
  call.options.lineCount = 4;  // more lines than the caller's buffer holds
  EXPECT_EQ(call.Run(), -24);
  // More lines than the line image holds, though the caller's buffer has them.
  std::vector<std::uint8_t> tall(2601 * 800, 0);
  call.options = {20, call.handles.Register(tall.data(), tall.size()), 2601, 100, 0};
  EXPECT_EQ(call.Run(), -24);
  call.options.lineCount = 2600;
  EXPECT_EQ(call.Run(), 0);
  call.options.lineCount = -1;
  EXPECT_EQ(call.Run(), -24);
}

TEST(RecogMicrChecks, OutputsAreCheckedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    void (*spoil)(MicrCall&);
  };
  const Case cases[] = {
      {"no version out", [](MicrCall& c) { c.params.versionOut = 0; }},
      {"no result block", [](MicrCall& c) { c.params.result = 0; }},
      {"result block too short",
       [](MicrCall& c) { c.params.result = c.handles.Register(&c.result, 20); }},
      {"text buffer of 130 bytes",
       [](MicrCall& c) { c.result.textOut = c.handles.Register(c.text, 130); }},
      {"count out of 2 bytes",
       [](MicrCall& c) { c.result.countOut = c.handles.Register(&c.count, 2); }},
      {"released status handle",
       [](MicrCall& c) {
         const std::uint32_t h = kvx_handle_register(&c.status, 4);
         kvx_handle_release(h);
         c.result.statusOut = h;
       }},
  };
  for (const Case& c : cases) {
    MicrCall call(2, Quiet(1000), 27126);
    c.spoil(call);
    std::strcpy(call.text, "untouched");
    EXPECT_EQ(call.Run(), -20) << c.name;
    EXPECT_EQ(call.version, -1) << c.name;
    EXPECT_EQ(call.status, -1) << c.name;
    EXPECT_STREQ(call.text, "untouched") << c.name;
  }
}

TEST(RecogMicrChecks, CharacterBuffersTooSmallForTheReadingAreRefused) {
  const synth::Line line = synth::GenerateCmc7("1234", synth::LowNoise(3));
  MicrCall call(2, line.samples, 27126);
  call.result.charactersOut = call.handles.Register(call.characters.data(), 3);
  EXPECT_EQ(call.Run(), -20);
  EXPECT_EQ(call.count, -1);
  call.result.charactersOut = call.handles.Register(call.characters.data(), 4);
  EXPECT_EQ(call.Run(), 0);
  EXPECT_EQ(call.Read(), "4321");
}

TEST(RecogMicrChecks, SampleBufferShorterThanTheCountIsRefused) {
  MicrCall call(2, Quiet(1000), 27126);
  call.params.sampleCount = 1001;
  EXPECT_EQ(call.Run(), -21);
}

TEST(RecogMicrOutputs, NothingReadAndRejects) {
  MicrCall quiet(2, Quiet(5000), 27126);
  ASSERT_EQ(quiet.Run(), 0);
  EXPECT_EQ(quiet.count, 0);
  EXPECT_EQ(quiet.status, kRecogNothingRead);
  EXPECT_STREQ(quiet.text, "");

  // A lone negative pulse never starts a character.
  std::vector<std::int8_t> dip = Quiet(3000);
  for (int i = 0; i < 10; ++i) dip[1000 + i] = static_cast<std::int8_t>(-40 + 4 * std::abs(i - 5));
  MicrCall negative(2, dip, 27126);
  ASSERT_EQ(negative.Run(), 0);
  EXPECT_EQ(negative.count, 0);

  // A character behind a weak pulse too close to its first bar to be a bar of its own reads
  // as a reject. At 27,126 samples a second a raw sample is 40,000 / 27,126 distance units;
  // each bar is a pulse pair 24 units apart.
  std::vector<std::int8_t> bars = Quiet(3000);
  auto pulse = [&bars](int at, int height) {
    const auto i = static_cast<std::size_t>(1000 + at * 27126 / 40000);
    const int shape[] = {1, 3, 4, 3, 1};
    for (std::size_t k = 0; k < 5; ++k) bars[i + k] = static_cast<std::int8_t>(height * shape[k] / 4);
  };
  pulse(0, 8);
  for (int at : {28, 76, 124, 204, 284, 332, 380}) {
    pulse(at, 45);
    pulse(at + 24, -45);
  }
  MicrCall broken(2, bars, 27126);
  ASSERT_EQ(broken.Run(), 0);
  EXPECT_EQ(broken.Read(), "?");
  EXPECT_EQ(broken.status, kRecogHasReject);
}

TEST(RecogMicrOutputs, TheReadingIsTracedWhenCharactersWereAskedFor) {
  const synth::Line line = synth::GenerateCmc7("12#", synth::LowNoise(4));
  {
    platform::win::ScopedTraceCapture capture;
    MicrCall call(2, line.samples, 27126);
    ASSERT_EQ(call.Run(), 0);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"KVXRecog: CMC7 Read: #21\n"});
  }
  {
    platform::win::ScopedTraceCapture capture;
    MicrCall call(2, line.samples, 27126);
    call.result.charactersOut = 0;
    ASSERT_EQ(call.Run(), 0);
    EXPECT_STREQ(call.text, "12#");
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"KVXRecog: CMC7 Read: \n"});
  }
}

TEST(RecogSmpMicr, ReturnsTheLaidOutTextOnlyAndNoTrace) {
  const synth::Line line = synth::GenerateCmc7("0 9", synth::LowNoise(6));
  Handles handles;
  std::vector<std::int8_t> samples = line.samples;
  std::int32_t version = -1;
  char text[131] = {};
  RecogSmpParams p{44, 2, {}, handles.Register(samples.data(), samples.size()),
                   static_cast<std::uint32_t>(samples.size()), 27126, 0, 0, 0, 0,
                   handles.Of(version), handles.Register(text, sizeof text)};
  platform::win::ScopedTraceCapture capture;
  ASSERT_EQ(Recog_SMP_MICR(&p), 0);
  EXPECT_EQ(version, 153);
  EXPECT_STREQ(text, "0 9");
  EXPECT_TRUE(capture.lines().empty());
  p.ocrDirective = 5;
  EXPECT_EQ(Recog_SMP_MICR(&p), -24);
  p.ocrDirective = 0;
  p.textOut = handles.Register(text, 100);
  EXPECT_EQ(Recog_SMP_MICR(&p), -20);
}

struct OcrCall {
  Handles handles;
  std::vector<std::uint8_t> pixels;
  RecogImage image{};
  std::int32_t version = -1, count = -1, status = -1;
  char text[131] = {};
  RecogResult result{};
  RecogOcrParams params{};

  OcrCall(std::int32_t format, std::int32_t rows, std::int32_t rowLength)
      : pixels(static_cast<std::size_t>(rows) * static_cast<std::size_t>(rowLength), 0) {
    image = {28, handles.Register(pixels.data(), pixels.size()), rows, rowLength, 8, format, 0};
    result = {24, handles.Of(count), 0, 0, handles.Register(text, sizeof text), handles.Of(status)};
    params = {20, 1, {}, handles.Of(image), handles.Of(version), handles.Of(result)};
  }
};

TEST(RecogOcrChecks, ModeAndImageIntake) {
  const struct {
    const char* name;
    std::int32_t format, rows, rowLength;
    void (*change)(OcrCall&);
    std::int32_t expected;
  } cases[] = {
      {"format 2", 2, 200, 300, nullptr, -24},
      {"format 1, 124 rows", 1, 124, 300, nullptr, -24},
      {"format 1, 125 rows: accepted", 1, 125, 300, nullptr, -23},
      {"format 1, rows 2601 long", 1, 125, 2601, nullptr, -24},
      {"format 6, rows of 124", 6, 300, 124, nullptr, -24},
      {"format 6, 2601 rows", 6, 2601, 125, nullptr, -24},
      {"format 6: accepted", 6, 2600, 800, nullptr, -23},
      {"larger than the store", 6, 2000, 1100, nullptr, -24},
      {"16 bits per pixel", 6, 300, 200, [](OcrCall& c) { c.image.bitsPerPixel = 16; }, -24},
      {"invert 2", 6, 300, 200, [](OcrCall& c) { c.image.invert = 2; }, -24},
      {"pixels shorter than the image", 6, 300, 200,
       [](OcrCall& c) { c.image.pixels = c.handles.Register(c.pixels.data(), 100); }, -24},
      {"mode 2", 6, 300, 200, [](OcrCall& c) { c.params.mode = 2; }, -10},
      {"no result", 6, 300, 200, [](OcrCall& c) { c.params.result = 0; }, -20},
      {"version only", 6, 300, 200, [](OcrCall& c) { c.params.image = 0; c.params.result = 0; }, 0},
      {"no version out", 6, 300, 200, [](OcrCall& c) { c.params.versionOut = 0; }, -20},
  };
  for (const auto& c : cases) {
    OcrCall call(c.format, c.rows, c.rowLength);
    if (c.change) c.change(call);
    EXPECT_EQ(Recog_OCR(&call.params), c.expected) << c.name;
  }
}

TEST(RecogOmniFontChecks, ZonesAndImage) {
  Handles handles;
  std::vector<std::uint8_t> pixels(300 * 800, 0);
  RecogImage image{28, handles.Register(pixels.data(), pixels.size()), 300, 200, 8, 6, 0};
  std::vector<OmniZone> zones(11, OmniZone{24, 0x4100, 0, 0, 100, 100});
  std::vector<OmniZoneResult> results(11);
  std::int32_t version = -1;
  RecogOmniFontParams p{24, 11, handles.Register(zones.data(), zones.size() * sizeof(OmniZone)),
                        0, handles.Of(version),
                        handles.Register(results.data(), results.size() * sizeof(OmniZoneResult))};
  EXPECT_EQ(Recog_OmniFont(&p), 0);  // no image: the version only
  EXPECT_EQ(version, 153);
  p.image = handles.Of(image);
  EXPECT_EQ(Recog_OmniFont(&p), -20);  // 11 zones
  p.zoneCount = 0;
  EXPECT_EQ(Recog_OmniFont(&p), -20);
  p.zoneCount = -1;
  EXPECT_EQ(Recog_OmniFont(&p), 0);
  p.zoneCount = 2;
  image.format = 1;
  EXPECT_EQ(Recog_OmniFont(&p), -24);
  image.format = 6;
  image.rows = 124;
  EXPECT_EQ(Recog_OmniFont(&p), -24);
  image.rows = 301;  // more lines than the caller's buffer holds
  EXPECT_EQ(Recog_OmniFont(&p), -24);
  image.rows = 300;
  zones[1].zoneType = 0x14100;  // the high half is not read
  zones[0].zoneType = 0x4101;
  EXPECT_EQ(Recog_OmniFont(&p), -10);
  p.results = 0;
  EXPECT_EQ(Recog_OmniFont(&p), -20);
}

TEST(HandleExports, RegisterAndRelease) {
  char byte = 0;
  EXPECT_EQ(kvx_handle_register(nullptr, 4), 0u);
  EXPECT_EQ(kvx_handle_register(&byte, 0), 0u);
  const std::uint32_t a = kvx_handle_register(&byte, 1);
  const std::uint32_t b = kvx_handle_register(&byte, 1);
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  kvx_handle_release(a);
  kvx_handle_release(a);  // twice is harmless
  kvx_handle_release(b);
}

}  // namespace
}  // namespace kvxrecog
