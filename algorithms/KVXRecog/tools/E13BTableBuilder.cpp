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
#include "KVXRecog/readers/E13BNaming.h"
#include "KVXRecog/readers/E13BReader.h"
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

namespace {

// What the characters' edges reach: by first-table entry, by entry and 4th peak, by entry, 4th and
// 5th peak; and the entries a "1" of three edges reaches.
struct Reached {
  std::map<std::size_t, Chars> first;
  std::map<std::pair<std::size_t, int>, Chars> fourth;
  std::map<std::tuple<std::size_t, int, int>, Chars> fifth;
  std::set<std::size_t> threeEdgeOne;
};

Reached Tally(const std::map<Shown, Chars>& shown) {
  Reached r;
  for (const auto& [at, chars] : shown) {
    r.first[at.index] |= chars;
    r.fourth[{at.index, at.x4}] |= chars;
    r.fifth[{at.index, at.x4, at.x5}] |= chars;
    if (at.x4 == kNoPeak && chars.test(1)) r.threeEdgeOne.insert(at.index);
  }
  return r;
}

struct Tables {
  std::array<std::uint8_t, kFirstTableSize> first{};
  std::array<std::uint8_t, kSecondTableSize> second{};
  std::array<std::uint8_t, kCaseTableSize> cases{};
  std::array<std::uint8_t, kThirdTableSize> third{};
  Tables() {
    first.fill(kNone);
    second.fill(0xFF);
    cases.fill(kOpen);
    third.fill(kOpen);
  }
};

// A first-table entry several characters reach: what its 4th peak names, where a pair is left to
// the case table, and the 5th-peak names of the pairs the third table must decide.
Referral Refer(std::size_t index, const Chars& chars, const Reached& reached) {
  Referral r;
  r.index = index;
  r.candidates = chars;
  r.second.fill(kOpen);
  r.cases.fill(kOpen);
  for (int x4 = -7; x4 <= 6; ++x4) {
    const auto at = reached.fourth.find({index, x4});
    if (at == reached.fourth.end()) continue;  // on no candidate's edge: the grid shift decides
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
    const auto four = reached.fifth.find({index, x4, kNoPeak});
    for (std::size_t c = 0; c < 14; ++c) {
      if (g.test(c) && four != reached.fifth.end() && four->second.test(c)) ending.set(c);
    }
    if (ending.count() == 1) {
      r.second[x] = static_cast<std::uint8_t>(Only(ending));
      r.cases[x] = kOpen;
      continue;
    }
    std::array<std::uint8_t, 14> names{};
    names.fill(kOpen);
    for (int x5 = -7; x5 <= 6; ++x5) {
      const auto five = reached.fifth.find({index, x4, x5});
      if (five != reached.fifth.end() && five->second.count() == 1) {
        names[static_cast<std::size_t>(x5 + 7)] = static_cast<std::uint8_t>(Only(five->second));
      }
    }
    r.third[x4] = names;
  }
  return r;
}

// The third table's two rows (case 0 and case 14) hold the 5th-peak names; rows that agree are
// one. A pair no row is left for stays open at its 4th peak.
void PlaceThirdRows(std::vector<Referral>& referrals, const Reached& reached, Tables& t) {
  struct ThirdRow {
    std::array<std::uint8_t, 14> names;
    Chars may;
  };
  std::vector<ThirdRow> thirdRows;
  constexpr std::array<std::uint8_t, 2> kThirdRowCase = {0, 14};
  for (Referral& r : referrals) {
    for (auto& [x4, names] : r.third) {
      const auto x = static_cast<std::size_t>(x4 + 7);
      const Chars may = reached.fourth.at({r.index, x4});
      auto row = std::find_if(thirdRows.begin(), thirdRows.end(),
                              [&, &names = names](const ThirdRow& t3) {
                                return RowsFit(t3.names, t3.may, names, may);
                              });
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
  for (std::size_t row = 0; row < thirdRows.size(); ++row) {
    for (std::size_t x = 0; x < 14; ++x) t.third[kThirdRowCase[row] + x] = thirdRows[row].names[x];
  }
}

// A referral code: its second-table row is the code modulo 32, its case block the code / 64.
struct Code {
  std::uint8_t code;
  std::array<std::uint8_t, 14> second;
  std::array<std::uint8_t, 14> cases;
  Chars may;
};

bool CasesFit(const std::array<std::uint8_t, 14>& a, const std::array<std::uint8_t, 14>& b) {
  for (std::size_t x = 0; x < a.size(); ++x) {
    if (a[x] != kOpen && b[x] != kOpen && a[x] != b[x]) return false;
  }
  return true;
}

// A code already given whose row and case block agree with the referral's, merged with it.
std::optional<std::uint8_t> ShareCode(std::vector<Code>& codes, const Referral& r) {
  for (Code& c : codes) {
    if (c.code == kOneCase || !CasesFit(c.cases, r.cases)) continue;
    const bool rowFits = std::all_of(codes.begin(), codes.end(), [&](const Code& k) {
      return k.code % 32 != c.code % 32 || RowsFit(k.second, k.may, r.second, r.candidates);
    });
    if (!rowFits) continue;
    Merge(c.second, r.second);
    Merge(c.cases, r.cases);
    c.may &= r.candidates;
    return c.code;
  }
  return std::nullopt;
}

// A new code: a fresh row, or a row another code uses with a block of its own.
std::optional<std::uint8_t> NewCode(std::vector<Code>& codes, const Referral& r, bool one) {
  for (int candidate = 14; candidate < 255; ++candidate) {
    const auto c = static_cast<std::uint8_t>(candidate);
    if (one != (c == kOneCase)) continue;
    if (std::any_of(codes.begin(), codes.end(), [&](const Code& k) { return k.code == c; }))
      continue;
    const std::size_t row = c % 32u;
    if (row < 14 && c < 32) continue;
    bool fits = true;
    bool used = false;
    for (const Code& k : codes) {
      if (k.code % 32 == row && !RowsFit(k.second, k.may, r.second, r.candidates)) fits = false;
      if (k.code / 64 == c / 64 && !CasesFit(k.cases, r.cases)) fits = false;
      used = used || k.code % 32 == row;
    }
    if (!fits) continue;
    if (used) {
      for (Code& k : codes) {
        if (k.code % 32 == row) {
          Merge(k.second, r.second);
          k.may &= r.candidates;
        }
      }
    }
    codes.push_back({c, r.second, r.cases, r.candidates});
    return c;
  }
  return std::nullopt;
}

// Gives each referral its code in the first table. Entries whose rows agree share a row, and a
// block too where their cases agree. The "1"'s code goes to the entry a "1" of three edges
// reaches (it names the "1" in a window of few peaks).
std::vector<Code> GiveCodes(const std::vector<Referral>& referrals, const Reached& reached,
                            Tables& t) {
  std::vector<Code> codes;
  for (const Referral& r : referrals) {
    const bool one =
        reached.threeEdgeOne.count(r.index) > 0 &&
        std::none_of(codes.begin(), codes.end(), [](const Code& c) { return c.code == kOneCase; });
    std::optional<std::uint8_t> code = one ? std::nullopt : ShareCode(codes, r);
    if (!code) code = NewCode(codes, r, one);
    if (!code) continue;  // no code left: the entry names nothing
    t.first[r.index] = *code;
  }
  return codes;
}

// Rows shared by several codes hold the merged names; blocks the merged cases.
void WriteRows(const std::vector<Code>& codes, Tables& t) {
  for (const Code& c : codes) {
    const std::size_t row = c.code % 32u;
    std::array<std::uint8_t, 14> names = c.second;
    for (const Code& k : codes) {
      if (k.code % 32 == row) Merge(names, k.second);
    }
    for (int x4 = -7; x4 <= 6; ++x4) {
      const std::uint8_t named = names[static_cast<std::size_t>(x4 + 7)];
      const std::size_t byte = row * 7 + static_cast<std::size_t>(x4 + 7) / 2;
      t.second[byte] = (x4 + 7) % 2 == 1
                           ? static_cast<std::uint8_t>((t.second[byte] & 0xF0) | named)
                           : static_cast<std::uint8_t>((t.second[byte] & 0x0F) | (named << 4));
      const std::uint8_t kase = c.cases[static_cast<std::size_t>(x4 + 7)];
      if (kase != kOpen)
        t.cases[static_cast<std::size_t>(c.code / 64) * 16 + static_cast<std::size_t>(x4 + 7)] =
            kase;
    }
  }
}

std::string Source(const Tables& t) {
  std::string out =
      "// Written by kvxrecog_build_tables from the E-13B characters' slot rules; do not edit.\n"
      "#pragma once\n\n#include <array>\n#include <cstdint>\n\n"
      "namespace kvxrecog::e13b {\n\n";
  Emit(out, "kFirstTable", t.first.data(), t.first.size());
  Emit(out, "kSecondTable", t.second.data(), t.second.size());
  Emit(out, "kCaseTable", t.cases.data(), t.cases.size());
  Emit(out, "kThirdTable", t.third.data(), t.third.size());
  out += "}  // namespace kvxrecog::e13b\n";
  return out;
}

}  // namespace

std::string BuildTablesSource() {
  const Reached reached = Tally(EverythingShown());
  Tables t;
  std::vector<Referral> referrals;
  for (const auto& [index, chars] : reached.first) {
    if (chars.count() == 1) {
      t.first[index] = static_cast<std::uint8_t>(Only(chars));
    } else {
      referrals.push_back(Refer(index, chars, reached));
    }
  }
  PlaceThirdRows(referrals, reached, t);
  WriteRows(GiveCodes(referrals, reached, t), t);
  return Source(t);
}

}  // namespace kvxrecog::e13b
