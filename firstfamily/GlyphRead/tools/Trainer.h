// Builds the classifiers' data (templates and networks) from generated training images and
// writes it as the text of src/Tables.inc.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "GlyphRead/Engine.h"

namespace glyphread::train {

// The outline of each font that a training run leaves out (-1: none), to be measured on.
struct Holdout {
  int e13b = -1;
  int ocrA = -1;
  int ocrB = -1;
};
// The checked-in tables leave out E-13B's heavy-bar outline and the last OCR outline of each
// font (none while a font has one).
Holdout CheckedInHoldout();

struct Net {
  int hidden = 0, outputs = 0;
  float gain = 0;
  std::vector<std::int16_t> biases, input, output;
};

// A training run's data, and the reader's view of it.
struct Trained {
  std::vector<std::uint8_t> micrA, micrB, ocrA, ocrB;
  std::vector<std::int16_t> micrBoxes;
  Net ocrANet, ocrBNet, micrNet;
  std::vector<int> ocrBRoundPair;
  std::vector<std::int32_t> ocrBHeights;
  std::uint32_t e13bOutlines = 0;
  std::string counts;  // the training patterns of each kind, as the table file notes them
  Tables View() const;  // points into this
  std::string Text() const;
};
// The same every time for the same holdout (fixed training seeds, deterministic training).
Trained Train(const Holdout& holdout);

// The whole table file: Train(CheckedInHoldout()).Text().
std::string BuildTables();

}  // namespace glyphread::train
