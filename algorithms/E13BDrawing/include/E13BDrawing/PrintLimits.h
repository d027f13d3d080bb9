// What a printed E-13B line may show and still be good print: the limits the published print
// standard sets on stroke edges, voids, stray ink, spacing, skew and magnetic signal level.
// Every generator that draws printed E-13B (the waveform and band-image generators, the line
// recogniser's trainer and benchmark) takes its print tolerances from here: training input
// within `kTrainingShare` of each limit, measuring input across the whole of it. A generator
// may draw a defect in its own way (a void as a round hole or as ink taken from a column), but
// never larger than these limits allow.
#pragma once

#include <cmath>

namespace e13b {

struct PrintLimits {
  // A stroke's average edge lies within this of its nominal place, so a stroke of the nominal
  // 0.013 inch prints between 0.010 and 0.016 inch wide.
  double averageEdgeInch;
  // An edge's irregularities reach this far from the nominal edge either way; beyond
  // `averageEdgeInch` they may cover at most `irregularShare` of the edge.
  double irregularEdgeInch;
  double irregularShare;
  // The thinnest a horizontal bar may print.
  double minHorizontalBarInch;
  // A single void fits a square of this side (a wider one in double-wide strokes); voids as
  // narrow as `hairlineVoidInch` may be of any length; all voids of one row or column of a
  // character take at most `combinedVoidShare` of it.
  double singleVoidInch;
  double doubleWideVoidInch;
  double hairlineVoidInch;
  double combinedVoidShare;
  // A spot of stray ink in the clear band fits a square of this side; at most one in each eighth
  // of a character's place and `spotsPerField` in a field.
  double spotInch;
  int spotsPerField;
  // A character's place along the line, either way of its nominal 0.125-inch pitch.
  double spacingInch;
  // A character's skew either way.
  double skewDegrees;
  // The character's magnetic signal, as a share of the nominal level.
  double signalLow;
  double signalHigh;
};

inline constexpr PrintLimits kPrintLimits{
    .averageEdgeInch = 0.0015,
    .irregularEdgeInch = 0.0035,
    .irregularShare = 0.25,
    .minHorizontalBarInch = 0.011,
    .singleVoidInch = 0.008,
    .doubleWideVoidInch = 0.010,
    .hairlineVoidInch = 0.002,
    .combinedVoidShare = 0.20,
    .spotInch = 0.004,
    .spotsPerField = 5,
    .spacingInch = 0.010,
    .skewDegrees = 1.5,
    .signalLow = 0.5,
    .signalHigh = 2.0,
};

// Training input stays within this share of every limit, so that what is measured across the
// whole of them is partly print the tables never saw.
inline constexpr double kTrainingShare = 0.8;

// The limits taken to `share` of their reach: every tolerance shrinks toward the nominal print
// (the signal level on a ratio scale, so 50-200 % becomes about 57-174 % at 0.8); the counts
// stay as they are.
inline PrintLimits Within(double share, const PrintLimits& limits = kPrintLimits) {
  constexpr double kBarInch = 0.013;
  PrintLimits p = limits;
  p.averageEdgeInch *= share;
  p.irregularEdgeInch *= share;
  p.minHorizontalBarInch = kBarInch - (kBarInch - limits.minHorizontalBarInch) * share;
  p.singleVoidInch *= share;
  p.doubleWideVoidInch *= share;
  p.hairlineVoidInch *= share;
  p.combinedVoidShare *= share;
  p.spotInch *= share;
  p.spacingInch *= share;
  p.skewDegrees *= share;
  p.signalLow = std::pow(limits.signalLow, share);
  p.signalHigh = std::pow(limits.signalHigh, share);
  return p;
}

inline PrintLimits TrainingLimits() { return Within(kTrainingShare); }
inline PrintLimits MeasuringLimits() { return kPrintLimits; }

}  // namespace e13b
