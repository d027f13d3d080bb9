// The second look's profile templates, learnt from the synthetic generator's glyphs: the source
// text of src/E13BProfiles.h. The checked-in header is this function's output (a test compares).
#pragma once

#include <string>

namespace kvxrecog::e13b {

std::string BuildProfilesSource();

}  // namespace kvxrecog::e13b
