// Zones of every character of a font are rendered at the template seeds (never the benchmark's)
// at three type sizes, three skews and two noise levels, and cut into boxes by the zone reader;
// a zone whose boxes are as many as its characters gives each character its feature vectors.
// Each character's vectors are clustered (k-means from the vector nearest their mean, further
// centres the farthest vectors, a few rounds): two centres for the first-pass set, the set's
// share for the second. Numeric characters come first, as numeric zones use the leading records.
#include "OmniTemplateBuilder.h"

#include <algorithm>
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
  out += "}  // namespace kvxrecog::omni\n";
  return out;
}

}  // namespace kvxrecog::omni
