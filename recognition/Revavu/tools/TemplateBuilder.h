// The template check's E-13B templates, learnt from the generator's glyphs through this engine's
// own reading and cut-out: the source text of src/E13BTemplates.h (a test compares).
#pragma once

#include <string>

namespace revavu {

std::string BuildTemplatesSource();

}  // namespace revavu
