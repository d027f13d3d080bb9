// The classifiers' trained data, written by glyphread_train (tools/train.cpp) into Tables.inc.
#include "GlyphRead/Engine.h"

namespace glyphread {

namespace {
#include "Tables.inc"
}  // namespace

// Built once, on the first call, and shared by the accessors below. C++ makes the initialisation
// of a local static thread-safe, so concurrent first readers need no lock of their own.
const Tables& CheckedInTables() {
  // The values are matched by position, so their order must follow the members of Tables. A
  // template set gives its class count, then the bytes per template: 14 and 120 span 1,680 bytes.
  static const Tables tables{
      {14, 120, kMicrSetA, kMicrClasses},
      {14, 120, kMicrSetB, kMicrClasses},
      {39, 96, kOcrASet, kOcrAClasses},
      {39, 96, kOcrBSet, kOcrBClasses},
      {kOcrANetBiases, kOcrANetInput, kOcrANetOutput, 0, 2.4414808e-4f, 40, 39},
      {kOcrBNetBiases, kOcrBNetInput, kOcrBNetOutput, 1, 3.9674062e-4f, 40, 39},
      {kMicrNetBiases, kMicrNetInput, kMicrNetOutput, 2, 2.4414808e-4f, 15, 14},
      kMicrBoxes,
      {kOcrBRoundPair[0], kOcrBRoundPair[1], kOcrBRoundPair[2], kOcrBRoundPair[3],
       kOcrBRoundPair[4], kOcrBRoundPair[5], kOcrBRoundPair[6]},
      kOcrBHeights,
      static_cast<std::uint32_t>(kE13BOutlines[0]),
  };
  return tables;
}

// Boxes lie flat, four values each: k = 2 takes entries 8 to 11. k must be non-negative and within
// the table, as nothing here checks it.
BoxRange Tables::MicrBox(int k) const {
  const std::int16_t* b = &micrBoxes[static_cast<std::size_t>(k) * 4];
  return {b[0], b[1], b[2], b[3]};
}

// The references returned from here on point into the static tables, so callers may keep them
// without owning anything.
const TemplateSet& MicrSetA() { return CheckedInTables().micrA; }
const TemplateSet& MicrSetB() { return CheckedInTables().micrB; }
const TemplateSet& OcrASet() { return CheckedInTables().ocrA; }
const TemplateSet& OcrBSet() { return CheckedInTables().ocrB; }
const FeatureNet& OcrANet() { return CheckedInTables().ocrANet; }
const FeatureNet& OcrBNet() { return CheckedInTables().ocrBNet; }
const FeatureNet& MicrNet() { return CheckedInTables().micrNet; }
BoxRange MicrBoxRange(int k) { return CheckedInTables().MicrBox(k); }
const RoundPairRule& OcrBRoundPair() { return CheckedInTables().ocrBRoundPair; }

}  // namespace glyphread
