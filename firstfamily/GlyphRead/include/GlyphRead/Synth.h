// Synthetic check images and OCR lines with known text, for tests, the trainer and the benchmark.
//
// E-13B characters are drawn on the 0.013-inch grid of the font's design (seven columns by nine
// rows), OCR-A and OCR-B come from the Debian faces through FreeType. Images are 200 dots per
// inch. Every choice comes from the seed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// The print's tolerances on top of a level's degradations: each character's place along the line
// (spacing), its stroke width error, ragged edges, a slant of its own, voids in its ink and spots
// of stray ink in its place, and the line's print contrast (ink darkness as a share of the
// paper's brightness). Drawn from a stream of their own, so a line drawn without them is the line
// it was. The measuring ranges reach further than the training ranges; the benchmark reads them
// on seeds of its own. The tables are learnt from the drawing at the training level: learnt from
// the training ranges they read no better.
enum class Print { kNone, kTraining, kMeasuring };
struct PrintTolerances {
  double pitch = 0;        // largest place error along the line, inches
  double stroke = 0;       // largest stroke width error of a character either way, inches
  double edge = 0;         // largest edge displacement of the ragged edges, inches
  double voidChance = 0;   // chance that a character has a void
  double voidSize = 0;     // the largest void's diameter, inches
  double spotChance = 0;   // chance of a spot in a character's place
  double spotSize = 0;     // the largest spot's diameter, inches
  double slant = 0;        // a character's largest slant either way, degrees
  double contrastLow = 0, contrastHigh = 0;  // print contrast, drawn uniformly (0: the level's)
};
PrintTolerances TolerancesOf(Print print);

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
                         bool usableReference, Print print = Print::kNone);

enum class OcrFont { kA, kB };
struct OcrSample {
  std::vector<std::uint8_t> pixels;
  OcrImageRecord image{};
  OcrAreaRecord area{};
  std::string truth;  // reading order; blanks between words as ' '
  std::vector<GlyphBox> glyphs;
};
// The characters of a font's set that the face can draw (OCR-A's chair, fork and hook as c f h).
std::string OcrCharacters(OcrFont font);
std::string RandomOcrText(OcrFont font, Rng& rng, int length, bool words);
// `text` drawn upright and turned into `direction`; false when the face is not installed.
bool MakeOcrLine(OcrFont font, const std::string& text, std::uint64_t seed, Level level,
                 int direction, OcrSample& out, Print print = Print::kNone);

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
