// The three exports of one deliverable and the handle exports. Compiled once per deliverable:
// REVAVU_CMC7 selects Revavu_CMC7's prefix and build constants, otherwise Revavu_E13B's.
#include <cstring>

#include "Revavu/Blocks.h"
#include "Revavu/Engine.h"
#include "platform/win/registered_buffer.h"

#if defined(REVAVU_CMC7)
// The name is pasted on by ##, so REVAVU_EXPORT(recog) becomes MI_CMC7_recog here and
// MI_E13B_recog in the other build.
#define REVAVU_EXPORT(name) MI_CMC7_##name
#else
#define REVAVU_EXPORT(name) MI_E13B_##name
#endif

namespace revavu {
namespace {

#if defined(REVAVU_CMC7)
constexpr const Build& kThisBuild = kCmc7Build;
#else
constexpr const Build& kThisBuild = kE13BBuild;
#endif

// Ten times the speed setting; it lives from load to unload.
std::int32_t speedValue = kDefaultSpeedValue;

// The caller's buffer a handle names, when it holds `needed` bytes; null otherwise.
std::uint8_t* Lookup(std::uint32_t handle, std::size_t needed) {
  // The registry's pointer is const, but the text and positions buffers are written through this
  // same lookup, hence the cast.
  const platform::win::RegisteredBuffer entry = platform::win::FindBuffer(handle, needed);
  return static_cast<std::uint8_t*>(const_cast<void*>(entry.data));
}

// Stores the low byte first and one byte at a time, so `at` needs no alignment: 0x1234 becomes 34
// 12.
void WriteU16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v & 0xFF);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}

// Works in three stages: resolve every handle, recognise, then copy the result out. A failure in
// the first two returns its export code with text, positions, confidence and rejectCount
// untouched; success returns 0.
std::int32_t Recog(MiRecogBlock* block) {
  if (block == nullptr) return ExportCode(Fail(Failure::kBadBlock, "no block"));
  // Cleared before the checks, so a call that fails later does not leave the previous call's
  // status in the block.
  block->status = 0;
  if (block->sampleCount > kThisBuild.sampleLimit) {
    return ExportCode(Fail(Failure::kTooLong, "too many samples"));
  }
  // Every buffer is resolved with its size before anything is written.
  const std::uint8_t* samples = nullptr;
  // An empty call needs no samples handle: the pointer stays null and the span built from it has
  // length 0.
  if (block->sampleCount > 0) {
    samples = Lookup(block->samples, block->sampleCount);
    if (samples == nullptr) return ExportCode(Fail(Failure::kBadBlock, "samples"));
  }
  std::uint8_t* text = Lookup(block->text, kTextBytes);
  std::uint8_t* positions = Lookup(block->positions, kPositionElements * 2);
  if (text == nullptr || positions == nullptr) {
    return ExportCode(Fail(Failure::kBadBlock, "text or positions"));
  }
  ImageView image;
  bool withImage = false;
  // The CMC-7 build ignores the image handle altogether, even an invalid one.
  if (kThisBuild.mode == EngineMode::kE13B && block->image != 0) {
    const std::uint8_t* recordBytes = Lookup(block->image, sizeof(MiImageRecord));
    if (recordBytes == nullptr) return ExportCode(Fail(Failure::kBadBlock, "image record"));
    MiImageRecord record;
    // Copied out because the caller's bytes need not be aligned for the record type.
    std::memcpy(&record, recordBytes, sizeof record);
    // An unusable image is no error, and recognition goes on without it. A usable one whose pixel
    // handle does not cover height times width bytes fails the call.
    if (ImageUsable(record.pixels != 0, record.height, record.width)) {
      image = ImageView{Lookup(record.pixels, std::size_t{record.height} * record.width),
                        record.height, record.width};
      if (image.pixels == nullptr) return ExportCode(Fail(Failure::kBadBlock, "image pixels"));
      withImage = true;
    }
  }

  static Result result;  // module-wide, as the engines' storage is
  const kj::base::Status status = Recognise(
      kThisBuild, std::span<const std::uint8_t>(samples, block->sampleCount), speedValue,
      withImage ? &image : nullptr, result);
  if (!status.ok()) return ExportCode(status);

  std::memcpy(text, result.text.data(), result.textLength + 1);
  const std::size_t n = result.record.count;
  positions[0] = static_cast<std::uint8_t>(result.positions[0] & 0xFF);
  WriteU16(positions + 2, result.positions[1]);
  WriteU16(positions + 4, result.positions[2]);
  // Elements from 3 on start at byte 6, and n - 1 of them are written: n = 3 fills bytes 6 to 9.
  // Writing the test as i + 1 < n keeps n = 0 from wrapping round.
  for (std::size_t i = 0; i + 1 < n; ++i) WriteU16(positions + 2 * (3 + i), result.positions[3 + i]);
  std::memcpy(block->confidence, result.confidence.data(), n);
  block->rejectCount = result.rejectCount;
  block->status = result.status;
  return 0;
}

}  // namespace
}  // namespace revavu

extern "C" {

// A null buffer just asks for the number. Otherwise the buffer must hold 64 bytes plus the version
// text and its terminator; bytes 4 to 63 are left alone.
std::int32_t REVAVU_EXPORT(version)(char* buffer) {
  const revavu::Build& build = revavu::kThisBuild;
  if (buffer != nullptr) {
    std::memcpy(buffer, build.versionDigits, 4);
    std::memcpy(buffer + 64, build.versionText, std::strlen(build.versionText) + 1);
  }
  return build.versionNumber;
}

std::int32_t REVAVU_EXPORT(setspeed)(std::int32_t speed) {
  revavu::speedValue = revavu::NextSpeedValue(revavu::speedValue, speed);
  // Converts back to the caller's unit, dropping any remainder: a stored 125 returns 12.
  return revavu::speedValue / 10;
}

std::int32_t REVAVU_EXPORT(recog)(MiRecogBlock* block) { return revavu::Recog(block); }

std::uint32_t kvx_handle_register(const void* data, std::uint32_t bytes) {
  return platform::win::RegisterBuffer(data, bytes);
}

void kvx_handle_release(std::uint32_t handle) { platform::win::ReleaseBuffer(handle); }

}  // extern "C"
