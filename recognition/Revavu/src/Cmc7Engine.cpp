// The CMC-7 engine: the shared CMC-7 waveform reader over the conditioned buffer.
#include "Cmc7Reader.h"
#include "Revavu/Engine.h"

namespace revavu {

void RunCmc7(std::span<const std::int8_t> conditioned, const Build& build, CharacterRecord& record) {
  (void)build;
  record = CharacterRecord{};
  kvxrecog::PreparedWaveform waveform{conditioned, 1, kScale, kStep};
  static kvxrecog::LineRecord line;
  kvxrecog::ReadCmc7Waveform(waveform, line);
  for (const kvxrecog::LineCharacter& c : line.view()) {
    if (record.count == kMaxCharacters) break;
    Character& out = record.characters[record.count++];
    out.slot = c.slot;
    out.place = c.position + 1;
    out.character = c.character;
    out.baseConfidence = c.character == '?' ? 0 : 99;
    if (c.character == '?') ++record.rejects;
  }
}

}  // namespace revavu
