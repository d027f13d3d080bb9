// Zones of every character of a font are rendered at the template seeds (never the benchmark's)
// at three type sizes, three skews and two noise levels, and cut into boxes by the zone reader;
// a zone whose boxes are as many as its characters gives each character its feature vectors.
// Each character's vectors are clustered (k-means from the vector nearest their mean, further
// centres the farthest vectors, a few rounds): two centres for the first-pass set, the set's
// share for the second. Numeric characters come first, as numeric zones use the leading records.
#include "OmniTemplateBuilder.h"

#include <algorithm>
#include <climits>
#include <array>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "KVXRecog/Engine.h"
#include "KVXRecog/Synth.h"
#include "OmniFont.h"

namespace kvxrecog::omni {

namespace {

constexpr std::uint32_t kTemplateSeed = 0x7AB60000u;
constexpr std::string_view kOcrASet = "0123456789hfc|-ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::size_t kOcrANumeric = 14;
constexpr std::string_view kOcrBSet = "0123456789-ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::size_t kOcrBNumeric = 10;

using Vector = std::array<double, kFeatures>;

double Distance2(const Vector& a, const Vector& b) {
  double d = 0;
  for (int k = 0; k < kFeatures; ++k) d += (a[static_cast<std::size_t>(k)] - b[static_cast<std::size_t>(k)]) * (a[static_cast<std::size_t>(k)] - b[static_cast<std::size_t>(k)]);
  return d;
}

std::vector<std::vector<Vector>> Collect(synth::OcrFont font, std::string_view set, std::uint32_t type) {
  std::vector<std::vector<Vector>> samples(set.size());
  auto stores = std::make_unique<RecogStores>();
  std::mt19937 order(kTemplateSeed + static_cast<std::uint32_t>(type));
  std::uint32_t seed = kTemplateSeed + static_cast<std::uint32_t>(type);
  for (auto level : {synth::LowNoise, synth::StandardNoise}) {
    for (double size : {11.0, 12.0, 13.0}) {
      for (double skew : {-1.0, 0.0, 1.0}) {
        for (int repeat = 0; repeat < 2; ++repeat) {
          std::string text(set);
          std::shuffle(text.begin(), text.end(), order);
          const synth::OcrZoneImage zone = synth::RenderOcrZone(font, text, level(++seed), size, skew);
          std::copy(zone.lines.begin(), zone.lines.end(), stores->lineImage.begin());
          stores->lineCount = zone.lineCount;
          stores->usedLineHeight = zone.usedHeight;
          const ZoneSpec spec{type, zone.firstLine, zone.startHeight, zone.zoneHeight, zone.zoneLength};
          if (!FindZoneBoxes(*stores, spec) || stores->boxCount != text.size()) continue;
          for (std::size_t b = 0; b < stores->boxCount; ++b) {
            const char c = text[text.size() - 1 - b];
            const Features f = BoxFeatures(*stores, stores->boxes[b]);
            Vector v{};
            for (int k = 0; k < kFeatures; ++k) v[static_cast<std::size_t>(k)] = f[static_cast<std::size_t>(k)];
            samples[set.find(c)].push_back(v);
          }
        }
      }
    }
  }
  return samples;
}

std::vector<Vector> Centres(const std::vector<Vector>& samples, std::size_t k) {
  std::vector<Vector> centres;
  if (samples.empty()) return centres;
  Vector mean{};
  for (const Vector& v : samples) {
    for (int f = 0; f < kFeatures; ++f) mean[static_cast<std::size_t>(f)] += v[static_cast<std::size_t>(f)] / static_cast<double>(samples.size());
  }
  auto nearestTo = [&](const Vector& m) {
    return *std::min_element(samples.begin(), samples.end(),
                             [&](const Vector& a, const Vector& b) { return Distance2(a, m) < Distance2(b, m); });
  };
  centres.push_back(nearestTo(mean));
  while (centres.size() < k) {
    const Vector* farthest = &samples.front();
    double best = -1;
    for (const Vector& v : samples) {
      double d = 1e300;
      for (const Vector& c : centres) d = std::min(d, Distance2(v, c));
      if (d > best) {
        best = d;
        farthest = &v;
      }
    }
    centres.push_back(*farthest);
  }
  for (int round = 0; round < 5; ++round) {
    std::vector<Vector> sums(centres.size(), Vector{});
    std::vector<int> counts(centres.size(), 0);
    for (const Vector& v : samples) {
      std::size_t best = 0;
      for (std::size_t c = 1; c < centres.size(); ++c) {
        if (Distance2(v, centres[c]) < Distance2(v, centres[best])) best = c;
      }
      ++counts[best];
      for (int f = 0; f < kFeatures; ++f) sums[best][static_cast<std::size_t>(f)] += v[static_cast<std::size_t>(f)];
    }
    for (std::size_t c = 0; c < centres.size(); ++c) {
      if (counts[c] == 0) continue;
      for (int f = 0; f < kFeatures; ++f) centres[c][static_cast<std::size_t>(f)] = sums[c][static_cast<std::size_t>(f)] / counts[c];
    }
  }
  return centres;
}

// OCR-B's "O"/"0" decision, learnt from alphanumeric zones rich in both, rendered at their own
// template seeds: the capitals' height in thousandths of the digits' (the mean over the zones of
// their medians), and the bounds of v = 2h - L - D: both characters were seen between the least
// v of a "0" and the greatest of an "O"; where the two ranges do not meet, the bounds close on
// the middle of the gap, and the outermost half per cent of each character's values are left out.
// The medians come from the drawn text.
RoundPair LearnRoundPair() {
  constexpr std::string_view others = "123456789-ABCDEFGHIJKLMNPQRSTUVWXYZ";
  auto stores = std::make_unique<RecogStores>();
  std::mt19937 pick(kTemplateSeed + 0x9000u);
  std::uint32_t seed = kTemplateSeed + 0x10000u;
  std::int32_t leastDigit = INT32_MAX, greatestLetter = INT32_MIN;
  std::int64_t ratioSum = 0, zones = 0;
  struct Seen {
    char c;
    std::int32_t h;
    ZoneHeights zone;
  };
  std::vector<Seen> seen;
  for (auto level : {synth::LowNoise, synth::StandardNoise}) {
    for (double size : {11.0, 12.0, 13.0}) {
      for (double skew : {-1.0, -0.5, 0.0, 0.5, 1.0}) {
        for (int repeat = 0; repeat < 8; ++repeat) {
          std::string text;
          for (int k = 0; k < 20; ++k) {
            text.push_back(pick() % 4 == 0 ? (pick() % 2 == 0 ? 'O' : '0') : others[pick() % others.size()]);
          }
          const synth::OcrZoneImage zone = synth::RenderOcrZone(synth::OcrFont::kOcrB, text, level(++seed), size, skew);
          std::copy(zone.lines.begin(), zone.lines.end(), stores->lineImage.begin());
          stores->lineCount = zone.lineCount;
          stores->usedLineHeight = zone.usedHeight;
          const ZoneSpec spec{0x5105, zone.firstLine, zone.startHeight, zone.zoneHeight, zone.zoneLength};
          if (!FindZoneBoxes(*stores, spec) || stores->boxCount != text.size()) continue;
          // Reading order, as the reader holds its characters.
          std::vector<std::int32_t> heights(text.size());
          for (std::size_t k = 0; k < text.size(); ++k) {
            const BandBox& box = stores->boxes[text.size() - 1 - k];
            heights[k] = box.lower - box.upper + 1;
          }
          ZoneHeights medians;
          if (!MedianHeights(text.data(), heights.data(), text.size(), {0, 0, 1000}, medians) ||
              medians.digit <= 0) {
            continue;
          }
          ratioSum += std::int64_t{medians.letter} * 1000 / medians.digit;
          ++zones;
          for (std::size_t k = 0; k < text.size(); ++k) {
            if (text[k] == 'O' || text[k] == '0') seen.push_back({text[k], heights[k], medians});
          }
        }
      }
    }
  }
  // The outermost half per cent of each character's values are left out as the renderer's
  // outliers (a zone whose medians came out low).
  std::vector<std::int32_t> digits, letters;
  for (const Seen& s : seen) (s.c == '0' ? digits : letters).push_back(2 * s.h - s.zone.letter - s.zone.digit);
  std::sort(digits.begin(), digits.end());
  std::sort(letters.begin(), letters.end());
  if (!digits.empty()) leastDigit = digits[digits.size() / 200];
  if (!letters.empty()) greatestLetter = letters[letters.size() - 1 - letters.size() / 200];
  const auto ratio = static_cast<std::int32_t>(zones > 0 ? ratioSum / zones : 1000);
  if (leastDigit > greatestLetter) {
    const std::int32_t middle = (leastDigit + greatestLetter) / 2;
    return {middle, middle, ratio};
  }
  return {leastDigit, greatestLetter, ratio};
}

// `records` templates over the characters [from, to) of the set: an even share each, the first
// characters one more.
void EmitShare(std::string& out, std::string_view set, const std::vector<std::vector<Vector>>& samples,
               std::size_t from, std::size_t to, std::size_t records) {
  const std::size_t n = to - from;
  for (std::size_t i = from; i < to; ++i) {
    const std::size_t k = records / n + (i - from < records % n ? 1 : 0);
    std::vector<Vector> centres = Centres(samples[i], k);
    while (centres.size() < k) centres.push_back(centres.empty() ? Vector{} : centres.back());
    for (const Vector& c : centres) {
      out += "    {'";
      out += set[i];
      out += "', 0, {";
      for (int f = 0; f < kFeatures; ++f) {
        out += (f ? "," : "") + std::to_string(static_cast<int>(c[static_cast<std::size_t>(f)] + 0.5));
      }
      out += "}},\n";
    }
  }
}

void EmitSet(std::string& out, const char* name, std::size_t size, std::string_view set,
             const std::vector<std::vector<Vector>>& samples, std::size_t numeric, std::size_t numericRecords) {
  out += "inline constexpr std::array<OmniTemplate, " + std::to_string(size) + "> " + name + " = {{\n";
  EmitShare(out, set, samples, 0, numeric, numericRecords);
  EmitShare(out, set, samples, numeric, set.size(), size - numericRecords);
  out += "}};\n\n";
}

}  // namespace

std::string BuildOmniTemplatesSource() {
  const auto a = Collect(synth::OcrFont::kOcrA, kOcrASet, 0x4105);
  const auto b = Collect(synth::OcrFont::kOcrB, kOcrBSet, 0x5105);
  std::string out =
      "// Written by kvxrecog_build_tables from OCR-A and OCR-B zones rendered with FreeType; do not\n"
      "// edit. Character, unused byte, the 46 features.\n"
      "#pragma once\n\n#include <array>\n\n#include \"OmniFont.h\"\n\n"
      "namespace kvxrecog::omni {\n\n";
  EmitSet(out, "kOcrA1", 82, kOcrASet, a, kOcrANumeric, 28);
  EmitSet(out, "kOcrA2", 565, kOcrASet, a, kOcrANumeric, 215);
  EmitSet(out, "kOcrB1", 74, kOcrBSet, b, kOcrBNumeric, 20);
  EmitSet(out, "kOcrB2", 470, kOcrBSet, b, kOcrBNumeric, 120);
  const RoundPair pair = LearnRoundPair();
  out += "// OCR-B \"O\" below, \"0\" above, \"?\" between; a capital's height in thousandths of a digit's.\n";
  out += "inline constexpr RoundPair kOcrBRoundPair = {" + std::to_string(pair.letterBelow) + ", " +
         std::to_string(pair.digitAbove) + ", " + std::to_string(pair.letterToDigit) + "};\n\n";
  out += "}  // namespace kvxrecog::omni\n";
  return out;
}

}  // namespace kvxrecog::omni
