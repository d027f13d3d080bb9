// The recognition engine below the exports: input checks, waveform preparation, the readers and
// the laid-out code line.
//
// Every call works in a RecogStores, the fixed-size working storage of one recognition (the
// exports keep one static instance, as the library's callers serialise their calls; tests make
// their own). Nothing in the reading path allocates: the stores bound every count, and input
// that would not fit is refused with the export's error, never truncated or overrun.
//
// Failures are Status values whose code is a RecogFailure; the exports turn them into the
// library's negative return codes through one table (ExportCode).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/base/status.h"

namespace kvxrecog {

enum class RecogFailure : std::int32_t {
  kBadFont = 1,        // font or mode not known, zone type not known
  kMissingBlock,       // a required block or output missing or too small
  kSampleCount,        // sample count outside its window or beyond the stores
  kSamplingRate,       // sampling rate outside its windows
  kNoCodeLine,         // no code line found in an image
  kBadImageOrOption,   // option or image outside what is accepted
};

// The export's return code for a failure (0 for success).
std::int32_t ExportCode(const kj::base::Status& status);
kj::base::Status Failure(RecogFailure failure, const char* what);

enum class Font : std::uint8_t { kE13B = 1, kCmc7 = 2 };

inline constexpr std::size_t kLineBytes = 800;
inline constexpr std::size_t kMaxImageLines = 2600;
inline constexpr std::size_t kSampleStoreBytes = 33168;
inline constexpr std::size_t kFilterStoreSamples = 15000;
inline constexpr std::size_t kMaxLineCharacters = 130;
inline constexpr std::size_t kLaidOutTextBytes = kMaxLineCharacters + 1;

// The E-13B characters in the order of a reading's possible-characters mask (bit k: kE13BCodes[k]).
inline constexpr std::string_view kE13BCodes = "0123456789TDAO";

// Whether character `c` is among those of a possible-characters mask.
constexpr bool IsPossible(std::uint16_t possible, char c) {
  const std::size_t k = kE13BCodes.find(c);
  return k != std::string_view::npos && (possible & (1u << k)) != 0;
}

// One character of a reading: its slot (1-based place in the reader's sequence, empty slots
// counted), the prepared-sample index of its first peak, an amplitude measure and a confidence.
// `possible`: for an E-13B waveform reading, the characters its window's peaks leave possible
// (bit k for kE13BCodes[k]; e13b::PossibleCharacters), 0 when nothing is known. Another reading
// may fill a reject only with one of these.
struct LineCharacter {
  int slot = 0;
  std::int32_t position = 0;
  std::int32_t amplitude = -1;
  int confidence = 0;
  char character = '?';
  std::uint16_t possible = 0;
};

struct LineRecord {
  std::size_t count = 0;
  int onUs = 0;
  int rejects = 0;
  std::array<LineCharacter, kMaxLineCharacters> characters{};

  std::span<const LineCharacter> view() const { return {characters.data(), count}; }
};

// How a waveform is taken: every step-th sample, `prepared` samples in all.
struct WaveformPlan {
  std::uint32_t step = 1;
  std::uint32_t prepared = 0;
};

// The sample-count and sampling-rate windows of each font (font must be 1 or 2).
[[nodiscard]] kj::base::StatusOr<WaveformPlan> PlanWaveform(Font font, std::uint32_t count,
                                                           std::uint32_t rate);

// A prepared waveform: the samples in the stores and the time scale of its distances.
struct PreparedWaveform {
  std::span<const std::int8_t> samples;
  std::uint32_t step = 1;
  std::uint16_t scale = 0;  // distance units per 512 samples
  std::uint32_t rate = 0;   // effective sampling rate (the caller's rate / step)
};

struct RecogStores;

// Decimates by the plan into the sample store; an E-13B waveform is low-pass filtered as well.
PreparedWaveform PrepareWaveform(RecogStores& stores, Font font,
                                 std::span<const std::int8_t> samples, std::uint32_t rate,
                                 const WaveformPlan& plan);

// The 17-tap low-pass filter of E-13B waveforms, in place (fewer than 17 samples: unchanged).
void LowPassFilter(RecogStores& stores, std::span<std::int8_t> samples);

// Distance units per 512 samples at an effective sampling rate (a quarter of a thousandth of an
// inch at 10 inches per second).
std::uint16_t TimeScale(std::uint32_t effectiveRate);

// The E-13B reader: the line record of a prepared waveform. Its framing is built; naming the
// characters is not yet, so every character place it finds reads as a reject.
void ReadE13BWaveform(const PreparedWaveform& waveform, LineRecord& line);

// The second look at doubtful E-13B characters: every "2", every "5" and the first five rejects
// are read again from their stretch of prepared waveform, resampled to a fixed scale, normalised
// in amplitude and compared with profile envelopes of the fourteen characters. The verdict may
// confirm, replace or reject the character; counts and amplitude measures follow.
// `learnt`: tables learnt elsewhere than the library's own (none: the library's).
struct E13BLearnt;
void SecondLook(const PreparedWaveform& waveform, LineRecord& line, const E13BLearnt* learnt = nullptr);

// The weak-character rule of the short-form export: on lines of 12 characters or more, each of
// the last few characters whose amplitude, weighted by its confidence and its neighbours, stays
// under a third of the line's trimmed mean amplitude becomes a reject. A line with too few
// amplitudes for the trimmed mean is left as it is.
void ApplyWeakCharacterRule(LineRecord& line);

// The CMC-7 reader: the line record of a prepared waveform.
void ReadCmc7Waveform(const PreparedWaveform& waveform, LineRecord& line);

// The code line as printed, read left to right: each character at its slot's distance from the
// end, blanks between, at most 130 characters and a closing zero. Returns the text's length.
std::size_t LayoutCodeLine(const LineRecord& line, std::span<char, kLaidOutTextBytes> text);

// A character box of the image band: its first line (right edge) and last line (left edge), the
// upper and lower band rows of its ink (-1 when none), its centre, and once read its character
// and score.
struct BandBox {
  std::int32_t first = 0;
  std::int32_t last = 0;
  std::int32_t upper = -1;
  std::int32_t lower = -1;
  std::int32_t centreLine = 0;
  std::int32_t centreRow = 0;
  char character = '?';
  std::int32_t score = 0;
};

inline constexpr std::size_t kBandCells = 62;
inline constexpr std::size_t kMaxRuns = 1300;

// The library's working storage.
struct RecogStores {
  // The second look's profiles and the image band's templates, when not the library's own (a
  // benchmark reads with tables it learnt with one printer's outline left out).
  const E13BLearnt* learnt = nullptr;
  std::array<std::uint8_t, kMaxImageLines * kLineBytes> lineImage{};
  std::int32_t lineCount = 0;
  std::int32_t usedLineHeight = 0;
  std::array<std::int8_t, kSampleStoreBytes> samples{};
  std::array<std::int16_t, kFilterStoreSamples> filterIn{};
  std::array<std::int16_t, kFilterStoreSamples> filterOut{};
  LineRecord line;
  std::array<char, kLaidOutTextBytes> text{};
  // Image band reading: the binarised band (1 light, 0 ink), per-line ink counts, runs and boxes.
  std::array<std::uint8_t, kMaxImageLines * kBandCells> band{};
  std::int32_t bandFrom = 0;
  std::int32_t bandTo = 0;
  std::int32_t bandUpper = 0;
  std::int32_t bandLower = 0;
  std::array<std::int32_t, kMaxImageLines> lineInk{};
  std::array<std::int32_t, kMaxImageLines> pairInk{};
  std::array<std::array<std::int32_t, 2>, kMaxRuns> runs{};
  std::size_t boxCount = 0;
  std::array<BandBox, kMaxLineCharacters> boxes{};
  // The local threshold's running sums (19 lines of column sums, up to 800 rows each).
  std::array<std::int32_t, 19 * kLineBytes> thresholdRing{};
  std::array<std::int32_t, kLineBytes> thresholdWindow{};
  // An omni-font zone binarised (1 light, 0 ink), line by line, zoneRows cells a line.
  std::array<std::uint8_t, 260000> zoneCells{};
  std::int32_t zoneFirst = 0;
  std::int32_t zoneLines = 0;
  std::int32_t zoneRows = 0;
};

}  // namespace kvxrecog
