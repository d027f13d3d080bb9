// The second look at doubtful E-13B characters: the character's stretch of prepared waveform is
// resampled to a fixed scale (about one point per thousandth of an inch), its start found, its
// amplitude normalised, and the profile compared with the envelopes of the fourteen characters.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "KVXRecog/Engine.h"

namespace kvxrecog::e13b {

inline constexpr int kProfileCapacity = 300;   // resampled points of one stretch
inline constexpr int kScaledPoints = 124;      // 6 before the start, 112 from it, 6 after
inline constexpr int kScaledLead = 6;
inline constexpr int kTemplatePoints = 108;
inline constexpr int kTemplates = 14;
inline constexpr char kTemplateCharacters[] = "0123456789AODT";

// The normalised profile of one character: upper and lower envelope over its points, the number
// of points that belong to it and the check point six before its end.
struct ProfileTemplate {
  std::int32_t length;
  std::int32_t check;
  std::array<std::int16_t, kTemplatePoints> upper;
  std::array<std::int16_t, kTemplatePoints> lower;
};

// The templates in the order of kTemplateCharacters, each with its acceptance limit.
struct ProfileSet {
  std::array<ProfileTemplate, kTemplates> templates;
  std::array<std::int32_t, kTemplates> limits;
};
// The library's own set (src/E13BProfiles.h, learnt by kvxrecog_build_tables).
const ProfileSet& BuiltInProfiles();

// What the front end makes of a character's stretch: no start (the character stays as it was), a
// shape that is no character (a reject), or the scaled profile.
struct ScaledProfile {
  enum class Outcome { kNoStart, kReject, kProfile } outcome = Outcome::kNoStart;
  std::array<std::int32_t, kScaledPoints> points{};
  // Started on the stretch's first pulse, which no fall answered (OwnFirstRise below).
  bool ownRise = false;
};

// Stretch, resampling, start, gain and scaling of the character whose first peak is the
// prepared sample `position`.
ScaledProfile MakeScaledProfile(std::span<const std::int8_t> samples, std::int32_t position,
                                std::uint32_t rate);

// The points of the resampled stretch that begin at prepared sample `from` (the front end's
// steps 1 and 2, for tests): the number of points written.
int Resample(std::span<const std::int8_t> samples, int from, int to, std::uint32_t rate,
             std::span<std::int32_t, kProfileCapacity> points);

// The start of the character in a resampled profile (it may lie a few points before the
// profile's first point); none when no pulse qualifies.
std::optional<int> FindProfileStart(std::span<const std::int32_t> points);

// The start of the profile's first pulse, taken as the scan takes a start but without the answer
// a wide pulse needs from a negative edge: a character whose first stroke is heavy and whose
// first inner fall is faint (a "2" with thick bars) leaves its first rise unanswered within the
// 42 points the scan looks at. None when the first pulse is too small to be a start.
std::optional<int> OwnFirstRise(std::span<const std::int32_t> points);

// The envelope distance of a profile shifted by `shift` points against a template (5,002 when
// it exceeds the limit), and the shape distance (65,535 beyond 28,800).
std::int32_t EnvelopeDistance(const ScaledProfile& p, int shift, const ProfileTemplate& t,
                              std::int32_t limit);
std::int32_t ShapeDistance(const ScaledProfile& p, int shift, const ProfileTemplate& t);

// The shift of +-1 to +-6 points at which a template's shape distance is least (the first below
// 100 is taken at once); `from` with `distance` when no shift does better.
struct ShapeShift {
  int shift = 0;
  std::int32_t distance = 0;
};
ShapeShift LeastShapeShift(const ScaledProfile& p, const ProfileTemplate& t, int from,
                           std::int32_t distance);

// The verdict of a set of templates on one profile: the character ('?' for none) and the
// secondary guess (0 for none).
struct Verdict {
  char character = '?';
  char secondary = 0;
};
// `passedOver`: templates left out (bit t for the template of kTemplateCharacters[t]).
Verdict Judge(const ScaledProfile& p, const ProfileSet& set = BuiltInProfiles(), unsigned passedOver = 0);

// Merges a verdict into character i of the line: its character, the reject and on-us counts, and
// for a resolved reject the amplitude measure of its new character.
void ApplyVerdict(LineRecord& line, std::size_t i, const Verdict& verdict);

}  // namespace kvxrecog::e13b
