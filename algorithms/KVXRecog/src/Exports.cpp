// The library's four recognition exports and the handle exports.
//
// Blocks hold 32-bit handles where a caller's address would be; each handle names a registered
// buffer with its size. Every output a call may write is looked up and size-checked before the
// first byte is written, so a refused call leaves the caller's memory as it was (apart from the
// version number, the line image and a cleared status word, which a caller may see early).
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "KVXRecog/Blocks.h"
#include "KVXRecog/Engine.h"
#include "KVXRecog/readers/BandReader.h"
#include "Exports.h"
#include "KVXRecog/OcrCipher.h"
#include "OmniFont.h"
#include "platform/win/debug_trace.h"
#include "platform/win/registered_buffer.h"

namespace kvxrecog {

namespace {

// A caller's buffer: null when the handle was 0, unknown, or named too few bytes.
struct Buffer {
  std::uint8_t* data = nullptr;
  std::size_t bytes = 0;
  bool null = true;  // the handle was 0

  bool valid() const { return data != nullptr; }
};

Buffer Lookup(std::uint32_t handle, std::size_t needed) {
  Buffer b;
  if (handle == 0) return b;
  b.null = false;
  const platform::win::RegisteredBuffer entry = platform::win::FindBuffer(handle, needed);
  if (entry.data == nullptr) return b;
  b.data = static_cast<std::uint8_t*>(const_cast<void*>(entry.data));
  b.bytes = entry.bytes;
  return b;
}

template <class Block>
bool ReadBlock(std::uint32_t handle, Block& block) {
  const Buffer b = Lookup(handle, sizeof(Block));
  if (!b.valid()) return false;
  std::memcpy(&block, b.data, sizeof(Block));
  return true;
}

void WriteI32(const Buffer& b, std::int32_t v) {
  if (b.valid()) std::memcpy(b.data, &v, sizeof v);
}

// An optional output: 0 means not wanted; any other handle must name `needed` bytes.
bool OptionalOut(std::uint32_t handle, std::size_t needed, Buffer& out) {
  out = Lookup(handle, needed);
  return out.null || out.valid();
}

constexpr std::uint32_t kFileVersion[4] = {KVXRECOG_VERSION_MAJOR, KVXRECOG_VERSION_MINOR,
                                           KVXRECOG_VERSION_PATCH, 0};

// major x 100 + minor x 10 + the third part, from this module's own file; 0 when the module
// cannot be found or its path is longer than the library ever accepted.
std::int32_t RecogVersionNumber() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&RecogVersionNumber), &info) == 0 ||
      info.dli_fname == nullptr || std::strlen(info.dli_fname) > 260) {
    return 0;
  }
  return static_cast<std::int32_t>(kFileVersion[0] * 100 + kFileVersion[1] * 10 +
                                   kFileVersion[2]);
}

// The library's one set of working stores, in static storage as the exports' callers expect.
RecogStores& Stores() {
  static RecogStores stores;
  return stores;
}

// The outputs of a reading, resolved before any of them is written.
struct ReadingOuts {
  Buffer count, characters, positions, text, status;
};

bool ResolveResult(std::uint32_t resultHandle, ReadingOuts& outs) {
  RecogResult result{};
  if (!ReadBlock(resultHandle, result)) return false;
  return OptionalOut(result.countOut, 4, outs.count) &&
         OptionalOut(result.charactersOut, 1, outs.characters) &&
         OptionalOut(result.positionsOut, 4, outs.positions) &&
         OptionalOut(result.textOut, kLaidOutTextBytes, outs.text) &&
         OptionalOut(result.statusOut, 4, outs.status);
}

// Copies `lines` lines of 800 bytes from the caller's image into the line image.
kj::base::Status TakeLines(RecogStores& stores, std::uint32_t image, std::int32_t lines,
                           std::int32_t height, bool invert) {
  if (lines < 0 || static_cast<std::size_t>(lines) > kMaxImageLines) {
    return Failure(RecogFailure::kBadImageOrOption, "more image lines than the store holds");
  }
  const std::size_t bytes = static_cast<std::size_t>(lines) * kLineBytes;
  if (bytes > 0) {
    const Buffer b = Lookup(image, bytes);
    if (!b.valid()) return Failure(RecogFailure::kBadImageOrOption, "image buffer too small");
    for (std::size_t i = 0; i < bytes; ++i) {
      stores.lineImage[i] = invert ? static_cast<std::uint8_t>(255 - b.data[i]) : b.data[i];
    }
  }
  stores.lineCount = lines;
  stores.usedLineHeight = height;
  return kj::base::Status::Ok();
}

struct WaveformInput {
  std::uint8_t font;
  std::uint32_t samples;
  std::uint32_t sampleCount;
  std::uint32_t samplingRate;
};

struct WaveformReading {
  std::uint32_t step = 1;
  band::AssistOutcome assist;
};

// Font, windows, preparation and reading, the second look and the image assist: the steps both
// waveform exports share.
kj::base::StatusOr<WaveformReading> ReadWaveform(RecogStores& stores, const WaveformInput& in,
                                                 std::int32_t directive, bool weakCharacterRule) {
  if (in.font != 1 && in.font != 2) return Failure(RecogFailure::kBadFont, "font not 1 or 2");
  const Font font = static_cast<Font>(in.font);
  auto plan = PlanWaveform(font, in.sampleCount, in.samplingRate);
  if (!plan.ok()) return plan.status();
  const Buffer samples = Lookup(in.samples, in.sampleCount);
  if (!samples.valid()) {
    return Failure(RecogFailure::kSampleCount, "sample buffer shorter than the count");
  }
  const PreparedWaveform prepared = PrepareWaveform(
      stores, font,
      std::span<const std::int8_t>(reinterpret_cast<const std::int8_t*>(samples.data),
                                   in.sampleCount),
      in.samplingRate, *plan);
  stores.line = LineRecord{};
  WaveformReading reading;
  reading.step = prepared.step;
  if (font == Font::kCmc7) {
    ReadCmc7Waveform(prepared, stores.line);
  } else {
    ReadE13BWaveform(prepared, stores.line);
    SecondLook(prepared, stores.line, stores.learnt);
    if (stores.lineCount > 0) reading.assist = band::ImageAssist(stores, prepared, directive);
    if (weakCharacterRule) ApplyWeakCharacterRule(stores.line);
  }
  LayoutCodeLine(stores.line, stores.text);
  return reading;
}

void CopyText(const RecogStores& stores, const Buffer& out) {
  if (out.valid()) std::memcpy(out.data, stores.text.data(), std::strlen(stores.text.data()) + 1);
}

// The image-intake checks of an ordinary image; rows and row length must also fit the caller's
// buffer.
kj::base::Status CheckImage(const RecogImage& image, bool omniFont, Buffer& pixels) {
  auto bad = [](const char* what) { return Failure(RecogFailure::kBadImageOrOption, what); };
  if (image.bitsPerPixel != 8) return bad("bits per pixel not 8");
  if (omniFont ? image.format != 6 : (image.format != 1 && image.format != 6)) {
    return bad("format not accepted");
  }
  if (image.invert != 0 && image.invert != 1) return bad("invert not 0 or 1");
  if (image.rows < 0 || image.rowLength < 0) return bad("negative image size");
  const std::size_t area = static_cast<std::size_t>(image.rows) *
                           static_cast<std::size_t>(image.rowLength);
  if (area > kMaxImageLines * kLineBytes) return bad("image too large");
  if (omniFont) {
    if (image.rows < 125 || image.rowLength > 2600) return bad("image size not accepted");
    // The lines are taken 800 bytes each, so the line count is bounded by the store as well.
    if (static_cast<std::size_t>(image.rows) > kMaxImageLines) return bad("too many lines");
    pixels = Lookup(image.pixels, static_cast<std::size_t>(image.rows) * kLineBytes);
  } else {
    if (image.format == 1 && (image.rows < 125 || image.rowLength > 2600)) {
      return bad("image size not accepted");
    }
    if (image.format == 6 && (image.rowLength < 125 || image.rows > 2600)) {
      return bad("image size not accepted");
    }
    pixels = Lookup(image.pixels, area);
  }
  if (!pixels.valid()) return bad("pixel buffer too small");
  return kj::base::Status::Ok();
}

// Writes the reading in stores.line: count, characters, positions (line-record positions times
// `step`), laid-out text and status; `read` receives the characters as text. False, with nothing
// written, when the character or position buffer is shorter than the count.
bool WriteReading(RecogStores& stores, const ReadingOuts& outs, std::uint32_t step, char* read) {
  const LineRecord& line = stores.line;
  if ((outs.characters.valid() && outs.characters.bytes < line.count) ||
      (outs.positions.valid() && outs.positions.bytes / 4 < line.count)) {
    return false;
  }
  LayoutCodeLine(line, stores.text);
  WriteI32(outs.count, static_cast<std::int32_t>(line.count));
  for (std::size_t i = 0; i < line.count; ++i) {
    const LineCharacter& c = line.characters[i];
    read[i] = c.character;
    if (outs.characters.valid()) outs.characters.data[i] = static_cast<std::uint8_t>(c.character);
    if (outs.positions.valid()) {
      const std::int32_t at = c.position * static_cast<std::int32_t>(step);
      std::memcpy(outs.positions.data + 4 * i, &at, 4);
    }
  }
  CopyText(stores, outs.text);
  std::int32_t flags = line.count == 0 ? kRecogNothingRead : 0;
  if (line.rejects > 0) flags |= kRecogHasReject;
  WriteI32(outs.status, flags);
  return true;
}

}  // namespace

// The code-line band of an ordinary image: the 125 rows nearest the lower edge, one line per
// document column from the right edge, in bytes 675 to 799 of each line.
void BuildBand(RecogStores& stores, const RecogImage& image, const std::uint8_t* pixels) {
  constexpr std::size_t kBand = 125;
  const auto rows = static_cast<std::size_t>(image.rows);
  const auto rowLength = static_cast<std::size_t>(image.rowLength);
  const std::size_t lines = image.format == 1 ? rowLength : rows;
  for (std::size_t line = 0; line < lines; ++line) {
    std::uint8_t* out = stores.lineImage.data() + line * kLineBytes + (kLineBytes - kBand);
    for (std::size_t k = 0; k < kBand; ++k) {
      const std::uint8_t v =
          image.format == 1 ? pixels[(rows - kBand + k) * rowLength + (rowLength - 1 - line)]
                            : pixels[line * rowLength + (rowLength - kBand + k)];
      out[k] = image.invert == 1 ? static_cast<std::uint8_t>(255 - v) : v;
    }
  }
  stores.lineCount = static_cast<std::int32_t>(lines);
  stores.usedLineHeight = static_cast<std::int32_t>(kBand);
}

std::int32_t RecogMicr(RecogStores& stores, const RecogMicrParams* params) {
  if (params == nullptr) return -20;
  const Buffer version = Lookup(params->versionOut, 4);
  if (!version.valid()) return -20;
  ReadingOuts outs;
  if (params->samples != 0 && !ResolveResult(params->result, outs)) return -20;
  WriteI32(version, RecogVersionNumber());
  if (params->samples == 0) return 0;

  RecogMicrOptions options{};
  stores.lineCount = 0;
  stores.usedLineHeight = 0;
  if (params->options != 0) {
    if (!ReadBlock(params->options, options)) return -24;
    if (options.ocrDirective < 0 || options.ocrDirective > 2) return -24;
    const kj::base::Status taken =
        TakeLines(stores, options.assistImage, options.lineCount, options.usedLineHeight, false);
    if (!taken.ok()) return ExportCode(taken);
  }
  WriteI32(outs.status, 0);
  const auto reading =
      ReadWaveform(stores, {params->font, params->samples, params->sampleCount, params->samplingRate},
                   options.ocrDirective, false);
  if (!reading.ok()) return ExportCode(reading.status());
  const std::uint32_t step = reading->step;

  char read[kLaidOutTextBytes] = {};
  if (!WriteReading(stores, outs, step, read)) return -20;

  char trace[260];
  if (reading->assist.kind == band::AssistOutcome::Kind::kRead) {
    std::snprintf(trace, sizeof trace, "KVXRecog: E13B OCR Returns: %s\n", reading->assist.seen.data());
    platform::win::OutputDebugString(trace);
  } else if (reading->assist.kind == band::AssistOutcome::Kind::kFailed) {
    platform::win::OutputDebugString("KVXRecog: E13B OCR Assist Failed\n");
  }
  std::snprintf(trace, sizeof trace, "KVXRecog: %s Read: %s\n",
                params->font == 1 ? "E13B" : "CMC7", outs.characters.valid() ? read : "");
  platform::win::OutputDebugString(trace);
  return 0;
}

std::int32_t RecogSmpMicr(RecogStores& stores, const RecogSmpParams* params) {
  if (params == nullptr) return -20;
  const Buffer version = Lookup(params->versionOut, 4);
  if (!version.valid()) return -20;
  Buffer text;
  if (!OptionalOut(params->textOut, kLaidOutTextBytes, text)) return -20;
  WriteI32(version, RecogVersionNumber());
  if (params->samples == 0) return 0;
  if (params->ocrDirective < 0 || params->ocrDirective > 2) return -24;
  stores.lineCount = 0;
  stores.usedLineHeight = 0;
  if (params->assistImage != 0) {
    const kj::base::Status taken = TakeLines(stores, params->assistImage, params->lineCount,
                                             params->usedLineHeight, false);
    if (!taken.ok()) return ExportCode(taken);
  }
  const auto reading =
      ReadWaveform(stores, {params->font, params->samples, params->sampleCount, params->samplingRate},
                   params->ocrDirective, true);
  if (!reading.ok()) return ExportCode(reading.status());
  CopyText(stores, text);
  return 0;
}

std::int32_t RecogOcr(RecogStores& stores, const RecogOcrParams* params) {
  if (params == nullptr) return -20;
  const Buffer version = Lookup(params->versionOut, 4);
  if (!version.valid()) return -20;
  WriteI32(version, RecogVersionNumber());
  if (params->mode != 1) return -10;
  if (params->image == 0) return 0;
  ReadingOuts outs;
  if (!ResolveResult(params->result, outs)) return -20;
  RecogImage image{};
  if (!ReadBlock(params->image, image)) return -24;
  Buffer pixels;
  const kj::base::Status checked = CheckImage(image, false, pixels);
  if (!checked.ok()) return ExportCode(checked);
  BuildBand(stores, image, pixels.data);
  WriteI32(outs.status, 0);
  if (!band::ReadCodeLine(stores, 30) || stores.boxCount == 0) {
    return ExportCode(Failure(RecogFailure::kNoCodeLine, "no code line found in the band"));
  }
  // The boxes in order from the right edge, in consecutive slots, at their first lines.
  LineRecord& line = stores.line;
  line = LineRecord{};
  for (std::size_t i = 0; i < stores.boxCount; ++i) {
    const BandBox& box = stores.boxes[i];
    LineCharacter& c = line.characters[line.count++];
    c = {static_cast<int>(i) + 1, box.first, -1, box.score,
         band::Accepted(box.character) ? box.character : '?'};
    if (c.character == '?') ++line.rejects;
    if (c.character == 'O') ++line.onUs;
  }
  char read[kLaidOutTextBytes] = {};
  return WriteReading(stores, outs, 1, read) ? 0 : -20;
}

std::int32_t RecogOmniFont(RecogStores& stores, const RecogOmniFontParams* params) {
  if (params == nullptr) return -20;
  const Buffer version = Lookup(params->versionOut, 4);
  if (!version.valid()) return -20;
  WriteI32(version, RecogVersionNumber());
  if (params->image == 0) return 0;
  if (params->zoneCount < 0) return 0;
  if (params->zoneCount == 0 || params->zoneCount > 10) return -20;
  const auto zoneCount = static_cast<std::size_t>(params->zoneCount);
  const Buffer zones = Lookup(params->zones, zoneCount * sizeof(OmniZone));
  const Buffer results = Lookup(params->results, zoneCount * sizeof(OmniZoneResult));
  if (!zones.valid() || !results.valid()) return -20;
  RecogImage image{};
  if (!ReadBlock(params->image, image)) return -24;
  Buffer pixels;
  const kj::base::Status checked = CheckImage(image, true, pixels);
  if (!checked.ok()) return ExportCode(checked);
  const kj::base::Status taken =
      TakeLines(stores, image.pixels, image.rows, image.rowLength, image.invert == 1);
  if (!taken.ok()) return ExportCode(taken);
  for (std::size_t z = 0; z < zoneCount; ++z) {
    OmniZone zone{};
    std::memcpy(&zone, zones.data + z * sizeof(OmniZone), sizeof zone);
    if (!omni::KnownZoneType(zone.zoneType)) return -10;
    OmniZoneResult result{};
    std::memcpy(&result, results.data + z * sizeof(OmniZoneResult), sizeof result);
    // The zone's outputs, resolved before any of them is written.
    Buffer count, text, length, confidences, status;
    if (!OptionalOut(result.countOut, 4, count) || !OptionalOut(result.statusOut, 4, status)) return -20;
    text = Lookup(result.text, 256);
    length = Lookup(result.textLengthOut, 4);
    confidences = Lookup(result.confidencesOut, 4);
    if (!text.valid() || !length.valid() || !confidences.valid()) return -20;

    const omni::ZoneReading reading = omni::ReadOmniZone(
        stores, {zone.zoneType, zone.firstLine, zone.startHeight, zone.zoneHeight, zone.zoneLength});
    if (!reading.setUp) {
      WriteI32(count, 0);
      WriteI32(status, 0);
      continue;
    }
    if (confidences.bytes / 4 < reading.count) return -20;
    std::int32_t flags = reading.count == 0 ? 1 : 0;
    std::span<std::uint8_t, 256> buffer(text.data, 256);
    std::fill(buffer.begin(), buffer.end(), 0);
    for (std::size_t i = 0; i < reading.count; ++i) {
      const omni::ZoneCharacter& c = reading.characters[i];
      buffer[i] = static_cast<std::uint8_t>(c.character);
      if (c.character == '?') flags = 2;
      std::memcpy(confidences.data + 4 * i, &c.confidence, 4);
    }
    std::int32_t n = static_cast<std::int32_t>(reading.count);
    if (!EncipherOcrResult(buffer, reading.count)) {
      std::fill(buffer.begin(), buffer.end(), 0);
      n = 0;
    }
    WriteI32(count, n);
    WriteI32(length, n);
    WriteI32(status, flags);
  }
  return 0;
}

}  // namespace kvxrecog

extern "C" {

std::int32_t Recog_MICR(const RecogMicrParams* params) {
  return kvxrecog::RecogMicr(kvxrecog::Stores(), params);
}
std::int32_t Recog_SMP_MICR(const RecogSmpParams* params) {
  return kvxrecog::RecogSmpMicr(kvxrecog::Stores(), params);
}
std::int32_t Recog_OCR(const RecogOcrParams* params) {
  return kvxrecog::RecogOcr(kvxrecog::Stores(), params);
}
std::int32_t Recog_OmniFont(const RecogOmniFontParams* params) {
  return kvxrecog::RecogOmniFont(kvxrecog::Stores(), params);
}

std::uint32_t kvx_handle_register(const void* data, std::uint32_t bytes) {
  return platform::win::RegisterBuffer(data, bytes);
}

void kvx_handle_release(std::uint32_t handle) { platform::win::ReleaseBuffer(handle); }

}  // extern "C"
