// Prints lines printed by another hand whose reading has a reject or a mistake.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "../bench/third_hand_input.h"
#include "../tests/recog_fixture.h"
#include "KVXRecog/readers/E13BNaming.h"
#include "KVXRecog/readers/E13BReader.h"
#include "KVXRecog/Engine.h"
#include "KVXRecog/Synth.h"

using namespace kvxrecog;
int main(int argc, char** argv) {
  const int hand = argc > 1 ? std::atoi(argv[1]) : 0;
  const int lines = argc > 2 ? std::atoi(argv[2]) : 100;
  const double over = argc > 3 ? std::atof(argv[3]) : 1.0;
  const std::uint32_t rate = argc > 4 ? std::atoi(argv[4]) : 27126;
  const int directive = argc > 5 ? std::atoi(argv[5]) : -1;
  const double snr = argc > 6 ? std::atof(argv[6]) : 30;
  std::map<std::string, int> pairs;
  // The benchmarks' score of the events mode: printed characters, read right, rejected at their
  // place, and substituted (named wrongly, added or dropped).
  long printedCount = 0, readCount = 0, rejectedCount = 0, substitutedCount = 0;
  // The benchmarks' scoring of every line (synth::ScoreReading), in every mode.
  synth::Score scored;
  const int only = std::getenv("LINE") ? std::atoi(std::getenv("LINE")) : -1;
  // The block's seeds (SEED=0x0E600000 for a fresh block); 0x0E4D.... unless told.
  const std::uint32_t base =
      std::getenv("SEED")
          ? static_cast<std::uint32_t>(std::strtoul(std::getenv("SEED"), nullptr, 0))
          : 0x0E4D0000u;
  for (int i = 0; i < lines; ++i) {
    if (only >= 0 && i != only) continue;
    std::mt19937 rng(base + i);
    const std::string text = synth::RandomE13BLine(rng);
    const auto d = outside::PrintForDiagnosis(text, hand, base + i, rate,
                                              outside::Measuring(over, snr), true, directive >= 0);
    testing::MicrCall call(1, d.line.samples, rate);
    if (directive >= 0) {
      call.options = {20, call.handles.Register(d.band.lines.data(), d.band.lines.size()),
                      d.band.lineCount, 800, directive};
      call.params.options = call.handles.Of(call.options);
    }
    if (call.Run() != 0) {
      std::printf("%d failed\n", i);
      continue;
    }
    std::string got(call.characters.data(), call.count);
    synth::ScoreReading(d.line, std::span<const char>(call.characters.data(), got.size()),
                        std::span<const std::int32_t>(call.positions.data(), got.size()), scored);
    if (std::getenv("EVENTS")) {
      // Each character matched to the printed one by position (as the benchmark scores), with
      // the framed windows near it: what was read wrongly, added or dropped, and why.
      static RecogStores stores;
      auto plan = PlanWaveform(Font::kE13B, d.line.samples.size(), rate);
      const PreparedWaveform w = PrepareWaveform(stores, Font::kE13B, d.line.samples, rate, *plan);
      LineRecord rec;
      std::vector<std::pair<int, std::string>> windows;
      e13b::ReadObserved(w, rec, [&](const e13b::Window& win) {
        std::string t;
        for (size_t k = 0; k < win.size(); ++k) {
          char b[32];
          std::snprintf(b, sizeof b, " %d@%d", win[k].amplitude, win.Offset(k));
          t += b;
        }
        // The first rise's width at half its height, in distance units.
        const int at = win.front().position, half = win.front().amplitude / 2;
        int lo = at, hi = at;
        while (lo > 0 && w.samples[lo - 1] > half) --lo;
        while (hi + 1 < static_cast<int>(w.samples.size()) && w.samples[hi + 1] > half) ++hi;
        t += " w" + std::to_string((hi - lo + 1) * w.scale / 512);
        if (std::getenv("WIDTHS")) {
          // The samples a slot after the first peak and a slot before it.
          const int slot = e13b::kSlot * 512 / w.scale;
          auto level = [&](int i) {
            return i >= 0 && i < static_cast<int>(w.samples.size()) ? int(w.samples[i]) : 0;
          };
          t += " s1=" + std::to_string(level(at + slot)) + "/" + std::to_string(level(at - slot));
          // Every peak's width at half its height (falls measured on the negated samples).
          t += " |";
          for (size_t k = 0; k < win.size(); ++k) {
            const int s = win[k].amplitude < 0 ? -1 : 1, h = s * win[k].amplitude / 2;
            int a = win[k].position, b = a;
            while (a > 0 && s * w.samples[a - 1] > h) --a;
            while (b + 1 < static_cast<int>(w.samples.size()) && s * w.samples[b + 1] > h) ++b;
            t += " " + std::to_string((b - a + 1) * w.scale / 512);
          }
        }
        if (std::getenv("SAMPLES")) {
          // The prepared samples under the window, from its first peak on.
          const int slot = e13b::kSlot * 512 / w.scale;
          t += "\n          samples:";
          for (int i = at - slot / 2; i < at + 8 * slot && i < static_cast<int>(w.samples.size()); ++i)
            if (i >= 0) t += " " + std::to_string(int(w.samples[i]));
        }
        // What the tables and the rules name the window, and whether a strong peak past the
        // named character's last edge doubts it ("!").
        auto named = e13b::NameCharacter(win);
        if (!named) named = e13b::NameByRules(win, (hi - lo + 1) * w.scale / 512 > e13b::kSlot);
        if (named) {
          t += std::string(" =") + e13b::kCodeSet[named->code];
          if (e13b::StrongPeakPastLastEdge(win, named->code)) t += "!";
        }
        windows.emplace_back(win.front().position * static_cast<int>(w.step), t);
      });
      auto near = [&](int at) {
        std::string t;
        for (const auto& [p, text] : windows)
          if (std::abs(p - at) < d.line.pitchSamples)
            t += "\n        [" + std::to_string(p - at) + "]" + text;
        return t;
      };
      std::vector<bool> used(d.line.readOrder.size(), false);
      printedCount += static_cast<long>(used.size());
      for (int k = 0; k < call.count; ++k) {
        std::size_t best = used.size();
        double bestDistance = d.line.pitchSamples / 2;
        for (std::size_t j = 0; j < used.size(); ++j) {
          const double dd = std::abs(double(call.positions[k] - d.line.positions[j]));
          if (!used[j] && dd < bestDistance) {
            best = j;
            bestDistance = dd;
          }
        }
        const char c = call.characters[k];
        if (best == used.size()) {
          if (c != '?') ++substitutedCount;
          if (c != '?' || std::getenv("REJECTS"))
            std::printf("%4d added %c%s\n", i, c, near(call.positions[k]).c_str());
          continue;
        }
        used[best] = true;
        if (c == '?')
          ++rejectedCount;
        else if (c == d.line.readOrder[best])
          ++readCount;
        else
          ++substitutedCount;
        if (c != '?' && c != d.line.readOrder[best])
          std::printf("%4d wrong %c as %c%s\n", i, d.line.readOrder[best], c,
                      near(call.positions[k]).c_str());
        if (c == d.line.readOrder[best] && std::getenv("READS"))
          std::printf("%4d read %c%s\n", i, c, near(call.positions[k]).c_str());
        if (c == '?' && std::getenv("REJECTS"))
          std::printf("%4d reject %c%s\n", i, d.line.readOrder[best],
                      near(call.positions[k]).c_str());
      }
      for (std::size_t j = 0; j < used.size(); ++j)
        if (!used[j]) ++substitutedCount;
      for (std::size_t j = 0; j < used.size(); ++j)
        if (!used[j])
          std::printf("%4d dropped %c%s\n", i, d.line.readOrder[j],
                      near(d.line.positions[j]).c_str());
      continue;
    }
    if (got != d.line.readOrder) {
      std::printf("%4d %s\n     %s\n", i, d.line.readOrder.c_str(), got.c_str());
      if (std::getenv("WINDOWS")) {
        static RecogStores stores;
        auto plan = PlanWaveform(Font::kE13B, d.line.samples.size(), rate);
        const PreparedWaveform w =
            PrepareWaveform(stores, Font::kE13B, d.line.samples, rate, *plan);
        LineRecord rec;
        std::map<int, std::string> shown;
        e13b::ReadObserved(w, rec, [&](const e13b::Window& win) {
          std::string t;
          for (size_t k = 0; k < win.size(); ++k) {
            char b[32];
            std::snprintf(b, sizeof b, " %d@%d", win[k].amplitude, win.Offset(k));
            t += b;
          }
          shown[win.front().position] = t;
          if (std::getenv("ALLWIN"))
            std::printf("   window at %d:%s\n", win.front().position, t.c_str());
        });
        for (size_t k = 0; k < rec.count && k < got.size(); ++k)
          if ((got[k] == '?' || got[k] != d.line.readOrder[k]) && k < d.line.readOrder.size())
            std::printf("   %c got %c first %c: %s\n", d.line.readOrder[k], got[k],
                        rec.characters[k].character, shown[rec.characters[k].position].c_str());
      }
      if (got.size() == d.line.readOrder.size())
        for (size_t k = 0; k < got.size(); ++k)
          if (got[k] != d.line.readOrder[k])
            ++pairs[std::string(1, d.line.readOrder[k]) + "->" + got[k]];
    }
  }
  for (auto& [k, v] : pairs) std::printf("%s %d\n", k.c_str(), v);
  if (scored.printed > 0) {
    const double per = 20000.0 / static_cast<double>(scored.printed);
    std::printf("scored: %ld lines, %ld characters, read %.2f %%; per 20,000: dropped (a blank or "
                "nothing where print stands) %.1f, named wrongly or added %.1f, rejected %.1f; "
                "lines wrong without a reject %ld\n",
                scored.lines, scored.printed, 100.0 * scored.readRate(), per * scored.dropped,
                per * static_cast<double>(scored.substituted - scored.dropped),
                per * scored.rejected, scored.unmarkedWrongLines);
  }
  if (std::getenv("EVENTS") && printedCount > 0)
    std::printf("characters %ld read %.2f %% rejected %ld substituted %ld (%.2f per 20,000)\n",
                printedCount, 100.0 * readCount / printedCount, rejectedCount, substitutedCount,
                20000.0 * substitutedCount / printedCount);
}
