// The omni-font template sets, learnt from OCR-A and OCR-B zones rendered with FreeType: the
// source text of src/OmniTemplates.h. The checked-in header is this function's output (a test
// compares).
#pragma once

#include <string>

namespace kvxrecog::omni {

std::string BuildOmniTemplatesSource();

}  // namespace kvxrecog::omni
