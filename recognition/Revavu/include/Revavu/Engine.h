// The recognisers below their exports: the build constants that tell the two deliverables
// apart, waveform conditioning, the two engines and the filling of the result.
//
// Both deliverables are built from this one engine; a Build names the constants of one of them
// (its engine mode, limits and the CMC-7 rules of its release). Working storage is module-wide
// or on the call's stack; nothing in the recognition path allocates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/base/status.h"

namespace revavu {

// Samples of the engines' fixed pitch: each conditioned sample stands for (speed value) / kStep
// input samples.
inline constexpr std::int32_t kStep = 9553;
// Engine distance units per 512 conditioned samples (500 units are one character pitch).
inline constexpr std::uint16_t kScale = 20480000 / kStep;
inline constexpr std::int32_t kDefaultSpeedValue = 32400;
inline constexpr std::size_t kPadding = 400;
// The conditioned buffer: the resampler may write one sample past its limit before it stops,
// then the padding, then the two spare bytes the detectors' ring reaches.
inline constexpr std::size_t kMaxResampled = 32768;
inline constexpr std::size_t kConditionedBytes = kMaxResampled + 1 + kPadding + 2;
inline constexpr std::size_t kMaxCharacters = 70;
inline constexpr std::size_t kTextBytes = kMaxCharacters + 1;
inline constexpr std::size_t kPositionElements = 72;
inline constexpr std::size_t kConfidenceBytes = 128;
inline constexpr std::int32_t kTooLong = -31;
inline constexpr std::int32_t kBadBlock = -30;

enum class EngineMode : int { kE13B = 0, kCmc7 = 1 };

struct Build {
  EngineMode mode;
  std::uint32_t sampleLimit;      // most samples a request may carry
  std::uint32_t resampledLimit;   // the resampler stops when it holds more than this
  int blankLevel;                 // leading-noise blanking: quiet below this level
  bool earlierCmc7;               // the CMC-7 rules of release 1.4.8
  std::int32_t versionNumber;
  char versionDigits[4];
  const char* versionText;
};

inline constexpr Build kE13BBuild{EngineMode::kE13B, 32768, 32768, 6, false, 153, "153",
                                  "KVX E-13B MICR Module version 1.5.3"};
inline constexpr Build kCmc7Build{EngineMode::kCmc7, 32767, 32767, 6, true, 148, "148",
                                  "KVX CMC-7 MICR Module version 1.4.8"};
// The E-13B deliverable's CMC-7 mode, which its build constant never selects: the blanking level
// and CMC-7 rules of release 1.5.3. Tests read the later rules through it.
inline constexpr Build kLaterCmc7Build{EngineMode::kCmc7, 32768, 32768, 7, false, 153, "153",
                                       "KVX E-13B MICR Module version 1.5.3"};

enum class Failure : std::int32_t { kTooLong = 1, kBadBlock };
kj::base::Status Fail(Failure failure, const char* what);
// The exports' return code for a status (0 for success): the one table of the surface.
std::int32_t ExportCode(const kj::base::Status& status);

// The speed value (ten times the setting) after a setspeed call: the setting 2001 to 3999 is
// taken, anything else leaves the value as it was.
std::int32_t NextSpeedValue(std::int32_t current, std::int32_t speed);

// Brings the waveform to the engines' pitch (box averaging), inverts it about 127 into signed
// samples, appends the decaying tail of 400 samples and blanks the leading noise. Returns the
// conditioned length N (resampled count + 400); kTooLong when the resampler would write past
// the build's limit.
[[nodiscard]] kj::base::StatusOr<std::size_t> Condition(
    std::span<const std::uint8_t> samples, std::int32_t speedValue, const Build& build,
    std::span<std::int8_t, kConditionedBytes> out);

// One character of an engine's record. place: the conditioned-buffer place of its first peak;
// slot: its 1-based place in the engine's code sequence (spaces counted).
struct Character {
  int slot = 0;
  std::int32_t place = 0;
  int strength = 0;
  char character = '?';
  std::uint8_t baseConfidence = 0;
  std::uint8_t templateMark = 255;
  std::uint8_t imageMark = 255;
  std::array<std::int32_t, 10> peakPlaces{};
  std::uint8_t peakCount = 0;
  // The characters the window's peaks leave possible (bit k for "0123456789TDAO"[k]), 0 when
  // not known: the image assist fills a reject only with one of them.
  std::uint16_t possible = 0;

  std::uint8_t Confidence() const {
    if (imageMark != 255) return imageMark;
    if (templateMark != 255) return templateMark;
    return baseConfidence;
  }
};

struct CharacterRecord {
  std::size_t count = 0;
  int rejects = 0;
  std::array<Character, kMaxCharacters> characters{};

  std::span<const Character> view() const { return {characters.data(), count}; }
  std::span<Character> view() { return {characters.data(), count}; }
};

// A check image for the E-13B image assist: rows of `width` grey pixels.
struct ImageView {
  const std::uint8_t* pixels = nullptr;
  std::uint32_t height = 0;
  std::uint32_t width = 0;
};

// Whether the image assist takes an image: pixels present, at least 200 rows of exactly 808
// pixels, and at most 2,231 rows (the band of 2,000 rows it reads would overflow beyond that).
inline constexpr std::uint32_t kImageWidth = 808;
inline constexpr std::uint32_t kMinImageRows = 200;
inline constexpr std::uint32_t kMaxImageRows = 2231;
inline bool ImageUsable(bool pixels, std::uint32_t height, std::uint32_t width) {
  return pixels && height >= kMinImageRows && height <= kMaxImageRows && width == kImageWidth;
}

// What a recognition hands back, before it is written into the caller's block.
struct Result {
  std::array<char, kTextBytes> text{};
  std::size_t textLength = 0;
  std::array<std::uint16_t, kPositionElements> positions{};
  bool countWritten = false;  // the low byte of positions[0] is to be written
  std::array<std::uint8_t, kConfidenceBytes> confidence{};
  std::uint8_t rejectCount = 0;
  std::uint16_t status = 0;
  CharacterRecord record;
};

// The E-13B engine: the character record of a conditioned buffer, the template check of doubtful
// characters done, and the image assist when an image is given.
void RunE13B(std::span<const std::int8_t> conditioned, const ImageView* image,
             CharacterRecord& record);
// The CMC-7 engine with the build's rules.
void RunCmc7(std::span<const std::int8_t> conditioned, const Build& build, CharacterRecord& record);

// The whole recognition of one request, the order of its stages as the exports run them.
[[nodiscard]] kj::base::Status Recognise(const Build& build, std::span<const std::uint8_t> samples,
                                         std::int32_t speedValue, const ImageView* image,
                                         Result& result);

// Text, positions and confidences from a record (speedValue converts places to input samples).
void FillResult(const CharacterRecord& record, std::int32_t speedValue, Result& result);

}  // namespace revavu
