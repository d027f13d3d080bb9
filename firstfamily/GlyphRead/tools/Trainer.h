// Builds the classifiers' data (templates and networks) from generated training images and
// writes it as the text of src/Tables.inc.
#pragma once

#include <string>

namespace glyphread::train {

// The whole table file; the same every time (fixed training seeds, deterministic training).
std::string BuildTables();

}  // namespace glyphread::train
