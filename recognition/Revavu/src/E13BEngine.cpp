// The E-13B engine: the shared E-13B waveform reader over the conditioned buffer in this
// engine's dialect, then the template check of doubtful characters.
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

void RunE13BWith(const TemplateSet& set, std::span<const std::int8_t> conditioned,
                 const ImageView* image, CharacterRecord& record) {
  ReadE13B(conditioned, record);
  TemplateCheck(conditioned, record, set);
  if (image != nullptr) ImageAssist(*image, record);
}

void RunE13B(std::span<const std::int8_t> conditioned, const ImageView* image,
             CharacterRecord& record) {
  RunE13BWith(CheckedInTemplates(), conditioned, image, record);
}

}  // namespace revavu
