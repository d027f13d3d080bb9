// Omni-font zones: the zone set-up at the document's edges, rendered OCR-A and OCR-B zones read
// through the export and deciphered, the OCR-A corrections and confidences, an empty band, the
// enciphering against the openssl tool and its pass phrase setting, and the checked-in template
// sets against their builder's output.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "KVXRecog/Engine.h"
#include "KVXRecog/OcrCipher.h"
#include "KVXRecog/Synth.h"
#include "OmniFont.h"
#include "OmniTemplateBuilder.h"
#include "platform/win/known_folders.h"
#include "platform/win/registry.h"
#include "builder_output.h"
#include "recog_fixture.h"

namespace kvxrecog {
namespace {

TEST(OmniTemplates, CheckedInTemplatesAreTheBuildersOutput) {
  testing::ExpectBuildersOutput(KVXRECOG_OMNI_TEMPLATES_HEADER, omni::BuildOmniTemplatesSource());
}

TEST(OmniZones, ZonesAtTheDocumentsEdgesStartBehindTheMargin) {
  auto stores = std::make_unique<RecogStores>();
  stores->lineCount = 300;
  stores->usedLineHeight = 400;
  // Distances in thousandths: 25 is line 5, 100 is 20 lines.
  ASSERT_TRUE(omni::FindZoneBoxes(*stores, {0x4100, 25, 100, 200, 100}));
  EXPECT_EQ(stores->zoneFirst, 9);
  EXPECT_EQ(stores->zoneLines, 16);
  EXPECT_EQ(stores->zoneRows, 40);
  // Ending before line 9, or starting within the last 9 lines: the zone fails.
  EXPECT_FALSE(omni::FindZoneBoxes(*stores, {0x4100, 10, 100, 200, 25}));
  EXPECT_FALSE(omni::FindZoneBoxes(*stores, {0x4100, 5 * 291, 100, 200, 100}));
  // Cut to end 9 lines before the last line and 9 rows below the upper edge.
  ASSERT_TRUE(omni::FindZoneBoxes(*stores, {0x4100, 5 * 280, 5 * 380, 5 * 100, 5 * 100}));
  EXPECT_EQ(stores->zoneLines, 11);
  EXPECT_EQ(stores->zoneRows, 11);
}

// One zone through Recog_OmniFont, its text deciphered.
struct ZoneCall {
  testing::Handles handles;
  synth::OcrZoneImage image;
  RecogImage block{};
  OmniZone zone{};
  OmniZoneResult result{};
  std::int32_t version = -1, count = -1, length = -1, status = -1;
  std::array<std::uint8_t, 256> text{};
  std::vector<std::int32_t> confidences = std::vector<std::int32_t>(130, -1);
  RecogOmniFontParams params{};

  ZoneCall(synth::OcrZoneImage rendered, std::uint32_t type) : image(std::move(rendered)) {
    block = {28, handles.Register(image.lines.data(), image.lines.size()), image.lineCount, image.usedHeight,
             8, 6, 0};
    zone = {24, type, image.firstLine, image.startHeight, image.zoneHeight, image.zoneLength};
    result = {24, handles.Of(count), handles.Register(text.data(), text.size()), handles.Of(length),
              handles.Register(confidences.data(), confidences.size() * 4), handles.Of(status)};
    params = {24, 1, handles.Of(zone), handles.Of(block), handles.Of(version), handles.Of(result)};
  }
  std::string Read() {
    EXPECT_EQ(Recog_OmniFont(&params), 0);
    std::array<std::uint8_t, 256> plain = text;
    EXPECT_TRUE(DecipherOcrResult(plain, static_cast<std::size_t>(std::max(length, 0))));
    return std::string(reinterpret_cast<const char*>(plain.data()), static_cast<std::size_t>(std::max(length, 0)));
  }
};

TEST(OmniZones, RenderedZonesAreReadAndEnciphered) {
  const struct {
    synth::OcrFont font;
    std::uint32_t type;
    const char* text;
  } cases[] = {
      {synth::OcrFont::kOcrA, 0x4105, "ACCT-7731 hfc PAY|90"},
      {synth::OcrFont::kOcrA, 0x4100, "0123456789hfc"},
      {synth::OcrFont::kOcrB, 0x5105, "INV-2026 BXWQ 3581"},
      {synth::OcrFont::kOcrB, 0x5104, "9081726354"},
  };
  for (const auto& c : cases) {
    std::string printed;
    for (const char* p = c.text; *p; ++p) {
      if (*p != ' ') printed.push_back(*p);
    }
    ZoneCall call(synth::RenderOcrZone(c.font, c.text, synth::StandardNoise(11), 12, 0.5), c.type);
    EXPECT_EQ(call.Read(), printed) << c.text;
    EXPECT_EQ(call.count, static_cast<std::int32_t>(printed.size()));
    EXPECT_EQ(call.status, 0);
    // The text left enciphered, the buffer's rest zero.
    EXPECT_NE(std::string(reinterpret_cast<const char*>(call.text.data()), printed.size()), printed);
    for (std::size_t i = printed.size(); i < 256; ++i) EXPECT_EQ(call.text[i], 0);
    for (std::size_t i = 0; i < printed.size(); ++i) {
      if (c.type == 0x4100) {
        EXPECT_EQ(call.confidences[i], 99);  // an OCR-A numeric zone is always sure
      } else {
        EXPECT_GT(call.confidences[i], 50);
        EXPECT_LE(call.confidences[i], 99);
      }
    }
  }
}

// OCR-B's "O" and "0" go by their height against the zone's capitals and digits: zones full of
// both, at every size, read them without mixing them up (a doubtful one is rejected).
TEST(OmniZones, OcrBLetterOAndDigitZeroGoByTheirHeight) {
  const char* const texts[] = {"O0O0 ROOM 1000 OX0", "B00K 0O0 FOOD 2007", "0OO0 NO 10 OHIO 50",
                               "OAK 0800 OTTO 0O9"};
  int read = 0, rejected = 0, printedRounds = 0;
  std::uint32_t seed = 0x0E0E0000;
  for (double size : {11.0, 12.0, 13.0}) {
    for (const char* text : texts) {
      std::string printed;
      for (const char* p = text; *p; ++p) {
        if (*p != ' ') printed.push_back(*p);
      }
      ZoneCall call(synth::RenderOcrZone(synth::OcrFont::kOcrB, text, synth::StandardNoise(++seed), size, 0.5),
                    0x5105);
      const std::string got = call.Read();
      ASSERT_EQ(got.size(), printed.size()) << text;
      for (std::size_t i = 0; i < printed.size(); ++i) {
        if (printed[i] != 'O' && printed[i] != '0') continue;
        ++printedRounds;
        if (got[i] == '?') {
          ++rejected;
          continue;
        }
        EXPECT_EQ(got[i], printed[i]) << text << " at " << i << " size " << size;
        read += got[i] == printed[i];
      }
    }
  }
  EXPECT_GE(read * 100, printedRounds * 90);
  EXPECT_EQ(read + rejected, printedRounds);
}

// The decision itself, over the zone's medians (a missing median estimated from the other).
TEST(OmniZones, RoundPairDecisionTable) {
  const omni::RoundPair pair{1, 1, 920};
  const char letters[] = {'A', 'B', 'C', '1', '2', '3'};
  const std::int32_t heights[] = {22, 22, 23, 25, 25, 24};
  omni::ZoneHeights zone;
  ASSERT_TRUE(omni::MedianHeights(letters, heights, 6, pair, zone));
  EXPECT_EQ(zone.letter, 22);
  EXPECT_EQ(zone.digit, 25);
  EXPECT_EQ(omni::DecideRoundPair(22, zone, pair), 'O');  // v = -3
  EXPECT_EQ(omni::DecideRoundPair(23, zone, pair), 'O');  // v = -1
  EXPECT_EQ(omni::DecideRoundPair(24, zone, pair), '?');  // v = 1: both seen there
  EXPECT_EQ(omni::DecideRoundPair(25, zone, pair), '0');  // v = 3
  // Digits only: the capitals' median is 920 thousandths of the digits'.
  const char digits[] = {'1', '2', '3'};
  const std::int32_t tall[] = {26, 26, 27};
  ASSERT_TRUE(omni::MedianHeights(digits, tall, 3, pair, zone));
  EXPECT_EQ(zone.digit, 26);
  EXPECT_EQ(zone.letter, 24);
  // Neither: no decision can be made.
  const char none[] = {'-', 'O'};
  EXPECT_FALSE(omni::MedianHeights(none, tall, 2, pair, zone));
}

TEST(OmniZones, OcrABarsAndDashesGoByTheirShape) {
  ZoneCall alnum(synth::RenderOcrZone(synth::OcrFont::kOcrA, "1|2-3", synth::LowNoise(12), 12, 0), 0x4105);
  EXPECT_EQ(alnum.Read(), "1|2-3");
  // A dash has no place in a numeric zone.
  ZoneCall numeric(synth::RenderOcrZone(synth::OcrFont::kOcrA, "1|2-3", synth::LowNoise(12), 12, 0), 0x4100);
  EXPECT_EQ(numeric.Read(), "1|2?3");
  EXPECT_EQ(numeric.status, 2);
}

TEST(OmniZones, ABandWithoutCharactersIsAnEmptyZone) {
  synth::OcrZoneImage image = synth::RenderOcrZone(synth::OcrFont::kOcrB, "", synth::LowNoise(13), 12, 0);
  image.firstLine = 100 * 5;
  image.zoneLength = 60 * 5;
  image.startHeight = 150 * 5;
  image.zoneHeight = 80 * 5;
  // A thin upright stroke, 2 lines wide and 30 rows tall: a band, but no character.
  for (int l = 130; l < 132; ++l) {
    for (int b = 800 - 150 - 60; b < 800 - 150 - 30; ++b) image.lines[static_cast<std::size_t>(l) * 800 + static_cast<std::size_t>(b)] = 230;
  }
  ZoneCall call(image, 0x5105);
  call.length = 77;
  EXPECT_EQ(call.Read(), "");
  EXPECT_EQ(call.count, 0);
  EXPECT_EQ(call.length, 0);
  EXPECT_EQ(call.status, 1);
  // A zone that fails its set-up leaves the text and its length as they were.
  call.zone.firstLine = 5 * (image.lineCount - 5);
  call.length = 77;
  call.text.fill(0xAA);
  EXPECT_EQ(Recog_OmniFont(&call.params), 0);
  EXPECT_EQ(call.count, 0);
  EXPECT_EQ(call.status, 0);
  EXPECT_EQ(call.length, 77);
  EXPECT_EQ(call.text[0], 0xAA);
}

std::string Shell(const std::string& command) {
  std::string out;
  if (std::FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

TEST(OcrCipher, OpensslAgreesAndThePassPhraseIsASetting) {
  platform::win::ScopedTempDataRoot root;
  const std::string text = "ACCT-7731";
  auto encipher = [&] {
    std::array<std::uint8_t, 256> buffer{};
    std::copy(text.begin(), text.end(), buffer.begin());
    EXPECT_TRUE(EncipherOcrResult(buffer, text.size()));
    char hex[3];
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      std::snprintf(hex, sizeof hex, "%02x", buffer[i]);
      out += hex;
    }
    return out;
  };
  auto openssl = [&](const std::string& phrase) {
    const std::string key = Shell("printf '%s' '" + phrase + "' | openssl md5 -r | cut -c1-32");
    return Shell("printf '%s' '" + text + "' | openssl enc -provider legacy -provider default -rc4 -nosalt -K " +
               key.substr(0, 32) + " | od -An -tx1 | tr -d ' \\n'");
  };
  EXPECT_EQ(OcrResultPassPhrase(), kDefaultPassPhrase);
  const std::string byDefault = encipher();
  EXPECT_EQ(byDefault, openssl(kDefaultPassPhrase));
  // Both components read the same setting.
  auto key = platform::win::RegKey::Create(platform::win::Hive::kLocalMachine, kPassPhraseKey);
  ASSERT_TRUE(key.ok());
  ASSERT_EQ(key.value.SetString(kPassPhraseValue, "another phrase"), 0);
  EXPECT_EQ(OcrResultPassPhrase(), "another phrase");
  const std::string bySetting = encipher();
  EXPECT_NE(bySetting, byDefault);
  EXPECT_EQ(bySetting, openssl("another phrase"));
  // Texts of 249 bytes or more are refused, the buffer untouched.
  std::array<std::uint8_t, 256> buffer{};
  buffer.fill('A');
  EXPECT_FALSE(EncipherOcrResult(buffer, 249));
  EXPECT_EQ(buffer[0], 'A');
}

}  // namespace
}  // namespace kvxrecog
