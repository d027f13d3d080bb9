#include "KVXRecog/readers/E13BNaming.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <string_view>

#include "E13BDrawing/E13BDrawing.h"
#include "E13BTables.h"

namespace kvxrecog::e13b {

namespace {

constexpr std::array<int, 6> kB = {0, 36, 86, 118, 136, 144};
constexpr std::array<int, 6> kC = {72, 50, 32, 18, 8, 2};

int Clamp0(int c) { return c < 0 ? 0 : c; }

}  // namespace

SlotTable MakeSlots(const Window& w) {
  SlotTable s;
  const auto ranked = w.Ranked();
  const std::size_t n = std::min<std::size_t>(7, w.size());
  s.count = n;
  std::array<std::size_t, 3> top{};
  const std::size_t strongest = std::min<std::size_t>(3, n);
  for (std::size_t r = 0; r < strongest; ++r) top[r] = ranked[r];
  std::sort(top.begin(), top.begin() + static_cast<std::ptrdiff_t>(strongest));
  for (std::size_t p = 0; p < n; ++p) {
    const std::size_t k = p < 3 ? top[p] : ranked[p];
    const int c = Clamp0(w.Offset(k));
    const bool negative = w[k].amplitude < 0;
    int cell = std::min((c + 26) / 52, 8);
    int residual = 26 + 52 * std::min(7, c / 52) - c;
    if (negative && c <= 51) {
      cell = 1;
      residual = 26;
    }
    if (residual < 1) --residual;
    s.slot[p] = negative ? -cell : cell;
    s.residual[p] = residual;
    s.peak[p] = k;
  }
  return s;
}

SignificanceCounts CountSignificant(const Window& w) {
  const auto ranked = w.Ranked();
  const int p1 = w.RankedMagnitude(1);
  const int p2 = w.RankedMagnitude(2);
  const int limit = static_cast<int>(std::min<std::size_t>(7, w.size()));
  auto count = [&](int sum, int single) {
    const int threshold = std::min(sum * (p1 + p2), single * p2) / 200;
    int c = 3;
    while (c < limit && w.Magnitude(ranked[static_cast<std::size_t>(c)]) > threshold) ++c;
    return std::min(c, limit);
  };
  return {count(20, 60), count(40, 120), count(70, 198)};
}

bool PassesGate(const Window& w, const SlotTable& s) {
  if (s.count < 3) return false;
  const int third = w.RankedMagnitude(2);
  if (third < kSignificance - 3) return false;
  if (third < kSignificance) {
    const bool thirdLast = s.peak[2] == w.Ranked()[2];
    if (thirdLast || (s.slot[2] != -4 && s.slot[2] != -5)) return false;
  }
  return true;
}

std::optional<std::size_t> FirstIndex(int x1, int x2, int x3) {
  if (x1 < -5 || x1 > 5 || x2 < -6 || x2 > 6 || x3 < -7 || x3 > 6) return std::nullopt;
  const int a1 = std::abs(x1), a2 = std::abs(x2), a3 = std::abs(x3);
  if (!(a1 < a2 && a2 < a3)) return std::nullopt;
  int index = 2 * (kB[static_cast<std::size_t>(a1)] - a2 + a3) -
              kC[static_cast<std::size_t>(a2 - 1)] + kC[static_cast<std::size_t>(a1)] - 2;
  if (x1 < 0) index += kC[static_cast<std::size_t>(a1)];
  if (x2 < 0) index += 2 * x2 + 13;
  if (x3 < 0 && x3 != -7) index += 1;
  if (index < 0 || static_cast<std::size_t>(index) >= kFirstTableSize) return std::nullopt;
  return static_cast<std::size_t>(index);
}

std::optional<std::uint8_t> SecondEntry(std::uint8_t code, int x4) {
  if (x4 < -7 || x4 > 6) return std::nullopt;
  const std::uint8_t byte =
      kSecondTable[static_cast<std::size_t>(code % 32) * 7 + static_cast<std::size_t>(x4 + 7) / 2];
  return (x4 + 7) % 2 == 1 ? static_cast<std::uint8_t>(byte & 0x0F)
                           : static_cast<std::uint8_t>(byte >> 4);
}

namespace {

struct Rule {
  std::array<int, 5> allowed;
  int allowedCount;
  unsigned required;  // bit k: a peak at slot magnitude k
  int limit;
};

constexpr unsigned Bits(std::initializer_list<int> slots) {
  unsigned m = 0;
  for (int s : slots) m |= 1u << s;
  return m;
}

constexpr std::array<Rule, 14> kRules = {{
    {{-1, 6, -7}, 3, Bits({1, 6, 7}), 3},
    {{2, -4, -3}, 3, Bits({2, 4}), 2},
    {{-1, 3, -4}, 3, Bits({1, 3, 4}), 3},
    {{1, -2, -5}, 3, Bits({1, 2, 5}), 3},
    {{-2, 4, -6}, 3, Bits({2, 4, 6}), 3},
    {{-1, 4, -5}, 3, Bits({1, 4, 5}), 3},
    {{-6, 5, 2, -1, -3}, 5, Bits({2, 5, 6}), 3},
    {{-1, 2, -3, -5, 4}, 5, Bits({1, 2, 3, 5}), 4},
    {{1, -2, 5, -7, -6}, 5, Bits({1, 2, 5, 7}), 4},
    {{-2, 5, -6, -1}, 4, Bits({2, 5, 6}), 3},
    {{-3, 5, -7}, 3, Bits({3, 5, 7}), 3},
    {{-1, 2, -4, 5, -7}, 5, Bits({1, 2, 4, 5, 7}), 5},
    {{-2, 3, -4, 5, -7}, 5, Bits({2, 3, 4, 5, 7}), 5},
    {{-3, 4, -5, 6, -7}, 5, Bits({3, 4, 5, 6, 7}), 5},
}};

// Whether a peak at `slot` is one of the character's own edges (slot 0: its first).
bool OnOwnSlot(const Rule& rule, int slot) {
  return slot == 0 || std::find(rule.allowed.begin(), rule.allowed.begin() + rule.allowedCount,
                                slot) != rule.allowed.begin() + rule.allowedCount;
}

// The window and its slots, with the look-ups the checks share.
struct View {
  const Window& w;
  SlotTable s;
  SignificanceCounts counts;

  // The position holding slot `slot`, if any.
  std::optional<std::size_t> At(int slot) const {
    for (std::size_t p = 0; p < s.count; ++p) {
      if (s.slot[p] == slot) return p;
    }
    return std::nullopt;
  }
  int Amp(std::size_t p) const { return w[s.peak[p]].amplitude; }
  int Dist(std::size_t p) const { return Clamp0(w.Offset(s.peak[p])); }
  int First() const { return w.front().amplitude; }
  int Largest() const { return w.RankedMagnitude(0); }
  int Rank(std::size_t r) const { return w.RankedMagnitude(r); }
};

// Beyond the last slot-table position: a peak-set check from this level shifts no peak.
constexpr int kMaxPositions = 7;

// How strictly the weaker peaks are held to the candidate: `excused` are required slots whose
// absence is forgiven; `strength`, whether enough peaks must be significant.
struct Strictness {
  unsigned excused = 0;
  bool strength = true;
  int merged = 0;  // significant edges the window shows merged into a neighbour's pulse
};

// The weaker peaks: allowed, required and spaced as the candidate's strokes are.
bool PeakSetCheck(const View& v, std::uint8_t code, bool& tolerated, const Strictness& strict) {
  const Rule& rule = kRules[code];
  std::array<bool, 17> present{};  // slot + 8
  unsigned seen = 0;
  for (std::size_t p = 0; p < std::min<std::size_t>(3, v.s.count); ++p)
    present[v.s.slot[p] + 8] = true;
  int tolerations = 0;
  int toleratedMagnitude = 0;
  for (std::size_t p = 3; p < v.s.count; ++p) {
    const int slot = v.s.slot[p];
    const int pos = static_cast<int>(p);
    if (OnOwnSlot(rule, slot)) {
      if (pos < v.counts.c40) {
        if (present[slot + 8]) return false;
        present[slot + 8] = true;
      } else if (slot != 0) {
        seen |= 1u << std::abs(slot);
      }
    } else if (pos < v.counts.c70) {
      return false;
    } else if (pos < v.counts.c40) {
      if (code == 3 && slot == 3 && v.Amp(p) > 2 * kSignificance) return false;
      if (++tolerations > 1) return false;
      toleratedMagnitude = std::abs(v.Amp(p));
    }
  }
  // A peak off the candidate's slots is tolerated as a spot or a void's edge, well below the
  // candidate's own edges; one at half the strength of an edge the candidate must have or more
  // is another character's edge.
  for (std::size_t p = 0; p < v.s.count && tolerations > 0; ++p) {
    const int slot = v.s.slot[p];
    if (slot != 0 && (rule.required & (1u << std::abs(slot))) != 0 && OnOwnSlot(rule, slot) &&
        std::abs(v.Amp(p)) <= 2 * toleratedMagnitude) {
      return false;
    }
  }
  tolerated = tolerations > 0;
  unsigned have = seen;
  for (int slot = -8; slot <= 8; ++slot) {
    if (present[slot + 8]) have |= 1u << std::abs(slot);
  }
  if ((have & rule.required & ~strict.excused) != (rule.required & ~strict.excused)) return false;
  // Consecutive strokes keep their spacing.
  for (std::size_t p = 0; p < v.s.count; ++p) {
    const int k = v.s.slot[p];
    if (v.Amp(p) <= 0 || k <= 0 || k + 8 >= 17 || !present[k + 8]) continue;
    for (int step = 1; step <= 2; ++step) {
      std::optional<std::size_t> q;
      for (std::size_t o = 0; o < v.s.count; ++o) {
        if (std::abs(v.s.slot[o]) == k + step && present[v.s.slot[o] + 8]) q = o;
      }
      if (!q) continue;
      const int d = v.Dist(*q) - v.Dist(p);
      if (step == 1 ? (d < 22 || d > 80) : (d < 72 || d > 136)) return false;
      break;
    }
  }
  return !strict.strength || v.counts.c20 + strict.merged > rule.limit;
}

// The magnetic-waveform recognisers' rules where they differ from the library reader's; a slot a
// rule reads that the window lacks fails the rule. Nothing: the shared rule decides.
std::optional<bool> RevavuShapeTest(const View& v, std::uint8_t code) {
  auto dist = [&](int slot) { return v.Dist(*v.At(slot)); };
  auto amp = [&](int slot) { return v.Amp(*v.At(slot)); };
  switch (code) {
    case 1:
      if (!v.At(-3)) return true;
      return v.At(-4) && dist(-4) - dist(-3) <= 73;
    case 4: {
      if (!v.At(4) || !v.At(-2)) return false;
      const int x = v.Amp(1) - v.Amp(2);
      const int y = v.First() - amp(-2);
      int limit = 234;
      if (2 * x < 3 * y) limit = 4 * x < 5 * y ? 228 : 231;
      return dist(4) <= limit;
    }
    case 6:
      return 4 * (std::abs(v.Amp(0)) + v.Rank(3)) < -5 * v.Amp(2) && v.Dist(2) <= 336;
    case 7: {
      if (!v.At(-3)) return false;
      const int m = -amp(-3);
      if (v.w.Ranked()[0] == 0) return 5 * m >= 2 * v.Rank(0) && 2 * m >= v.Rank(1);
      return 2 * m >= v.Rank(0);
    }
    case 9: {
      const int fourth = v.Rank(3);
      if (!v.At(-2) || 3 * v.First() <= 4 * fourth) return false;
      const int m = -amp(-2);
      if (3 * m < fourth) return false;
      if (!v.At(-1)) return true;
      if (!v.At(-6)) return false;
      const int k = -amp(-1);
      const int w = 26 - std::abs(v.s.residual[*v.At(-6)]);
      return 4 * m >= k + ((k * w) >> 4);
    }
    default:
      return std::nullopt;
  }
}

// `excused`: the faint slots a rule may find missing (their peak then counts as none at all).
bool ShapeTest(const View& v, std::uint8_t code, unsigned excused = 0) {
  auto dist = [&](int slot) { return v.At(slot) ? v.Dist(*v.At(slot)) : -1; };
  auto amp = [&](int slot) { return v.At(slot) ? v.Amp(*v.At(slot)) : 0; };
  switch (code) {
    case 0:
      return 3 * v.Rank(3) >= v.Largest();
    case 1:
      return !v.At(-3) || !v.At(-4) || dist(-4) - dist(-3) <= 73;
    case 2: {
      // The weak stroke at the first column's far edge, of either polarity.
      const auto one = v.At(1) ? v.At(1) : v.At(-1);
      if ((!one && !(excused & 2u)) || !v.At(3)) return false;
      const int m = one ? std::abs(v.Amp(*one)) : 0;
      return m <= 2 - v.Amp(2) && m <= 2 + v.First() && dist(3) < 177;
    }
    case 4: {
      if (!v.At(4)) return false;
      const int delta = v.Amp(1) - v.Amp(2);
      const int e = v.First() - amp(-2);
      const int l = 2 * delta >= 3 * e ? 234 : (4 * delta < 5 * e ? 228 : 231);
      return dist(4) <= l;
    }
    case 5: {
      if (!v.At(4) || dist(4) < 186) return false;
      const int first = v.First(), a4 = amp(4);
      int l;
      if (3 * first >= 4 * a4) {
        l = 228;
      } else if (7 * first >= 8 * a4) {
        l = 223;
      } else if (first >= a4) {
        l = 218;
      } else {
        return false;
      }
      if (dist(4) <= l) return true;
      return v.s.slot[2] == -5 && dist(4) <= l + (dist(4) - v.Dist(2) + 52) / 2;
    }
    case 6:
      return 4 * (std::abs(v.Amp(0)) + v.Rank(3)) < -5 * v.Amp(2);
    case 7:
      return v.At(-3) && -2 * amp(-3) >= v.Largest();
    case 8: {
      const auto one = v.At(1);
      if (!one || static_cast<int>(*one) >= v.counts.c40 || !v.At(-2)) return false;
      int l = 130;
      if (static_cast<int>(*one) >= v.counts.c70) {
        const auto six = v.At(-6);
        l = six && static_cast<int>(*six) < v.counts.c40 ? 127 : 124;
      }
      return dist(-2) <= l;
    }
    case 9: {
      const int fourth = v.Rank(3);
      if (!(4 * fourth < 3 * v.First()) || !(3 * std::abs(amp(-2)) >= fourth)) return false;
      if (v.At(-1)) {
        const int r = v.At(-6) ? std::abs(v.s.residual[*v.At(-6)]) : 26;
        const int a1 = std::abs(amp(-1));
        return 4 * std::abs(amp(-2)) >= (26 - r) * a1 / 16 + a1;
      }
      return true;
    }
    case 10:
      return v.At(-3) && dist(-3) > 129;
    case 11:
      return 5 * v.Rank(5) >= 2 * v.Largest();
    default:
      return true;
  }
}

// The strongest and second strongest positive peaks other than the first, -1 when missing.
std::array<int, 2> PositiveOthers(const Window& w) {
  const auto ranked = w.Ranked();
  std::array<int, 2> best{-1, -1};
  for (std::size_t r = 0; r < std::min<std::size_t>(7, w.size()); ++r) {
    const std::size_t k = ranked[r];
    if (k == 0 || w[k].amplitude <= 0) continue;
    if (best[0] < 0) {
      best[0] = w[k].amplitude;
    } else if (best[1] < 0) {
      best[1] = w[k].amplitude;
    }
  }
  return best;
}

std::int32_t AmplitudeMeasure(const View& v, std::uint8_t code) {
  const int first = v.First();
  const auto others = PositiveOthers(v.w);
  auto scaled = [](int a, int d) { return a < 0 ? -1 : a * 100 / d; };
  switch (code) {
    case 0:
      return first * 100 / 130;
    case 1:
      return v.At(2) ? scaled(v.Amp(*v.At(2)), 85) : -1;
    case 2:
    case 5:
      return first * 100 / 105;
    case 3:
      return first * 100 / 85;
    case 4:
    case 6:
    case 8:
    case 10:
      return scaled(others[0], 105);
    case 7:
      return first * 100 / 75;
    case 9:
      return first * 100 / 165;
    case 12:
      if (v.At(5)) return (first * 100 / 70 + v.Amp(*v.At(5)) * 100 / 70) / 2;
      return others[0] < 0 ? -1 : (first * 100 / 70 + others[0] * 100 / 67) / 2;
    case 11:
      return others[1] < 0 ? -1 : (others[0] * 100 / 67 + others[1] * 100 / 67) / 2;
    case 13:
      return others[1] < 0 ? -1 : (others[0] + others[1]) / 2;
    default:
      return -1;
  }
}

// Where a look-up stands: the level it reached (3 the first table, 4 the second, 5 the third),
// the latest first-table code and case, and the candidate when one was named.
struct Lookup {
  int level = 3;
  std::uint8_t code = kNone;
  std::uint8_t caseCode = 15;
  std::optional<std::uint8_t> candidate;
};

// The decision tables from `from` (3, 4 or 5) on, with the latest code and case kept.
void RunLookup(const View& v, int from, Lookup& l) {
  l.candidate.reset();
  if (from <= 3) {
    l.level = 3;
    const auto index = FirstIndex(v.s.slot[0], v.s.slot[1], v.s.slot[2]);
    if (!index) return;
    l.code = kFirstTable[*index];
    if (l.code <= 13) {
      l.candidate = l.code;
      return;
    }
    if (l.code == kNone) return;
    if (l.code == kOneCase && (v.w.size() < 6 || v.counts.c40 <= 3)) {
      l.candidate = 1;
      return;
    }
  }
  if (from <= 4) {
    if (v.w.size() <= 3 || v.s.count < 4) return;
    l.level = 4;
    const int x4 = v.s.slot[3];
    const auto entry = SecondEntry(l.code, x4);
    if (!entry) return;
    if (*entry <= 13) {
      l.candidate = *entry;
      return;
    }
    if (*entry != 14) return;
    l.caseCode =
        kCaseTable[static_cast<std::size_t>(l.code / 64) * 16 + static_cast<std::size_t>(x4 + 7)];
    if (l.caseCode == 1) {
      l.candidate = v.w.Ranked()[0] != 0 ? 6 : 9;
      return;
    }
    if (l.caseCode == 2) {
      const auto five = v.At(5);
      l.candidate = five && 2 * v.First() > 3 * v.Amp(*five) ? 9 : 8;
      return;
    }
  }
  if (l.caseCode != 0 && l.caseCode != 14) return;
  if (v.w.size() <= 4 || v.s.count < 5) return;
  l.level = 5;
  const int x5 = v.s.slot[4];
  if (x5 < -7 || x5 > 6) return;
  const std::size_t at = l.caseCode + static_cast<std::size_t>(x5 + 7);
  if (at < kThirdTableSize && kThirdTable[at] <= 13) l.candidate = kThirdTable[at];
}

// The grid shift: the three move levels of the window and the moves they make.
struct Shift {
  int t = 0;
  int tp = 0;
  int tn = 0;
};

constexpr std::array<int, 7> kU = {10, 10, 10, 15, 17, 18, 19};
constexpr std::array<int, 7> kV = {-7, -7, -7, -10, -13, -16, -19};

// The position below `start` whose residual may become the new level, if any.
std::optional<std::size_t> ChoosePosition(const SlotTable& s, const Shift& m, std::size_t start) {
  for (std::size_t p = std::min(start, s.count); p-- > 0;) {
    const int r = s.residual[p];
    const int big = std::abs(p <= 2 ? s.slot[2] : s.slot[p]);
    const bool qualifies =
        (m.tp < r && r <= kU[p] + big) || (kV[p] - big <= r && r < m.tn && s.slot[p] != -1);
    if (!qualifies) continue;
    bool conflict = false;
    for (std::size_t k = 0; k < p && !conflict; ++k) {
      const int rk = s.residual[k];
      if (p <= 2) {
        conflict = (m.tp < rk && (rk <= r || rk <= -r)) || (rk < m.tn && (rk >= r || rk >= -r));
      } else if (rk >= 0) {
        conflict = (m.t < rk && rk <= r) || (rk <= m.t && r < rk);
      } else {
        conflict = (rk < m.t && r <= rk) || (rk >= m.t && rk < r);
      }
    }
    if (!conflict) return p;
  }
  return std::nullopt;
}

// Makes `c` the new level; returns the lowest position moved, none when nothing moved.
std::optional<std::size_t> ApplyLevel(SlotTable& s, Shift& m, int c) {
  std::optional<std::size_t> lowest;
  for (std::size_t p = s.count; p-- > 0;) {
    const int r = s.residual[p];
    const int step = s.slot[p] >= 0 ? 1 : -1;
    int move = 0;
    if (r < 0) {
      move = r < m.t ? (c <= r ? -1 : 0) : (r < c ? 1 : 0);
    } else {
      move = r > m.t ? (r <= c ? 1 : 0) : (c < r ? -1 : 0);
    }
    if (move != 0) {
      s.slot[p] += move * step;
      lowest = p;
    }
  }
  if (c <= 0) {
    m.tn = c;
  } else {
    m.tp = c;
  }
  m.t = c;
  return lowest;
}

// The peak-set check with its own grid shifts of positions at or above the candidate's level,
// undone afterwards.
bool CheckPeakSet(View& v, std::uint8_t code, int level, Shift& m, bool& tolerated,
                  const Strictness& strict = {}) {
  const Shift saved = m;
  const SlotTable before = v.s;
  bool ok = false;
  for (int tries = 0; tries < 16; ++tries) {
    if (PeakSetCheck(v, code, tolerated, strict)) {
      ok = true;
      break;
    }
    const auto p = ChoosePosition(v.s, m, v.s.count);
    if (!p || static_cast<int>(*p) < level) break;
    if (!ApplyLevel(v.s, m, v.s.residual[*p])) break;
  }
  m = saved;
  v.s = before;
  return ok;
}

// The drawing lists the characters in the reader's code order.
static_assert(::e13b::kCharacters == std::string_view(kCodeSet, 14));

// The required edges that the printed character makes so small (under a fifth of its height)
// that a reading may lose them in noise: their absence breaks no rule.
// How strong a peak must be to stand for a required edge when the second look names a character.
constexpr int kStanding = kSignificance / 2;
// How near a cell's border (in distance units of the 52-unit cell) a peak must lie for the second
// look's rule check to move it across.
constexpr int kNearBorder = 13;

unsigned FaintRequired(std::uint8_t code) {
  const ::e13b::Edges edges = ::e13b::EdgesOf(::e13b::kFont[code]);
  unsigned faint = 0;
  for (std::size_t i = 0; i < edges.count; ++i) {
    if (std::abs(edges.at[i].rise) < 0.2 * ::e13b::kRows) faint |= 1u << edges.at[i].slot;
  }
  return faint & kRules[code].required;
}

// The required edges the drawing makes at half the height or more: a character's main strokes.
unsigned MainRequired(std::uint8_t code) {
  const ::e13b::Edges edges = ::e13b::EdgesOf(::e13b::kFont[code]);
  unsigned main = 0;
  for (std::size_t i = 0; i < edges.count; ++i) {
    if (std::abs(edges.at[i].rise) >= 0.5 * ::e13b::kRows) main |= 1u << edges.at[i].slot;
  }
  return main & kRules[code].required;
}

}  // namespace

namespace {

// ObeysRules, with `merged` (slot magnitudes) excused besides the faint edges: edges the window
// shows merged into a neighbour's pulse, each counting as a significant edge when `strength` asks
// for as many as the tables do. `shift`: whether the grid may shift peaks near a border. The
// slots the rules were met on go to `met`.
bool Obeys(const Window& w, std::uint8_t code, unsigned merged, bool strength, bool shift,
           SlotTable* met = nullptr) {
  if (code >= kRules.size()) return false;
  merged &= kRules[code].required;
  const Strictness strict{FaintRequired(code) | merged, strength, std::popcount(merged)};
  View v{w, MakeSlots(w), CountSignificant(w)};
  if (v.s.count < 3) return false;
  Shift m;
  // A peak near a cell's border may belong to the next cell: the grid shifts as it does when
  // the tables name nothing, and the character's rule is tried at each step.
  for (int tries = 0; tries < (shift ? 16 : 1); ++tries) {
    bool own = true;
    for (std::size_t p = 0; p < 3; ++p) own = own && OnOwnSlot(kRules[code], v.s.slot[p]);
    // Each edge the character must have stands out of the noise (at least the significance
    // level): the second look names by nearness of profile, and a blip where an edge should be
    // is not the edge.
    // An edge of a main stroke stands at least a third of the strongest edge: a "9" whose weak
    // slot-5 rise comes early is no "4", whose slot-4 rise is its tall left stroke.
    const unsigned mustStand = kRules[code].required & ~strict.excused;
    const unsigned main = MainRequired(code);
    bool standing = true;
    for (int k = 1; k <= 7 && standing; ++k) {
      if ((mustStand & (1u << k)) == 0) continue;
      const int least = (main & (1u << k)) ? std::max(kStanding, v.Largest() / 3) : kStanding;
      standing = false;
      for (std::size_t p = 0; p < v.s.count; ++p) {
        standing = standing || (std::abs(v.s.slot[p]) == k && std::abs(v.Amp(p)) >= least);
      }
    }
    // Nor does it tolerate a peak on a slot the character has no edge on, as the tables' naming
    // does once at a cost in confidence: that peak may be the edge of the character printed.
    bool tolerated = false;
    if (own && standing && CheckPeakSet(v, code, shift ? 3 : kMaxPositions, m, tolerated, strict) &&
        !tolerated && ShapeTest(v, code, strict.excused)) {
      if (met) *met = v.s;
      return true;
    }
    // Only a peak within a quarter cell of a border moves here: the second look's name has no
    // table behind it, and a peak nearer its own cell's centre is that cell's edge.
    const auto p = ChoosePosition(v.s, m, v.s.count);
    if (!p || std::abs(v.s.residual[*p]) > kNearBorder || !ApplyLevel(v.s, m, v.s.residual[*p]))
      return false;
  }
  return false;
}

// The rises at slot 1 a character's rules allow: the edge a first rise wider than a slot holds.
unsigned RisesAtOne(std::uint8_t code) {
  const Rule& rule = kRules[code];
  return std::find(rule.allowed.begin(), rule.allowed.begin() + rule.allowedCount, 1) !=
                 rule.allowed.begin() + rule.allowedCount
             ? 2u
             : 0u;
}

}  // namespace

// The second look has measured the character's strength on its own scale: the rules of its
// shape alone, not the strength the tables want before they name it.
bool ObeysRules(const Window& w, std::uint8_t code) { return Obeys(w, code, 0, false, true); }

std::optional<Named> NameByRules(const Window& w, bool firstRiseHoldsTwo) {
  if (w.size() < 3) return std::nullopt;
  std::optional<std::uint8_t> only;
  SlotTable slots;
  for (std::uint8_t code = 0; code < kRules.size(); ++code) {
    SlotTable met;
    // Unshifted: the tables' naming has shifted the grid already, and peaks moved a quarter cell
    // fit other characters' rules too (a "9" with a faint slot-2 fall as a "0").
    if (!Obeys(w, code, firstRiseHoldsTwo ? RisesAtOne(code) : 0u, true, false, &met)) continue;
    if (only) return std::nullopt;  // two characters fit: the peaks do not tell them apart
    only = code;
    slots = met;
  }
  if (!only) return std::nullopt;
  const View v{w, slots, CountSignificant(w)};
  int penalty = 0;
  for (std::size_t p = 0; p < 3; ++p) {
    const int d = 26 - std::abs(v.s.residual[p]);
    penalty += d * d * d;
  }
  penalty = (std::min(penalty, 15000) + 500) / 1000;
  return Named{*only, 99 - penalty, AmplitudeMeasure(v, *only)};
}

bool EdgeAllowedNear(std::uint8_t code, int offset, bool negative) {
  if (code >= kRules.size()) return false;
  offset = Clamp0(offset);
  int cell = std::min((offset + 26) / 52, 8);
  if (negative && cell == 0) cell = 1;  // as the slot table places an early fall
  const int fromCentre = offset - 52 * cell;
  int other = cell;
  if (fromCentre >= 26 - kNearBorder) other = cell + 1;
  if (fromCentre <= kNearBorder - 26) other = cell - 1;
  auto onOwn = [&](int c) {
    if (c < 0 || c > 8) return false;
    if (negative && c == 0) return false;  // a fall is never the first edge
    return OnOwnSlot(kRules[code], negative ? -c : c);
  };
  return onOwn(cell) || onOwn(other);
}

std::uint16_t PossibleCharacters(const Window& w) {
  if (w.size() < 3) return 0;
  const auto ranked = w.Ranked();
  const int least = std::max(kStanding, w.RankedMagnitude(0) / 4);
  std::uint16_t possible = 0;
  for (std::uint8_t code = 0; code < kRules.size(); ++code) {
    bool fits = true;
    unsigned shown = 0;  // the slots (magnitudes) a peak of the character's sign stands on
    for (std::size_t r = 0; r < std::min<std::size_t>(7, w.size()) && fits; ++r) {
      const std::size_t k = ranked[r];
      if (w.Magnitude(k) < least) break;  // ranked: the rest are weaker still
      fits = EdgeAllowedNear(code, w.Offset(k), w[k].amplitude < 0);
    }
    // Every edge the character must have (but those its drawing makes faint) stands there.
    for (std::size_t k = 1; k < w.size() && fits; ++k) {
      if (w.Magnitude(k) < kStanding) continue;
      const int offset = Clamp0(w.Offset(k));
      const bool negative = w[k].amplitude < 0;
      int cell = std::min((offset + 26) / 52, 8);
      if (negative && cell == 0) cell = 1;
      const int fromCentre = offset - 52 * cell;
      for (const int c : {cell, fromCentre >= 26 - kNearBorder   ? cell + 1
                                : fromCentre <= kNearBorder - 26 ? cell - 1
                                                                 : cell}) {
        if (c > 0 && c <= 8 && OnOwnSlot(kRules[code], negative ? -c : c)) shown |= 1u << c;
      }
    }
    fits = fits && (kRules[code].required & ~FaintRequired(code) & ~shown) == 0;
    if (fits) possible = static_cast<std::uint16_t>(possible | (1u << code));
  }
  return possible;
}

bool StrongPeakPastLastEdge(const Window& w, std::uint8_t code) {
  if (code >= kRules.size()) return false;
  const Rule& rule = kRules[code];
  int last = 0;  // the slot of the character's last edge
  for (int a = 0; a < rule.allowedCount; ++a)
    last = std::max(last, std::abs(rule.allowed[static_cast<std::size_t>(a)]));
  for (int k = 1; k <= 8; ++k)
    if ((rule.required & (1u << k)) != 0) last = std::max(last, k);
  const int least = std::max(kStanding, w.RankedMagnitude(0) / 4);
  for (std::size_t k = 1; k < w.size(); ++k) {
    if (w.Magnitude(k) >= least && w.Offset(k) - kSlot * last > kSlot / 2 + kNearBorder)
      return true;
  }
  return false;
}

bool RequiresFallBy(std::uint8_t code, int last) {
  if (code >= kRules.size()) return false;
  const Rule& rule = kRules[code];
  for (int k = 1; k <= last; ++k) {
    if ((rule.required & (1u << k)) == 0) continue;
    bool falls = false, rises = false;
    for (int a = 0; a < rule.allowedCount; ++a) {
      falls = falls || rule.allowed[static_cast<std::size_t>(a)] == -k;
      rises = rises || rule.allowed[static_cast<std::size_t>(a)] == k;
    }
    if (falls && !rises) return true;
  }
  return false;
}

std::optional<Named> NameCharacter(const Window& w, Dialect dialect) {
  const SlotTable slots = MakeSlots(w);
  if (!PassesGate(w, slots)) return std::nullopt;
  View v{w, slots, CountSignificant(w)};
  Shift m;
  Lookup l;
  int from = 3;
  // Each shift moves at least one slot and raises or lowers a level; the bound only guards
  // against a cycle.
  // The grid shifts for a failed look-up and inside the peak-set check. A candidate that fails
  // its checks ends the naming in both dialects: shifting on from there moves peaks a quarter
  // cell from their places until another character's pattern fits them (a "9" printed with its
  // left side late reads as a "0"), where a reject is the right answer.
  auto shift = [&]() {
    const auto p = ChoosePosition(v.s, m, static_cast<std::size_t>(l.level));
    if (!p) return false;
    const auto moved = ApplyLevel(v.s, m, v.s.residual[*p]);
    if (!moved || *moved > 4) return false;
    from = *moved <= 2 ? 3 : static_cast<int>(*moved) + 1;
    return true;
  };
  for (int tries = 0; tries < 16; ++tries) {
    RunLookup(v, from, l);
    if (!l.candidate) {
      if (!shift()) return std::nullopt;
      continue;
    }
    const std::uint8_t code = *l.candidate;
    bool tolerated = false;
    bool passes = CheckPeakSet(v, code, l.level, m, tolerated);
    if (passes && dialect == Dialect::kRevavu) {
      const std::optional<bool> own = RevavuShapeTest(v, code);
      passes = own ? *own : ShapeTest(v, code);
    } else if (passes) {
      passes = ShapeTest(v, code);
    }
    if (!passes) {
      return std::nullopt;
    }
    if (dialect == Dialect::kRevavu) return Named{code, 99, StrengthValue(w)};
    int penalty = 0;
    for (std::size_t p = 0; p < 3; ++p) {
      const int d = 26 - std::abs(v.s.residual[p]);
      penalty += d * d * d;
    }
    penalty = (std::min(penalty, 15000) + 500) / 1000;
    return Named{code, 99 - penalty - (tolerated ? 15 : 0), AmplitudeMeasure(v, code)};
  }
  return std::nullopt;
}

}  // namespace kvxrecog::e13b
