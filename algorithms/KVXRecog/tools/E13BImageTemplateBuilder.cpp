// Code lines are rendered at 200 dots per inch from the generator's E-13B glyphs at the template
// seeds (never the benchmark's), at two noise levels and across the print's tolerances, and cut
// into boxes by the band reader. Each box is matched to its printed character by position, and
// every point of a grid over the box is tested as a light and as a dark point, counted per
// printer's outline. A template's points are those its character matches nearly always in every
// training outline and the other characters whose boxes may be tried against it match least in
// any outline, spread over the box; its size is the median box of its character.
#include "E13BImageTemplateBuilder.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "KVXRecog/readers/BandReader.h"
#include "KVXRecog/Engine.h"
#include "KVXRecog/Synth.h"

namespace kvxrecog::band {

namespace {

constexpr std::uint32_t kTemplateSeed = 0x7AB40000u;
constexpr int kLinesPerLevel = 24;
constexpr std::string_view kCharacters = "9876543210TOAD";
constexpr int kSizeMargin = 2;
constexpr int kGrid = 19;  // -45 to 45 in steps of 5
constexpr int kPoints = kGrid * kGrid;

int GridValue(int k) { return -45 + 5 * k; }

constexpr int kTrainingOutlines = 3;

// One character's boxes, their points counted per training outline.
struct Tally {
  int boxes = 0;
  std::vector<int> widths, heights;
  std::array<int, kTrainingOutlines> boxesIn{};
  std::array<std::array<int, kPoints>, kTrainingOutlines> light{}, dark{};
};

std::array<Tally, 14> Collect(int heldOut) {
  std::array<Tally, 14> tallies;
  auto stores = std::make_unique<RecogStores>();
  std::uint32_t seed = kTemplateSeed;
  for (auto level : {synth::LowNoise, synth::StandardNoise, synth::TrainingPrint}) {
    for (int i = 0; i < 2 * kLinesPerLevel; ++i) {
      std::mt19937 rng(++seed);
      // Check code lines, and lines of every character alike (the symbols are rare on checks).
      std::string text;
      if (i % 2 == 0) {
        text = synth::RandomE13BLine(rng);
      } else {
        for (int k = 0; k < 3; ++k) {
          std::string all(kCharacters);
          std::shuffle(all.begin(), all.end(), rng);
          text += all;
        }
      }
      synth::Conditions conditions = level(seed);
      conditions.outline = synth::TrainingOutline(i, heldOut);
      const synth::BandImage image = synth::RenderE13BBand(text, conditions);
      std::copy(image.lines.begin(), image.lines.end(), stores->lineImage.begin());
      stores->lineCount = image.lineCount;
      stores->usedLineHeight = 800;
      if (!FindBoxes(*stores, 62, image.lineCount - 9, 30)) continue;
      for (std::size_t b = 0; b < stores->boxCount; ++b) {
        const BandBox& box = stores->boxes[b];
        if (box.upper < 0) continue;
        for (std::size_t c = 0; c < image.firstLines.size(); ++c) {
          if (std::abs(box.first - image.firstLines[c]) > 4) continue;
          Tally& t = tallies[kCharacters.find(image.readOrder[c])];
          const auto in = static_cast<std::size_t>(i % kTrainingOutlines);
          ++t.boxes;
          ++t.boxesIn[in];
          t.widths.push_back(box.last - box.first + 1);
          t.heights.push_back(box.lower - box.upper + 1);
          for (int p = 0; p < kPoints; ++p) {
            const int v = GridValue(p / kGrid), h = GridValue(p % kGrid);
            t.light[in][static_cast<std::size_t>(p)] += PointMatches(*stores, box, v, h, true);
            t.dark[in][static_cast<std::size_t>(p)] += PointMatches(*stores, box, v, h, false);
          }
          break;
        }
      }
    }
  }
  return tallies;
}

int Median(std::vector<int> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The points of one list: nearly always matched by the character, taken one by one where they
// set it apart from the rivals the chosen points set apart least so far, apart from each other.
std::vector<int> Choose(const std::array<double, kPoints>& own,
                        const std::vector<const std::array<double, kPoints>*>& rivals) {
  std::vector<int> chosen;
  std::vector<double> covered(rivals.size(), 0.0);
  for (double reliable : {0.98, 0.93, 0.0}) {
    const std::size_t cap = reliable == 0.98 ? 24 : 10;
    while (chosen.size() < cap) {
      int best = -1;
      double bestGain = 1e-6;
      for (int p = 0; p < kPoints; ++p) {
        const auto u = static_cast<std::size_t>(p);
        if (own[u] < reliable) continue;
        const bool crowded = std::any_of(chosen.begin(), chosen.end(), [&](int q) {
          return std::abs(p / kGrid - q / kGrid) + std::abs(p % kGrid - q % kGrid) < 2;
        });
        if (crowded) continue;
        double gain = rivals.empty() ? own[u] : 0;
        for (std::size_t r = 0; r < rivals.size(); ++r) {
          gain += std::max(0.0, own[u] - (*rivals[r])[u]) / (1 + 2 * covered[r]);
        }
        if (gain > bestGain) {
          bestGain = gain;
          best = p;
        }
      }
      if (best < 0) break;
      chosen.push_back(best);
      for (std::size_t r = 0; r < rivals.size(); ++r) {
        covered[r] += std::max(0.0, own[static_cast<std::size_t>(best)] - (*rivals[r])[static_cast<std::size_t>(best)]);
      }
    }
    if (chosen.size() >= 10) break;
  }
  return chosen;
}

struct Learnt {
  std::array<ImageTemplate, 14> templates{};
  std::array<int, 14> boxes{};
};

Learnt Learn(int heldOut) {
  const std::array<Tally, 14> tallies = Collect(heldOut);
  std::array<int, 14> width{}, height{};
  for (std::size_t c = 0; c < 14; ++c) {
    width[c] = Median(tallies[c].widths);
    height[c] = Median(tallies[c].heights);
  }
  // A point's rate for its own character is the least over the training outlines, and for a
  // rival the greatest: a point is taken for what every printer's drawing shares, so that an
  // outline not seen in training keeps it, and it sets a character apart from each printer's
  // drawing of the rival.
  std::array<std::array<double, kPoints>, 14> lightRate{}, darkRate{}, lightRival{}, darkRival{};
  for (std::size_t c = 0; c < 14; ++c) {
    for (std::size_t u = 0; u < kPoints; ++u) {
      std::array<int, kTrainingOutlines> light{}, dark{};
      for (std::size_t o = 0; o < kTrainingOutlines; ++o) {
        light[o] = tallies[c].light[o][u];
        dark[o] = tallies[c].dark[o][u];
      }
      const PointRates l = RatesOf(light, tallies[c].boxesIn);
      const PointRates d = RatesOf(dark, tallies[c].boxesIn);
      lightRate[c][u] = l.own;
      lightRival[c][u] = l.rival;
      darkRate[c][u] = d.own;
      darkRival[c][u] = d.rival;
    }
  }
  Learnt learnt;
  for (std::size_t c = 0; c < 14; ++c) {
    std::vector<const std::array<double, kPoints>*> lightRivals, darkRivals;
    for (std::size_t o = 0; o < 14; ++o) {
      if (o == c || tallies[o].boxes == 0) continue;
      // A rival is a character whose boxes, as the print makes them wider or narrower, may be
      // tried against this template (within 5 lines and rows of its size): some of the training
      // boxes within that, with a margin of 2 for ink lighter or heavier than training drew.
      std::size_t fitting = 0;
      for (std::size_t b = 0; b < tallies[o].widths.size(); ++b) {
        fitting += std::abs(tallies[o].widths[b] - width[c]) <= 5 + kSizeMargin &&
                   std::abs(tallies[o].heights[b] - height[c]) <= 5 + kSizeMargin;
      }
      if (fitting == 0) continue;
      lightRivals.push_back(&lightRival[o]);
      darkRivals.push_back(&darkRival[o]);
    }
    const std::vector<int> light = Choose(lightRate[c], lightRivals);
    // The dash is told by where it has no ink.
    const std::vector<int> dark =
        kCharacters[c] == 'D' ? std::vector<int>{} : Choose(darkRate[c], darkRivals);
    ImageTemplate& t = learnt.templates[c];
    t = ImageTemplate{kCharacters[c], width[c], height[c], static_cast<std::int32_t>(light.size()),
                      static_cast<std::int32_t>(dark.size()), {}, {}};
    for (std::size_t k = 0; k < light.size(); ++k) {
      t.light[k] = {static_cast<std::int8_t>(GridValue(light[k] / kGrid)),
                    static_cast<std::int8_t>(GridValue(light[k] % kGrid))};
    }
    for (std::size_t k = 0; k < dark.size(); ++k) {
      t.dark[k] = {static_cast<std::int8_t>(GridValue(dark[k] / kGrid)),
                   static_cast<std::int8_t>(GridValue(dark[k] % kGrid))};
    }
    learnt.boxes[c] = tallies[c].boxes;
  }
  return learnt;
}

}  // namespace

PointRates RatesOf(std::span<const int> matched, std::span<const int> boxes) {
  PointRates rates;
  for (std::size_t o = 0; o < std::min(matched.size(), boxes.size()); ++o) {
    if (boxes[o] <= 0) continue;
    const double rate = static_cast<double>(matched[o]) / boxes[o];
    rates.own = std::min(rates.own, rate);
    rates.rival = std::max(rates.rival, rate);
  }
  return rates;
}

std::array<ImageTemplate, 14> LearnImageTemplates(int heldOut) { return Learn(heldOut).templates; }

std::string BuildImageTemplatesSource() {
  const Learnt learnt = Learn(synth::kHeldOutOutline);
  std::string out =
      "// Written by kvxrecog_build_tables from rendered E-13B code lines; do not edit.\n"
      "#pragma once\n\n#include <array>\n\n#include \"KVXRecog/readers/BandReader.h\"\n\n"
      "namespace kvxrecog::band {\n\n"
      "// \"9876543210TOAD\": character, width, height, light and dark point counts, light points,\n"
      "// dark points (vertical, horizontal percentages from the box's centre).\n"
      "inline constexpr std::array<ImageTemplate, 14> kImageTemplates = {{\n";
  for (std::size_t c = 0; c < 14; ++c) {
    const ImageTemplate& t = learnt.templates[c];
    char head[160];
    std::snprintf(head, sizeof head, "    // '%c' from %d boxes\n    {'%c', %d, %d, %d, %d,\n", t.character,
                  learnt.boxes[c], t.character, t.width, t.height, t.lightCount, t.darkCount);
    out += head;
    for (const auto& [points, count] : {std::pair{&t.light, t.lightCount}, std::pair{&t.dark, t.darkCount}}) {
      out += "     {{";
      for (int k = 0; k < count; ++k) {
        const auto& p = (*points)[static_cast<std::size_t>(k)];
        out += (k % 8 == 0 ? "\n       " : " ");
        out += "{" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + "},";
      }
      out += "\n     }},\n";
    }
    out += "    },\n";
  }
  out += "}};\n\n}  // namespace kvxrecog::band\n";
  return out;
}

}  // namespace kvxrecog::band
