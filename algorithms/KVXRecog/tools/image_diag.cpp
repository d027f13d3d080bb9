// Prints the image reader's mistakes on lines printed by another hand: each character read as
// another, added or dropped, with the box's lines and score. Arguments: hand, lines, over, the
// lines of paper before the strip's right edge; SEED sets the block's seeds.
// BLUR=<sigma> and GREY=<sigma> (in pixels and grey levels) blur the scanned band and add grey
// noise on top of what the hand's own scan gave, the same for either hand.
// With ASSIST=<directive> (RATE= the waveform's rate, 27,126 Hz unless told) it measures the
// image assist instead: each line read by the waveform export without the image and with it,
// and every character the image changed counted as filled right or wrong (a reject that took a
// character) or as rejected (a character the image doubted), with the printed line.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../bench/third_hand_input.h"
#include "../tests/recog_fixture.h"
#include "KVXRecog/readers/BandReader.h"
#include "KVXRecog/Engine.h"
#include "KVXRecog/Synth.h"

using namespace kvxrecog;

namespace {

// The scan made worse: a Gaussian blur of `blur` pixels across and along the lines, then grey
// noise of `grey` levels, seeded by the line.
void WorsenScan(synth::BandImage& band, std::uint32_t seed) {
  const double blur = std::getenv("BLUR") ? std::atof(std::getenv("BLUR")) : 0;
  const double grey = std::getenv("GREY") ? std::atof(std::getenv("GREY")) : 0;
  const int lines = band.lineCount, bytes = static_cast<int>(kLineBytes);
  auto at = [&](int l, int b) -> std::uint8_t& {
    return band.lines[static_cast<std::size_t>(l) * kLineBytes + static_cast<std::size_t>(b)];
  };
  if (blur > 0) {
    const int reach = static_cast<int>(std::ceil(3 * blur));
    std::vector<double> kernel;
    double sum = 0;
    for (int k = -reach; k <= reach; ++k) {
      kernel.push_back(std::exp(-0.5 * k * k / (blur * blur)));
      sum += kernel.back();
    }
    for (double& k : kernel) k /= sum;
    std::vector<double> plane(band.lines.begin(), band.lines.end()), pass(plane.size());
    for (int l = 0; l < lines; ++l)
      for (int b = 0; b < bytes; ++b) {
        double v = 0;
        for (int k = -reach; k <= reach; ++k)
          v += kernel[static_cast<std::size_t>(k + reach)] *
               plane[static_cast<std::size_t>(l) * kLineBytes + static_cast<std::size_t>(std::clamp(b + k, 0, bytes - 1))];
        pass[static_cast<std::size_t>(l) * kLineBytes + static_cast<std::size_t>(b)] = v;
      }
    for (int l = 0; l < lines; ++l)
      for (int b = 0; b < bytes; ++b) {
        double v = 0;
        for (int k = -reach; k <= reach; ++k)
          v += kernel[static_cast<std::size_t>(k + reach)] *
               pass[static_cast<std::size_t>(std::clamp(l + k, 0, lines - 1)) * kLineBytes + static_cast<std::size_t>(b)];
        at(l, b) = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
      }
  }
  if (grey > 0) {
    std::mt19937 rng(seed ^ 0x5CA7u);
    std::normal_distribution<double> noise(0, grey);
    for (auto& p : band.lines) p = static_cast<std::uint8_t>(std::clamp(std::lround(p + noise(rng)), 0L, 255L));
  }
}

// The printed character each read character stands for, matched by position as the benchmarks
// score (-1: added).
std::vector<int> MatchPrinted(const synth::Line& line, const std::int32_t* positions, std::size_t count) {
  std::vector<int> of(count, -1);
  std::vector<bool> used(line.readOrder.size(), false);
  for (std::size_t k = 0; k < of.size(); ++k) {
    double bestDistance = line.pitchSamples / 2;
    for (std::size_t j = 0; j < used.size(); ++j) {
      const double d = std::abs(double(positions[k] - line.positions[j]));
      if (!used[j] && d < bestDistance) {
        of[k] = static_cast<int>(j);
        bestDistance = d;
      }
    }
    if (of[k] >= 0) used[static_cast<std::size_t>(of[k])] = true;
  }
  return of;
}

int MeasureAssist(int hand, int lines, double over, std::uint32_t base, std::int32_t directive) {
  const std::uint32_t rate =
      std::getenv("RATE") ? static_cast<std::uint32_t>(std::atoi(std::getenv("RATE"))) : 27126;
  synth::Score plain, assisted;
  long filledRight = 0, filledWrong = 0, doubted = 0, doubtedWrong = 0, failed = 0;
  for (int i = 0; i < lines; ++i) {
    std::mt19937 rng(base + i);
    const std::string text = synth::RandomE13BLine(rng);
    auto d = outside::PrintForDiagnosis(text, hand, base + i, rate, outside::Measuring(over),
                                        true, true);
    if (!d.ok) continue;
    WorsenScan(d.band, base + i);
    testing::MicrCall without(1, d.line.samples, rate);
    testing::MicrCall with(1, d.line.samples, rate);
    with.options = {20, with.handles.Register(d.band.lines.data(), d.band.lines.size()),
                    d.band.lineCount, 800, directive};
    with.params.options = with.handles.Of(with.options);
    if (without.Run() != 0 || with.Run() != 0 || without.count != with.count) {
      ++failed;
      continue;
    }
    const auto n = static_cast<std::size_t>(with.count);
    synth::ScoreReading(d.line, {without.characters.data(), n}, {without.positions.data(), n}, plain);
    synth::ScoreReading(d.line, {with.characters.data(), n}, {with.positions.data(), n}, assisted);
    const std::vector<int> printed = MatchPrinted(d.line, with.positions.data(), n);
    for (std::size_t k = 0; k < n; ++k) {
      const char before = without.characters[k], after = with.characters[k];
      if (before == after) continue;
      const char truth = printed[k] >= 0 ? d.line.readOrder[static_cast<std::size_t>(printed[k])] : ' ';
      const char* what;
      if (before == '?') {
        const bool right = after == truth;
        (right ? filledRight : filledWrong) += 1;
        what = right ? "filled" : "FILLED WRONG";
      } else {
        ++doubted;
        doubtedWrong += before != truth;
        what = before != truth ? "doubted a wrong" : "doubted";
      }
      if (std::getenv("QUIET") == nullptr || what[0] == 'F')
        std::printf("%4d %s %c (printed %c) at %zu: %s\n     read %s\n", i, what, after, truth, k,
                    d.line.readOrder.c_str(), with.Read().c_str());
    }
  }
  std::printf("without the image: printed %ld read %.2f%% substituted %ld (%.1f per 20,000)\n",
              plain.printed, 100 * plain.readRate(), plain.substituted,
              20000 * plain.substitutionRate());
  std::printf("with it: read %.2f%% substituted %ld (%.1f per 20,000); filled %ld right, %ld wrong; "
              "doubted %ld (%ld of them wrong); lines not compared %ld\n",
              100 * assisted.readRate(), assisted.substituted, 20000 * assisted.substitutionRate(),
              filledRight, filledWrong, doubted, doubtedWrong, failed);
  return 0;
}

// The project's own measuring print (the seeds' block as given, never the held-out block; OUTLINE=
// the outline drawn):
// each printed character read "?" with how its box meets the printed character's outline.
int OwnPrintRejects(int lines, std::uint32_t base) {
  auto stores = std::make_unique<RecogStores>();
  std::map<std::string, int> why;
  for (int i = 0; i < lines; ++i) {
    std::mt19937 rng(base + i);
    synth::Conditions conditions = synth::MeasuringPrint(base + i);
    if (const char* o = std::getenv("OUTLINE")) conditions.outline = std::atoi(o);
    const synth::BandImage image = synth::RenderE13BBand(synth::RandomE13BLine(rng), conditions);
    std::copy(image.lines.begin(), image.lines.end(), stores->lineImage.begin());
    stores->lineCount = image.lineCount;
    if (!band::ReadCodeLine(*stores, 30)) continue;
    synth::Line truth;
    truth.readOrder = image.readOrder;
    truth.positions = image.firstLines;
    truth.pitchSamples = 25;
    std::vector<std::int32_t> positions;
    for (std::size_t b = 0; b < stores->boxCount; ++b) positions.push_back(stores->boxes[b].first);
    const std::vector<int> printed = MatchPrinted(truth, positions.data(), positions.size());
    for (std::size_t b = 0; b < stores->boxCount; ++b) {
      const BandBox& box = stores->boxes[b];
      if (box.character != '?' || printed[b] < 0) continue;
      const char c = truth.readOrder[static_cast<std::size_t>(printed[b])];
      const band::OutlineFit fit = band::FitOutline(*stores, box, c);
      std::string cause = box.score == 0 ? "place" : !fit.fits ? (fit.cut ? "cut" : fit.inkedOpen > band::kMostInkedOpenCells ? "open" : fit.lightCore > band::kMostLightCoreShare * fit.coreCells ? "core" : "column") : "margin";
      ++why[std::string(1, c) + " " + cause];
      std::printf("%4d %c lines %d-%d score %d: %s core %d/%d open %d/%d columns", i, c, box.first,
                  box.last, box.score, cause.c_str(), fit.lightCore, fit.coreCells, fit.inkedOpen, fit.openCells);
      for (std::size_t k = 0; k < fit.columnCore.size(); ++k)
        std::printf(" %d/%d", fit.columnLight[k], fit.columnCore[k]);
      std::printf("\n");
    }
  }
  for (const auto& [k, n] : why) std::printf("  %s: %d\n", k.c_str(), n);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int hand = argc > 1 ? std::atoi(argv[1]) : 0;
  const int lines = argc > 2 ? std::atoi(argv[2]) : 100;
  const double over = argc > 3 ? std::atof(argv[3]) : 1.0;
  const int padding = argc > 4 ? std::atoi(argv[4]) : outside::kRightPaddingLines;
  const std::uint32_t base =
      std::getenv("SEED") ? static_cast<std::uint32_t>(std::strtoul(std::getenv("SEED"), nullptr, 0))
                          : 0x0E4A0000u;
  if (const char* a = std::getenv("ASSIST"))
    return MeasureAssist(hand, lines, over, base, std::atoi(a));
  if (std::getenv("OWN") != nullptr) return OwnPrintRejects(lines, base);
  auto stores = std::make_unique<RecogStores>();
  synth::Score total;
  long notFound = 0;
  std::map<std::string, int> pairs;  // printed "X as Y" ("+" a character added)
  for (int i = 0; i < lines; ++i) {
    std::mt19937 rng(base + i);
    const std::string text = synth::RandomE13BLine(rng);
    auto d = outside::PrintForDiagnosis(text, hand, base + i, 27126, outside::Measuring(over),
                                        false, true, padding);
    if (!d.ok) continue;
    WorsenScan(d.band, base + i);
    std::copy(d.band.lines.begin(), d.band.lines.end(), stores->lineImage.begin());
    stores->lineCount = d.band.lineCount;
    if (!band::ReadCodeLine(*stores, 30) || stores->boxCount == 0) {
      ++notFound;
      total.printed += static_cast<long>(d.band.readOrder.size());
      total.rejected += static_cast<long>(d.band.readOrder.size());
      continue;
    }
    if (const char* dump = std::getenv("DUMP"); dump != nullptr && std::atoi(dump) == i) {
      // The binarised band of the lines FROM..TO (a line a row of the print, "#" ink), with each
      // line's ink count.
      const int from = std::getenv("FROM") ? std::atoi(std::getenv("FROM")) : 0;
      const int to = std::getenv("TO") ? std::atoi(std::getenv("TO")) : 120;
      for (int l = from; l < to && l < stores->lineCount; ++l) {
        std::printf("%4d ", l);
        for (int r = 0; r < band::kBandRows; ++r) std::putchar(band::Ink(*stores, l, r) ? '#' : '.');
        std::printf(" %d\n", stores->lineInk[static_cast<std::size_t>(l)]);
      }
    }
    synth::Line truth;
    truth.readOrder = d.band.readOrder;
    truth.positions = d.band.firstLines;
    truth.pitchSamples = 25;
    std::vector<char> characters;
    std::vector<std::int32_t> positions;
    for (std::size_t b = 0; b < stores->boxCount; ++b) {
      const char c = stores->boxes[b].character;
      characters.push_back(band::Accepted(c) ? c : '?');
      positions.push_back(stores->boxes[b].first);
    }
    synth::Score s;
    synth::ScoreReading(truth, characters, positions, s);
    total.printed += s.printed;
    total.read += s.read;
    total.rejected += s.rejected;
    total.substituted += s.substituted;
    if (s.substituted == 0) continue;
    const std::vector<int> printed = MatchPrinted(truth, positions.data(), positions.size());
    for (std::size_t b = 0; b < printed.size(); ++b) {
      if (characters[b] == '?') continue;
      const char was = printed[b] >= 0 ? truth.readOrder[static_cast<std::size_t>(printed[b])] : '+';
      if (was != characters[b]) {
        ++pairs[std::string(1, was) + " as " + characters[b]];
        std::printf("%4d wrong %c as %c, lines %d-%d score %d\n", i, was, characters[b],
                    stores->boxes[b].first, stores->boxes[b].last, stores->boxes[b].score);
      }
    }
    std::vector<bool> matched(truth.readOrder.size(), false);
    for (const int m : printed)
      if (m >= 0) matched[static_cast<std::size_t>(m)] = true;
    for (std::size_t j = 0; j < matched.size(); ++j) {
      if (matched[j]) continue;
      ++pairs[std::string(1, truth.readOrder[j]) + " dropped"];
      std::printf("%4d dropped %c at line %d\n", i, truth.readOrder[j], truth.positions[j]);
    }
    std::printf("%4d printed %s\n", i, truth.readOrder.c_str());
    std::printf("     first lines:");
    for (const int p : truth.positions) std::printf(" %d", p);
    std::printf("\n     read %s\n     boxes:", std::string(characters.begin(), characters.end()).c_str());
    for (std::size_t b = 0; b < stores->boxCount; ++b)
      std::printf(" %c%d-%d/%d", characters[b], stores->boxes[b].first, stores->boxes[b].last,
                  stores->boxes[b].score);
    std::printf("\n");
  }
  std::printf("printed %ld read %.2f%% rejected %ld substituted %ld (%.1f per 20,000) not found %ld\n",
              total.printed, 100 * total.readRate(), total.rejected, total.substituted,
              20000 * total.substitutionRate(), notFound);
  for (const auto& [pair, n] : pairs) std::printf("  %s: %d\n", pair.c_str(), n);
}
