#include "Trainer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "E13BDrawing/Variants.h"
#include "GlyphRead/Engine.h"
#include "GlyphRead/Synth.h"

namespace glyphread::train {

namespace {

using synth::Level;
using synth::Rng;

// Training seeds; the benchmark's held-out seeds start at 0x5EED0000 and never meet these.
constexpr std::uint64_t kMicrSeed = 0x7A1B0000;
constexpr std::uint64_t kOcrSeed = 0x7A1C0000;
constexpr int kMicrChecks = 48;
// One MICR training check in this many is printed in its outline as it stands, the others in a
// variant of it whose run ends move up to this many grid squares (E13BDrawing/Variants.h): about
// the spread of bar thickness and placing between printers' outlines, within the grid.
constexpr int kPlainEvery = 4;
constexpr double kVariantReach = 0.5;
constexpr int kOcrLinesPerDirection = 40;
constexpr int kRoundLinesPerDirection = 24;

struct Sample {
  GlyphPattern pattern;
  int label;
};

int ClassOf(const char* classes, char c) {
  for (int i = 0; classes[i] != 0; ++i)
    if (classes[i] == c) return i;
  return -1;
}

// The glyph whose drawn box the candidate's box matches within two pixels on every side.
int Label(const Candidate& c, const std::vector<synth::GlyphBox>& glyphs, const char* classes) {
  for (const synth::GlyphBox& g : glyphs) {
    if (std::abs(c.column - g.column) <= 2 && std::abs(c.row - g.row) <= 2 &&
        std::abs(c.column + c.width - g.column - g.width) <= 2 &&
        std::abs(c.row + c.height - g.row - g.height) <= 2)
      return ClassOf(classes, g.character);
  }
  return -1;
}

// Templates: per pixel the share of samples with ink there.
std::vector<std::uint8_t> Templates(const std::vector<Sample>& samples, int classes, int rows,
                                    bool paperRequired) {
  const int pixels = kPatternColumns * rows;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(classes) * pixels / 4, 0);
  for (int k = 0; k < classes; ++k) {
    std::vector<int> ink(pixels, 0);
    int n = 0;
    for (const Sample& s : samples) {
      if (s.label != k) continue;
      ++n;
      for (int i = 0; i < pixels; ++i) ink[i] += s.pattern.pixels[i] == 0;
    }
    // Ink is wrong where the class never has ink, not even in a thicker stroke two pixels away.
    auto clear = [&](int i) {
      const int r = i / kPatternColumns, c = i % kPatternColumns;
      for (int dr = -2; dr <= 2; ++dr)
        for (int dc = -2; dc <= 2; ++dc) {
          const int rr = r + dr, cc = c + dc;
          if (rr < 0 || rr >= rows || cc < 0 || cc >= kPatternColumns) continue;
          if (ink[rr * kPatternColumns + cc] * 10 >= n) return false;
        }
      return ink[i] * 50 < n;
    };
    for (int i = 0; i < pixels; ++i) {
      int code = 3;                                   // paper expected
      if (n > 0 && ink[i] * 2 >= n) code = 0;         // ink expected
      else if (paperRequired && n > 0 && clear(i)) code = 1;  // ink there is wrong
      out[static_cast<std::size_t>(k) * pixels / 4 + i / 4] |=
          static_cast<std::uint8_t>(code << (6 - 2 * (i % 4)));
    }
  }
  return out;
}

double Sigmoid(double x) { return 1 / (1 + std::exp(-x)); }

// A two-layer logistic network trained by stochastic gradient descent on the features, within
// the range its 16-bit weights can carry, then written in the integer form the reader runs.
Net TrainNet(const std::vector<Sample>& samples, int hidden, int outputs, float gain,
             std::uint64_t seed, int epochs) {
  Rng rng(seed);
  const double maxInput = gain * 32767.0 / 24, maxOther = gain * 32767.0;
  std::vector<std::array<std::int16_t, kFeatures>> features;
  features.reserve(samples.size());
  std::vector<std::vector<int>> nonzero;
  nonzero.reserve(samples.size());
  for (const Sample& s : samples) {
    features.push_back(ExtractFeatures(s.pattern));
    std::vector<int>& on = nonzero.emplace_back();
    for (int i = 0; i < kFeatures; ++i)
      if (features.back()[i] != 0) on.push_back(i);
  }
  std::vector<double> w1(static_cast<std::size_t>(kFeatures) * hidden), b1(hidden, 0),
      w2(static_cast<std::size_t>(hidden) * outputs), b2(outputs, 0);
  for (double& w : w1) w = rng.Uniform(-0.02, 0.02);
  for (double& w : w2) w = rng.Uniform(-0.5, 0.5);
  std::vector<std::size_t> order(samples.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::vector<double> h(hidden), y(outputs), dh(hidden), g(hidden);
  for (int epoch = 0; epoch < epochs; ++epoch) {
    for (std::size_t i = order.size(); i > 1; --i)
      std::swap(order[i - 1], order[rng.Next() % i]);
    const double rate = 0.05 / (1 + epoch * 0.1);
    for (std::size_t idx : order) {
      const auto& f = features[idx];
      const std::vector<int>& on = nonzero[idx];
      // Row by row over the features that are not zero: a zero feature adds nothing, and each
      // hidden unit still sums its terms in feature order.
      std::copy(b1.begin(), b1.end(), h.begin());
      for (int i : on) {
        const double fi = f[i];
        const double* row = &w1[static_cast<std::size_t>(i) * hidden];
        for (int j = 0; j < hidden; ++j) h[j] += row[j] * fi;
      }
      for (int j = 0; j < hidden; ++j) h[j] = Sigmoid(h[j]);
      for (int c = 0; c < outputs; ++c) {
        double x = b2[c];
        for (int j = 0; j < hidden; ++j) x += w2[static_cast<std::size_t>(j) * outputs + c] * h[j];
        y[c] = Sigmoid(x);
      }
      std::fill(dh.begin(), dh.end(), 0.0);
      for (int c = 0; c < outputs; ++c) {
        // Cross-entropy; a window that is no character wants every output alike.
        const int label = samples[idx].label;
        const double err = y[c] - (label < 0 ? 0.3 : label == c ? 1.0 : 0.0);
        for (int j = 0; j < hidden; ++j) {
          double& w = w2[static_cast<std::size_t>(j) * outputs + c];
          dh[j] += err * w;
          w = std::clamp(w - rate * err * h[j], -maxOther, maxOther);
        }
        b2[c] = std::clamp(b2[c] - rate * err, -maxOther, maxOther);
      }
      for (int j = 0; j < hidden; ++j) {
        g[j] = dh[j] * h[j] * (1 - h[j]);
        b1[j] = std::clamp(b1[j] - rate * g[j], -maxOther, maxOther);
      }
      for (int i : on) {
        double* row = &w1[static_cast<std::size_t>(i) * hidden];
        for (int j = 0; j < hidden; ++j)
          row[j] = std::clamp(row[j] - rate * 0.1 * g[j] * f[i], -maxInput, maxInput);
      }
    }
  }
  Net net{hidden, outputs, gain, {}, {}, {}};
  auto q = [](double v) {
    return static_cast<std::int16_t>(std::clamp<long>(std::lround(v), -32767, 32767));
  };
  for (int j = 0; j < hidden; ++j) net.biases.push_back(q(b1[j] / gain));
  for (int c = 0; c < outputs; ++c) net.biases.push_back(q(b2[c] / gain));
  for (double w : w1) net.input.push_back(q(w * 24 / gain));
  for (double w : w2) net.output.push_back(q(w / gain));
  return net;
}

template <class T>
void Array(std::string& out, const char* type, const char* name, const std::vector<T>& v) {
  char head[128];
  std::snprintf(head, sizeof head, "constexpr %s %s[%zu] = {", type, name, v.size());
  out += head;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i % 16 == 0) out += "\n   ";
    out += " " + std::to_string(static_cast<int>(v[i])) + ",";
  }
  out += "\n};\n";
}

void Emit(std::string& out, const char* prefix, const Net& net) {
  Array(out, "std::int16_t", (std::string(prefix) + "Biases").c_str(), net.biases);
  Array(out, "std::int16_t", (std::string(prefix) + "Input").c_str(), net.input);
  Array(out, "std::int16_t", (std::string(prefix) + "Output").c_str(), net.output);
}

// OCR-B's 0 and O: a logistic line over the component measures, fitted by gradient descent on
// standardised measures, written as integers (weights x 1000 in the measures' own units). The
// band where the two classes met in training (past the 0.25% of either class that lies
// furthest into the other's side) is left undecided.
struct RoundSample {
  RoundPairFeatures f;
  bool zero;
};
std::vector<int> FitRoundPair(const std::vector<RoundSample>& samples) {
  constexpr int kN = 4;
  auto x = [](const RoundPairFeatures& f, int i) {
    const int v[kN] = {f.corner, f.shoulder, f.straight, f.aspect};
    return static_cast<double>(v[i]);
  };
  double mean[kN] = {}, sd[kN] = {};
  const double n = static_cast<double>(samples.size());
  for (const RoundSample& s : samples)
    for (int i = 0; i < kN; ++i) mean[i] += x(s.f, i) / n;
  for (const RoundSample& s : samples)
    for (int i = 0; i < kN; ++i) sd[i] += (x(s.f, i) - mean[i]) * (x(s.f, i) - mean[i]) / n;
  for (double& v : sd) v = std::max(1e-6, std::sqrt(v));
  double w[kN] = {}, b = 0;
  for (int it = 0; it < 3000; ++it) {
    double gw[kN] = {}, gb = 0;
    for (const RoundSample& s : samples) {
      double z = b;
      for (int i = 0; i < kN; ++i) z += w[i] * (x(s.f, i) - mean[i]) / sd[i];
      const double err = Sigmoid(z) - (s.zero ? 1.0 : 0.0);
      for (int i = 0; i < kN; ++i) gw[i] += err * (x(s.f, i) - mean[i]) / sd[i] / n;
      gb += err / n;
    }
    for (int i = 0; i < kN; ++i) w[i] -= 0.5 * (gw[i] + 1e-3 * w[i]);
    b -= 0.5 * gb;
  }
  std::vector<int> rule(7);
  double bias = b;
  for (int i = 0; i < kN; ++i) {
    rule[1 + static_cast<std::size_t>(i)] = static_cast<int>(std::lround(1000 * w[i] / sd[i]));
    bias -= w[i] * mean[i] / sd[i];
  }
  rule[0] = static_cast<int>(std::lround(1000 * bias));
  const RoundPairRule r{rule[0], rule[1], rule[2], rule[3], rule[4], 0, 0};
  std::vector<int> zeros, letters;
  for (const RoundSample& s : samples)
    (s.zero ? zeros : letters).push_back(RoundPairScore(s.f, r));
  std::sort(zeros.begin(), zeros.end());
  std::sort(letters.begin(), letters.end());
  const std::size_t cutZeros = zeros.size() / 400, cutLetters = letters.size() / 400;
  const int lowestZero = zeros.empty() ? 0 : zeros[cutZeros];
  const int highestLetter = letters.empty() ? 0 : letters[letters.size() - 1 - cutLetters];
  rule[5] = std::min(-1, lowestZero - 1);
  rule[6] = std::max(0, highestLetter + 1);
  return rule;
}

// OCR-B's class heights (OcrBLineScale): each class's height on its line over the line's
// scale, in turns, the scale measured with the shares of the turn before (all alike at first).
std::vector<std::int32_t> FitHeights(const std::vector<std::vector<ClassHeight>>& lines) {
  std::vector<std::int32_t> shares(39, 1000);
  for (int turn = 0; turn < 4; ++turn) {
    std::vector<std::vector<double>> per(39);
    for (const std::vector<ClassHeight>& line : lines) {
      const double scale = OcrBLineScale(line, shares.data());
      if (scale <= 0) continue;
      for (const ClassHeight& c : line) per[static_cast<std::size_t>(c.ocrClass)].push_back(1000.0 * c.height / scale);
    }
    for (std::size_t k = 0; k < per.size(); ++k) {
      shares[k] = static_cast<std::int32_t>(std::lround(TrimmedMean(per[k])));
    }
  }
  return shares;
}

// A line of all fourteen E-13B characters in random order, with blanks.
std::string MixedMicrLine(Rng& rng) {
  std::string s;
  for (int i = 0; i < 36; ++i) s += rng.Int(0, 7) == 0 ? ' ' : kMicrClasses[rng.Int(0, 13)];
  if (s.front() == ' ') s.front() = 'T';
  if (s.back() == ' ') s.back() = 'A';
  return s;
}

// The outlines of a font a run learns from: all but the held-out one.
std::vector<int> Learnt(int outlines, int heldOut) {
  std::vector<int> out;
  for (int k = 0; k < outlines; ++k)
    if (k != heldOut) out.push_back(k);
  return out;
}

}  // namespace

Holdout CheckedInHoldout() {
  Holdout h;
  auto last = [](int n) { return n > 1 ? n - 1 : -1; };
  // E-13B: the heavy-bar outline, the one that tables learnt from the standard drawing alone
  // read worst (its 8s, 6s and 2s rejected): the hardest hand to read without having seen it.
  h.e13b = synth::E13BOutlines() > 1 ? 1 : -1;
  h.ocrA = last(synth::OcrOutlines(synth::OcrFont::kA));
  h.ocrB = last(synth::OcrOutlines(synth::OcrFont::kB));
  return h;
}

Trained Train(const Holdout& holdout) {
  Trained t;
  // MICR: candidates of both passes from training checks, the outlines taken in turn.
  const std::vector<int> e13b = Learnt(synth::E13BOutlines(), holdout.e13b);
  for (int k : e13b) t.e13bOutlines |= 1u << k;
  std::vector<Sample> setA, setB, micrNet;
  std::vector<int> boxes(14 * 4, -1);  // per class: least and most width, least and most height
  for (int i = 0; i < kMicrChecks; ++i) {
    Rng rng(kMicrSeed + static_cast<std::uint64_t>(i));
    const std::string line = i % 2 == 0 ? synth::RandomCodeLine(rng) : MixedMicrLine(rng);
    const int outline = e13b[static_cast<std::size_t>(i / 2) % e13b.size()];
    // Most checks are printed in a variant of the outline (its bars and bowls moved, its corners
    // rounded or squared), a few in the outline as it stands.
    const e13b::Font& font = e13b::OutlineFont(outline);
    const e13b::Font drawn = i % kPlainEvery == 0
                                 ? font
                                 : e13b::Varied(font, kMicrSeed + 2000 + i, kVariantReach);
    const synth::MicrSample s = synth::MakeMicrCheck(line, kMicrSeed + 1000 + i, Level::kTraining,
                                                     i % 3 != 0, synth::Print::kNone, drawn);
    CollectMicrCandidates(s.pixels.data(), s.image, s.area, [&](const Candidate& c) {
      const int label = Label(c, s.glyphs, kMicrClasses);
      if (label < 0) return;
      (c.pass == 1 ? setB : setA).push_back({c.pattern, label});
      if (c.pass == 2) {
        int* b = &boxes[static_cast<std::size_t>(label) * 4];
        b[0] = b[0] < 0 ? c.width : std::min(b[0], c.width);
        b[1] = std::max(b[1], c.width);
        b[2] = b[2] < 0 ? c.height : std::min(b[2], c.height);
        b[3] = std::max(b[3], c.height);
      }
      if (c.pass != 2 || !c.window) return;
      // The second look's windows: near the corner they show the character, further along the
      // line they show parts of two, which the network must not be sure of.
      for (int dc = 0; dc <= 3; ++dc) micrNet.push_back({c.window(dc, 0), label});
      micrNet.push_back({c.window(0, 1), label});
    }).IgnoreError();
  }

  // OCR: candidates of lines in all four directions, the outlines taken in turn.
  std::vector<Sample> ocr[2];
  std::vector<RoundSample> round;
  std::vector<std::vector<ClassHeight>> ocrBLines;  // per OCR-B line, its characters' heights
  const std::vector<int> ocrOutlines[2] = {
      Learnt(synth::OcrOutlines(synth::OcrFont::kA), holdout.ocrA),
      Learnt(synth::OcrOutlines(synth::OcrFont::kB), holdout.ocrB)};
  for (int font = 0; font < 2; ++font) {
    const auto f = font == 0 ? synth::OcrFont::kA : synth::OcrFont::kB;
    const char* classes = font == 0 ? kOcrAClasses : kOcrBClasses;
    const std::vector<int>& outlines = ocrOutlines[font];
    for (int direction = 0; direction < 4; ++direction)
      for (int i = 0; i < kOcrLinesPerDirection; ++i) {
        const std::uint64_t seed = kOcrSeed + static_cast<std::uint64_t>(font * 1000 + direction * 100 + i);
        Rng rng(seed);
        const std::string text = synth::RandomOcrText(f, rng, 40, false);
        synth::OcrSample s;
        const int outline = outlines[static_cast<std::size_t>(i) % outlines.size()];
        if (!synth::MakeOcrLine(f, text, seed + 7, Level::kTraining, direction, s,
                                synth::Print::kNone, outline))
          continue;
        std::vector<ClassHeight> heights;
        const CandidateObserver observer = [&](const Candidate& c) {
          const int label = Label(c, s.glyphs, classes);
          if (label < 0) return;
          ocr[font].push_back({c.pattern, label});
          heights.push_back({label, direction == 0 || direction == 2 ? c.height : c.width});
          if (font == 1 && (classes[label] == '0' || classes[label] == 'O'))
            round.push_back({MeasureRoundPair(c.image.data(), c.width, c.height, direction),
                             classes[label] == '0'});
        };
        ReadOcrLine(s.pixels.data(), s.image, s.area, &observer).status().IgnoreError();
        if (font == 1) ocrBLines.push_back(std::move(heights));
      }
  }
  // OCR-B lines rich in 0 and O, for the measures that tell them apart.
  for (int direction = 0; direction < 4; ++direction)
    for (int i = 0; i < kRoundLinesPerDirection; ++i) {
      const std::uint64_t seed = kOcrSeed + 5000 + static_cast<std::uint64_t>(direction * 100 + i);
      Rng rng(seed);
      std::string text = synth::RandomOcrText(synth::OcrFont::kB, rng, 40, true);
      for (char& ch : text)
        if (ch != ' ' && rng.Int(0, 2) != 0) ch = rng.Int(0, 1) == 0 ? '0' : 'O';
      synth::OcrSample s;
      const int outline = ocrOutlines[1][static_cast<std::size_t>(i) % ocrOutlines[1].size()];
      if (!synth::MakeOcrLine(synth::OcrFont::kB, text, seed + 7, Level::kTraining, direction, s,
                              synth::Print::kNone, outline))
        continue;
      const CandidateObserver observer = [&](const Candidate& c) {
        const int label = Label(c, s.glyphs, kOcrBClasses);
        if (label < 0 || (kOcrBClasses[label] != '0' && kOcrBClasses[label] != 'O')) return;
        round.push_back({MeasureRoundPair(c.image.data(), c.width, c.height, direction),
                         kOcrBClasses[label] == '0'});
      };
      ReadOcrLine(s.pixels.data(), s.image, s.area, &observer).status().IgnoreError();
    }

  char counts[200];
  std::snprintf(counts, sizeof counts,
                "// Training patterns: MICR set A %zu, set B %zu; OCR-A %zu; OCR-B %zu; OCR-B 0 and O "
                "%zu.\n",
                setA.size(), setB.size(), ocr[0].size(), ocr[1].size(), round.size());
  t.counts = counts;
  t.micrA = Templates(setA, 14, kMicrPatternRows, true);
  t.micrB = Templates(setB, 14, kMicrPatternRows, true);
  for (int b : boxes) t.micrBoxes.push_back(static_cast<std::int16_t>(b));
  t.ocrA = Templates(ocr[0], 39, kOcrPatternRows, true);
  t.ocrB = Templates(ocr[1], 39, kOcrPatternRows, true);
  t.ocrANet = TrainNet(ocr[0], 40, 39, 2.4414808e-4f, kOcrSeed + 1, 25);
  t.ocrBNet = TrainNet(ocr[1], 40, 39, 3.9674062e-4f, kOcrSeed + 2, 25);
  t.micrNet = TrainNet(micrNet, 15, 14, 2.4414808e-4f, kMicrSeed + 1, 20);
  t.ocrBRoundPair = FitRoundPair(round);
  t.ocrBHeights = FitHeights(ocrBLines);
  return t;
}

Tables Trained::View() const {
  const std::vector<int>& r = ocrBRoundPair;
  return Tables{
      {14, 120, micrA.data(), kMicrClasses},
      {14, 120, micrB.data(), kMicrClasses},
      {39, 96, ocrA.data(), kOcrAClasses},
      {39, 96, ocrB.data(), kOcrBClasses},
      {ocrANet.biases.data(), ocrANet.input.data(), ocrANet.output.data(), 0, ocrANet.gain,
       ocrANet.hidden, ocrANet.outputs},
      {ocrBNet.biases.data(), ocrBNet.input.data(), ocrBNet.output.data(), 1, ocrBNet.gain,
       ocrBNet.hidden, ocrBNet.outputs},
      {micrNet.biases.data(), micrNet.input.data(), micrNet.output.data(), 2, micrNet.gain,
       micrNet.hidden, micrNet.outputs},
      micrBoxes.data(),
      {r[0], r[1], r[2], r[3], r[4], r[5], r[6]},
      ocrBHeights.data(),
      e13bOutlines,
  };
}

std::string Trained::Text() const {
  std::string out = "// Written by glyphread_train from generated training images; do not edit.\n";
  out += counts;
  Array(out, "std::uint8_t", "kMicrSetA", micrA);
  Array(out, "std::uint8_t", "kMicrSetB", micrB);
  Array(out, "std::int16_t", "kMicrBoxes", micrBoxes);
  Array(out, "std::uint8_t", "kOcrASet", ocrA);
  Array(out, "std::uint8_t", "kOcrBSet", ocrB);
  Emit(out, "kOcrANet", ocrANet);
  Emit(out, "kOcrBNet", ocrBNet);
  Emit(out, "kMicrNet", micrNet);
  Array(out, "std::int32_t", "kOcrBRoundPair", ocrBRoundPair);
  Array(out, "std::int32_t", "kOcrBHeights", ocrBHeights);
  // The E-13B outlines learnt from (bit k: outline k).
  Array(out, "std::int32_t", "kE13BOutlines", std::vector<std::int32_t>{static_cast<std::int32_t>(e13bOutlines)});
  return out;
}

std::string BuildTables() { return Train(CheckedInHoldout()).Text(); }

}  // namespace glyphread::train
