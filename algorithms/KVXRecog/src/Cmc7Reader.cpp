/*
 * Turns a magnetic waveform into a line of character codes. Peaks come one at a time from the
 * tracker and gather in a window that a positive peak opens; distance from the window's front, or
 * the bars already seen, decides when it closes. A closing window must pass the start test,
 * dropping leading peaks until it does or runs empty; it is then merged, trimmed and decoded, in
 * that order, and one entry goes to the record. Decoding compares the spacing of the bars, and the
 * two longest gaps pick the code. The Rules value selects thresholds and variants throughout.
 */
#include "KVXRecog/readers/Cmc7Reader.h"

#include <algorithm>
#include <optional>

#include "KVXRecog/readers/PeakTracker.h"

namespace kvxrecog {
namespace cmc7 {

namespace {

bool WithinBand(int v, int low, int high) { return v >= low && v <= high; }

}  // namespace

// Judges whether the front peak can be a character's first bar. Ratios are tested by multiplying,
// so integer division loses nothing.
bool StartTest(const Window& w, const Rules& rules) {
  const int t = rules.significance;
  const int h = rules.startLevel;
  const std::size_t n = w.size();
  // Also guarantees that the ranked look-ups and w[1] below exist.
  if (n <= 5) return false;
  if (w.RankedMagnitude(3) <= t) return false;
  const int a = w.front().amplitude;
  const int largest = w.RankedMagnitude(0);
  if (rules.earlier) {
    if (a < t) return false;
  } else {
    if (a <= t - h) return false;
    // A front peak under the significance level still counts if it has at least a quarter of the
    // largest magnitude.
    if (a < t && 4 * a < largest) return false;
  }
  if (6 * a < w.RankedMagnitude(2)) return false;
  if (a < t + h && 7 * a < largest) return false;
  for (std::size_t k = 1; k < n; ++k) {
    if (w.Offset(k) <= 80 && w.Magnitude(k) > 8 * a) return false;
  }
  const int q = w[1].amplitude;
  const int d = w.Offset(1);
  // A second peak at least as strong and within 20 units always fails the front one; from 21 to 24
  // the allowance grows with distance. With a = 10 and d = 22, q = 25 fails (40 < 50) but q = 20
  // passes.
  if (q >= a && d <= 24 && (d <= 20 || 4 * a < (24 - d) * q)) return false;
  return true;
}

void MergeAndTrim(Window& w, const Rules& rules) {
  // Neighbours of one sign close together are one edge seen twice.
  for (std::size_t i = 0; i + 1 < w.size();) {
    const Peak& p = w[i];
    const Peak& q = w[i + 1];
    const bool sameSign = (p.amplitude > 0) == (q.amplitude > 0);
    if (sameSign && Ahead(p.distance, q.distance) <= 23) {
      // A positive front peak is not removed for a stronger neighbour: both stay, since the caller
      // records the front's position as the character's.
      if (i == 0 && p.amplitude > 0 && std::abs(q.amplitude) > std::abs(p.amplitude)) {
        ++i;
        continue;
      }
      // On equal magnitudes the earlier peak stays. The index does not advance, so the survivor is
      // compared with its next neighbour too.
      w.Remove(std::abs(q.amplitude) > std::abs(p.amplitude) ? i : i + 1);
      continue;
    }
    ++i;
  }
  // Weak positive ripples after the last bar.
  const int ripple = rules.significance + rules.startLevel;
  while (!w.empty() && w[w.size() - 1].amplitude >= 1 && w[w.size() - 1].amplitude < ripple) {
    w.Remove(w.size() - 1);
  }
  // Small pulses after the character's last (strongest trailing) edge.
  for (std::size_t i = w.size(); i-- > 0;) {
    if (i + 1 >= w.size()) continue;
    bool moreNegative = true;
    bool laterNegative = false;
    for (std::size_t k = i + 1; k < w.size(); ++k) {
      if (w[k].amplitude <= w[i].amplitude) moreNegative = false;
      if (w[k].amplitude < 0) laterNegative = true;
    }
    // Passes only a negative peak that is strictly lower than everything after it and has another
    // negative peak behind it.
    if (!moreNegative || !laterNegative) continue;
    // Cuts from the end and stops at the first peak above a sixth of this one: behind -60, a 10
    // goes and an 11 stays.
    while (w.size() > i + 1 && 6 * w.Magnitude(w.size() - 1) <= w.Magnitude(i)) {
      w.Remove(w.size() - 1);
    }
  }
  if (rules.thinning && w.size() > 16) {
    const auto ranked = w.Ranked();
    int top = 0;
    for (std::size_t r = 0; r < 6; ++r) top += w.Magnitude(ranked[r]);
    const int mean = top / 6;
    std::array<bool, Window::kCapacity> drop{};
    for (std::size_t r = 16; r < w.size(); ++r) {
      // Only ranks past the sixteenth can go, and only below a quarter of the mean of the six
      // strongest: with a mean of 40, a 9 goes and a 10 stays.
      if (4 * w.Magnitude(ranked[r]) < mean) drop[ranked[r]] = true;
    }
    // Removal runs from the back so that the indices marked in drop stay valid.
    for (std::size_t i = w.size(); i-- > 0;) {
      if (drop[i]) w.Remove(i);
    }
  }
}

namespace {

std::uint8_t CodeOfMask(unsigned mask) {
  for (std::size_t code = 0; code < kGapPatterns.size(); ++code) {
    if (kGapPatterns[code] == mask) return static_cast<std::uint8_t>(code);
  }
  return kReject;
}

// The gap numbers from the long gaps found among the edges when some bars were missed.
// The level below which a negative peak after a character's end is more than a ripple: half the
// mean of the up to five strongest amplitudes above T - H, at most T + H (0 when there are
// none: then any negative peak counts); release 1.4.8 takes T + H.
int QuietLevel(const Window& w, const std::array<std::size_t, 18>& ranked, const Rules& rules) {
  const int t = rules.significance;
  const int h = rules.startLevel;
  if (rules.earlier) return t + h;
  int strong = 0;
  int strongCount = 0;
  for (std::size_t r = 0; r < w.size() && strongCount < 5; ++r) {
    if (w[ranked[r]].amplitude > t - h) {
      strong += w[ranked[r]].amplitude;
      ++strongCount;
    }
  }
  // Five amplitudes summing to 200 give 40, halved to 20, unless T + H is lower.
  return std::min(t + h, strongCount ? strong / strongCount / 2 : 0);
}

// Estimates the character's width from its closing negative peak, finds two long gaps between
// strong neighbouring edges, and turns their places into gap numbers by rounding to a pitch scaled
// from that width.
std::uint8_t DecodeFromLongGaps(const Window& w, const std::array<std::size_t, 18>& ranked,
                                const Rules& rules) {
  const std::size_t n = w.size();
  const int endLevel = QuietLevel(w, ranked, rules);
  int width = 0;
  for (std::size_t r = 0; r < n; ++r) {
    const std::size_t j = ranked[r];
    if (w[j].amplitude > 0) continue;
    bool last = true;
    for (std::size_t k = j + 1; k < n; ++k) {
      if (w[k].amplitude < -endLevel) last = false;
    }
    // The strongest non-positive peak with no fall beyond the quiet level after it marks the
    // character's end.
    if (last) {
      width = w.Offset(j);
      break;
    }
  }
  if (width <= 0) return kReject;

  struct Gap {
    int end;
    int length;
  };
  std::array<Gap, 2> gaps{};
  int found = 0;
  std::array<int, 18> mark{};
  for (std::size_t r = 0; r < n && found < 2; ++r) {
    const std::size_t k = ranked[r];
    // Peaks are marked in order of strength, so a fall and the rise right after it form a gap once
    // the weaker of the two is reached.
    mark[k] = w[k].amplitude > 0 ? 1 : -1;
    std::optional<std::size_t> from;
    if (mark[k] < 0 && k + 1 < n && mark[k + 1] > 0) from = k;
    if (mark[k] > 0 && k > 0 && mark[k - 1] < 0) from = k - 1;
    if (!from) continue;
    const int length = Ahead(w[*from].distance, w[*from + 1].distance);
    // Both limits scale with the width and are exclusive: at width 366 a gap of 37 to 71 is long.
    if (length * 366 > width * 36 && length * 366 < width * 72) {
      gaps[static_cast<std::size_t>(found++)] = Gap{w.Offset(*from + 1), length};
    }
  }
  if (found < 2) return kReject;
  // The gaps were found by strength; the numbering below needs them by position.
  if (gaps[1].end < gaps[0].end) std::swap(gaps[0], gaps[1]);
  const int t = width * 4724 / 36600;
  if (t <= 0) return kReject;
  auto lead = [](const Gap& g) { return (59 - g.length) / 2 + 20; };
  // At width 366 the pitch is 47. A gap of 50 ending at 150 has lead 24, so (23 + 76) / 47 gives
  // gap 2; a second of 50 ending at 290 gives 2 + 1 + (23 + 66) / 47 = 4.
  const int first =
      (t / 2 + std::max(0, gaps[0].end - gaps[0].length - lead(gaps[0]))) / t;
  const int second =
      first + 1 +
      (t / 2 + std::max(0, gaps[1].end - gaps[1].length - gaps[0].end - lead(gaps[1]))) / t;
  if (first > 5 || second > 5) return kReject;
  return CodeOfMask((1u << first) | (1u << second));
}

}  // namespace

// Takes up to seven positive peaks as bars, strongest first. Seven bars are measured directly,
// three to six go to the long-gap method, and fewer are rejected.
std::uint8_t Decode(const Window& w, const Rules& rules) {
  const int t = rules.significance;
  const int h = rules.startLevel;
  const std::size_t n = w.size();
  if (n < 7) return kReject;
  if (rules.recogniser ? w.RankedMagnitude(0) < t : w.RankedMagnitude(2) < 7) return kReject;
  const auto ranked = w.Ranked();
  std::array<std::size_t, 7> bars{};
  std::size_t barCount = 0;
  bool firstIsBar = false;
  for (std::size_t r = 0; r < n && barCount < bars.size(); ++r) {
    const std::size_t k = ranked[r];
    if (w[k].amplitude <= (rules.earlier ? 0 : t - h)) continue;
    bool take = rules.earlier || w[k].amplitude >= t + h;
    if (!take) {
      take = true;
      for (std::size_t b = 0; b < barCount; ++b) {
        // A bar between T - H and T + H must lie more than 32 units from each bar already taken,
        // or it may be a ripple of one.
        if (std::abs(Ahead(w[bars[b]].distance, w[k].distance)) <= 32) take = false;
      }
    }
    if (!take) continue;
    bars[barCount++] = k;
    if (k == 0) firstIsBar = true;
  }
  // Offsets count from the front peak, so the gap numbers hold only if that peak is itself a bar.
  if (!firstIsBar) return kReject;
  if (barCount < 3) return kReject;
  if (barCount < 7) return DecodeFromLongGaps(w, ranked, rules);

  std::array<int, 7> at{};
  for (std::size_t b = 0; b < 7; ++b) at[b] = w.Offset(bars[b]);
  // The bars were gathered by strength; the gaps need them in order of position.
  std::sort(at.begin(), at.end());
  std::array<int, 6> gap{};
  for (std::size_t g = 0; g < 6; ++g) gap[g] = at[g + 1] - at[g];
  // The two longest gaps; of equal ones the earlier.
  std::size_t longest = 0;
  for (std::size_t g = 1; g < 6; ++g) {
    if (gap[g] > gap[longest]) longest = g;
  }
  // Starts on an index other than the longest, so the mask has two bits. Gaps 40, 40, 80, 40, 80,
  // 40 give 2 and 4, mask 20.
  std::size_t second = longest == 0 ? 1 : 0;
  for (std::size_t g = 0; g < 6; ++g) {
    if (g != longest && gap[g] > gap[second]) second = g;
  }
  return CodeOfMask((1u << longest) | (1u << second));
}

namespace {

// Release 1.4.8's test: bar, gap, bar at consecutive peaks.
bool CompleteEarlier(const Window& w, const Rules& rules) {
  const int t = rules.significance;
  const int quiet = rules.significance + rules.startLevel;
  const std::size_t n = w.size();
  int shorts = 0, longs = 0, shortSum = 0, longSum = 0, span = 0;
  // The bound keeps w[k + 3] readable.
  for (std::size_t k = 0; k + 4 <= n; ++k) {
    if (!(w[k].amplitude >= t && w[k + 1].amplitude <= -t && w[k + 2].amplitude >= t)) continue;
    const int g = Ahead(w[k].distance, w[k + 2].distance);
    if (g > 32 && g < 64) {
      ++shorts;
      shortSum += g;
      span = w.Offset(k + 2);
    } else if (g > 64 && g < 96) {
      ++longs;
      longSum += g;
      span = w.Offset(k + 2);
    } else if (((g > 27 && g < 69) || (g > 59 && g < 101)) && w[k + 3].amplitude < 0) {
      bool quietAfter = true;
      for (std::size_t j = k + 4; j < n; ++j) quietAfter &= w[j].amplitude >= -quiet;
      if (quietAfter) span = w.Offset(k + 2);
    }
  }
  if (shorts < 3 || longs < 1) return false;
  // Six gaps are two long and four short: averages of 80 and 48 expect 352, so spans from 328 to
  // 376 pass.
  const int expected = 2 * (longSum / longs + 2 * (shortSum / shorts));
  return std::abs(expected - span) <= 24;
}

}  // namespace

// Walks from bar to bar through the valley between them, so extra peaks in between do not break
// the pattern.
bool Complete(const Window& w, const Rules& rules) {
  if (rules.earlier) return CompleteEarlier(w, rules);
  const int t = rules.significance;
  const int reach = rules.recogniser ? 40 : 41;
  const std::size_t n = w.size();
  auto risingBar = [&](std::size_t i) {
    // In a run of rising positive peaks only the last, highest one stands for the bar.
    return w[i].amplitude >= t && (i + 1 >= n || w[i].amplitude > w[i + 1].amplitude);
  };
  std::size_t p1 = 0;
  while (p1 < n && !risingBar(p1)) ++p1;
  int shorts = 0, longs = 0, shortSum = 0, longSum = 0, span = 0;
  while (p1 < n) {
    std::size_t valley = p1 + 1;
    while (valley < n && w[valley].amplitude > -t) ++valley;
    if (valley >= n) break;
    // Moves the valley to the deepest peak within reach of the bar, so the search for the next bar
    // starts behind it.
    for (std::size_t k = valley + 1; k < n && Ahead(w[p1].distance, w[k].distance) <= reach; ++k) {
      if (w[k].amplitude < w[valley].amplitude) valley = k;
    }
    std::size_t p2 = valley + 1;
    while (p2 < n && !(w[p2].amplitude > 0 && risingBar(p2))) ++p2;
    if (p2 >= n) break;
    const int period = Ahead(w[p1].distance, w[p2].distance);
    if (WithinBand(period, 33, 63)) {
      ++shorts;
      shortSum += period;
      span = w.Offset(p2);
    } else if (WithinBand(period, 65, 95)) {
      ++longs;
      longSum += period;
      span = w.Offset(p2);
    } else if ((WithinBand(period, 28, 68) || WithinBand(period, 60, 100)) && p2 + 2 == n &&
               w[p2 + 1].amplitude < 0) {
      // Periods of 28 to 32, 64 and 96 to 100 extend the span but stay out of the averages, and
      // only when a single negative peak follows.
      span = w.Offset(p2);
    }
    p1 = p2;
  }
  if (shorts < 3 || longs < 1) return false;
  const int expected = 2 * (longSum / longs + 2 * (shortSum / shorts));
  return std::abs(expected - span) <= 24;
}

// Tells whether a peak lies too far from the front to belong to the window, which must not be
// empty. Weak peaks close it sooner than strong ones, and a positive peak sooner still once the
// bars are complete.
bool Closes(const Window& w, const Peak& p, const Rules& rules) {
  const int t = rules.significance;
  const int d = Ahead(w.front().distance, p.distance);
  if (rules.earlier) {
    if (p.amplitude < 0) return d >= 436 || (d >= 412 && p.amplitude > -t);
    return d >= 420 || (d >= 396 && p.amplitude < t) || (d >= 380 && Complete(w, rules));
  }
  if (p.amplitude < 0) return d >= 446 || (d >= 422 && p.amplitude > -t);
  return d >= 436 || (d >= 412 && p.amplitude < t) || (d >= 396 && Complete(w, rules));
}

namespace {

class Reader {
 public:
  Reader(const PreparedWaveform& waveform, const Rules& rules)
      : tracker_(waveform.samples, rules.startLevel, waveform.scale),
        rules_(rules),
        record_(rules.recogniser ? 70 : kMaxEntries) {}

  void Run(LineRecord& line) {
    while (Step()) {
    }
    record_.ToLine(line);
  }

 private:
  // One reading step; false at the end of the reading.
  bool Step() {
    if (!window_.empty()) {
      // A window the head has passed by a whole character closes as a strong negative peak
      // there would close it.
      const Peak now{-64, tracker_.CurrentDistance(), 0};
      if (ended_ || Closes(window_, now, rules_)) {
        Close(std::nullopt);
        return true;
      }
    }
    std::optional<Peak> p = tracker_.Next();
    if (!p) {
      ended_ = true;
      // With ended_ set, a window still open gets one more step, which closes it whatever its
      // length.
      return !window_.empty();
    }
    if (window_.empty()) {
      if (p->amplitude > 0) window_.Push(*p);
      return true;
    }
    if (MustClose(*p)) {
      Close(p);
    } else {
      window_.Admit(*p, rules_.capacity);
    }
    return true;
  }

  bool MustClose(const Peak& p) const { return Closes(window_, p, rules_); }

  // Settles the window and finds a place for the peak that closed it: in what remains of the
  // window, or at the front of a new one.
  void Close(std::optional<Peak> pending) {
    while (!window_.empty()) {
      if (StartTest(window_, rules_)) {
        MergeAndTrim(window_, rules_);
        // Copied before the window is cleared, and after merging, so the entry carries the front
        // peak that was decoded.
        const Peak first = window_.front();
        record_.Append(Decode(window_, rules_), first.position, first.distance);
        window_.Clear();
        if (rules_.recogniser) tracker_.MoveBase();
        break;
      }
      window_.DropLeading();
      if (window_.empty()) break;
      if (pending && !MustClose(*pending)) {
        window_.Admit(*pending, rules_.capacity);
        // Returns at once because the pending peak is already admitted; the push at the end would
        // add it twice.
        return;
      }
      // A window closed by the head's travel is decided again once its leading peaks are gone:
      // what is left may be the start of a character still under the head.
      if (!pending && !ended_ &&
          !Closes(window_, Peak{-64, tracker_.CurrentDistance(), 0}, rules_)) {
        return;
      }
    }
    // The window is empty here, and as elsewhere only a positive peak may open one.
    if (pending && pending->amplitude > 0) window_.Push(*pending);
  }

  PeakTracker tracker_;
  // Held by reference: the rules must outlive the reader.
  const Rules& rules_;
  Window window_;
  RawRecord record_;
  bool ended_ = false;
};

}  // namespace

}  // namespace cmc7

void ReadCmc7Waveform(const PreparedWaveform& waveform, LineRecord& line) {
  cmc7::Reader(waveform, cmc7::kLibraryRules).Run(line);
}

void cmc7::ReadWithRules(const PreparedWaveform& waveform, const Rules& rules, LineRecord& line) {
  cmc7::Reader(waveform, rules).Run(line);
}

}  // namespace kvxrecog
