// One recognition: conditioning, the build's engine, and the result laid out for the block.
#include <algorithm>

#include "Revavu/Engine.h"

namespace revavu {

namespace {

// A conditioned-buffer place or distance in the caller's input samples.
std::uint16_t ToInput(std::int64_t resampled, std::int32_t speedValue) {
  return static_cast<std::uint16_t>(resampled * speedValue / kStep);
}

}  // namespace

void FillResult(const CharacterRecord& record, std::int32_t speedValue, Result& result) {
  result.text.fill(0);
  result.textLength = 0;
  const std::size_t n = record.count;
  for (std::size_t i = 0; i < n; ++i) {
    const Character& c = record.characters[i];
    result.confidence[i] = c.Confidence();
    if (i == 0) result.positions[1] = ToInput(c.place, speedValue);
    if (i + 1 == n) {
      result.positions[2] = ToInput(c.place, speedValue);
    } else {
      result.positions[3 + i] =
          ToInput(static_cast<std::int64_t>(record.characters[i + 1].place) - c.place, speedValue);
    }
  }
  result.rejectCount = static_cast<std::uint8_t>(record.rejects);
  result.countWritten = true;
  if (n == 0) {
    result.status |= 2;
    result.positions[0] = 0;
    result.positions[1] = 0;
    result.positions[2] = 0;
    return;
  }
  result.positions[0] = static_cast<std::uint16_t>((n - 1) & 0xFF);
  // The text reads against the waveform: the first character met is the last one written, the
  // code sequence's spaces stay blanks.
  const int first = record.characters[0].slot;
  const int last = record.characters[n - 1].slot;
  const std::size_t length =
      static_cast<std::size_t>(std::clamp(last - first + 1, 0, static_cast<int>(kMaxCharacters)));
  std::fill_n(result.text.begin(), length, ' ');
  for (const Character& c : record.view()) {
    const int offset = c.slot - first;
    if (offset < 0 || static_cast<std::size_t>(offset) >= length) continue;
    result.text[length - 1 - static_cast<std::size_t>(offset)] = c.character;
  }
  result.textLength = length;
}

kj::base::Status Recognise(const Build& build, std::span<const std::uint8_t> samples,
                           std::int32_t speedValue, const ImageView* image, Result& result) {
  result = Result{};
  // The conditioned waveform lives on the call's stack, as the recognisers' callers expect no
  // allocation.
  std::array<std::int8_t, kConditionedBytes> buffer;
  auto conditioned = Condition(samples, speedValue, build, buffer);
  if (!conditioned.ok()) return conditioned.status();
  const std::span<const std::int8_t> waveform(buffer.data(), *conditioned);
  if (build.mode == EngineMode::kE13B) {
    RunE13B(waveform, image, result.record);
  } else {
    RunCmc7(waveform, build, result.record);
  }
  FillResult(result.record, speedValue, result);
  return kj::base::Status::Ok();
}

}  // namespace revavu
