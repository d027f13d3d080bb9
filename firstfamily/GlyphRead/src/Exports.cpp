// GlyphRead's exports: argument checks, the caller's pixels through the handle table, and the
// output formats. Nothing is written to a caller's buffer before the call knows its outcome.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "GlyphRead/Engine.h"
#include "platform/win/registered_buffer.h"

namespace glyphread {

namespace {

// Failures on the left are the status codes Fail stores; the numbers on the right are what callers
// of the exports see.
constexpr std::array<std::pair<Failure, std::int32_t>, 4> kExportCodes{{
    {Failure::kBadArgument, -2},
    {Failure::kFirstPass, -4},
    {Failure::kSecondPass, -5},
    {Failure::kNothingRead, -6},
}};

// Any other byte, such as the 0 of an unread character, is shown as '?' by FormatMicr.
bool InMicrAlphabet(std::uint8_t c) {
  return (c >= '0' && c <= '9') || c == 'T' || c == 'A' || c == 'O' || c == 'D' || c == ' ' ||
         c == '?';
}

CharacterResult Result(int position, const CharacterEntry& e) {
  CharacterResult r{};
  r.position = position;
  r.firstChoice = e.firstChar;
  r.firstConfidence = e.firstConf;
  r.secondChoice = e.secondChar;
  r.secondConfidence = e.secondConf;
  return r;
}

// The caller's pixels: null unless the handle names at least `needed` bytes.
const std::uint8_t* Pixels(std::uint32_t handle, std::int64_t needed, std::size_t& bytes) {
  // Two negative dimensions multiply to a positive size and pass here; the recognise functions
  // test each dimension before touching a pixel.
  if (handle == 0 || needed <= 0) return nullptr;
  const platform::win::RegisteredBuffer entry =
      platform::win::FindBuffer(handle, static_cast<std::size_t>(needed));
  if (entry.data == nullptr) return nullptr;
  bytes = entry.bytes;
  return static_cast<const std::uint8_t*>(entry.data);
}

}  // namespace

// A status whose code is not in the table comes out as -6, the same as nothing read.
std::int32_t ExportCode(const kj::base::Status& status) {
  if (status.ok()) return 0;
  for (const auto& [failure, code] : kExportCodes)
    if (static_cast<std::int32_t>(failure) == status.code()) return code;
  return -6;
}

// The failure's number becomes the status code, which ExportCode later looks up, so the two must
// keep using the same enum.
kj::base::Status Fail(Failure failure, const char* what) {
  return kj::base::Status(static_cast<std::int32_t>(failure), "GlyphRead", what);
}

LineOutput FormatMicr(const CharacterList& list) {
  LineOutput out;
  // The first 128 entries of the list, written from the last to the first (reading order).
  const int n = static_cast<int>(std::min<std::size_t>(list.size(), 128));
  for (int i = 0; i < n; ++i) {
    // With 130 entries, n is 128: entry 127 is written first and entry 0 last, while entries 128
    // and 129 are left out.
    const CharacterEntry& e = list[n - 1 - i];
    const bool known = InMicrAlphabet(e.firstChar);
    out.text[i] = known ? static_cast<char>(e.firstChar) : '?';
    // The result keeps the entry's own character even where the text shows '?'. Positions count
    // from 1.
    out.results[i] = Result(i + 1, e);
    if (out.text[i] == '?') ++out.rejects;
  }
  return out;
}

// Unlike FormatMicr this keeps the list's order and copies characters without an alphabet check.
LineOutput FormatOcr(const CharacterList& list) {
  LineOutput out;
  const int n = static_cast<int>(std::min<std::size_t>(list.size(), 128));
  for (int i = 0; i < n; ++i) {
    out.text[i] = static_cast<char>(list[i].firstChar);
    out.results[i] = Result(i + 1, list[i]);
    if (out.text[i] == '?') ++out.rejects;
  }
  return out;
}

// Checks the arguments, reads the line and formats it. A null scratch or tables makes ReadMicrLine
// use its own scratch memory and the checked-in tables. Returns 0 or a negative export code.
std::int32_t RecogniseMicr(const std::uint8_t* pixels, std::size_t pixelBytes,
                           const MicrImageRecord& image, const MicrAreaRecord& area,
                           LineOutput& out, Scratch* scratch, const Tables* tables) {
  if (image.width <= 0 || image.height <= 0 || area.endRow < area.startRow) return -2;
  // One byte per pixel with no padding between rows. The product is taken in 64 bits because two
  // large 32-bit dimensions would overflow an int.
  if (pixels == nullptr ||
      static_cast<std::int64_t>(pixelBytes) <
          static_cast<std::int64_t>(image.width) * static_cast<std::int64_t>(image.height))
    return -2;
  auto line = ReadMicrLine(pixels, image, area, scratch, tables);
  // Clears anything left in out, so a failed read hands back an empty result; the argument errors
  // above return before this and leave out alone.
  out = LineOutput{};
  if (!line.ok()) return ExportCode(line.status());
  out = FormatMicr(*line);
  return 0;
}

std::int32_t RecogniseOcr(const std::uint8_t* pixels, std::size_t pixelBytes,
                          const OcrImageRecord& image, const OcrAreaRecord& area,
                          LineOutput& out, Scratch* scratch, const Tables* tables) {
  if (image.width <= 0 || image.height <= 0 || area.areaWidth <= 0 || area.areaHeight <= 0 ||
      area.x < 0 || area.y < 0 || area.direction > 3 || area.fontType > 9)
    return -2;
  const bool upright = area.direction == 0 || area.direction == 2;
  // The long side of the area may be 2040 pixels and the short side 110, swapped for directions 1
  // and 3. An area of 1500 x 60 passes with direction 0 and gives -2 with direction 1.
  const int maxWidth = upright ? 2040 : 110, maxHeight = upright ? 110 : 2040;
  if (area.areaWidth > maxWidth || area.areaHeight > maxHeight) return -2;
  if (pixels == nullptr ||
      static_cast<std::int64_t>(pixelBytes) <
          static_cast<std::int64_t>(image.width) * static_cast<std::int64_t>(image.height))
    return -2;
  auto line = ReadOcrLine(pixels, image, area, nullptr, scratch, tables);
  out = LineOutput{};
  if (!line.ok()) return ExportCode(line.status());
  out = FormatOcr(*line);
  return 0;
}

}  // namespace glyphread

namespace {

// Shared body of both recognition exports: copies the records, finds the pixels by handle, runs
// the recogniser into a private output and only then fills the caller's buffers. Each of the three
// output pointers may be null.
template <class ImageRecord, class AreaRecord, class Recognise>
std::int32_t Export(const ImageRecord* image, const AreaRecord* area, char* text,
                    CharacterResult* results, std::uint8_t* rejects, Recognise recognise) {
  if (image == nullptr || area == nullptr) return -2;
  ImageRecord im;
  AreaRecord ar;
  // Copying bytes works even if the caller's records are not aligned, and later checks and reads
  // then see the same values.
  std::memcpy(&im, image, sizeof im);
  std::memcpy(&ar, area, sizeof ar);
  std::size_t bytes = 0;
  // A null result is not tested here; the recogniser turns it into -2.
  const std::uint8_t* pixels = glyphread::Pixels(
      im.pixels, static_cast<std::int64_t>(im.width) * static_cast<std::int64_t>(im.height), bytes);
  auto out = std::make_unique<glyphread::LineOutput>();
  const std::int32_t code = recognise(pixels, bytes, im, ar, *out, nullptr, nullptr);
  // With -2, -4 or -5 the caller's buffers stay untouched. With -6 the text and results are still
  // overwritten, with the cleared output, but the reject count is not.
  if (code != 0 && code != -6) return code;
  // Copies the whole fixed-size array whatever the line's length, so the caller's buffer must hold
  // all of it; the results below follow the same rule.
  if (text != nullptr) std::memcpy(text, out->text.data(), out->text.size());
  if (results != nullptr) std::memcpy(results, out->results.data(), sizeof out->results);
  if (code == 0 && rejects != nullptr) *rejects = out->rejects;
  return code;
}

}  // namespace

extern "C" {

std::int32_t MICR_OCR_recognition(const MicrImageRecord* image, const MicrAreaRecord* area,
                                  char* text, CharacterResult* results, std::uint8_t* rejects) {
  return Export(image, area, text, results, rejects, glyphread::RecogniseMicr);
}

std::int32_t OCR_recognition(const OcrImageRecord* image, const OcrAreaRecord* area, char* text,
                             CharacterResult* results, std::uint8_t* rejects) {
  return Export(image, area, text, results, rejects, glyphread::RecogniseOcr);
}

// The caller needs room for 5 bytes of version and 27 of product, terminating zeros included.
// Either pointer may be null, and the version is also returned as a number.
std::int32_t OCR_version(char* version, char* product) {
  static constexpr char kVersion[5] = "1006";
  static constexpr char kProduct[27] = "VORLA Check Scanner Driver";
  if (version != nullptr) std::memcpy(version, kVersion, sizeof kVersion);
  if (product != nullptr) std::memcpy(product, kProduct, sizeof kProduct);
  return 1006;
}

std::int32_t OCR_get_setting() { return 13; }

// The returned handle goes into the image record's pixels field, where Export looks it up; 0 there
// means no buffer.
std::uint32_t kvx_handle_register(const void* data, std::uint32_t bytes) {
  return platform::win::RegisterBuffer(data, bytes);
}

// Release only after the last recognition that names the handle, since each call looks it up
// afresh.
void kvx_handle_release(std::uint32_t handle) { platform::win::ReleaseBuffer(handle); }

}  // extern "C"
