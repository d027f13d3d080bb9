// The E-13B engine: the shared E-13B waveform reader over the conditioned buffer in this
// engine's dialect, then the template check of doubtful characters.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "E13BDrawing/E13BDrawing.h"
#include "E13BDrawing/PrintLimits.h"
#include "KVXRecog/readers/E13BReader.h"
#include "ImageAssist.h"
#include "Revavu/Engine.h"
#include "TemplateCheck.h"

namespace revavu {

void ReadE13B(std::span<const std::int8_t> conditioned, CharacterRecord& record) {
  record = CharacterRecord{};
  const kvxrecog::PreparedWaveform waveform{conditioned, 1, kScale, kStep};
  static kvxrecog::LineRecord line;
  kvxrecog::e13b::ReadE13BDialect(waveform, kvxrecog::e13b::Dialect::kRevavu, line);
  for (const kvxrecog::LineCharacter& c : line.view()) {
    if (record.count == kMaxCharacters) break;
    Character& out = record.characters[record.count++];
    out.slot = c.slot;
    // The buffer place of a peak is the detector's read position after the peak's sample.
    out.place = c.position + 1;
    out.strength = c.amplitude;
    out.character = c.character;
    out.possible = c.possible;
    out.baseConfidence = c.character == '?' ? 0 : 99;
    if (c.character == '?') ++record.rejects;
  }
}

namespace {

// One character pitch (500 engine distance units) in conditioned samples, and a grid column (52).
constexpr double kPitchSamples = 500.0 * 512 / kScale;
constexpr double kColumnSamples = 52.0 * 512 / kScale;
// The level the framing's rules call a strong pulse: the detector's significance level and its
// least amplitude (T + H). No character within the print limits has its strongest edge below it
// (the dash's bars, 0.4 of the height, give 10 steps at half the nominal signal); good print's
// stray ink in a clear place gives under 4 (a 0.004-inch spot at twice the signal), and a worn
// head's noise reaches 6 there.
constexpr int kSignificanceLevel = 6;
constexpr int kStrongPulse = kSignificanceLevel + 2;
// How far, in pitches, one character's first edge may lie from another's whole number of pitches
// away: each lies within the spacing tolerance of its place, its edge within the edge
// irregularities' reach of its nominal line (0.216 pitch).
constexpr double kOffPlace =
    2 * (e13b::kPrintLimits.spacingInch + e13b::kPrintLimits.irregularEdgeInch) / e13b::kPitchInch;
// A grid through two characters whose pitch departs further from the nominal one than the
// transport's speed wanders (a few hundredths) is no grid of the line.
constexpr double kPitchWander = 0.05;
// The places either way of a character whose grid it is weighed against: near enough that the
// speed's wander bends the grid little over them, far enough that the characters on their places
// outnumber a run of windows off them.
constexpr double kGridReach = 6;

// The first sample of the stretch [first, last) of the conditioned waveform (clipped to it) whose
// magnitude reaches `level`, or -1.
std::int32_t FirstInkAt(std::span<const std::int8_t> conditioned, std::int32_t first,
                        std::int32_t last, int level) {
  const auto n = static_cast<std::int32_t>(conditioned.size());
  for (std::int32_t p = std::max(0, first); p < std::min(n, last); ++p) {
    if (std::abs(static_cast<int>(conditioned[static_cast<std::size_t>(p)])) >= level) return p;
  }
  return -1;
}

// The pitch the line keeps (the transport's speed moves it off the nominal one): the middle one of
// the distances between neighbouring named characters one place apart. Windows that named nothing
// say little of their places. The nominal pitch when no two named characters stand side by side.
double LinePitch(const CharacterRecord& record) {
  std::vector<double> steps;
  for (std::size_t k = 1; k < record.count; ++k) {
    const Character& before = record.characters[k - 1];
    const Character& after = record.characters[k];
    if (before.character == '?' || after.character == '?') continue;
    const double step = static_cast<double>(after.place - before.place);
    if (std::abs(step / kPitchSamples - 1) <= 4 * kPitchWander) steps.push_back(step);
  }
  if (steps.empty()) return kPitchSamples;
  std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2),
                   steps.end());
  const double middle = steps[steps.size() / 2];
  return std::abs(middle / kPitchSamples - 1) <= kPitchWander ? middle : kPitchSamples;
}

}  // namespace

std::vector<double> PitchDeviations(const CharacterRecord& record) {
  const std::size_t n = record.count;
  std::vector<double> out(n, 0.0);
  if (n < 3) return out;
  const auto place = [&](std::size_t i) { return static_cast<double>(record.characters[i].place); };
  // Each character's place on the line, counted from the first one. A character stands as many
  // places past the last named one before it as their distance holds pitches: a run of windows
  // that named nothing, begun ever further into their characters, may have no step between two
  // of them much over a pitch while it spans one place more than it has windows, so the steps
  // between neighbours would lose a place. Every character lies at least one place past the one
  // before it.
  const double linePitch = LinePitch(record);
  std::vector<double> slot(n, 0.0);
  std::size_t named = 0;
  for (std::size_t k = 1; k < n; ++k) {
    const std::size_t from = record.characters[named].character == '?' ? k - 1 : named;
    slot[k] = std::max(slot[k - 1] + 1,
                       slot[from] + std::max(1.0, std::round((place(k) - place(from)) / linePitch)));
    if (record.characters[k].character != '?') named = k;
  }
  // For each character, the grid the characters around it keep (within kGridReach places either
  // way, where the transport's speed wander moves the grid little): for every pair of them, the
  // grid through both (its pitch within the speed's reach of the nominal one), each character
  // counting by how near it lies, nothing beyond a place's reach; then least squares over the
  // characters within a place's reach of the best one.
  for (std::size_t c = 0; c < n; ++c) {
    const auto near = [&](std::size_t k) { return std::abs(slot[k] - slot[c]) <= kGridReach; };
    double bestA = place(c);
    double bestB = kPitchSamples;
    double bestScore = -1;
    for (std::size_t i = 0; i < n; ++i) {
      if (!near(i)) continue;
      for (std::size_t j = i + 1; j < n; ++j) {
        if (!near(j)) continue;
        const double pitch = (place(j) - place(i)) / (slot[j] - slot[i]);
        if (std::abs(pitch / kPitchSamples - 1) > kPitchWander) continue;
        const double a = place(i) - pitch * slot[i];
        double score = 0;
        for (std::size_t k = 0; k < n; ++k)
          if (near(k))
            score += std::max(0.0, 1 - std::abs((place(k) - a) / pitch - slot[k]) / kOffPlace);
        if (score > bestScore) {
          bestScore = score;
          bestA = a;
          bestB = pitch;
        }
      }
    }
    double sx = 0, sy = 0, sxx = 0, sxy = 0, m = 0;
    for (std::size_t k = 0; k < n; ++k) {
      if (!near(k) || std::abs((place(k) - bestA) / bestB - slot[k]) > kOffPlace) continue;
      sx += slot[k];
      sy += place(k);
      sxx += slot[k] * slot[k];
      sxy += slot[k] * place(k);
      ++m;
    }
    if (m >= 2 && m * sxx - sx * sx > 0) {
      bestB = (m * sxy - sx * sy) / (m * sxx - sx * sx);
      bestA = (sy - bestB * sx) / m;
    }
    const double at = (place(c) - bestA) / bestB;
    out[c] = at - std::round(at);
  }
  return out;
}

std::vector<bool> OffTheirPlaces(const CharacterRecord& record) {
  const std::size_t n = record.count;
  const std::vector<double> deviation = PitchDeviations(record);
  std::vector<bool> off(n, false);
  for (std::size_t k = 0; k < n; ++k) off[k] = std::abs(deviation[k]) > kOffPlace;
  const double linePitch = LinePitch(record);
  // The windows left on their places fall into stretches whose every step, from one such window
  // to the next, keeps the pitch. Between two stretches, whether the step ties them (one at most
  // lies on its places) or leaves them free.
  std::vector<std::size_t> kept;
  for (std::size_t k = 0; k < n; ++k)
    if (!off[k]) kept.push_back(k);
  if (kept.size() < 2) return off;
  std::vector<std::size_t> stretchOf(kept.size(), 0);
  std::vector<int> weight(1, 1);
  std::vector<bool> tied;
  for (std::size_t j = 1; j < kept.size(); ++j) {
    const double steps = static_cast<double>(record.characters[kept[j]].place -
                                             record.characters[kept[j - 1]].place) /
                         linePitch;
    const double places = std::max(1.0, std::round(steps));
    // Over many places the speed's wander may move one window half a pitch off the other's grid
    // with both on their places: such a step ties nothing.
    const double reach = kOffPlace + kPitchWander * places;
    const bool free = reach >= 0.5;
    if (free || std::abs(steps - places) > reach) {
      weight.push_back(0);
      tied.push_back(!free);
    }
    stretchOf[j] = weight.size() - 1;
    ++weight.back();
  }
  // The most windows any choice of stretches on their places holds, no two tied ones both on:
  // over the stretches before each one and after it, with it on and with it off.
  const std::size_t m = weight.size();
  std::vector<int> beforeOn(m), beforeOff(m), afterOn(m), afterOff(m);
  for (std::size_t i = 0; i < m; ++i) {
    const int best = i == 0 ? 0 : std::max(beforeOn[i - 1], beforeOff[i - 1]);
    beforeOff[i] = best;
    beforeOn[i] = weight[i] + (i > 0 && tied[i - 1] ? beforeOff[i - 1] : best);
  }
  for (std::size_t i = m; i-- > 0;) {
    const int best = i + 1 == m ? 0 : std::max(afterOn[i + 1], afterOff[i + 1]);
    afterOff[i] = best;
    afterOn[i] = weight[i] + (i + 1 < m && tied[i] ? afterOff[i + 1] : best);
  }
  for (std::size_t j = 0; j < kept.size(); ++j) {
    const std::size_t i = stretchOf[j];
    off[kept[j]] = beforeOn[i] + afterOn[i] - weight[i] <= beforeOff[i] + afterOff[i];
  }
  // A window begun where a window off its place stopped: the framing lost its footing in the one
  // before, and this one's start is where that one's peaks ran out, which may lie inside this
  // window's character (a "6" begun on its second rise shows a "2"'s pulses). Against the grid of
  // the characters around it the window may then stand a fifth of a pitch late and still within
  // two characters' reach of each other, the bound the grid holds the rest to; it keeps its
  // place only within one character's own reach of the grid (the spacing tolerance and the edge
  // irregularities, half that bound). Past it, the speed setting decides where the window began,
  // and another setting reads the same print as another character.
  for (std::size_t k = 1; k < n; ++k)
    if (off[k - 1] && !off[k] && std::abs(deviation[k]) > kOffPlace / 2) off[k] = true;
  return off;
}

int MarkDroppedCharacters(std::span<const std::int8_t> conditioned, CharacterRecord& record) {
  // The stretch of an empty place that only its own character's ink can reach: from half a column
  // before where its first edge would lie to six columns past it, and never within the reach of
  // the neighbours' own ink: the character before ends within seven columns and a half of its
  // first edge, the one after rises within a column before its own.
  const auto from = static_cast<std::int32_t>(-kColumnSamples / 2);
  const auto to = static_cast<std::int32_t>(6 * kColumnSamples);
  const auto lastEdge = static_cast<std::int32_t>(std::lround(7.5 * kColumnSamples));
  const auto column = static_cast<std::int32_t>(std::lround(kColumnSamples));
  const auto pitch = [](int places) {
    return static_cast<std::int32_t>(std::lround(places * kPitchSamples));
  };
  // The first sample of the stretch [first, last) at the strong pulse's level, or -1.
  const auto inkIn = [&](std::int32_t first, std::int32_t last) {
    return FirstInkAt(conditioned, first, last, kStrongPulse);
  };
  // A reject at index i of the record (later characters move up one), placed at the first ink
  // found.
  const auto insert = [&](std::size_t i, int slot, std::int32_t inkAt) {
    for (std::size_t k = record.count; k > i; --k) record.characters[k] = record.characters[k - 1];
    Character& mark = record.characters[i];
    mark = Character{};
    mark.slot = slot;
    mark.place = inkAt + 1;
    mark.character = '?';
    mark.baseConfidence = 0;
    ++record.count;
    ++record.rejects;
  };
  int marked = 0;
  if (record.count == 0) return 0;
  // A place before the first character read (the line's pitch goes on before it too).
  {
    const Character& head = record.characters[0];
    const std::int32_t expected = head.place - pitch(1);
    const std::int32_t inkAt = inkIn(expected + from, std::min(expected + to, head.place - column));
    if (inkAt >= 0 && record.count < kMaxCharacters) {
      for (Character& c : record.view()) ++c.slot;
      insert(0, head.slot - 1, inkAt);
      ++marked;
    }
  }
  for (std::size_t i = 1; i < record.count; ++i) {
    const Character before = record.characters[i - 1];
    const Character after = record.characters[i];
    for (int slot = before.slot + 1; slot < after.slot && record.count < kMaxCharacters; ++slot) {
      const std::int32_t expected = before.place + pitch(slot - before.slot);
      const std::int32_t inkAt = inkIn(std::max(expected + from, before.place + lastEdge),
                                       std::min(expected + to, after.place - column));
      if (inkAt < 0) continue;
      insert(i, slot, inkAt);
      ++marked;
      ++i;  // the character after stays the next to look beyond
    }
  }
  // A place after the last one.
  if (record.count < kMaxCharacters) {
    const Character& tail = record.characters[record.count - 1];
    const std::int32_t expected = tail.place + pitch(1);
    const std::int32_t inkAt =
        inkIn(std::max(expected + from, tail.place + lastEdge), expected + to);
    if (inkAt >= 0) {
      insert(record.count, tail.slot + 1, inkAt);
      ++marked;
    }
  }
  return marked;
}

int RejectOffTheirPlaces(std::span<const std::int8_t> conditioned, CharacterRecord& record) {
  const std::vector<bool> offTheirPlaces = OffTheirPlaces(record);
  const double linePitch = LinePitch(record);
  const auto off = [&](std::size_t k) { return static_cast<bool>(offTheirPlaces[k]); };
  int rejected = 0;
  for (std::size_t k = 0; k < record.count; ++k) {
    if (!off(k)) continue;
    Character& c = record.characters[k];
    // Its peaks are two characters' pieces: they leave none possible for the image assist.
    c.possible = 0;
    if (c.character == '?') continue;
    c.character = '?';
    c.templateMark = 0;
    ++record.rejects;
    ++rejected;
  }
  // A run of windows off their places between two characters on theirs (a window begun inside a
  // character and run on into the next, the ones after it begun alike) stands for the places the
  // pitch lays between those two: each place that holds ink above the noise is a reject, an empty
  // one a blank. The windows' own count and places say nothing of the characters printed there.
  const auto inkAt = [&](std::int32_t first, std::int32_t last) {
    return FirstInkAt(conditioned, first, last, kSignificanceLevel);
  };
  // A window that names nothing beside such a run says as little of its place: the run takes it in
  // (every stretch of windows off their places or naming nothing that holds one off its place).
  std::vector<bool> inRun(record.count, false);
  for (std::size_t k = 0; k < record.count;) {
    std::size_t end = k;
    bool anyOff = false;
    while (end < record.count && (off(end) || record.characters[end].character == '?')) {
      anyOff = anyOff || off(end);
      ++end;
    }
    for (std::size_t j = k; j < end; ++j) inRun[j] = anyOff || off(j);
    if (end == k) {
      inRun[k] = off(k);
      ++end;
    }
    k = end;
  }
  std::array<Character, kMaxCharacters> out{};
  std::size_t count = 0;
  int rejects = 0;
  int slotShift = 0;
  const auto put = [&](const Character& c) {
    if (count == kMaxCharacters) return;
    out[count] = c;
    out[count].slot += slotShift;
    if (out[count].character == '?') ++rejects;
    ++count;
  };
  // A reject on each place from `from` at `pitch` apart, `first` to `last` places on (counting
  // down when pitch is negative, the marks then put in the record's order), that holds ink.
  const auto markPlaces = [&](const Character& from, double pitch, int first, int last) {
    std::array<Character, kMaxCharacters> marks{};
    std::size_t found = 0;
    for (int q = first; q <= last && found < kMaxCharacters; ++q) {
      const auto expected = static_cast<std::int32_t>(std::lround(from.place + q * pitch));
      if (inkAt(expected - static_cast<std::int32_t>(kColumnSamples / 2),
                expected + static_cast<std::int32_t>(6 * kColumnSamples)) < 0)
        continue;
      Character& mark = marks[found++];
      mark = Character{};
      mark.slot = from.slot + (pitch > 0 ? q : -q);
      mark.place = expected;
      mark.character = '?';
      mark.templateMark = 0;
    }
    if (pitch > 0) {
      for (std::size_t i = 0; i < found; ++i) put(marks[i]);
    } else {
      for (std::size_t i = found; i-- > 0;) put(marks[i]);
    }
  };
  for (std::size_t k = 0; k < record.count;) {
    if (!inRun[k]) {
      put(record.characters[k]);
      ++k;
      continue;
    }
    std::size_t end = k;
    while (end < record.count && inRun[end]) ++end;
    if (k == 0 && end == record.count) {
      for (; k < end; ++k) put(record.characters[k]);
      continue;
    }
    if (k == 0) {
      // A run the line begins with: the places before the first character on its place, back to
      // the one the run's first window began inside.
      const Character& after = record.characters[end];
      const double reach =
          static_cast<double>(after.place - record.characters[0].place) / kPitchSamples;
      const int places = static_cast<int>(std::ceil(reach - 1e-9));
      if (after.slot - places < 1) slotShift = places - after.slot + 1;
      markPlaces(after, -kPitchSamples, 1, places);
      k = end;
      continue;
    }
    const Character& before = record.characters[k - 1];
    if (end == record.count) {
      // A run the line ends with: the places after the last character on its place, on to the one
      // the run's last window ran into.
      const double reach =
          static_cast<double>(record.characters[end - 1].place - before.place) / kPitchSamples + 1;
      markPlaces(before, kPitchSamples, 1, static_cast<int>(std::ceil(reach - 1e-9)) - 1);
      k = end;
      continue;
    }
    const Character& after = record.characters[end];
    const double apart = static_cast<double>(after.place - before.place);
    const int places = static_cast<int>(std::lround(apart / linePitch));
    if (places < 1) {
      for (; k < end; ++k) put(record.characters[k]);
      continue;
    }
    markPlaces(before, apart / places, 1, places - 1);
    slotShift += before.slot + places - after.slot;
    k = end;
  }
  record.characters = out;
  record.count = count;
  record.rejects = rejects;
  return rejected;
}

void RunE13BWith(const TemplateSet& set, std::span<const std::int8_t> conditioned,
                 const ImageView* image, CharacterRecord& record) {
  ReadE13B(conditioned, record);
  TemplateCheck(conditioned, record, set);
  RejectOffTheirPlaces(conditioned, record);
  MarkDroppedCharacters(conditioned, record);
  if (image != nullptr) ImageAssist(*image, record);
}

void RunE13B(std::span<const std::int8_t> conditioned, const ImageView* image,
             CharacterRecord& record) {
  RunE13BWith(CheckedInTemplates(), conditioned, image, record);
}

}  // namespace revavu
