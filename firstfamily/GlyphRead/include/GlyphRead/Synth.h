// Synthetic check images and OCR lines with known text, for tests, the trainer and the benchmark.
//
// E-13B characters are drawn on the 0.013-inch grid of the font's design (seven columns by nine
// rows), OCR-A and OCR-B come from the Debian faces through FreeType. Images are 200 dots per
// inch. Every choice comes from the seed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "E13BDrawing/E13BDrawing.h"
#include "E13BDrawing/PrintLimits.h"
#include "GlyphRead/Records.h"

namespace glyphread::synth {

class Rng {
 public:
  explicit Rng(std::uint64_t seed);
  std::uint64_t Next();
  double Uniform(double lo, double hi);
  double Normal();
  int Int(int lo, int hi);  // inclusive

 private:
  std::uint64_t state_;
};

enum class Level { kLow, kStandard, kHigh, kTraining };
const char* LevelName(Level level);

struct Degradation {
  double blur;           // Gaussian sigma in pixels
  double skew;           // rows of drift across per row along the line
  double speckle;        // dark specks per pixel
  double stroke;         // stroke width change in pixels (+ bolder)
  double background;     // depth of the background print in grey levels
  double noise;          // grey noise, standard deviation
  int ink, paper;        // grey of ink and paper
};
Degradation Draw(Level level, Rng& rng);

// The print's tolerances on top of a level's degradations, drawn from a stream of their own, so a
// line drawn without them is the line it was. The measuring ranges reach further than the
// training ranges; the benchmark reads them on seeds of its own. The tables are learnt from the
// drawing at the training level: learnt from the training ranges they read no better.
enum class Print { kNone, kTraining, kMeasuring };

// E-13B: what printed E-13B may show (e13b::PrintLimits: the training share of every limit, or
// the whole of them), plus how often a character carries a void or a field spots, and the line's
// print contrast (ink darkness as a share of the paper's brightness), which the magnetic limits
// do not cover.
struct PrintTolerances {
  bool printed = false;
  e13b::PrintLimits limits{};
  double voidChance = 0;  // chance that a character has a void
  double spotChance = 0;  // chance that a field has spots (one to the limit's count)
  double contrastLow = 0, contrastHigh = 0;  // print contrast, drawn uniformly (0: the level's)
};
PrintTolerances TolerancesOf(Print print);

// OCR-A and OCR-B lines have a print standard of their own: their tolerances are kept apart from
// E-13B's.
struct OcrPrintTolerances {
  double pitch = 0;        // largest place error along the line, inches
  double voidChance = 0;   // chance that a character has a void
  double voidSize = 0;     // the largest void's diameter, inches
  double spotChance = 0;   // chance of a spot in a character's place
  double spotSize = 0;     // the largest spot's diameter, inches
  double contrastLow = 0, contrastHigh = 0;
};
OcrPrintTolerances OcrTolerancesOf(Print print);

// One E-13B character as printed within `tolerances`: the drawing's outline with every stroke
// edge moved on average, irregular stretches beyond the average on part of an edge, a void, and
// a slant. Positions in grid squares: x leftward from the character's right edge, y down from its
// top (as e13b::Character::Inked).
struct PrintedE13B {
  const e13b::Character* character = nullptr;
  // Each column line's shift (line c is the character's right edge for c = 0), and each run end's
  // shift, one for every run end of the drawing at the same height and side.
  std::array<double, e13b::kMaxColumns + 1> line{};
  struct EndShift {
    double at;
    bool top;
    double shift;
  };
  std::vector<EndShift> ends;
  // An irregular stretch of one edge: on column line `line` (vertical) over rows [from, to), or
  // on the run end at height `at` of column `column` (horizontal) over [from, to) of its width.
  struct Stretch {
    bool vertical;
    int line, column;
    double at;
    bool top;
    double from, to, shift;
  };
  std::vector<Stretch> stretches;
  double voidX0 = 0, voidX1 = 0, voidY0 = 0, voidY1 = 0;  // a void, when x1 > x0
  double thinnestRun = 0;  // no run prints shorter than this or its own length
  double slantDegrees = 0;
  bool Inked(double x, double y) const;
};
PrintedE13B PrintE13B(char code, const PrintTolerances& tolerances, Rng& rng, int outline = 0);
// The same for a character of any drawing (a training variant of an outline).
PrintedE13B PrintE13B(const e13b::Character* character, const PrintTolerances& tolerances, Rng& rng);

// The E-13B outlines the generator draws: each printer's drawing of the fourteen characters
// (E13BDrawing's), outline 0 the drawing's first.
int E13BOutlines();
const e13b::Character* E13BGlyph(int outline, char code);

struct GlyphBox {
  char character;
  int column, row, width, height;  // image coordinates of the drawn glyph
};

struct MicrSample {
  std::vector<std::uint8_t> pixels;
  MicrImageRecord image{};  // pixels handle left 0
  MicrAreaRecord area{};
  std::string truth;        // reading order, blanks as ' '
  std::vector<GlyphBox> glyphs;
  bool bright = false;
};

// A code line: transit field, on-us field, serial and amount, in reading order.
std::string RandomCodeLine(Rng& rng);
// A rotated check image carrying `line`, with the device's reading as reference; an unusable
// reference holds a '?'.
MicrSample MakeMicrCheck(const std::string& line, std::uint64_t seed, Level level,
                         bool usableReference, Print print = Print::kNone, int outline = 0);
// The same check drawn in `font`: an outline, or a training variant of one (E13BDrawing/Variants.h).
MicrSample MakeMicrCheck(const std::string& line, std::uint64_t seed, Level level,
                         bool usableReference, Print print, const e13b::Font& font);

enum class OcrFont { kA, kB };
struct OcrSample {
  std::vector<std::uint8_t> pixels;
  OcrImageRecord image{};
  OcrAreaRecord area{};
  std::string truth;  // reading order; blanks between words as ' '
  std::vector<GlyphBox> glyphs;
};
// Each font comes in several outlines, as different printers' fonts draw it: a Debian face of
// the font (OCR-A regular, condensed and bold; OCR-B regular and sharp) at a print size of its
// own. Outline 0 is the regular face at the size the generator has always drawn.
int OcrOutlines(OcrFont font);
// The characters of a font's set that the regular face can draw (OCR-A's chair, fork and hook as
// c f h).
std::string OcrCharacters(OcrFont font);
std::string RandomOcrText(OcrFont font, Rng& rng, int length, bool words);
// `text` drawn upright in `outline` and turned into `direction`; false when the face is not
// installed. A character the outline cannot draw is left out (its place stays paper).
bool MakeOcrLine(OcrFont font, const std::string& text, std::uint64_t seed, Level level,
                 int direction, OcrSample& out, Print print = Print::kNone, int outline = 0);

// Reading score: characters read, rejected ('?') and substituted (wrong, dropped or added).
struct Score {
  long characters = 0, read = 0, rejected = 0, substituted = 0;
  void Add(const Score& s) {
    characters += s.characters;
    read += s.read;
    rejected += s.rejected;
    substituted += s.substituted;
  }
};
Score ScoreReading(const std::string& truth, const std::string& reading);

// The reading lined up with the truth (blanks left out of both): a dropped character has
// reading 0, an added one truth 0; `at` is the reading character's position in `reading`.
struct Aligned {
  char truth;
  char reading;
  int at;
};
std::vector<Aligned> Align(const std::string& truth, const std::string& reading);

}  // namespace glyphread::synth
