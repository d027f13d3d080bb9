// The point templates of the image band reader, learnt from rendered code lines: the source text
// of src/E13BImageTemplates.h. The checked-in header is this function's output (a test compares).
#pragma once

#include <string>

namespace kvxrecog::band {

std::string BuildImageTemplatesSource();

}  // namespace kvxrecog::band
