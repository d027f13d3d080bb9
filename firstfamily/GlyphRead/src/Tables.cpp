// The classifiers' trained data, written by glyphread_train (tools/train.cpp) into Tables.inc.
#include "GlyphRead/Engine.h"

namespace glyphread {

namespace {
#include "Tables.inc"
}  // namespace

const TemplateSet& MicrSetA() {
  static const TemplateSet set{14, 120, kMicrSetA, kMicrClasses};
  return set;
}
const TemplateSet& MicrSetB() {
  static const TemplateSet set{14, 120, kMicrSetB, kMicrClasses};
  return set;
}
const TemplateSet& OcrASet() {
  static const TemplateSet set{39, 96, kOcrASet, kOcrAClasses};
  return set;
}
const TemplateSet& OcrBSet() {
  static const TemplateSet set{39, 96, kOcrBSet, kOcrBClasses};
  return set;
}
const FeatureNet& OcrANet() {
  static const FeatureNet net{kOcrANetBiases, kOcrANetInput, kOcrANetOutput, 0, 2.4414808e-4f,
                              40, 39};
  return net;
}
const FeatureNet& OcrBNet() {
  static const FeatureNet net{kOcrBNetBiases, kOcrBNetInput, kOcrBNetOutput, 1, 3.9674062e-4f,
                              40, 39};
  return net;
}
BoxRange MicrBoxRange(int k) {
  const std::int16_t* b = &kMicrBoxes[static_cast<std::size_t>(k) * 4];
  return {b[0], b[1], b[2], b[3]};
}
const RoundPairRule& OcrBRoundPair() {
  static const RoundPairRule rule{kOcrBRoundPair[0], kOcrBRoundPair[1], kOcrBRoundPair[2],
                                  kOcrBRoundPair[3], kOcrBRoundPair[4], kOcrBRoundPair[5],
                                  kOcrBRoundPair[6]};
  return rule;
}
const FeatureNet& MicrNet() {
  static const FeatureNet net{kMicrNetBiases, kMicrNetInput, kMicrNetOutput, 2, 2.4414808e-4f,
                              15, 14};
  return net;
}

}  // namespace glyphread
