// Lines of every E-13B character are generated at the table seeds (never the benchmark's), at
// three sampling rates, at two noise levels and across the print's tolerances; each window the
// reader frames is matched to the printed character by position, and its slots are tallied. A
// first-table entry reached by one character names it; one reached by several refers to a
// second-table row, whose entries name the character most often seen with each slot of the 4th
// strongest peak. Entries training did not reach are filled from the characters' own edges, so
// that a shape the print may make is never without an entry: an entry only one character's edges
// can reach names it, one several can reach is referred, and its row names, for each slot of the
// 4th strongest peak, the one character that has an edge there as well.
#include "E13BTableBuilder.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "E13BDrawing/E13BDrawing.h"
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

// Whether `slot` is one of the character's own edges: its first rise (slot 0) or an allowed slot.
bool OwnEdge(const ::e13b::SlotRule& rule, int slot) {
  return slot == 0 || std::find(rule.allowed.begin(), rule.allowed.end(), slot) != rule.allowed.end();
}

// For each first-table entry, the characters whose own edges can make its three slots (a tally of
// ones).
std::map<std::size_t, Tally> ShapesAllowed() {
  std::map<std::size_t, Tally> out;
  for (std::size_t ch = 0; ch < 14; ++ch) {
    const ::e13b::SlotRule* rule = ::e13b::RuleOf(kCharacters[ch]);
    std::vector<int> edges{0};
    for (int a : rule->allowed) {
      if (a != 0) edges.push_back(a);
    }
    for (int a : edges) {
      for (int b : edges) {
        for (int c : edges) {
          if (!(std::abs(a) < std::abs(b) && std::abs(b) < std::abs(c))) continue;
          const auto index = FirstIndex(a, b, c);
          if (index) out[*index][ch] = 1;
        }
      }
    }
  }
  return out;
}

// The first three slots of a first-table entry, with the 4th peak's slot.
std::array<int, 4> SlotsOf(std::size_t index, int x4) {
  for (int a = -7; a <= 6; ++a) {
    for (int b = -7; b <= 6; ++b) {
      for (int c = -7; c <= 6; ++c) {
        if (FirstIndex(a, b, c) == index) return {a, b, c, x4};
      }
    }
  }
  return {0, 0, 0, x4};
}

// Of the characters in `among`, those that must have an edge on the most of `slots`, with
// their `weight`.
Tally ByRequiredEdges(const Tally& among, const std::array<int, 4>& slots, const Tally& weight) {
  std::array<int, 14> required{};
  for (std::size_t ch = 0; ch < 14; ++ch) {
    if (among[ch] == 0) continue;
    const ::e13b::SlotRule& rule = *::e13b::RuleOf(kCharacters[ch]);
    for (int slot : slots) {
      required[ch] += slot != 0 &&
                      std::find(rule.required.begin(), rule.required.end(), std::abs(slot)) != rule.required.end();
    }
  }
  int most = -1;
  for (std::size_t ch = 0; ch < 14; ++ch) {
    if (among[ch] > 0) most = std::max(most, required[ch]);
  }
  Tally out{};
  for (std::size_t ch = 0; ch < 14; ++ch) out[ch] = among[ch] > 0 && required[ch] == most ? weight[ch] : 0;
  return out;
}

// The second-table entry of a referred first-table entry for the 4th strongest peak at `x4`:
// what training saw most there; else the one character whose edges hold x4 too (a peak on no
// candidate's edge decides nothing); else, of several, the one training saw most at the entry
// or, where training never reached it, the one that must have an edge on most of the slots;
// -1 when nothing decides.
int NameByFourth(std::size_t index, int x4, const Tally* learnt, const Tally* rule,
                 const std::map<std::pair<std::size_t, int>, Tally>& second) {
  const std::array<int, 4> slots = SlotsOf(index, x4);
  const auto seen = second.find({index, x4});
  if (seen != second.end()) return Best(seen->second);
  // The characters the entry may stand for: those training saw there, and those whose edges reach it.
  Tally possible{};
  for (std::size_t ch = 0; ch < 14; ++ch) {
    possible[ch] = (rule != nullptr && (*rule)[ch] > 0) || (learnt != nullptr && (*learnt)[ch] > 0);
  }
  Tally candidates{};
  for (std::size_t ch = 0; ch < 14; ++ch) {
    if (possible[ch] > 0 && OwnEdge(*::e13b::RuleOf(kCharacters[ch]), x4)) candidates[ch] = 1;
  }
  // A peak a cell away from another candidate's edge may be that edge printed off its line: the
  // entry is left open, so that the grid shift moves it rather than a name being forced.
  for (std::size_t ch = 0; ch < 14; ++ch) {
    if (possible[ch] == 0 || candidates[ch] > 0) continue;
    const int step = x4 < 0 ? -1 : 1;
    const auto& own = *::e13b::RuleOf(kCharacters[ch]);
    if ((x4 != 0 && OwnEdge(own, x4 + step)) || (std::abs(x4) > 1 && OwnEdge(own, x4 - step))) return -1;
  }
  if (Kinds(candidates) == 0) candidates = possible;
  if (Kinds(candidates) == 1) return Best(candidates);
  if (learnt == nullptr) {
    // Only the characters' edges reach the entry: the one that must have an edge on more of the
    // four slots names it (an edge a character may lack, printed strong, is the rarer case);
    // when none stands out, nothing decides.
    const Tally most = ByRequiredEdges(candidates, slots, candidates);
    return Kinds(most) == 1 ? Best(most) : -1;
  }
  Tally weighed{};
  for (std::size_t ch = 0; ch < 14; ++ch) weighed[ch] = candidates[ch] > 0 ? (*learnt)[ch] : 0;
  return Kinds(weighed) > 0 ? Best(weighed) : -1;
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
  std::map<std::size_t, Tally> threePeaks;  // windows of three peaks, which no second table names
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
        if (w.size() <= 3) ++threePeaks[*index][static_cast<std::size_t>(ch)];
        return;
      }
    });
      }, {synth::LowNoise, synth::StandardNoise, synth::TrainingPrint});

  // Every entry the printed characters' edges can reach: the three strongest peaks of a character
  // may be any three of its own edges (the rise at slot 0 and its allowed slots), whichever of
  // them the print's stroke widths and voids make the strongest.
  const auto mayShow = ShapesAllowed();

  std::array<std::uint8_t, kFirstTableSize> t1{};
  t1.fill(kNone);
  std::array<std::uint8_t, kSecondTableSize> t2{};
  t2.fill(0xFF);
  std::array<std::uint8_t, kCaseTableSize> cases{};
  cases.fill(15);
  std::array<std::uint8_t, kThirdTableSize> t3{};
  t3.fill(15);

  // Entries that need the 4th strongest peak, in order of need: those training reached with
  // several characters, those only the characters' edges reach with several, then those training
  // reached with one character that another's edges may also reach, unless windows of three
  // peaks reached them (a referral names nothing without a 4th peak; the "1" has its own code,
  // which names it when the window has few peaks).
  std::vector<std::size_t> referred;
  for (const auto& [index, tally] : first) {
    if (Kinds(tally) > 1) referred.push_back(index);
  }
  for (const auto& [index, chars] : mayShow) {
    if (first.count(index) == 0 && Kinds(chars) > 1) referred.push_back(index);
  }
  for (const auto& [index, chars] : mayShow) {
    const auto it = first.find(index);
    if (it == first.end() || Kinds(it->second) != 1 || Kinds(chars) < 2) continue;
    const auto few = threePeaks.find(index);
    if (few == threePeaks.end() || few->second[1] > 0) referred.push_back(index);
  }
  for (const auto& [index, tally] : first) t1[index] = static_cast<std::uint8_t>(Best(tally));
  for (const auto& [index, chars] : mayShow) {
    if (first.count(index) == 0 && Kinds(chars) == 1) t1[index] = static_cast<std::uint8_t>(Best(chars));
  }

  // Referral codes whose second-table rows (code mod 32) no character code uses. Entries whose
  // rows agree share one: where one row names a character the other leaves open, that character
  // must be one the other entry's slots allow.
  struct Row {
    std::uint8_t code;
    std::array<int, 14> named;  // by x4 + 7, -1 for none
    Tally allowed;
  };
  std::vector<Row> rows;
  std::uint8_t nextReferral = 14;
  for (std::size_t index : referred) {
    const auto learnt = first.find(index);
    const auto rule = mayShow.find(index);
    Row row{0, {}, {}};
    for (std::size_t ch = 0; ch < 14; ++ch) {
      row.allowed[ch] = (learnt != first.end() && learnt->second[ch] > 0) ||
                        (rule != mayShow.end() && rule->second[ch] > 0);
    }
    for (int x4 = -7; x4 <= 6; ++x4) {
      row.named[static_cast<std::size_t>(x4 + 7)] =
          NameByFourth(index, x4, learnt == first.end() ? nullptr : &learnt->second,
                       rule == mayShow.end() ? nullptr : &rule->second, second);
    }
    auto fits = [](const Row& a, const Row& b) {
      for (std::size_t x = 0; x < a.named.size(); ++x) {
        if (a.named[x] >= 0 && b.named[x] >= 0 && a.named[x] != b.named[x]) return false;
        if (a.named[x] < 0 && b.named[x] >= 0 && a.allowed[static_cast<std::size_t>(b.named[x])] == 0) return false;
        if (b.named[x] < 0 && a.named[x] >= 0 && b.allowed[static_cast<std::size_t>(a.named[x])] == 0) return false;
      }
      return true;
    };
    // An entry a "1" reached in windows of three peaks takes the "1" code.
    const auto few = threePeaks.find(index);
    const bool one = few != threePeaks.end() && few->second[1] > 0;
    auto shared = std::find_if(rows.begin(), rows.end(), [&](const Row& r) {
      return (r.code == kOneCase) == one && fits(r, row);
    });
    if (shared == rows.end()) {
      if (!one && nextReferral > 45) continue;  // rows used up: the entry keeps its single name
      if (one && std::any_of(rows.begin(), rows.end(), [](const Row& r) { return r.code == kOneCase; })) continue;
      row.code = one ? kOneCase : nextReferral;
      if (!one) nextReferral = static_cast<std::uint8_t>(nextReferral + (nextReferral == 36 ? 2 : 1));
      rows.push_back(row);
      shared = rows.end() - 1;
    } else {
      for (std::size_t x = 0; x < row.named.size(); ++x) {
        if (shared->named[x] < 0) shared->named[x] = row.named[x];
        shared->allowed[x] = shared->allowed[x] & row.allowed[x];
      }
    }
    t1[index] = shared->code;
  }
  for (const Row& row : rows) {
    for (int x4 = -7; x4 <= 6; ++x4) {
      const int named = row.named[static_cast<std::size_t>(x4 + 7)];
      if (named < 0) continue;
      const std::size_t byte = static_cast<std::size_t>(row.code % 32) * 7 + static_cast<std::size_t>(x4 + 7) / 2;
      const auto nibble = static_cast<std::uint8_t>(named);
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
