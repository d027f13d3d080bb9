// Synthetic magnetic read-head waveforms of printed code lines, for the tests, the table builders
// and the accuracy benchmark.
//
// The line is drawn as ink on the document, character after character at the fonts' pitch of
// 0.125 inch, and moved under the read head from the document's right edge at 10 inches per
// second. The head's signal is the derivative of the ink's vertical extent along the travel, seen
// through the read gap (a Gaussian kernel): each ink edge the head meets gives a positive pulse,
// each edge it leaves a negative one. On top come the conditions of a real reading: the line's
// gain, the speed's slow variation, a wandering baseline, white noise, the print's edge and ink
// height errors, and the 8-bit converter's clipping.
//
// Every random choice comes from the seed, so a seed names one waveform on every machine.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kvxrecog::synth {

// The print's tolerances on top of a reading's conditions (E-13B waveforms and band images), all
// within what good printed E-13B may show: the line's signal level (in the image, the ink's
// contrast by its square root), each stroke edge's average place (so a stroke of the nominal
// 0.013 inch prints 0.010 to 0.016 inch wide) with the edge's irregularities, voids (one to a
// column, a single one within its square or a hairline of any length, never more than a share of
// the column's ink), spots of stray ink in a character's place, each character's place along the
// line, and the line's skew, which spreads every edge over the ink's slant (in the image, slants
// the characters). All off by default, and drawn from their own random stream, so a line without
// them is the one it was. The presets below take every range from the published print limits.
struct PrintTolerances {
  bool on = false;
  double signalLow = 1, signalHigh = 1;  // the line's signal level, drawn uniformly
  double edgeInch = 0;         // a stroke edge's average place, uniformly within either way
  double irregularInch = 0;    // how far an irregularity may reach from the nominal edge
  double irregularShare = 0;   // ... over at most this share of the edge's length
  double irregularChance = 0;  // chance that an edge has an irregularity
  double minBarInch = 0;       // the thinnest a horizontal bar prints
  double voidInch = 0;         // a single void fits a square of this side
  double hairlineInch = 0;     // a hairline void is at most this wide, of any length
  double voidShare = 0;        // a column's voids take at most this share of its ink
  double voidChance = 0;       // chance that an inked column has a void
  double spotInch = 0;         // a spot fits a square of this side
  double spotChance = 0;       // chance of a spot in a character's place
  int spotsPerLine = 0;        // at most this many spots on a line
  double spacingInch = 0;      // a character's place either way of the nominal pitch
  double skewDegrees = 0;      // the line's skew either way
};

struct Conditions {
  std::uint32_t seed = 1;
  std::uint32_t rate = 27126;       // samples per second as the caller hands them over
  double peak = 50;                 // pulse of a full-height ink edge, in converter steps
  double gainSpread = 0.2;          // line gain drawn from 1 +- spread
  double noise = 1.5;               // white noise, standard deviation in converter steps
  double speedJitter = 0.02;        // slow speed variation, fraction of the nominal speed
  double drift = 2.0;               // baseline wander, converter steps
  double inkSpread = 0.15;          // ink height of each stroke drawn from 1 +- spread
  double edgeErrorMm = 0.01;        // print position error of each stroke edge
  double gapSigmaMm = 0.03;         // the read gap's spread: a head's narrow or wide pulse
  int outline = 0;                  // the E-13B outline drawn (E13BDrawing's index)
  PrintTolerances print;
};

// Three noise levels for benchmarks and tests: the standard one is that of a sound reader on
// good paper; the high one is a worn head and a smudged line.
Conditions LowNoise(std::uint32_t seed);
Conditions StandardNoise(std::uint32_t seed);
Conditions HighNoise(std::uint32_t seed);
// The standard level with the print's tolerances: the tables are learnt from the training
// ranges (within 0.8 of each print limit), and accuracy is measured on the measuring ranges, which
// reach the limits themselves and are never drawn from the training seeds.
Conditions TrainingPrint(std::uint32_t seed);
Conditions MeasuringPrint(std::uint32_t seed);

struct Line {
  std::vector<std::int8_t> samples;
  std::string printed;                   // as printed, left to right, blanks for empty places
  // For each character in the order the head meets them (rightmost first): the character and
  // the sample index at which the head meets its first ink edge.
  std::string readOrder;
  std::vector<std::int32_t> positions;
  double pitchSamples = 0;               // one character pitch in samples
};

// CMC-7 characters: "0123456789" and the symbols "/#=>^"; a blank leaves its place empty.
Line GenerateCmc7(std::string_view printed, const Conditions& conditions);
std::string RandomCmc7Text(std::mt19937& rng, std::size_t length);

// E-13B characters: "0123456789" and the symbols transit "T", amount "A", on-us "O" and dash
// "D"; a blank leaves its place empty.
Line GenerateE13B(std::string_view printed, const Conditions& conditions);
// A check's code line: amount field, on-us field with account and serial, and the transit field
// with a nine-digit routing number whose check digit is valid, at their usual places.
std::string RandomE13BLine(std::mt19937& rng);
// Whether a nine-digit routing number's check digit is right (3-7-1 weights, modulo 10).
bool RoutingCheckDigitValid(std::string_view routing);

// The E-13B glyphs on their 0.013-inch grid, in the order the head meets the columns (from the
// character's right edge). Each column holds up to three pieces of ink, from and to, as fractions
// of the full 0.117-inch height measured from the character's top; the read head sees only each
// column's vertical extent, the sum of its pieces (a test checks that the two agree).
struct InkPiece {
  double top = 0;
  double bottom = 0;
};
struct E13BGlyph {
  char character;
  std::array<double, 7> extent;                     // columns beyond the glyph's width are 0
  std::array<std::array<InkPiece, 3>, 7> pieces;    // empty pieces have top == bottom
};
const std::array<E13BGlyph, 14>& E13BGlyphs();
// The glyphs of another printer's outline (E13BDrawing's outline index; any other index is 0).
const std::array<E13BGlyph, 14>& E13BGlyphs(int outline);
// The outline the trained data (the image templates, the recognisers'
// envelopes) never sees: they learn from the others, one training line each in turn, and the
// accuracy benchmark measures on this one.
inline constexpr int kHeldOutOutline = 3;
// The outline of training line `line` when outline `heldOut` (0 to 3) is left out.
constexpr int TrainingOutline(int line, int heldOut) {
  const int other = line % 3;
  return other >= heldOut ? other + 1 : other;
}
constexpr int TrainingOutline(int line) { return TrainingOutline(line, kHeldOutOutline); }
// A wide read gap's pulse (the narrow one is Conditions' default).
inline constexpr double kWideGapSigmaMm = 0.07;
// A line of the given shapes, left to right (a shape named ' ' leaves its place empty); the line's
// text names each place by its shape's character.
Line GenerateE13BShapes(std::span<const E13BGlyph> shapes, const Conditions& conditions);
// A shape from the extents of its columns (fractions of the full height, from the right edge),
// the ink of each column as one run about the middle.
E13BGlyph E13BShape(char code, std::span<const double> extents);
// The least shape of a character: an edge on each slot the readers require of it and on no
// other, its columns between two such slots taking the drawing's extent of the first of them.
E13BGlyph E13BLeastShape(char code);

// Shapes of a character from its slot rule alone, for probing the readers: its edges on slot 0,
// on the slots it must have (and, in a second set, on every slot it may have as well), each inner
// edge in turn given the strengths listed (as a share of the first rise; the other inner edges
// at half of it), the extents scaled to the full height. Combinations whose ink would vanish
// before the last edge are left out. Each shape carries the swept edge's signed slot, its
// strength as a share of the shape's strongest edge and the number of edges.
struct E13BProbe {
  E13BGlyph glyph;
  int sweptSlot = 0;
  double share = 0;
  std::size_t edges = 0;
};
std::vector<E13BProbe> E13BProbeShapes(char code, std::span<const double> strengths);

// One character as printed under the tolerances, as both renderers draw it. Places along the
// travel are in mm from the character's nominal right edge, heights in fractions of the full
// height from its top. Each column's ink after the horizontal edges moved; at each column
// boundary (0 to 7) the stroke edges there, each part with its own offset (an edge with an
// irregularity comes in two parts: the irregular stretch and the rest); voids taken from the
// ink and a spot added to the place; the character's shift along the line.
struct InkRun {
  double top = 0, bottom = 0;
};
struct PrintedEdge {
  double top = 0, bottom = 0;
  double offsetMm = 0;
  bool rising = true;   // ink begins here, in the order the head meets the columns
  int edge = 0;         // the parts of one edge share its number
};
struct InkPatch {
  double xMm = 0, widthMm = 0;
  double top = 0, height = 0;
};
struct PrintedE13B {
  std::array<std::vector<InkRun>, 7> ink;
  std::array<std::vector<PrintedEdge>, 8> edges;
  std::vector<InkPatch> voids;
  std::vector<InkPatch> spots;
  double shiftMm = 0;
};
// What a line's print carries from one character to the next, in the order the head meets them:
// the spots it may still take, and the last character's shift (each character's pitch from the
// one before, as its place, stays within the spacing limit).
struct PrintedLine {
  int spotsLeft = 0;
  double shiftMm = 0;
};
PrintedE13B DrawPrinted(const E13BGlyph& glyph, const PrintTolerances& tolerances,
                        std::mt19937& rng, PrintedLine& line);

// A code line printed on a check and scanned at 200 dots per inch, in the recognition library's
// line-image layout: one 800-byte line per document column from the right edge, darkness values
// (0 white, 255 black), the document's lower edge at byte 799. The places lie where
// GenerateE13B puts them, so an image and a waveform of the same text describe one document.
// The conditions set the ink's darkness spread, the print's position errors and the scanner's
// noise.
struct BandImage {
  std::vector<std::uint8_t> lines;   // lineCount x 800 bytes
  std::int32_t lineCount = 0;
  std::string printed;
  std::string readOrder;             // the characters from the right edge
  std::vector<std::int32_t> firstLines;  // the first line of each, in the same order
};
BandImage RenderE13BBand(std::string_view printed, const Conditions& conditions);
// The same of a line of shapes, left to right (a shape named ' ' leaves its place empty); each
// place is named by its shape's character.
BandImage RenderE13BShapesBand(std::span<const E13BGlyph> shapes, const Conditions& conditions);

// The same scan in the magnetic-waveform recognisers' assist layout: the document's length along
// rows of 808 grey pixels (0 black, 255 white), the band image's line l at row l + 37 with its
// byte b at pixel b - 6 (so the code line lies in the assist's band, and a character's rows
// agree with its waveform places), paper elsewhere. rows: the image's rows (0: the band's lines
// and the 37 before them).
struct AssistScan {
  std::vector<std::uint8_t> pixels;
  std::uint32_t rows = 0;
};
AssistScan AssistImage(const BandImage& band, std::uint32_t rows = 0);

// A zone of OCR-A or OCR-B text printed on a check and scanned at 200 dots per inch, rendered
// with FreeType from the Debian fonts (fonts-ocr-a, fonts-ocr-b), in the line-image layout (the
// document's lower edge at byte 799, its upper edge usedHeight above it). OCR-A's hook, chair
// and fork symbols are written "h", "c" and "f". The zone record is in thousandths of an inch:
// first line from the document's right edge, start height from its lower edge, height, length.
enum class OcrFont { kOcrA, kOcrB };
struct OcrZoneImage {
  std::vector<std::uint8_t> lines;
  std::int32_t lineCount = 0;
  std::int32_t usedHeight = 0;
  std::string text;
  std::int32_t firstLine = 0, startHeight = 0, zoneHeight = 0, zoneLength = 0;
};
// pointSize: the type size (12 points is the fonts' 0.1-inch pitch); skew in degrees.
OcrZoneImage RenderOcrZone(OcrFont font, std::string_view text, const Conditions& conditions,
                           double pointSize, double skewDegrees);

// The magnetic-waveform recognisers' converter: unsigned 8-bit samples at rest at 127, the
// head's pulses for ink met below it (sample = 127 - signal, the signed line's clipping kept).
std::vector<std::uint8_t> InkBelowRest(const Line& line);
// Their speed setting (2001 to 3999): a document at 10 inches per second read at a setting s
// gives 10 x s samples a second. The rate to generate a line at for a setting.
constexpr std::uint32_t RateOfSpeedSetting(std::int32_t speed) {
  return static_cast<std::uint32_t>(speed) * 10;
}

// How a reading compares with what was printed. A substitution is a character the caller would
// not see as doubtful: a wrong one, one dropped and one added.
struct Score {
  long printed = 0;
  long read = 0;
  long rejected = 0;
  long substituted = 0;  // named wrongly, added or dropped
  long dropped = 0;      // of those, printed characters with nothing read at their place
  long lines = 0;
  long unmarkedWrongLines = 0;  // lines with a substitution and no reject

  double readRate() const { return printed ? double(read) / printed : 0; }
  double rejectRate() const { return printed ? double(rejected) / printed : 0; }
  double substitutionRate() const { return printed ? double(substituted) / printed : 0; }
};

// Matches the reader's characters (recognition order, with their positions in the caller's
// samples) to the printed ones by position.
void ScoreReading(const Line& line, std::span<const char> characters,
                  std::span<const std::int32_t> positions, Score& score);

}  // namespace kvxrecog::synth
