// The E-13B engine: the shared E-13B waveform reader over the conditioned buffer in this
// engine's dialect, then the template check of doubtful characters.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "E13BReader.h"
#include "ImageAssist.h"
#include "Revavu/Engine.h"
#include "TemplateCheck.h"

namespace revavu {

void ReadE13B(std::span<const std::int8_t> conditioned, CharacterRecord& record) {
  record = CharacterRecord{};
  const kvxrecog::PreparedWaveform waveform{conditioned, 1, kScale, kStep};
  static kvxrecog::LineRecord line;
  kvxrecog::e13b::ReadE13BDialect(waveform, kvxrecog::e13b::Dialect::kRevavu, line);
  for (const kvxrecog::LineCharacter& c : line.view()) {
    if (record.count == kMaxCharacters) break;
    Character& out = record.characters[record.count++];
    out.slot = c.slot;
    // The buffer place of a peak is the detector's read position after the peak's sample.
    out.place = c.position + 1;
    out.strength = c.amplitude;
    out.character = c.character;
    out.possible = c.possible;
    out.baseConfidence = c.character == '?' ? 0 : 99;
    if (c.character == '?') ++record.rejects;
  }
}

namespace {

// One character pitch (500 engine distance units) in conditioned samples, and a grid column (52).
constexpr double kPitchSamples = 500.0 * 512 / kScale;
constexpr double kColumnSamples = 52.0 * 512 / kScale;
// The level the framing's rules call a strong pulse: the detector's significance level and its
// least amplitude (T + H). No character within the print limits has its strongest edge below it
// (the dash's bars, 0.4 of the height, give 10 steps at half the nominal signal); good print's
// stray ink in a clear place gives under 4 (a 0.004-inch spot at twice the signal), and a worn
// head's noise reaches 6 there.
constexpr int kStrongPulse = 6 + 2;

}  // namespace

int MarkDroppedCharacters(std::span<const std::int8_t> conditioned, CharacterRecord& record) {
  const auto n = static_cast<std::int32_t>(conditioned.size());
  // The stretch of an empty place that only its own character's ink can reach: from half a column
  // before where its first edge would lie to six columns past it, and never within the reach of
  // the neighbours' own ink: the character before ends within seven columns and a half of its
  // first edge, the one after rises within a column before its own.
  const auto from = static_cast<std::int32_t>(-kColumnSamples / 2);
  const auto to = static_cast<std::int32_t>(6 * kColumnSamples);
  const auto lastEdge = static_cast<std::int32_t>(std::lround(7.5 * kColumnSamples));
  const auto column = static_cast<std::int32_t>(std::lround(kColumnSamples));
  const auto pitch = [](int places) {
    return static_cast<std::int32_t>(std::lround(places * kPitchSamples));
  };
  // The first sample of the stretch [first, last) at the strong pulse's level, or -1.
  const auto inkIn = [&](std::int32_t first, std::int32_t last) {
    for (std::int32_t p = std::max(0, first); p < std::min(n, last); ++p) {
      if (std::abs(static_cast<int>(conditioned[static_cast<std::size_t>(p)])) >= kStrongPulse)
        return p;
    }
    return std::int32_t{-1};
  };
  // A reject at index i of the record (later characters move up one), placed at the first ink
  // found.
  const auto insert = [&](std::size_t i, int slot, std::int32_t inkAt) {
    for (std::size_t k = record.count; k > i; --k) record.characters[k] = record.characters[k - 1];
    Character& mark = record.characters[i];
    mark = Character{};
    mark.slot = slot;
    mark.place = inkAt + 1;
    mark.character = '?';
    mark.baseConfidence = 0;
    ++record.count;
    ++record.rejects;
  };
  int marked = 0;
  if (record.count == 0) return 0;
  // A place before the first character read (the line's pitch goes on before it too).
  {
    const Character& head = record.characters[0];
    const std::int32_t expected = head.place - pitch(1);
    const std::int32_t inkAt = inkIn(expected + from, std::min(expected + to, head.place - column));
    if (inkAt >= 0 && record.count < kMaxCharacters) {
      for (Character& c : record.view()) ++c.slot;
      insert(0, head.slot - 1, inkAt);
      ++marked;
    }
  }
  for (std::size_t i = 1; i < record.count; ++i) {
    const Character before = record.characters[i - 1];
    const Character after = record.characters[i];
    for (int slot = before.slot + 1; slot < after.slot && record.count < kMaxCharacters; ++slot) {
      const std::int32_t expected = before.place + pitch(slot - before.slot);
      const std::int32_t inkAt = inkIn(std::max(expected + from, before.place + lastEdge),
                                       std::min(expected + to, after.place - column));
      if (inkAt < 0) continue;
      insert(i, slot, inkAt);
      ++marked;
      ++i;  // the character after stays the next to look beyond
    }
  }
  // A place after the last one.
  if (record.count < kMaxCharacters) {
    const Character& tail = record.characters[record.count - 1];
    const std::int32_t expected = tail.place + pitch(1);
    const std::int32_t inkAt =
        inkIn(std::max(expected + from, tail.place + lastEdge), expected + to);
    if (inkAt >= 0) {
      insert(record.count, tail.slot + 1, inkAt);
      ++marked;
    }
  }
  return marked;
}

void RunE13BWith(const TemplateSet& set, std::span<const std::int8_t> conditioned,
                 const ImageView* image, CharacterRecord& record) {
  ReadE13B(conditioned, record);
  TemplateCheck(conditioned, record, set);
  MarkDroppedCharacters(conditioned, record);
  if (image != nullptr) ImageAssist(*image, record);
}

void RunE13B(std::span<const std::int8_t> conditioned, const ImageView* image,
             CharacterRecord& record) {
  RunE13BWith(CheckedInTemplates(), conditioned, image, record);
}

}  // namespace revavu
