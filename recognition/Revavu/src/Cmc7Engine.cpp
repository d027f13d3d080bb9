// The CMC-7 engine: the shared CMC-7 waveform reader over the conditioned buffer, with the
// recognisers' rules (those of release 1.4.8 in Revavu_CMC7).
#include "KVXRecog/readers/Cmc7Reader.h"
#include "Revavu/Engine.h"

namespace revavu {

void RunCmc7(std::span<const std::int8_t> conditioned, const Build& build, CharacterRecord& record) {
  record = CharacterRecord{};
  const kvxrecog::PreparedWaveform waveform{conditioned, 1, kScale, kStep};
  static kvxrecog::LineRecord line;
  kvxrecog::cmc7::ReadWithRules(
      waveform, build.earlierCmc7 ? kvxrecog::cmc7::kEarlierRecogniserRules : kvxrecog::cmc7::kRecogniserRules,
      line);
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
