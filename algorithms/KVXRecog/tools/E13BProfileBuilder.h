// The second look's profile templates, learnt from the synthetic generator's glyphs: the source
// text of src/E13BProfiles.h. The checked-in header is this function's output (a test compares).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "KVXRecog/readers/SecondLook.h"

namespace kvxrecog::e13b {

std::string BuildProfilesSource();

// The profile templates learnt from every outline but `heldOut` (the checked-in set leaves out
// synth::kHeldOutOutline).
ProfileSet LearnProfiles(int heldOut);

// The source text of a set of profile templates learnt from the scaled profiles of each
// character ("0123456789AODT"): per point the least and greatest value seen, widened by a margin.
// The magnetic-waveform recognisers learn theirs from their own front end through this too.
struct ProfileSourceNames {
  const char* writer;        // the tool named in the header's first line
  const char* include;       // the header declaring ProfileTemplate for the namespace
  const char* space;         // namespace
  const char* templates;     // the template array's name
  const char* limits;        // the limit array's name
};
using ProfileSets = std::array<std::vector<ScaledProfile>, kTemplates>;
// oneLength: the points that belong to the "1" template (the narrow character's ink and its
// trailing pulse, 72; a reader whose check takes the first template below its quick-accept
// score may want the whole 108, so that a wider character does not pass as a "1").
std::string WriteProfilesSource(const ProfileSets& profiles, const ProfileSourceNames& names,
                                const std::array<std::int32_t, kTemplates>& limits,
                                std::int32_t margin, int oneLength = 72);
// The templates themselves: per point the least and greatest value seen, widened by the margin.
ProfileSet EnvelopesOf(const ProfileSets& profiles, const std::array<std::int32_t, kTemplates>& limits,
                       std::int32_t margin, int oneLength = 72);

}  // namespace kvxrecog::e13b
