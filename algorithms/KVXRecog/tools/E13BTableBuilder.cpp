// The E-13B decision tables from the characters' slot rules alone (E13BDrawing's kSlotRules), not
// from any drawing of them. A character may show an edge on slot 0 (its first rise), on each slot
// its rule requires and on any of the slots its rule allows besides; print of any hand, with the
// read gap, the filter and the noise, may put those edges in any order of strength. Every order
// of every edge set a character may show is what the tables must name: the three strongest
// choose the first-table entry, the 4th the second-table entry, the 5th the third-table entry.
// An entry that one character alone can reach names it; one that several reach is referred to
// the next peak, which names the one character with an edge exactly there. Where two remain, a
// "6" and a "9" are told apart by whether the first peak is the strongest, a "9" and an "8" by
// the first peak against the peak at slot 5 (the case table), and other pairs by the 5th peak
// (the third table). A peak on no candidate's edge names nothing: the reader's grid shift then
// moves the peaks that lie near a cell's border, as print a cell's fraction off makes them.
#include "E13BTableBuilder.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "E13BDrawing/E13BDrawing.h"
#include "E13BNaming.h"
#include "E13BReader.h"
#include "KVXRecog/Engine.h"
#include "KVXRecog/Synth.h"

namespace kvxrecog::e13b {

namespace {

constexpr char kCharacters[] = "0123456789TDAO";

using Chars = std::bitset<14>;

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

// What the edges of a character can make its window show: the three strongest (as a first-table
// index), the 4th strongest and the 5th strongest (kNoPeak when the character has no more edges).
constexpr int kNoPeak = 99;
struct Shown {
  std::size_t index;
  int x4;
  int x5;
  auto operator<=>(const Shown&) const = default;
};

// The edge sets a character may show: slot 0, every required slot, any of the others it allows
// (signed, in the order the head meets them).
std::vector<std::vector<int>> EdgeSets(const ::e13b::SlotRule& rule) {
  std::vector<int> required{0};
  std::vector<int> optional;
  for (int a : rule.allowed) {
    if (a == 0) continue;
    const bool must = std::find(rule.required.begin(), rule.required.end(), std::abs(a)) != rule.required.end();
    (must ? required : optional).push_back(a);
  }
  std::vector<std::vector<int>> sets;
  for (unsigned mask = 0; mask < (1u << optional.size()); ++mask) {
    std::vector<int> set = required;
    for (std::size_t i = 0; i < optional.size(); ++i) {
      if (mask & (1u << i)) set.push_back(optional[i]);
    }
    std::sort(set.begin(), set.end(), [](int x, int y) { return std::abs(x) < std::abs(y); });
    sets.push_back(set);
  }
  return sets;
}

// Every (three strongest, 4th, 5th) a character's edges can make: any three of an edge set it may
// show as the strongest, any other as the 4th and any further one as the 5th. The edges' order
// of strength is not held to what extents could give exactly: two edges of nearly the same
// strength come in either order once the read gap, the filter and the noise have shaped them.
std::map<Shown, Chars> EverythingShown() {
  std::map<Shown, Chars> shown;
  for (std::size_t ch = 0; ch < 14; ++ch) {
    for (const std::vector<int>& edges : EdgeSets(*::e13b::RuleOf(kCharacters[ch]))) {
      const std::size_t n = edges.size();
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
          for (std::size_t k = j + 1; k < n; ++k) {
            const auto index = FirstIndex(edges[i], edges[j], edges[k]);
            if (!index) continue;
            bool fourth = false;
            for (std::size_t f = 0; f < n; ++f) {
              if (f == i || f == j || f == k) continue;
              fourth = true;
              bool fifth = false;
              for (std::size_t g = 0; g < n; ++g) {
                if (g == i || g == j || g == k || g == f) continue;
                fifth = true;
                shown[{*index, edges[f], edges[g]}].set(ch);
              }
              if (!fifth) shown[{*index, edges[f], kNoPeak}].set(ch);
            }
            if (!fourth) shown[{*index, kNoPeak, kNoPeak}].set(ch);
          }
        }
      }
    }
  }
  return shown;
}

int Only(const Chars& c) {
  for (std::size_t i = 0; i < 14; ++i) {
    if (c.test(i)) return static_cast<int>(i);
  }
  return -1;
}

constexpr std::uint8_t kOpen = 15;
constexpr std::uint8_t kSpecial = 14;
constexpr std::uint8_t kSixOrNine = 1;
constexpr std::uint8_t kNineOrEight = 2;

// A referred first-table entry: what its characters' 4th and 5th peaks name.
struct Referral {
  std::size_t index = 0;
  Chars candidates;                       // every character that reaches the entry
  std::array<std::uint8_t, 14> second{};  // by x4 + 7: a character, kSpecial or kOpen
  std::array<std::uint8_t, 14> cases{};   // by x4 + 7 where second is kSpecial: 1, 2 or a third row
  std::map<int, std::array<std::uint8_t, 14>> third;  // by x4: by x5 + 7, a character or kOpen
};

// Whether two rows of names can be one: where they differ, one is open and the name the other
// gives is one of the open one's candidates.
bool RowsFit(const std::array<std::uint8_t, 14>& a, const Chars& aMay, const std::array<std::uint8_t, 14>& b,
             const Chars& bMay) {
  for (std::size_t x = 0; x < a.size(); ++x) {
    if (a[x] == b[x]) continue;
    if (a[x] == kOpen && b[x] <= 13 && aMay.test(b[x])) continue;
    if (b[x] == kOpen && a[x] <= 13 && bMay.test(a[x])) continue;
    return false;
  }
  return true;
}

void Merge(std::array<std::uint8_t, 14>& into, const std::array<std::uint8_t, 14>& from) {
  for (std::size_t x = 0; x < into.size(); ++x) {
    if (into[x] == kOpen) into[x] = from[x];
  }
}

}  // namespace

void ForEachTrainingLine(std::string_view characters, std::uint32_t seed, int linesPerCase, int heldOut,
                         RecogStores& stores,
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
        k.outline = synth::TrainingOutline(i, heldOut);
        const synth::Line line = synth::GenerateE13B(printed, k);
        auto plan = PlanWaveform(Font::kE13B, static_cast<std::uint32_t>(line.samples.size()), rate);
        if (!plan.ok()) std::abort();
        use(line, PrepareWaveform(stores, Font::kE13B, line.samples, rate, *plan));
      }
    }
  }
}

std::string BuildTablesSource() {
  const std::map<Shown, Chars> shown = EverythingShown();
  std::map<std::size_t, Chars> first;
  std::map<std::pair<std::size_t, int>, Chars> fourth;
  std::map<std::tuple<std::size_t, int, int>, Chars> fifth;
  std::set<std::size_t> threeEdgeOne;  // entries a "1" of three edges reaches
  for (const auto& [at, chars] : shown) {
    first[at.index] |= chars;
    fourth[{at.index, at.x4}] |= chars;
    fifth[{at.index, at.x4, at.x5}] |= chars;
    if (at.x4 == kNoPeak && chars.test(1)) threeEdgeOne.insert(at.index);
  }

  std::array<std::uint8_t, kFirstTableSize> t1{};
  t1.fill(kNone);
  std::array<std::uint8_t, kSecondTableSize> t2{};
  t2.fill(0xFF);
  std::array<std::uint8_t, kCaseTableSize> cases{};
  cases.fill(kOpen);
  std::array<std::uint8_t, kThirdTableSize> t3{};
  t3.fill(kOpen);

  std::vector<Referral> referrals;
  for (const auto& [index, chars] : first) {
    if (chars.count() == 1) {
      t1[index] = static_cast<std::uint8_t>(Only(chars));
      continue;
    }
    Referral r;
    r.index = index;
    r.candidates = chars;
    r.second.fill(kOpen);
    r.cases.fill(kOpen);
    for (int x4 = -7; x4 <= 6; ++x4) {
      const auto at = fourth.find({index, x4});
      if (at == fourth.end()) continue;  // on no candidate's edge: the grid shift decides
      const Chars& g = at->second;
      const auto x = static_cast<std::size_t>(x4 + 7);
      if (g.count() == 1) {
        r.second[x] = static_cast<std::uint8_t>(Only(g));
        continue;
      }
      r.second[x] = kSpecial;
      if (g == Chars((1u << 6) | (1u << 9))) {
        r.cases[x] = kSixOrNine;
        continue;
      }
      if (g == Chars((1u << 8) | (1u << 9))) {
        r.cases[x] = kNineOrEight;
        continue;
      }
      // A character whose edges may end at the 4th peak against others that show a 5th: the
      // window of four peaks is the one character's (the third table needs a 5th peak), and the
      // others' windows that reach here fail its checks and are rejected.
      Chars ending;
      for (std::size_t c = 0; c < 14; ++c) {
        if (g.test(c) && fifth.count({index, x4, kNoPeak}) && fifth.at({index, x4, kNoPeak}).test(c)) ending.set(c);
      }
      if (ending.count() == 1) {
        r.second[x] = static_cast<std::uint8_t>(Only(ending));
        r.cases[x] = kOpen;
        continue;
      }
      std::array<std::uint8_t, 14> names{};
      names.fill(kOpen);
      for (int x5 = -7; x5 <= 6; ++x5) {
        const auto five = fifth.find({index, x4, x5});
        if (five != fifth.end() && five->second.count() == 1) {
          names[static_cast<std::size_t>(x5 + 7)] = static_cast<std::uint8_t>(Only(five->second));
        }
      }
      r.third[x4] = names;
    }
    referrals.push_back(r);
  }

  // The third table's two rows (case 0 and case 14) hold the 5th-peak names; rows that agree are
  // one. A pair no row is left for stays open at its 4th peak.
  struct ThirdRow {
    std::array<std::uint8_t, 14> names;
    Chars may;
  };
  std::vector<ThirdRow> thirdRows;
  constexpr std::array<std::uint8_t, 2> kThirdRowCase = {0, 14};
  for (Referral& r : referrals) {
    for (auto& [x4, names] : r.third) {
      const auto x = static_cast<std::size_t>(x4 + 7);
      const Chars may = fourth.at({r.index, x4});
      auto row = std::find_if(thirdRows.begin(), thirdRows.end(),
                              [&](const ThirdRow& t) { return RowsFit(t.names, t.may, names, may); });
      if (row == thirdRows.end() && thirdRows.size() < kThirdRowCase.size()) {
        thirdRows.push_back({names, may});
        row = thirdRows.end() - 1;
      } else if (row != thirdRows.end()) {
        Merge(row->names, names);
        row->may &= may;
      }
      if (row == thirdRows.end()) {
        r.second[x] = kOpen;
        continue;
      }
      r.cases[x] = kThirdRowCase[static_cast<std::size_t>(row - thirdRows.begin())];
    }
  }
  for (std::size_t t = 0; t < thirdRows.size(); ++t) {
    for (std::size_t x = 0; x < 14; ++x) t3[kThirdRowCase[t] + x] = thirdRows[t].names[x];
  }

  // Referral codes: the second-table row is the code modulo 32, the case block the code / 64.
  // Entries whose rows agree share a row, and a block too where their cases agree. The "1"'s code
  // goes to the entry a "1" of three edges reaches (it names the "1" in a window of few peaks).
  struct Code {
    std::uint8_t code;
    std::array<std::uint8_t, 14> second;
    std::array<std::uint8_t, 14> cases;
    Chars may;
  };
  std::vector<Code> codes;
  auto casesFit = [](const std::array<std::uint8_t, 14>& a, const std::array<std::uint8_t, 14>& b) {
    for (std::size_t x = 0; x < a.size(); ++x) {
      if (a[x] != kOpen && b[x] != kOpen && a[x] != b[x]) return false;
    }
    return true;
  };
  auto usedRow = [&](std::size_t row) {
    return std::any_of(codes.begin(), codes.end(), [&](const Code& c) { return c.code % 32 == row; });
  };
  for (const Referral& r : referrals) {
    const bool one = threeEdgeOne.count(r.index) > 0 &&
                     std::none_of(codes.begin(), codes.end(), [](const Code& c) { return c.code == kOneCase; });
    std::optional<std::uint8_t> code;
    if (!one) {
      // A code whose row and case block already agree.
      for (Code& c : codes) {
        if (c.code == kOneCase || !casesFit(c.cases, r.cases)) continue;
        const bool rowFits = std::all_of(codes.begin(), codes.end(), [&](const Code& k) {
          return k.code % 32 != c.code % 32 || RowsFit(k.second, k.may, r.second, r.candidates);
        });
        if (!rowFits) continue;
        Merge(c.second, r.second);
        Merge(c.cases, r.cases);
        c.may &= r.candidates;
        code = c.code;
        break;
      }
    }
    if (!code) {
      // A new code: a fresh row, or a row another code uses with a block of its own.
      for (int candidate = 14; candidate < 255 && !code; ++candidate) {
        const auto c = static_cast<std::uint8_t>(candidate);
        if (one != (c == kOneCase)) continue;
        if (std::any_of(codes.begin(), codes.end(), [&](const Code& k) { return k.code == c; })) continue;
        const std::size_t row = c % 32u;
        if (row < 14 && c < 32) continue;
        bool fits = true;
        for (const Code& k : codes) {
          if (k.code % 32 == row && !RowsFit(k.second, k.may, r.second, r.candidates)) fits = false;
          if (k.code / 64 == c / 64 && !casesFit(k.cases, r.cases)) fits = false;
        }
        if (!fits) continue;
        if (usedRow(row)) {
          for (Code& k : codes) {
            if (k.code % 32 == row) {
              Merge(k.second, r.second);
              k.may &= r.candidates;
            }
          }
        }
        codes.push_back({c, r.second, r.cases, r.candidates});
        code = c;
      }
    }
    if (!code) continue;  // no code left: the entry names nothing
    t1[r.index] = *code;
  }
  // Rows shared by several codes hold the merged names; blocks the merged cases.
  for (const Code& c : codes) {
    const std::size_t row = c.code % 32u;
    std::array<std::uint8_t, 14> names = c.second;
    for (const Code& k : codes) {
      if (k.code % 32 == row) Merge(names, k.second);
    }
    for (int x4 = -7; x4 <= 6; ++x4) {
      const std::uint8_t named = names[static_cast<std::size_t>(x4 + 7)];
      const std::size_t byte = row * 7 + static_cast<std::size_t>(x4 + 7) / 2;
      t2[byte] = (x4 + 7) % 2 == 1 ? static_cast<std::uint8_t>((t2[byte] & 0xF0) | named)
                                   : static_cast<std::uint8_t>((t2[byte] & 0x0F) | (named << 4));
      const std::uint8_t kase = c.cases[static_cast<std::size_t>(x4 + 7)];
      if (kase != kOpen) cases[static_cast<std::size_t>(c.code / 64) * 16 + static_cast<std::size_t>(x4 + 7)] = kase;
    }
  }

  std::string out =
      "// Written by kvxrecog_build_tables from the E-13B characters' slot rules; do not edit.\n"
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
