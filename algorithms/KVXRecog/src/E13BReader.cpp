#include "KVXRecog/readers/E13BReader.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <span>

#include "KVXRecog/readers/E13BNaming.h"
#include "KVXRecog/readers/PeakTracker.h"

namespace kvxrecog {
namespace e13b {

StartKind JudgeStart(const Window& w) {
  const std::size_t n = w.size();
  if (n == 0) return StartKind::kNone;
  const int a = w.front().amplitude;
  const int e = n < 3 ? 2 * kSignificance : kSignificance;
  const int t = kStartLevel;
  const int largest = w.RankedMagnitude(0);
  const int third = w.RankedMagnitude(std::min<std::size_t>(2, n - 1));
  if (a < e - t) return StartKind::kNone;
  if (5 * a < third) return StartKind::kNone;
  if (a <= e + t && 5 * a < largest) return StartKind::kNone;
  bool weak = false;
  if (a < e || 4 * a + 1 < third || (a + 1 < e + t && 4 * a + 1 < largest)) {
    // Still a start when a strong trailing edge lies where a character's right stroke ends.
    bool trailingEdge = false;
    int strongestBefore = w.Magnitude(0);
    for (std::size_t k = 1; k < n; ++k) {
      const int c = w.Offset(k);
      if (w[k].amplitude < 0 && w.Magnitude(k) > e && w.Magnitude(k) > strongestBefore &&
          c >= 130 && c <= 182) {
        trailingEdge = true;
      }
      strongestBefore = std::max(strongestBefore, w.Magnitude(k));
    }
    weak = !trailingEdge;
  }
  for (std::size_t k = 1; k < n; ++k) {
    if (w.Offset(k) <= 104 && w.Magnitude(k) > 5 * a) return StartKind::kNone;
  }
  if (n > 1) {
    const int q = w[1].amplitude;
    const int d = w.Offset(1);
    if (q >= a && d <= 52 && (d <= 20 || 32 * a < (52 - d) * q)) return StartKind::kNone;
  }
  return weak ? StartKind::kWeak : StartKind::kStart;
}

bool StartTest(const Window& w) { return JudgeStart(w) == StartKind::kStart; }

namespace {

// One merging step at i; true when a peak was removed.
bool MergeAt(Window& w, std::size_t i) {
  const int p = w[i].amplitude;
  const int q = w[i + 1].amplitude;
  const int d = Ahead(w[i].distance, w[i + 1].distance);
  if (d < 52 && p > 0 && q > 0) {
    if (i == 0) {
      if (p >= q && (d <= 30 || 22 * q < (52 - d) * p)) {
        w.Remove(1);
        return true;
      }
      return false;
    }
    const int weaker = std::min(p, q);
    const int stronger = std::max(p, q);
    if (d <= 40 || 12 * weaker < (52 - d) * stronger) {
      w.Remove(q <= p ? i + 1 : i);
      return true;
    }
    return false;
  }
  if (d < 52 && p < 0 && q < 0) {
    if (p < q) {
      if (d <= 30 || 22 * std::abs(q) < (52 - d) * std::abs(p)) {
        w.Remove(i + 1);
        return true;
      }
    } else if (d <= 40 || 12 * std::abs(p) < (52 - d) * std::abs(q)) {
      w.Remove(i);
      return true;
    }
    return false;
  }
  if (i + 2 < w.size()) {
    const int r = w[i + 2].amplitude;
    const int d2 = Ahead(w[i + 1].distance, w[i + 2].distance);
    const int span = Ahead(w[i].distance, w[i + 2].distance);
    const int g = kSignificance + (q >= 0 ? q / 2 : -((-q + 1) / 2));
    if ((((q <= p && 0 < q && q <= r) || (p <= q && r <= q && q < 0)) && d < 73 && d2 < 73) ||
        (p >= g && q > 0 && r <= -g && span < 78) ||
        (((-q <= p && q < 0 && -q <= r) || (p <= -q && q > 0 && r <= -q)) && span < 73)) {
      w.Remove(i + 1);
      return true;
    }
  }
  if (p > 0) {
    const auto ranked = w.Ranked();
    const int c = w.Offset(i);
    if ((ranked[0] == i || (w.size() > 1 && ranked[1] == i)) && c >= 204 && c <= 215) {
      std::optional<std::size_t> k;
      if (w[ranked[0]].amplitude < 0) {
        k = ranked[0];
      } else if (w.size() > 1 && w[ranked[1]].amplitude < 0) {
        k = ranked[1];
      }
      if (k && *k != i + 1) {
        const int dk = Ahead(w[i].distance, w[*k].distance);
        if (dk >= 96 && dk <= 113) {
          w.Remove(i + 1);
          return true;
        }
      }
    }
  }
  return false;
}

}  // namespace

void Merge(Window& w) {
  if (w.size() < 2) return;
  const std::size_t steps = w.size() - 1;
  std::size_t i = 0;
  for (std::size_t step = 0; step < steps && i + 1 < w.size(); ++step) {
    if (!MergeAt(w, i)) ++i;
  }
}

int StrengthValue(const Window& w) {
  std::array<int, 2> positive{};
  std::array<int, 2> negative{};
  int positives = 0;
  int negatives = 0;
  const auto ranked = w.Ranked();
  for (std::size_t r = 0; r < w.size(); ++r) {
    const int a = w[ranked[r]].amplitude;
    if (a > 0 && (positives == 0 || (positives == 1 && a >= positive[0] / 4))) {
      positive[static_cast<std::size_t>(positives++)] = a;
    } else if (a < 0 && (negatives == 0 || (negatives == 1 && -a >= negative[0] / 4))) {
      negative[static_cast<std::size_t>(negatives++)] = -a;
    }
  }
  int sum = positive[0] + positive[1] + negative[0] + negative[1];
  if (positives == 1) {
    sum += positive[0];
  } else if (positives == 0 && negatives > 0) {
    sum += 2 * negative[static_cast<std::size_t>(negatives - 1)];
  }
  if (negatives == 1) {
    sum += negative[0];
  } else if (negatives == 0 && positives > 0) {
    sum += 2 * positive[static_cast<std::size_t>(positives - 1)];
  }
  return sum;
}

namespace {

// A window of at least three peaks whose strongest fall, twice the significance level or more,
// lies 130 units or more behind its first rise: where a character's right stroke ends. Noise
// has no such fall.
bool HasStrokeEnd(const Window& w) {
  const std::size_t n = w.size();
  if (n < 3) return false;
  std::size_t fall = 0;
  for (std::size_t i = 1; i < n; ++i) {
    if (w[i].amplitude < w[fall].amplitude) fall = i;
  }
  return w[fall].amplitude <= -2 * kSignificance && w.Offset(fall) >= 130;
}

// Whether a window holds a character's strokes of ink: a first rise and a fall of twice the
// significance level, and a fall of at least that level 130 units or more behind the first rise,
// where a character's right stroke ends.
bool IsStroke(const Window& w) {
  if (w.size() < 3 || w[0].amplitude < 2 * kSignificance) return false;
  bool strongFall = false, strokeEnd = false;
  for (std::size_t i = 1; i < w.size(); ++i) {
    strongFall = strongFall || w[i].amplitude <= -2 * kSignificance;
    strokeEnd = strokeEnd || (w[i].amplitude <= -kSignificance && w.Offset(i) >= 130);
  }
  return strongFall && strokeEnd;
}

}  // namespace

bool IsNoise(const Window& w, Dialect dialect) {
  const std::size_t n = w.size();
  if (n <= 1) return true;
  // A weak character (its signal at half of nominal, as print may be) keeps a fall of twice the
  // significance level at a stroke's end well behind its first rise; noise has none. Dropping
  // such a window would lose a printed character without a trace, where a reject at least shows
  // the caller a doubtful place.
  if (dialect == Dialect::kKvxRecog && w[0].amplitude >= kSignificance && HasStrokeEnd(w))
    return false;
  // Nor is a window of a strong first rise and fall whose stroke end is faint but above the
  // noise: a wide read gap takes much of a "3"'s slot-1 rise and slot-5 fall into their
  // neighbours (left: a rise, a fall at slot 2, a faint one at slot 5), and at half the nominal
  // signal the character fell under the noise rules below and vanished.
  if (dialect == Dialect::kKvxRecog && IsStroke(w)) return false;
  const int first = w[0].amplitude;
  const int second = w[1].amplitude;
  if (n == 2 && (first < 20 || second > -20)) return true;
  const int third = w.RankedMagnitude(2);
  if (third < kSignificance && (first < 23 || second > -23)) return true;
  if (third >= 8) return false;
  if (n == 3 && !(first >= 25 && second < -24)) return true;
  return w.RankedMagnitude(1) < 8;
}

namespace {

// The strongest positive amplitude among the window's seven strongest peaks, -1 when none.
std::int32_t RejectAmplitude(const Window& w) {
  const auto ranked = w.Ranked();
  std::int32_t best = -1;
  for (std::size_t r = 0; r < std::min<std::size_t>(7, w.size()); ++r) {
    best = std::max<std::int32_t>(best, w[ranked[r]].amplitude > 0 ? w[ranked[r]].amplitude : -1);
  }
  return best;
}

class Reader {
 public:
  Reader(const PreparedWaveform& waveform, const WindowObserver* observer,
         Dialect dialect = Dialect::kKvxRecog)
      : tracker_(waveform.samples, kStartLevel, waveform.scale),
        samples_(waveform.samples),
        scale_(waveform.scale),
        observer_(observer),
        dialect_(dialect) {}

  void Run(LineRecord& line) {
    while (Step()) {
    }
    PlaceUnnamed(std::nullopt);
    record_.ToLine(line);
  }

 private:
  bool Step() {
    if (!window_.empty()) {
      if (ended_) {
        Close(std::nullopt, true);
        return true;
      }
      if (Ahead(window_.front().distance, tracker_.CurrentDistance()) >= 416) {
        Close(std::nullopt, true);
        // A window that dropped its leading peaks and is still too old waits for the next peak.
        if (!window_.empty() && !ended_) return Collect();
        return true;
      }
    }
    return Collect();
  }

  bool Collect() {
    std::optional<Peak> p = tracker_.Next();
    if (!p) {
      ended_ = true;
      return !window_.empty();
    }
    NotePrint(*p);
    if (window_.empty()) {
      if (p->amplitude > 0) window_.Push(*p);
      return true;
    }
    if (Joins(*p)) {
      window_.Admit(*p);
    } else {
      Close(p, false);
    }
    return true;
  }

  bool Joins(const Peak& p) const {
    return Ahead(window_.front().distance, p.distance) < (p.amplitude < 0 ? 416 : 400);
  }

  // Judges the window until it yields an entry or is emptied; the pending peak then starts the
  // next window.
  void Close(std::optional<Peak> pending, bool timedOut) {
    Window next;  // the next character's first rise and what follows it, split off
    while (!window_.empty()) {
      if (dialect_ == Dialect::kKvxRecog) {
        next = SplitOffNextRise();
        SplitOffPastDroppedInk(next);
      }
      const StartKind start = JudgeStart(window_);
      if (start == StartKind::kWeak && dialect_ == Dialect::kKvxRecog && HasStrokeEnd(window_) &&
          TakeWeakStart()) {
        break;
      }
      if (start == StartKind::kStart) {
        if (dialect_ == Dialect::kKvxRecog) DropVoids(window_);
        Merge(window_);
        if (observer_ && *observer_) (*observer_)(window_);
        const Peak& first = window_.front();
        std::optional<Named> named = NameCharacter(window_, dialect_);
        // A window the tables name nothing from is the one character whose rules its peaks obey,
        // if only one does (the tables refer some orders of strength on to a peak that the
        // print's order leaves elsewhere, and a first rise a wide aperture made of two edges
        // shows no peak at the second).
        if (!named && dialect_ == Dialect::kKvxRecog)
          named = NameByRules(window_, FirstRiseHoldsTwo());
        // A bar the character's rule gives one edge pair, split by a void too deep for the
        // voids' test above: named with the void's pulses taken out, when that character's rule
        // has no edge where they lie.
        if (!named && dialect_ == Dialect::kKvxRecog) named = NameWithBarVoidsOut();
        // The verification ignores peaks past the strongest few however strong they are, and a
        // character has no edge past its last: a strong one there makes the name doubtful.
        if (named && dialect_ == Dialect::kKvxRecog && StrongPeakPastLastEdge(window_, named->code))
          named.reset();
        // A start that the ink of a character dropped before it lies under is that character's
        // inner edge: the window holds its remaining strokes and what follows, perhaps the next
        // character's first edges, and no name of it is the character's.
        if (named && dialect_ == Dialect::kKvxRecog && InsideDroppedInk(first)) named.reset();
        // The tables' grid shift may carry a peak across a cell whatever its place; the three
        // strongest are the character's main strokes, which the print limits let move a small
        // part of a cell (0.0015 inch on average, 0.0035 inch at a ragged spot: 6 and 14 units).
        if (named && dialect_ == Dialect::kKvxRecog && !MainEdgesOnOwnSlots(window_, named->code))
          named.reset();
        if (named) {
          Enter(named->code, named->confidence, named->amplitude, first.position, first.distance,
                PossibleCharacters(window_));
          window_.Clear();
          tracker_.MoveBase();
          break;
        }
        if (!IsNoise(window_, dialect_)) {
          const std::int32_t amplitude =
              dialect_ == Dialect::kRevavu ? StrengthValue(window_) : RejectAmplitude(window_);
          Enter(kReject, 66, amplitude, first.position, first.distance,
                PossibleCharacters(window_));
          window_.Clear();
          tracker_.MoveBase();
          break;
        }
      }
      // No entry from this start: the split-off peaks go back and the window is judged again
      // from its next rise. Ink it holds is kept in case no character is named in its place.
      if (dialect_ == Dialect::kKvxRecog) {
        NoteInk(window_);
        NoteDroppedEdges(window_);
      }
      for (std::size_t k = 0; k < next.size(); ++k) window_.Admit(next[k]);
      next.Clear();
      window_.DropLeading();
      if (window_.empty()) break;
      if (pending && Joins(*pending)) {
        window_.Admit(*pending);
        return;
      }
      if (!pending && timedOut) return;
    }
    if (!next.empty()) {
      // The split-off rise starts the next window; the pending peak joins it or closes it in turn.
      window_ = next;
      if (!pending) return;
      if (Joins(*pending)) {
        window_.Admit(*pending);
      } else {
        Close(pending, false);
      }
      return;
    }
    if (pending && pending->amplitude > 0) window_.Push(*pending);
  }

  // The peaks from the first rise that lies a whole widest character (seven stroke steps) or
  // more after the window's first peak, taken out of the window: no character has a rise there
  // (the last rise of the widest is at slot 6, its last fall at slot 7), so it is the next
  // character's first rise, printed nearer than the pitch allows. Left in, it and the peaks
  // after it lose the next character its first edges, and that character vanishes or reads as
  // another.
  Window SplitOffNextRise() {
    Window next;
    std::size_t from = window_.size();
    for (std::size_t k = 1; k < window_.size(); ++k) {
      if (window_[k].amplitude > 0 && window_.Offset(k) >= kWidestCharacter) {
        from = k;
        break;
      }
    }
    for (std::size_t k = from; k < window_.size(); ++k) next.Push(window_[k]);
    while (window_.size() > from) window_.Remove(window_.size() - 1);
    return next;
  }

  // A window that starts inside the ink of a character dropped just before it holds that
  // character's remaining strokes, and from the first rise past the widest character's span
  // after the dropped edges (and half a slot more, as the print limits move an edge) the next
  // character's: no character has a rise that far after its first. Those peaks go to the front
  // of `next` and start the next window. Left in, the window swallows the next character's first
  // edges: a faint "5" printed nearer than the pitch to the "0" after it was dropped, the
  // window begun at its slot-4 rise ran on into the "0"'s first stroke and was named "6", and the
  // "0" was left its last strokes, which read as nothing.
  void SplitOffPastDroppedInk(Window& next) {
    if (window_.empty() || !InsideDroppedInk(window_.front())) return;
    std::size_t from = window_.size();
    for (std::size_t k = 1; k < window_.size(); ++k) {
      if (window_[k].amplitude > 0 &&
          Ahead(*droppedEdges_, window_[k].distance) >= kWidestCharacter + kSlot / 2) {
        from = k;
        break;
      }
    }
    if (from == window_.size()) return;
    Window moved;
    for (std::size_t k = from; k < window_.size(); ++k) moved.Push(window_[k]);
    for (std::size_t k = 0; k < next.size(); ++k) moved.Push(next[k]);
    while (window_.size() > from) window_.Remove(window_.size() - 1);
    next = moved;
  }

  // A window whose first rise is too weak for a character's start but which ends where a
  // character's stroke does: a "1" of a printer whose foot is a third of the height, at half the
  // nominal signal, starts so. Dropping its first rise would leave a stem and a fall that read as
  // noise, and the character would vanish without a trace. The window is taken whole when it
  // names a character whose rules its peaks obey; otherwise it is a reject, never nothing.
  bool TakeWeakStart() {
    Window merged = window_;
    DropVoids(merged);
    Merge(merged);
    if (observer_ && *observer_) (*observer_)(merged);
    const Peak& first = merged.front();
    const auto named = NameCharacter(merged, dialect_);
    if (named && ObeysRules(merged, named->code) && !StrongPeakPastLastEdge(merged, named->code) &&
        !InsideDroppedInk(first)) {
      Enter(named->code, named->confidence, named->amplitude, first.position, first.distance,
            PossibleCharacters(merged));
    } else {
      Enter(kReject, 66, RejectAmplitude(merged), first.position, first.distance,
            PossibleCharacters(merged));
    }
    window_.Clear();
    tracker_.MoveBase();
    return true;
  }

  // Whether the window's first rise holds a second rise a slot after it, merged into its pulse.
  // The pulse of one edge through the head and the filter is narrower than a slot (52 units, one
  // stroke step) at half its height; that of two rises a slot apart which the head's aperture
  // merged spans the step between them as well. A weaker second rise may leave the width under a
  // slot and make no peak of its own, only a shoulder on the first's trailing side: the samples a
  // slot after the first peak then stand at a quarter of its height or more, where one edge's
  // pulse, under a slot wide at half its height, has fallen to a sixteenth of it (a bell's level
  // one and a half half-widths from its peak) and a fall there would take the level below zero.
  bool FirstRiseHoldsTwo() const {
    const Peak& first = window_.front();
    if (RiseWidth(first) > kSlot) return true;
    // A rise near slot 1 with a peak of its own is in the window already.
    for (std::size_t k = 1; k < window_.size(); ++k) {
      if (window_[k].amplitude > 0 && window_.Offset(k) <= kSlot + kSlot / 4) return false;
    }
    if (scale_ == 0) return false;
    const std::int64_t at = first.position + (std::int64_t{kSlot} * 512 + scale_ / 2) / scale_;
    if (at < 0 || at >= static_cast<std::int64_t>(samples_.size())) return false;
    const int level = samples_[static_cast<std::size_t>(at)];
    return level >= kSignificance && 4 * level >= first.amplitude;
  }

  // The width of a rise's pulse at half its height on the prepared samples, in distance units
  // (0 for a fall or a peak outside the samples).
  std::int64_t RiseWidth(const Peak& rise) const {
    const auto n = static_cast<std::int32_t>(samples_.size());
    if (rise.position < 0 || rise.position >= n || rise.amplitude <= 0) return 0;
    const int half = rise.amplitude / 2;
    std::int32_t lo = rise.position, hi = rise.position;
    while (lo > 0 && samples_[static_cast<std::size_t>(lo - 1)] > half) --lo;
    while (hi + 1 < n && samples_[static_cast<std::size_t>(hi + 1)] > half) ++hi;
    return static_cast<std::int64_t>(hi - lo + 1) * scale_ / 512;
  }

  // Takes out of the window each fall and rise that a void inside the ink made. A void within
  // the print limits is a hairline (at most 0.002 inch, 8 units) or a small hole, so the head
  // sees the ink it takes away and gives back as two pulses of opposite sign that nearly cancel:
  // no farther apart than one edge's pulse is wide, and weak against the ink around them (about
  // half an edge of the same depth through a narrow head and the reader's filter, less through a
  // wider head). Two strokes' edges lie a gap of paper apart (0.010 inch, 40 units, or more),
  // each pulse as strong as its edge. So a fall and the rise after it, with ink before them and
  // a fall after them, are a void's and not two strokes' when they lie
  // - nearer to each other than the least gap between two strokes, and than the strongest rise
  //   before them is wide at half its height (give or take a sample; a rise wider than a slot
  //   holds two edges and measures no single pulse), and
  // - each at most three fifths of the ink before them (the sum of the window's pulses up to the
  //   fall, or the rise just before them), and
  // - alike, the weaker at least two thirds of the stronger (the void gives back the ink it
  //   takes; a small fall of noise or a ragged edge before a stroke's weak rise is no void),
  //   both above half the significance level (the noise's reach).
  // Left in, the stroke reads as two and the character as another or as none. A weak fall and
  // rise a stroke step apart (a "6"'s bowl top and inner bar under a wide head) stay.
  void DropVoids(Window& w) const {
    for (std::size_t i = 1; i + 2 < w.size(); ++i) {
      if (!VoidShaped(w, i, kLeastGap)) continue;
      if (5 * std::max(-w[i].amplitude, w[i + 1].amplitude) > 3 * InkBefore(w, i)) continue;
      w.Remove(i + 1);
      w.Remove(i);
      i = 0;  // look again from the start: the ink before a later pair has changed
    }
  }

  // The ink before the pulse at i: the sum of the window's pulses up to it, and right after a
  // rise at least that rise's (the sum may miss some of it: a fall's pulse before may be the
  // stronger of two equal edges).
  static int InkBefore(const Window& w, std::size_t i) {
    int ink = 0;
    for (std::size_t k = 0; k < i; ++k) ink += w[k].amplitude;
    return std::max(ink, w[i - 1].amplitude);
  }

  // Whether the fall at i and the rise after it, followed by a fall, have a void's shape: alike
  // (a void gives back the ink it takes: the weaker at least two thirds of the stronger), above
  // half the significance level (below it a void's pair and a wobble beside a faint real edge
  // look the same), no farther apart than one edge's pulse is wide (the strongest rise before
  // them, unless it holds two edges; give or take a sample, as the width and the peaks' places
  // are counted in whole samples) and nearer than `limit`.
  bool VoidShaped(const Window& w, std::size_t i, int limit) const {
    const int fall = w[i].amplitude;
    const int back = w[i + 1].amplitude;
    if (fall >= 0 || back <= 0 || w[i + 2].amplitude >= 0) return false;
    if (3 * std::min(-fall, back) < 2 * std::max(-fall, back)) return false;
    if (std::min(-fall, back) <= kSignificance / 2) return false;
    std::size_t strongest = 0;
    for (std::size_t k = 0; k < i; ++k)
      if (w[k].amplitude > w[strongest].amplitude) strongest = k;
    const std::int64_t width = RiseWidth(w[strongest]);
    if (width > kSlot) return false;
    const int apart = Ahead(w[i].distance, w[i + 1].distance);
    return apart <= width + 2 * scale_ / 512 && apart < limit;
  }

  // A window named nothing, read again with each fall and rise inside one bar taken out when
  // the character it then names has no edge of theirs where they lie. By the slot rules a bar
  // is one edge pair on the character's slots, so a fall and a rise between its edges, on
  // slots where the character has neither, are no strokes of its: they are a void (print of
  // another hand splits its symbols' bars with hairlines that take away more ink than the
  // voids' test above bears, up to three quarters of the bar's edge). Nothing bounds their
  // strength here but the ink they lie in; the rest is the voids' test: alike, above the noise,
  // no farther apart than one edge's pulse is wide and nearer than a stroke step. The window
  // keeps its pulses unless exactly the character so named obeys its rules with them out, with
  // each bar's rise and fall on its slots and each void's fall and rise on none of its own.
  std::optional<Named> NameWithBarVoidsOut() {
    struct Split {
      int barRise, fall, rise, barFall;  // offsets after the window's first peak
    };
    std::array<Split, Window::kCapacity / 2> splits{};
    std::size_t count = 0;
    Window cut = window_;
    for (std::size_t i = 1; i + 2 < cut.size() && count < splits.size(); ++i) {
      // Inside a bar (a rise just before), never farther apart than a stroke step, and taking
      // away no more ink than lies there.
      if (cut[i - 1].amplitude <= 0 || !VoidShaped(cut, i, kSlot)) continue;
      if (std::max(-cut[i].amplitude, cut[i + 1].amplitude) > InkBefore(cut, i)) continue;
      splits[count++] = {cut.Offset(i - 1), cut.Offset(i), cut.Offset(i + 1), cut.Offset(i + 2)};
      cut.Remove(i + 1);
      cut.Remove(i);
      i = 0;
    }
    if (count == 0) return std::nullopt;
    std::optional<Named> named = NameCharacter(cut, dialect_);
    if (!named) named = NameByRules(cut, RiseWidth(cut.front()) > kSlot);
    if (!named || !ObeysRules(cut, named->code)) return std::nullopt;
    for (std::size_t k = 0; k < count; ++k) {
      const Split& s = splits[k];
      if (!EdgeAllowedNear(named->code, s.barRise, false) ||
          !EdgeAllowedNear(named->code, s.barFall, true) ||
          EdgeAllowedNear(named->code, s.fall, true) || EdgeAllowedNear(named->code, s.rise, false))
        return std::nullopt;
    }
    window_ = cut;
    return named;
  }

  // A character's first rise lies a pitch (0.125 inch, 500 units) after the one before, give or
  // take the spacing limit (0.010 inch, 40 units) of each: at least 420 units after it. Ink that
  // rises half a pitch or more before a character's first rise is not that character's.
  static constexpr int kLeastPitch = 500 - 2 * 40;
  static constexpr int kHalfPitch = 250;

  // The first rise of a character's ink in a window that gave no entry: a rise and a fall after
  // it, each at least the significance level. Noise and a spot of stray ink (0.004 inch, under a
  // tenth of a character's strongest edge even at twice the nominal signal) stay under it; a
  // character printed under half the nominal signal keeps an edge pair above it while its window
  // falls to the noise rules. None when the window holds no such pair.
  static std::optional<std::size_t> InkRise(const Window& w) {
    std::optional<std::size_t> rise;
    for (std::size_t k = 0; k < w.size(); ++k) {
      if (!rise && w[k].amplitude >= kSignificance) rise = k;
      if (rise && w[k].amplitude <= -kSignificance) return rise;
    }
    return std::nullopt;
  }

  // Whether each of the window's three strongest peaks lies on a slot where character `code` has
  // an edge of its sign, or within a quarter cell of the border of such a slot (EdgeAllowedNear).
  // A main edge farther off every slot of the character's is not its edge: a "5" under half the
  // nominal signal whose first fall spreads to slot 2 had its rise at slot 4 and fall at slot 5
  // carried a cell on by the grid shift and read as a "9".
  static bool MainEdgesOnOwnSlots(const Window& w, std::uint8_t code) {
    const auto ranked = w.Ranked();
    for (std::size_t r = 0; r < std::min<std::size_t>(3, w.size()); ++r) {
      const std::size_t k = ranked[r];
      if (k != 0 && !EdgeAllowedNear(code, w.Offset(k), w[k].amplitude < 0)) return false;
    }
    return true;
  }

  // Whether a peak lies in a place of its own: the least pitch or more after the last entry's
  // first peak (nearer, it is that character's ink).
  bool InPlaceOfItsOwn(const Peak& p) const { return InPlaceOfItsOwn(p.distance); }
  bool InPlaceOfItsOwn(std::uint16_t distance) const {
    return !entered_ || Ahead(last_, distance) >= kLeastPitch;
  }

  // The leading peaks the window is about to drop (its first and the falls right after it): when
  // they lie in a place of their own and are a rise and a fall each standing out of the noise
  // (half the significance level), a character's edges lie there, and a start up to the widest
  // character's span after them lies inside that character's ink. The rise must also stand at a
  // fifth or more of the strongest peak within that span: a character's first edge is a third of
  // its height or more (two fifths and up in the drawing), and its strongest edge at most the
  // whole, so its first rise keeps a fifth of its strongest where the ink's spread and a void
  // take from it; the head's noise and a spot give under a tenth of a character's strongest edge.
  // Taken for dropped edges, noise of a few steps in the gap before a strong character made that
  // character's own first edges its inner strokes: the character was doubted and split after
  // its first strokes, and its rejects stood off its place or its inner strokes were named as
  // another character.
  void NoteDroppedEdges(const Window& w) {
    constexpr int kStanding = kSignificance / 2;
    if (w.empty() || w[0].amplitude < kStanding || !InPlaceOfItsOwn(w[0])) return;
    int strongest = 0;
    for (std::size_t k = 1; k < w.size() && w.Offset(k) <= kWidestCharacter; ++k)
      strongest = std::max(strongest, w.Magnitude(k));
    if (5 * w[0].amplitude < strongest) return;
    // A start inside the ink dropped before is that character's inner edge: its ink began at
    // the edges kept already, and moved on to this one it would doubt the next character.
    if (InsideDroppedInk(w[0])) return;
    for (std::size_t k = 1; k < w.size() && w[k].amplitude <= 0; ++k) {
      if (-w[k].amplitude >= kStanding) {
        droppedEdges_ = w[0].distance;
        return;
      }
    }
  }

  bool InsideDroppedInk(const Peak& start) const {
    if (!droppedEdges_) return false;
    const int after = Ahead(*droppedEdges_, start.distance);
    return after > 0 && after <= kWidestCharacter;
  }

  // Keeps the window's ink when it lies in a place of its own: the least pitch or more after the
  // last entry and after the ink kept before it (one character's several dropped windows keep
  // one place).
  void NoteInk(const Window& w) {
    const auto rise = InkRise(w);
    if (inkCount_ >= ink_.size() || !rise || !InPlaceOfItsOwn(w[*rise])) return;
    if (inkCount_ > 0 && Ahead(ink_[inkCount_ - 1].distance, w[*rise].distance) < kLeastPitch)
      return;
    ink_[inkCount_++] = {w[*rise].position, w[*rise].distance, RejectAmplitude(w),
                         PossibleCharacters(w)};
  }

  // Every edge pair the head met, whatever became of the window that held it: a fall of at
  // least the significance level (where ink ends; noise and a spot of stray ink stay under it)
  // within the widest character's span after a rise standing out of the noise (half the
  // significance level), kept at that rise: a character's first edge may be faint where its
  // strokes are not (the lower bowl of an "8", the two squares of a "3", printed light). A
  // character's inner pairs are kept as well: which of them starts a place is only known once
  // the entries around it are (PlaceUnnamed).
  void NotePrint(const Peak& p) {
    constexpr int kStanding = kSignificance / 2;
    // The widest character's span, and half a slot more as the print limits move an edge.
    constexpr int kSpan = kWidestCharacter + kSlot / 2;
    if (p.amplitude >= kStanding) {
      if (!firstRise_ || Ahead(firstRise_->distance, p.distance) > kSpan) firstRise_ = p;
      lastRise_ = p;
      return;
    }
    if (p.amplitude > -kSignificance || !firstRise_) return;
    std::optional<Peak> rise = firstRise_;
    if (Ahead(rise->distance, p.distance) > kSpan) rise = lastRise_;
    firstRise_.reset();
    lastRise_.reset();
    if (Ahead(rise->distance, p.distance) > kSpan || printCount_ >= print_.size()) return;
    print_[printCount_++] = {rise->position, rise->distance, rise->amplitude};
  }

  // The places before `next` (the entry about to follow; none at the line's end) that no entry
  // took: each place of ink kept since the last entry (NoteInk) and each place of print
  // (NotePrint) whose first rise lies the least pitch or more after the last entry's first peak
  // and half a pitch or more before `next` is a character the reading could not frame or name,
  // whether its window fell to the noise rules, timed out or lost its peaks to a neighbour: a
  // reject takes its place, where the record would otherwise leave an empty place or none and
  // the character would vanish without a trace (a light "8" whose faint lower bowl and stem
  // rises fell under a character's start, at half the nominal signal, left a space between the
  // characters around it, and the line was returned as read, one character short). The places
  // go in the order the head met them; a place of print and the ink kept in the same place give
  // one reject, at the print's first rise, with what the ink's window left possible. Ink the
  // Revavu dialect does not keep (its framing drops such windows); print after `next` waits.
  void PlaceUnnamed(std::optional<std::uint16_t> next) {
    std::size_t i = 0, j = 0, kept = 0;
    auto before = [&](std::uint16_t distance) {
      return !next || Ahead(distance, *next) >= kHalfPitch;
    };
    while (i < inkCount_ || j < printCount_) {
      const bool takeInk =
          j >= printCount_ ||
          (i < inkCount_ && Ahead(ink_[i].distance, print_[j].distance) > 0);
      Ink place;
      if (takeInk) {
        place = ink_[i++];
        if (!before(place.distance)) continue;
      } else {
        const Print& m = print_[j++];
        if (!before(m.distance)) {
          // The entry's own print (PlaceOf), or print after it, which a later entry judges.
          print_[kept++] = m;
          continue;
        }
        place = {m.position, m.distance, m.amplitude, 0};
        for (std::size_t k = i; k < inkCount_; ++k) {
          if (Ahead(m.distance, ink_[k].distance) >= kLeastPitch) break;
          place.amplitude = ink_[k].amplitude;
          place.possible = ink_[k].possible;
          break;
        }
      }
      if (!InPlaceOfItsOwn(place.distance)) continue;
      record_.Append(kReject, dialect_ == Dialect::kRevavu ? 0 : 66, place.amplitude,
                     place.position, place.distance, place.possible);
      last_ = place.distance;
      entered_ = true;
    }
    inkCount_ = 0;
    printCount_ = kept;
  }

  // Where the place of an entry whose window's first peak lies at `distance` begins, for the
  // record's spacing: at the first rise of the print the entry stands on when that lies before
  // the peak, in a place of its own (a window that dropped a faint first rise and is named or
  // rejected from a later peak; counted from there the gap after the character before grew past
  // a pitch and a half, and the record wrote a space between the two).
  std::uint16_t PlaceOf(std::uint16_t distance) const {
    for (std::size_t k = 0; k < printCount_; ++k) {
      const Print& m = print_[k];
      const int before = Ahead(m.distance, distance);
      if (before > 0 && before < kHalfPitch && InPlaceOfItsOwn(m.distance)) return m.distance;
    }
    return distance;
  }

  // Appends an entry for a window whose first peak lies at `distance`, after the rejects for the
  // ink dropped before it.
  void Enter(std::uint8_t code, int confidence, std::int32_t amplitude, std::int32_t position,
             std::uint16_t distance, std::uint16_t possible) {
    PlaceUnnamed(distance);
    record_.Append(code, confidence, amplitude, position, PlaceOf(distance), possible);
    last_ = distance;
    entered_ = true;
    droppedEdges_.reset();
  }

  struct Ink {
    std::int32_t position;
    std::uint16_t distance;
    std::int32_t amplitude;
    std::uint16_t possible;
  };
  struct Print {
    std::int32_t position;
    std::uint16_t distance;
    std::int32_t amplitude;
  };
  std::array<Print, 128> print_{};
  std::size_t printCount_ = 0;
  std::optional<Peak> firstRise_;  // the first and last rise since print's last fall
  std::optional<Peak> lastRise_;
  std::array<Ink, 16> ink_{};
  std::size_t inkCount_ = 0;
  std::uint16_t last_ = 0;  // the distance of the last entry's first peak
  bool entered_ = false;
  std::optional<std::uint16_t> droppedEdges_;  // where the last dropped edge pair rose

  PeakTracker tracker_;
  std::span<const std::int8_t> samples_;
  std::uint16_t scale_;
  Window window_;
  RawRecord record_;
  const WindowObserver* observer_;
  Dialect dialect_;
  bool ended_ = false;
};

}  // namespace

}  // namespace e13b

void ApplyWeakCharacterRule(LineRecord& line) {
  const std::size_t n = line.count;
  if (n < 12) return;
  const std::size_t k = std::min<std::size_t>(n / 20 + 2, 5);
  std::array<std::int32_t, kMaxLineCharacters> amplitudes{};
  std::size_t positive = 0;
  for (const LineCharacter& c : line.view()) {
    if (c.amplitude > 0) amplitudes[positive++] = c.amplitude;
  }
  if (positive < 2 * k + 1) return;  // no trimmed mean to compare with
  std::sort(amplitudes.begin(), amplitudes.begin() + static_cast<std::ptrdiff_t>(positive));
  std::int64_t sum = 0;
  for (std::size_t i = k; i < positive - k; ++i) sum += amplitudes[i];
  const std::int64_t mean = sum / static_cast<std::int64_t>(positive - 2 * k);

  for (std::size_t done = 0, i = n; done < k && i-- > 0; ++done) {
    LineCharacter& c = line.characters[i];
    if (c.character == '?') continue;
    if (c.character == 'T') {
      bool earlierTransit = false;
      for (std::size_t j = 0; j < i; ++j) earlierTransit |= line.characters[j].character == 'T';
      if (earlierTransit) break;
    }
    const bool previousAdjacent = i > 0 && c.slot - line.characters[i - 1].slot == 1;
    const bool nextAdjacent = i + 1 < n && line.characters[i + 1].slot - c.slot == 1;
    int factor = 100;
    if (previousAdjacent) {
      factor = line.characters[i - 1].character == 'T' ? 80 : 100;
    } else if (!nextAdjacent) {
      factor = 66;
    }
    if (c.confidence < 1 || c.confidence > 99) continue;
    const std::int64_t weighted =
        static_cast<std::int64_t>(std::max(factor * c.confidence / 100, 50)) * c.amplitude / 100;
    if (3 * weighted < mean) {
      if (c.character == 'O') --line.onUs;
      c.character = '?';
      ++line.rejects;
    }
  }
}

void ReadE13BWaveform(const PreparedWaveform& waveform, LineRecord& line) {
  e13b::Reader(waveform, nullptr).Run(line);
}

void e13b::ReadE13BDialect(const PreparedWaveform& waveform, Dialect dialect, LineRecord& line) {
  e13b::Reader(waveform, nullptr, dialect).Run(line);
}

void e13b::ReadObserved(const PreparedWaveform& waveform, LineRecord& line,
                        const WindowObserver& observer) {
  e13b::Reader(waveform, &observer).Run(line);
}

}  // namespace kvxrecog
