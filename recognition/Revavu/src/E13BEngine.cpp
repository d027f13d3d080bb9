// The E-13B engine: the shared E-13B waveform reader over the conditioned buffer.
#include "E13BReader.h"
#include "Revavu/Engine.h"

namespace revavu {

void RunE13B(std::span<const std::int8_t> conditioned, const ImageView* image,
             CharacterRecord& record) {
  (void)image;
  record = CharacterRecord{};
  kvxrecog::PreparedWaveform waveform{conditioned, 1, kScale, kStep};
  static kvxrecog::LineRecord line;
  kvxrecog::e13b::ReadE13BDialect(waveform, kvxrecog::e13b::Dialect::kRevavu, line);
  for (const kvxrecog::LineCharacter& c : line.view()) {
    if (record.count == kMaxCharacters) break;
    Character& out = record.characters[record.count++];
    out.slot = c.slot;
    out.place = c.position + 1;
    out.strength = c.amplitude;
    out.character = c.character;
    out.baseConfidence = c.character == '?' ? 0 : 99;
    if (c.character == '?') ++record.rejects;
  }
}

}  // namespace revavu
