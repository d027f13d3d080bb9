// The E-13B readers' learnt tables as a value: the second look's profile templates and the image
// band's point templates. The library reads with its own (src/E13BProfiles.h,
// src/E13BImageTemplates.h) unless the stores point to another set, which the accuracy benchmark
// learns in its own process with one printer's outline left out.
#pragma once

#include <array>

#include "KVXRecog/readers/BandReader.h"
#include "KVXRecog/readers/SecondLook.h"

namespace kvxrecog {

struct E13BLearnt {
  e13b::ProfileSet profiles;
  std::array<band::ImageTemplate, 14> images;
};

}  // namespace kvxrecog
