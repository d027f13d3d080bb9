// Lines of every E-13B character are generated at the table seeds (never the benchmark's), at
// three sampling rates and two noise levels; each window the reader frames is matched to the
// printed character by position, and its slots are tallied. A first-table entry reached by one
// character names it; one reached by several refers to a second-table row, whose entries name
// the character most often seen with each slot of the 4th strongest peak.
#include "E13BTableBuilder.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "E13BNaming.h"
#include "E13BReader.h"
#include "KVXRecog/Engine.h"
#include "KVXRecog/Synth.h"

namespace kvxrecog::e13b {

namespace {

constexpr char kCharacters[] = "0123456789TDAO";
constexpr std::uint32_t kTableSeed = 0x7AB10000u;
constexpr int kLinesPerCase = 12;

using Tally = std::array<int, 14>;

int Best(const Tally& t) {
  return static_cast<int>(std::max_element(t.begin(), t.end()) - t.begin());
}
int Kinds(const Tally& t) {
  return static_cast<int>(std::count_if(t.begin(), t.end(), [](int n) { return n > 0; }));
}

void Emit(std::string& out, const char* name, const std::uint8_t* data, std::size_t n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "inline constexpr std::array<std::uint8_t, %zu> %s = {", n, name);
  out += buf;
  for (std::size_t i = 0; i < n; ++i) {
    out += i % 16 == 0 ? "\n    " : " ";
    out += std::to_string(data[i]) + ",";
  }
  out += "\n};\n\n";
}

}  // namespace

void ForEachTrainingLine(std::string_view characters, std::uint32_t seed, int linesPerCase, RecogStores& stores,
                         const std::function<void(const synth::Line&, const PreparedWaveform&)>& use,
                         std::initializer_list<Level> levels) {
  std::mt19937 order(seed);
  for (std::uint32_t rate : {9042u, 27126u, 100000u}) {
    for (Level level : levels) {
      for (int i = 0; i < linesPerCase; ++i) {
        std::string printed(characters);
        std::shuffle(printed.begin(), printed.end(), order);
        synth::Conditions k = level(++seed);
        k.rate = rate;
        const synth::Line line = synth::GenerateE13B(printed, k);
        auto plan = PlanWaveform(Font::kE13B, static_cast<std::uint32_t>(line.samples.size()), rate);
        if (!plan.ok()) std::abort();
        use(line, PrepareWaveform(stores, Font::kE13B, line.samples, rate, *plan));
      }
    }
  }
}

std::string BuildTablesSource() {
  std::map<std::size_t, Tally> first;
  std::map<std::pair<std::size_t, int>, Tally> second;
  auto stores = std::make_unique<RecogStores>();
  ForEachTrainingLine(kCharacters, kTableSeed, kLinesPerCase, *stores,
                      [&](const synth::Line& line, const PreparedWaveform& prepared) {
    LineRecord record;
    ReadObserved(prepared, record, [&](const Window& w) {
      const double at = static_cast<double>(w.front().position) * prepared.step;
      for (std::size_t c = 0; c < line.positions.size(); ++c) {
        if (std::abs(at - line.positions[c]) > line.pitchSamples / 5) continue;
        const int ch = static_cast<int>(std::string_view(kCharacters).find(line.readOrder[c]));
        const SlotTable s = MakeSlots(w);
        if (!PassesGate(w, s)) return;
        const auto index = FirstIndex(s.slot[0], s.slot[1], s.slot[2]);
        if (!index) return;
        ++first[*index][static_cast<std::size_t>(ch)];
        if (s.count > 3) ++second[{*index, s.slot[3]}][static_cast<std::size_t>(ch)];
        return;
      }
    });
      });

  std::array<std::uint8_t, kFirstTableSize> t1{};
  t1.fill(kNone);
  std::array<std::uint8_t, kSecondTableSize> t2{};
  t2.fill(0xFF);
  std::array<std::uint8_t, kCaseTableSize> cases{};
  cases.fill(15);
  std::array<std::uint8_t, kThirdTableSize> t3{};
  t3.fill(15);
  // Referral codes whose second-table rows (code mod 32) no character code uses.
  std::uint8_t nextReferral = 14;
  for (const auto& [index, tally] : first) {
    if (Kinds(tally) == 1 || nextReferral > 45) {
      t1[index] = static_cast<std::uint8_t>(Best(tally));
      continue;
    }
    const std::uint8_t code = nextReferral;
    nextReferral = static_cast<std::uint8_t>(nextReferral + (nextReferral == 36 ? 2 : 1));
    t1[index] = code;
    for (int x4 = -7; x4 <= 6; ++x4) {
      const auto it = second.find({index, x4});
      if (it == second.end()) continue;
      const std::size_t byte = static_cast<std::size_t>(code % 32) * 7 + static_cast<std::size_t>(x4 + 7) / 2;
      const auto nibble = static_cast<std::uint8_t>(Best(it->second));
      t2[byte] = (x4 + 7) % 2 == 1 ? static_cast<std::uint8_t>((t2[byte] & 0xF0) | nibble)
                                   : static_cast<std::uint8_t>((t2[byte] & 0x0F) | (nibble << 4));
    }
  }

  std::string out =
      "// Written by kvxrecog_build_tables from the synthetic E-13B glyphs; do not edit.\n"
      "#pragma once\n\n#include <array>\n#include <cstdint>\n\n"
      "namespace kvxrecog::e13b {\n\n";
  Emit(out, "kFirstTable", t1.data(), t1.size());
  Emit(out, "kSecondTable", t2.data(), t2.size());
  Emit(out, "kCaseTable", cases.data(), cases.size());
  Emit(out, "kThirdTable", t3.data(), t3.size());
  out += "}  // namespace kvxrecog::e13b\n";
  return out;
}

}  // namespace kvxrecog::e13b
