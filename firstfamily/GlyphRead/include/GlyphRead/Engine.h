// GlyphRead's recognisers as a library: the MICR and OCR line readers behind the exports, the
// classifiers' data and the means of collecting training patterns. Tests, the trainer and the
// benchmark use this face; outside callers use the exports of Records.h.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "GlyphRead/Records.h"
#include "GlyphRead/Scratch.h"
#include "platform/base/status.h"

namespace glyphread {

// Why a recognition call ends without a line; ExportCode turns it into the call's number.
enum class Failure : std::int32_t {
  kBadArgument = 1,    // -2
  kFirstPass = 2,      // -4
  kSecondPass = 3,     // -5
  kNothingRead = 4,    // -6
};
std::int32_t ExportCode(const kj::base::Status& status);
kj::base::Status Fail(Failure failure, const char* what);

// One candidate of a line's character list.
struct CharacterEntry {
  std::uint8_t firstChar = 0;  // 0: no character
  std::uint8_t firstConf = 0;
  std::uint8_t secondChar = 0;
  std::uint8_t secondConf = 0;
  std::uint16_t column = 0;
  std::uint16_t row = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

constexpr int kPatternColumns = 24;
constexpr int kMicrPatternRows = 20;
constexpr int kOcrPatternRows = 16;

// A binary pattern of 24 columns and 20 (MICR) or 16 (OCR) rows: 0 ink, 255 paper.
struct GlyphPattern {
  int rows = kMicrPatternRows;
  std::array<std::uint8_t, kPatternColumns * kMicrPatternRows> pixels{};
};

// 2-bit templates, one per class, four pixels a byte, first pixel in the highest bits.
struct TemplateSet {
  int classes;
  int bytesPerTemplate;  // 120 MICR, 96 OCR
  const std::uint8_t* templates;  // classes x bytesPerTemplate
  const char* characters;
};

struct FeatureNet {
  const std::int16_t* biases;         // hidden, then outputs
  const std::int16_t* inputWeights;   // 288 rows of `hidden`
  const std::int16_t* outputWeights;  // `hidden` rows of `outputs`
  int kind;                           // 0 OCR-A, 1 OCR-B, 2 MICR
  float gain;
  int hidden;
  int outputs;
};

constexpr int kFeatures = 288;

// The trained data (Tables.cpp, written by the trainer).
const TemplateSet& MicrSetA();
const TemplateSet& MicrSetB();
const TemplateSet& OcrASet();
const TemplateSet& OcrBSet();
const FeatureNet& OcrANet();
const FeatureNet& OcrBNet();
const FeatureNet& MicrNet();
// The least and most width and height (columns, rows) of the segmented candidates of each MICR
// class in the training images.
struct BoxRange {
  int minWidth, maxWidth, minHeight, maxHeight;
};
BoxRange MicrBoxRange(int micrClass);

inline constexpr char kMicrClasses[] = "0123456789TAOD";
inline constexpr char kOcrAClasses[] = "cfh0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr char kOcrBClasses[] = "<>#0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

struct TemplateMatch {
  int best = -1, second = -1;
  double s1 = 0, s2 = 0;
};
TemplateMatch MatchTemplates(const GlyphPattern& p, const TemplateSet& set, int first, int last);
struct Confidences {
  int first = 0, second = 0;
};
Confidences TemplateConfidence(double s1, double s2);

std::array<std::int16_t, kFeatures> ExtractFeatures(const GlyphPattern& p);
struct NetMatch {
  int best = -1, second = -1;
  double bestValue = 0, secondValue = 0;
  double outputO = 0;  // activation of output 27 (OCR networks)
};
NetMatch RunNetwork(const GlyphPattern& p, const FeatureNet& net, int first, int last);

// OCR-B's digit 0 and letter O differ by little once scaled to a pattern: the digit is a
// rounded rectangle, a pixel taller, with straight sides and full shoulders; the letter is an
// ellipse. These measures of a component at its own resolution (turned upright; both are
// symmetric, so a mirrored image measures the same) tell them apart.
struct RoundPairFeatures {
  int corner;    // ink share, percent, of the four corner triangles (legs 30% of the box)
  int shoulder;  // ink span at 8% from the top and bottom, percent of the box width
  int straight;  // rows, percent, whose outer edges lie within a pixel of the box's sides
  int aspect;    // height x 100 / width
};
RoundPairFeatures MeasureRoundPair(const std::uint8_t* image, int width, int height,
                                   int direction);
// The trained line: score = bias + the weighted features; the digit at or above zeroFrom, the
// letter at or below letterUpTo, neither in between (the two overlapped there in training).
struct RoundPairRule {
  int bias, corner, shoulder, straight, aspect;
  int letterUpTo, zeroFrom;
};
const RoundPairRule& OcrBRoundPair();

// OCR-B's characters stand at heights of their own (the digits above the capitals, round
// strokes a little past flat ones): per class, its height across the line as a share of the
// line's scale, per mille (0: a class not learnt). A line's scale is the trimmed mean of its
// sure characters' heights, each divided by its class's share (0 and O left out); -1 when
// fewer than kLeastScaleCharacters characters can tell it.
inline constexpr int kLeastScaleCharacters = 5;
struct ClassHeight {
  int ocrClass;
  int height;
};
double OcrBLineScale(const std::vector<ClassHeight>& characters, const std::int32_t* shares);
// The mean of `values` with a fifth at either end left out (sorts them; none: 0).
double TrimmedMean(std::vector<double>& values);

// The classifiers' data as one whole: the checked-in tables, or a trainer's own (the trainer
// learns from all outlines but one; a reading with its tables measures on the one left out).
struct Tables {
  TemplateSet micrA, micrB, ocrA, ocrB;
  FeatureNet ocrANet, ocrBNet, micrNet;
  const std::int16_t* micrBoxes;  // per MICR class: least and most width, least and most height
  RoundPairRule ocrBRoundPair;
  const std::int32_t* ocrBHeights;  // per OCR-B class, its height share (OcrBLineScale)
  // The E-13B outlines (bit k: outline k of e13b's drawings) the tables were learnt from: the
  // drawings whose shapes a sure MICR reading must have.
  std::uint32_t e13bOutlines;
  BoxRange MicrBox(int micrClass) const;
};
const Tables& CheckedInTables();
int RoundPairScore(const RoundPairFeatures& f, const RoundPairRule& rule);
// '0', 'O', or 0 when the rule cannot tell.
char RoundPairVerdict(const RoundPairFeatures& f, const RoundPairRule& rule);

// A line as the recogniser holds it before output.
using CharacterList = std::vector<CharacterEntry>;

// What a training run sees: every candidate pattern the segmentation classifies, with its box in
// image coordinates, and whether it came from the first (turned band) or second pass.
struct Candidate {
  GlyphPattern pattern;
  int column, row, width, height;  // image coordinates
  int pass;                        // 1 turned band (set B), 2 as scanned (set A); 0 OCR
  // Second MICR pass: the 24 x 20 search window `dc` columns and `dr` rows from the box's
  // corner, cut from the clean band as the second look at a doubtful character cuts it.
  std::function<GlyphPattern(int dc, int dr)> window;
  // OCR: the component as segmentation found it, width x height, 0 ink, 255 paper.
  std::vector<std::uint8_t> image;
};
using CandidateObserver = std::function<void(const Candidate&)>;

// The MICR line of an image. Scratch memory comes from `scratch` (none: an unbounded one of the
// call's own); a refused take ends the read with kNothingRead.
kj::base::StatusOr<CharacterList> ReadMicrLine(const std::uint8_t* pixels,
                                               const MicrImageRecord& image,
                                               const MicrAreaRecord& area,
                                               Scratch* scratch = nullptr,
                                               const Tables* tables = nullptr);
// The candidates of a MICR band without the first pass's line window (the whole band is re-cut).
kj::base::Status CollectMicrCandidates(const std::uint8_t* pixels, const MicrImageRecord& image,
                                       const MicrAreaRecord& area,
                                       const CandidateObserver& observer);

kj::base::StatusOr<CharacterList> ReadOcrLine(const std::uint8_t* pixels,
                                              const OcrImageRecord& image,
                                              const OcrAreaRecord& area,
                                              const CandidateObserver* observer = nullptr,
                                              Scratch* scratch = nullptr,
                                              const Tables* tables = nullptr);

// The output formats: text (128 bytes), results (128) and rejects.
struct LineOutput {
  std::array<char, 128> text{};
  std::array<CharacterResult, 128> results{};
  std::uint8_t rejects = 0;
};
LineOutput FormatMicr(const CharacterList& list);
LineOutput FormatOcr(const CharacterList& list);

// Recognition calls on records whose pixel handle is already resolved, with the output codes.
// `scratch` as for the readers; `tables` none: the checked-in ones.
std::int32_t RecogniseMicr(const std::uint8_t* pixels, std::size_t pixelBytes,
                           const MicrImageRecord& image, const MicrAreaRecord& area,
                           LineOutput& out, Scratch* scratch = nullptr,
                           const Tables* tables = nullptr);
std::int32_t RecogniseOcr(const std::uint8_t* pixels, std::size_t pixelBytes,
                          const OcrImageRecord& image, const OcrAreaRecord& area,
                          LineOutput& out, Scratch* scratch = nullptr,
                          const Tables* tables = nullptr);

}  // namespace glyphread
