#include "KVXRecog/readers/SecondLook.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "KVXRecog/readers/E13BNaming.h"
#include "E13BLearnt.h"
#include "E13BProfiles.h"

namespace kvxrecog::e13b {

namespace {

constexpr std::int32_t kNoMatch = 5002;
constexpr std::int32_t kShapeCeiling = 28800;
constexpr std::int32_t kShapeOverflow = 65535;
constexpr int kWindow = 13;
constexpr int kMaxRejectsExamined = 5;
// The slots a wide first pulse's answer may come from: 42 points after its maximum, at about
// 13 points a slot.
constexpr int kAnswerReachSlots = 3;
constexpr int kShifts[] = {1, -1, 2, -2, 3, -3, 4, -4, 5, -5, 6, -6};

struct Extreme {
  std::int32_t value = 0;
  int at = 0;  // point from the character's start
};

// The maximum (or minimum) of one 13-point window, with its offset in the window.
Extreme WindowExtreme(const std::int32_t* w, bool maximum) {
  std::int32_t v[kWindow];
  for (int k = 0; k < kWindow; ++k) v[k] = maximum ? w[k] : -w[k];
  // The highest top reached after a rise (a flat top counts at its middle).
  bool found = false;
  bool topWithoutRise = false;
  Extreme best;
  for (int r = 0; r + 1 < kWindow; ++r) {
    if (v[r + 1] >= v[r]) continue;
    int b = r;
    while (b > 0 && v[b - 1] == v[b]) --b;
    if (b == 0 || v[b - 1] > v[b]) {
      topWithoutRise |= b == 0;
      continue;
    }
    const int length = r - b;
    int at = b + length / 2;
    if (length % 2 == 1 && v[r + 1] > v[b - 1]) ++at;
    if (!found || v[r] > best.value) {
      best = {v[r], at};
      found = true;
    }
  }
  if (found) return {maximum ? best.value : -best.value, best.at};

  bool rises = false;
  for (int k = 0; k + 1 < kWindow; ++k) rises |= v[k + 1] > v[k];
  if (rises) {
    std::int32_t d[kWindow - 1];
    for (int j = 0; j + 1 < kWindow; ++j) d[j] = w[j + 1] - w[j];
    int point = 2;
    if (maximum) {
      const int k = static_cast<int>(std::min_element(d, d + (kWindow - 1)) - d);
      std::int32_t least = INT32_MAX;
      for (int j = 0; j < k - 1; ++j) {
        if (d[j + 1] - d[j] < least) {
          least = d[j + 1] - d[j];
          point = j + 2;
        }
      }
    } else {
      const int k = static_cast<int>(std::max_element(d, d + (kWindow - 1)) - d);
      point = k;
      for (int j = k - 2; j >= 1; --j) {
        if (d[j] - d[j - 1] < d[j + 1] - d[j]) {
          point = j + 2;
          break;
        }
      }
    }
    return {w[point], point};
  }
  if (topWithoutRise) {
    int equal = 0;
    while (equal + 1 < kWindow && w[equal + 1] == w[0]) ++equal;
    return {w[0], equal / 2};
  }
  return {w[0], 6};
}

// The largest of the extremes and the largest that lies more than 6 points away from it (0 when
// there is none), by magnitude.
std::pair<std::int32_t, std::int32_t> TwoLargest(const Extreme* e, int n) {
  int first = 0;
  for (int k = 1; k < n; ++k) {
    if (std::abs(e[k].value) > std::abs(e[first].value)) first = k;
  }
  std::int32_t second = 0;
  for (int k = 0; k < n; ++k) {
    if (k != first && std::abs(e[k].at - e[first].at) > 6) second = std::max(second, std::abs(e[k].value));
  }
  return {std::abs(e[first].value), second};
}

}  // namespace

int Resample(std::span<const std::int8_t> samples, int from, int to, std::uint32_t rate,
             std::span<std::int32_t, kProfileCapacity> points) {
  int n = 0;
  for (; n < kProfileCapacity; ++n) {
    const double p = static_cast<double>(rate) * n / 9553.4;
    const auto e = static_cast<int>(std::lround(p));
    if (from + e + 1 > to) break;
    const double a = samples[static_cast<std::size_t>(from + e)];
    const double b = samples[static_cast<std::size_t>(from + e + 1)];
    points[static_cast<std::size_t>(n)] = static_cast<std::int32_t>(std::lround(16 * (a + (p - e) * (b - a))));
  }
  return n;
}

namespace {

// One pulse of the scan: where the scan goes on behind it, and the start it gives (none when it
// is too small, or too wide and left unanswered by a negative edge).
struct Pulse {
  int end = 0;
  bool significant = false;
  std::optional<int> start;
  int unanswered = 0;  // for a wide pulse left unanswered: the start its rise would give
};

Pulse PulseAt(std::span<const std::int32_t> points, int i) {
  const int n = static_cast<int>(points.size());
  auto at = [&](int k) { return points[static_cast<std::size_t>(k)]; };
  Pulse pulse;
  int j = i;
  for (int back = 0; back < 4 && j > 0 && at(j - 1) >= 48; ++back) --j;
  std::int32_t peak = 0, sum = 0;
  int over48 = 0, over79 = 0;
  int k = j;
  for (; k < n && 2 * at(k) >= peak; ++k) {
    peak = std::max(peak, at(k));
    if (at(k) >= 49) sum += at(k);
    over48 += at(k) > 48;
    over79 += at(k) > 79;
  }
  pulse.end = k;
  pulse.significant = sum > 319;
  if (!pulse.significant) return pulse;
  if (over48 < 5 || over79 < 2) {
    pulse.start = j;
    return pulse;
  }
  // A wide pulse: its steep rise leads to the maximum, which the next negative edge must answer
  // with at least a sixth of its size.
  const std::int32_t rise = std::max(peak / 12, 8);
  int r = j;
  while (r + 1 < k && at(r + 1) - at(r) >= rise) ++r;
  r = std::max(j, r - 2);
  int top = r;
  for (int t = r; t < r + 12 && t < n; ++t) {
    if (at(t) > at(top)) top = t;
  }
  std::int32_t least = INT32_MAX;
  for (int t = top + 1; t <= top + 42 && t < n; ++t) least = std::min(least, at(t));
  if (least != INT32_MAX && at(top) / 6 < std::abs(least)) {
    pulse.start = top - 7;
  } else {
    pulse.unanswered = top - 7;
  }
  return pulse;
}

}  // namespace

std::optional<int> FindProfileStart(std::span<const std::int32_t> points) {
  const int n = static_cast<int>(points.size());
  auto at = [&](int i) { return points[static_cast<std::size_t>(i)]; };
  int i = 0;
  while (i < n) {
    if (at(i) <= 47) {
      i += 4;
      continue;
    }
    const Pulse pulse = PulseAt(points, i);
    if (pulse.start) return pulse.start;
    // The scan goes on behind the pulse's tail, so that the tail is not taken for a pulse.
    i = std::max(pulse.end, i + 1);
    while (i < n && at(i) > 47) ++i;
  }
  return std::nullopt;
}

std::optional<int> OwnFirstRise(std::span<const std::int32_t> points) {
  const int n = static_cast<int>(points.size());
  int i = 0;
  while (i < n && points[static_cast<std::size_t>(i)] <= 47) ++i;
  if (i >= n) return std::nullopt;
  const Pulse pulse = PulseAt(points, i);
  if (!pulse.significant) return std::nullopt;
  return pulse.start ? *pulse.start : pulse.unanswered;
}

ScaledProfile MakeScaledProfile(std::span<const std::int8_t> samples, std::int32_t position,
                                std::uint32_t rate) {
  ScaledProfile out;
  const int count = static_cast<int>(samples.size());
  if (position < 0 || position >= count || rate == 0) return out;
  auto x = [&](int i) { return i < 0 ? 0 : static_cast<int>(samples[static_cast<std::size_t>(i)]); };
  // The stretch begins on quiet waveform shortly before the first peak.
  const int back = std::max(0, position - 7);
  int from = back;
  for (int j = back; j >= 0 && back - j <= 15; --j) {
    from = j;
    if (x(j) <= 12 && x(j) <= x(j - 1) + 2) break;
  }
  const int to = std::min(count - 1, from + static_cast<int>(rate * 112 / 9550) + 10);

  std::array<std::int32_t, kProfileCapacity> profile{};
  const int n = Resample(samples, from, to, rate, profile);
  const std::span<const std::int32_t> points(profile.data(), static_cast<std::size_t>(n));
  std::optional<int> found = FindProfileStart(points);
  // The first reading framed a character on the stretch's first pulse, so a start the scan finds
  // only further in (or nowhere) is not the character's: its own first rise is taken.
  if (!found || *found > 2) {
    if (const auto own = OwnFirstRise(points); own && *own <= 2) {
      found = own;
      out.ownRise = true;
    }
  }
  if (!found) return out;
  const int start = *found;
  out.outcome = ScaledProfile::Outcome::kReject;
  if (n - start < 104 || start > 2) return out;

  // Gain: the two largest positive and negative extremes of the character's first 104 points.
  // (A start a few points before the profile's first point sees zeros there.)
  std::array<std::int32_t, 8 * kWindow> character{};
  for (int k = 0; k < 8 * kWindow; ++k) {
    const int i = start + k;
    character[static_cast<std::size_t>(k)] = i >= 0 && i < n ? profile[static_cast<std::size_t>(i)] : 0;
  }
  Extreme maxima[7], minima[7];
  for (int w = 0; w < 7; ++w) {
    const std::int32_t* window = character.data() + kWindow * w;
    maxima[w] = WindowExtreme(window, true);
    maxima[w].at += kWindow * w;
    minima[w] = WindowExtreme(window + kWindow, false);
    minima[w].at += kWindow * (w + 1);
  }
  const auto [max1, max2] = TwoLargest(maxima, 7);
  const auto [min1, min2] = TwoLargest(minima, 7);
  if (max1 >= 4 * max2 && max2 <= 47 && min2 < 48 && min1 > 2 * min2) return out;  // one stroke
  const std::int32_t s = max1 + max2 + min1 + min2;
  const std::int32_t gain256 = s > 0 ? std::min<std::int32_t>(7 * 256, 3456 * 256 / s) : 7 * 256;

  out.outcome = ScaledProfile::Outcome::kProfile;
  for (int k = 0; k < kScaledPoints; ++k) {
    const int i = start - kScaledLead + k;
    out.points[static_cast<std::size_t>(k)] =
        i >= 0 && i < n ? (profile[static_cast<std::size_t>(i)] * gain256) >> 8 : 0;
  }
  return out;
}

namespace {

std::int32_t PointOf(const ScaledProfile& p, int shift, int i) {
  const int k = kScaledLead + i + shift;
  return k >= 0 && k < kScaledPoints ? p.points[static_cast<std::size_t>(k)] : 0;
}

std::int32_t Outside(const ScaledProfile& p, int shift, const ProfileTemplate& t, int i) {
  const std::int32_t v = PointOf(p, shift, i);
  const auto u = static_cast<std::size_t>(i);
  if (v > t.upper[u]) return v - t.upper[u];
  if (v < t.lower[u]) return t.lower[u] - v;
  return 0;
}

}  // namespace

std::int32_t EnvelopeDistance(const ScaledProfile& p, int shift, const ProfileTemplate& t,
                              std::int32_t limit) {
  const bool overrun = Outside(p, shift, t, t.length - 1) > 0 || Outside(p, shift, t, t.check - 1) > 0;
  const int last = overrun ? t.length : t.check;
  std::int32_t sum = 0;
  for (int i = 0; i < last; ++i) {
    if (std::abs(PointOf(p, shift, i + 1) - PointOf(p, shift, i)) > 200) continue;
    sum += Outside(p, shift, t, i);
    if (sum > limit) return kNoMatch;
  }
  // A character that runs on past its template's end adds every further point that stays
  // outside (the envelope's last point bounds the run).
  for (int i = last; overrun && i < kTemplatePoints; ++i) {
    const std::int32_t d = Outside(p, shift, t, i);
    if (d == 0) break;
    sum += d;
    if (sum > limit) return kNoMatch;
  }
  return sum;
}

std::int32_t ShapeDistance(const ScaledProfile& p, int shift, const ProfileTemplate& t) {
  std::int64_t sum = 0, run = 0;
  int runSign = 0;
  bool turned = false;
  auto closeRun = [&] {
    if (turned) sum += 3 * run;
    run = 0;
    runSign = 0;
    turned = false;
  };
  for (int i = 1; i + 1 < t.length; ++i) {
    const auto u = static_cast<std::size_t>(i);
    const std::int32_t v = PointOf(p, shift, i);
    const std::int32_t high = std::max({t.upper[u - 1], t.upper[u], t.upper[u + 1]});
    const std::int32_t low = std::min({t.lower[u - 1], t.lower[u], t.lower[u + 1]});
    std::int32_t excursion = 0, envelopeSlope = 0;
    if (v > high) {
      excursion = v - high;
      envelopeSlope = t.upper[u + 1] - t.upper[u];
    } else if (v < low) {
      excursion = low - v;
      envelopeSlope = t.lower[u + 1] - t.lower[u];
    }
    if (excursion == 0) {
      closeRun();
      continue;
    }
    const std::int32_t mismatch = PointOf(p, shift, i + 1) - v - envelopeSlope;
    const std::int64_t weighted = static_cast<std::int64_t>(excursion) * (std::abs(mismatch) / 32 + 1);
    sum += weighted;
    run += weighted;
    const int sign = (mismatch > 0) - (mismatch < 0);
    if (sign != 0 && runSign != 0 && sign != runSign) turned = true;
    if (sign != 0) runSign = sign;
    if (sum > kShapeCeiling) return kShapeOverflow;
  }
  closeRun();
  return sum > kShapeCeiling ? kShapeOverflow : static_cast<std::int32_t>(sum);
}

namespace {

struct Choice {
  int index = -1;
  std::int32_t distance = INT32_MAX;
};

Choice Choose(const ScaledProfile& p, int shift, const ProfileSet& set, unsigned passedOver) {
  const auto& templates = set.templates;
  const auto& limits = set.limits;
  Choice best;
  for (int t = 0; t < kTemplates; ++t) {
    if (passedOver & (1u << t)) continue;
    const auto u = static_cast<std::size_t>(t);
    const std::int32_t d = EnvelopeDistance(p, shift, templates[u], limits[u]);
    if (d < 1000) return {t, d};
    if (d < best.distance) best = {t, d};
  }
  if (best.index >= 0 && best.distance <= limits[static_cast<std::size_t>(best.index)]) return best;
  return {};
}

}  // namespace

ShapeShift LeastShapeShift(const ScaledProfile& p, const ProfileTemplate& t, int from,
                           std::int32_t distance) {
  ShapeShift best{from, distance};
  for (int s : kShifts) {
    const std::int32_t d = ShapeDistance(p, s, t);
    if (d < 100) return {s, d};
    if (d < best.distance) best = {s, d};
  }
  return best;
}

const ProfileSet& BuiltInProfiles() {
  static constexpr ProfileSet kBuiltIn{kProfileTemplates, kProfileLimits};
  return kBuiltIn;
}

Verdict Judge(const ScaledProfile& p, const ProfileSet& set, unsigned passedOver) {
  const auto& templates = set.templates;
  const auto& limits = set.limits;
  Verdict verdict;
  if (p.outcome != ScaledProfile::Outcome::kProfile) return verdict;
  int shift = 0;
  Choice chosen = Choose(p, 0, set, passedOver);
  if (chosen.index < 0) {
    Choice least;
    int leastShift = 0;
    for (int s : kShifts) {
      const Choice c = Choose(p, s, set, passedOver);
      if (c.index < 0) continue;
      if (c.distance < 100) {
        least = c;
        leastShift = s;
        break;
      }
      if (c.distance < least.distance) {
        least = c;
        leastShift = s;
      }
    }
    if (least.index < 0) return verdict;
    if (least.distance >= 100) verdict.secondary = kTemplateCharacters[least.index];
    chosen = least;
    shift = leastShift;
  }
  const ProfileTemplate& t = templates[static_cast<std::size_t>(chosen.index)];
  const std::int32_t limit = limits[static_cast<std::size_t>(chosen.index)];
  std::int32_t envelope = chosen.distance;
  std::int32_t shape = ShapeDistance(p, 0, t);
  if (shape > 900) {
    const ShapeShift least = LeastShapeShift(p, t, 0, shape);
    shape = least.distance;
    shift = least.shift;
    envelope = EnvelopeDistance(p, shift, t, limit);
  }
  if (envelope <= 5000 && shape <= kShapeCeiling) verdict.character = kTemplateCharacters[chosen.index];
  return verdict;
}

namespace {

// The amplitude measure of a character, from the strongest peak the reader measured it by.
std::int32_t Rescaled(std::int32_t amplitude, char c) {
  if (amplitude < 0) return amplitude;  // no peak to measure by
  switch (c) {
    case '0': return amplitude * 100 / 130;
    case '1': case '3': return amplitude * 100 / 85;
    case '2': case '4': case '5': case '6': case '8': case 'T': return amplitude * 100 / 105;
    case '7': return amplitude * 100 / 75;
    case '9': return amplitude * 100 / 165;
    case 'A': return amplitude * 100 / 70;
    case 'D': return amplitude * 100 / 67;
    default: return amplitude;
  }
}

}  // namespace

void ApplyVerdict(LineRecord& line, std::size_t i, const Verdict& verdict) {
  LineCharacter& c = line.characters[i];
  const char old = c.character;
  char now = verdict.character;
  // A doubtful verdict on a read character keeps it unless another character was in view.
  if (old != '?' && now == '?' && (verdict.secondary == 0 || verdict.secondary == old)) now = old;
  if (old == '?' && now != '?') {
    --line.rejects;
    c.amplitude = Rescaled(c.amplitude, now);
  }
  if (old != '?' && now == '?') ++line.rejects;
  if (now == 'O' && old != 'O') ++line.onUs;
  c.character = now;
}

}  // namespace kvxrecog::e13b

namespace kvxrecog::e13b {

namespace {

// The reader's framed windows of the line's characters, found again by their first peak, so
// that a name the profiles give can be held against the peaks the character was framed with.
struct Framing {
  std::array<Window, kMaxLineCharacters> windows{};
  std::array<bool, kMaxLineCharacters> found{};
};

void Frame(const PreparedWaveform& waveform, const LineRecord& line, Framing& framing) {
  LineRecord again;
  const std::span<const LineCharacter> characters = line.view();
  // A window judged more than once (its leading peaks dropped) is seen again with another first
  // peak; the last one seen with a character's first peak is the one it was named from.
  ReadObserved(waveform, again, [&](const Window& w) {
    const auto at = std::lower_bound(
        characters.begin(), characters.end(), w.front().position,
        [](const LineCharacter& c, std::int32_t position) { return c.position < position; });
    if (at == characters.end() || at->position != w.front().position) return;
    const auto i = static_cast<std::size_t>(at - characters.begin());
    framing.windows[i] = w;
    framing.found[i] = true;
  });
}

// A verdict that names a character the framed peaks cannot be is no name: the profiles are
// compared by nearness, the peaks by the character's rules, and only a name both accept stands.
// The profiles' name stays the secondary guess, so that a read character they disagree with
// becomes doubtful rather than kept. A profile started on its own first rise (`ownRise`, a wide
// first pulse no fall answered) names only a character whose rules require the fall the answer
// looks for, within its reach: for that character the fall is a faint edge of its print; for a
// character without one (a "6"), the missing answer is another character's edge lost.
Verdict Checked(const Verdict& verdict, char old, std::size_t i, const PreparedWaveform& waveform,
                const LineRecord& line, std::optional<Framing>& framing, bool ownRise) {
  if (verdict.character == '?' || verdict.character == old) return verdict;
  if (!framing) Frame(waveform, line, framing.emplace());
  const char* code = std::strchr(kCodeSet, verdict.character);
  if (framing->found[i] && code != nullptr &&
      (!ownRise || RequiresFallBy(static_cast<std::uint8_t>(code - kCodeSet), kAnswerReachSlots)) &&
      ObeysRules(framing->windows[i], static_cast<std::uint8_t>(code - kCodeSet))) {
    return verdict;
  }
  return Verdict{'?', verdict.character};
}

}  // namespace

}  // namespace kvxrecog::e13b

namespace kvxrecog {

void SecondLook(const PreparedWaveform& waveform, LineRecord& line, const E13BLearnt* learnt) {
  using namespace e13b;
  int rejectsExamined = 0;
  std::optional<Framing> framing;
  for (std::size_t i = 0; i < line.count; ++i) {
    LineCharacter& c = line.characters[i];
    const char old = c.character;
    if (old == '?') {
      if (rejectsExamined >= kMaxRejectsExamined) continue;
      ++rejectsExamined;
    } else if (old != '2' && old != '5') {
      continue;
    }
    const ScaledProfile profile = MakeScaledProfile(waveform.samples, c.position, waveform.rate);
    if (profile.outcome == ScaledProfile::Outcome::kNoStart) continue;
    const ProfileSet& set = learnt ? learnt->profiles : BuiltInProfiles();
    // A name the framed peaks refuse passes its template over for the next one the profile
    // matches; the first refused name stays the secondary guess when none is taken.
    Verdict judged = Judge(profile, set);
    Verdict verdict = Checked(judged, old, i, waveform, line, framing, profile.ownRise);
    unsigned passedOver = 0;
    while (judged.character != '?' && verdict.character == '?') {
      passedOver |= 1u << (std::strchr(kTemplateCharacters, judged.character) - kTemplateCharacters);
      judged = Judge(profile, set, passedOver);
      const Verdict next = Checked(judged, old, i, waveform, line, framing, profile.ownRise);
      if (next.character != '?') verdict = next;
    }
    ApplyVerdict(line, i, verdict);
  }
}

}  // namespace kvxrecog
