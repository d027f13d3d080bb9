// The E-13B decision tables, learnt from the synthetic generator's glyphs: the source text of
// src/E13BTables.h. The checked-in header is this function's output (a test compares them).
#pragma once

#include <string>

namespace kvxrecog::e13b {

std::string BuildTablesSource();

}  // namespace kvxrecog::e13b
