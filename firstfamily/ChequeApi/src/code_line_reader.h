// The code line read from the check's picture: the front as the device scans it goes through the
// line recogniser (GlyphRead) and its text through the code-line parser (CodeLineSplit), both
// loaded from the driver folder as the device's own recognition loads them.
//
// A session uses the reader when the device's CheckScanner settings hold CodeLineFromImage = 1;
// the device core's MICR answer then keeps its status words, and the code line, the characters
// and the fields come from the picture.
//
// Thread safety: Read from any thread; the recogniser keeps its work areas per call and the
// parser instance takes its own lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "chequeapi/device_core.h"
#include "parthub/module.h"
#include "platform/base/status.h"
#include "platform/win/shared_library.h"

struct CodeLineSplitParser;
struct MicrImageRecord;
struct MicrAreaRecord;
struct CharacterResult;

namespace chequeapi {

// A grey picture of the check's front, upright: one byte a dot, rows top first, no padding.
struct FrontPicture {
  const std::uint8_t* pixels = nullptr;
  std::size_t bytes = 0;
  std::uint32_t width = 0, height = 0;
};

// Largest picture the reader takes (a 200 dpi grey check is about 1 MB).
inline constexpr std::size_t kMaxFrontPictureBytes = 32u << 20;

class CodeLineReader {
 public:
  // Loads libGlyphRead.so from `folder` (empty: the folder of this library) and the parser
  // module; fails with the loader's error.
  static kj::base::StatusOr<std::unique_ptr<CodeLineReader>> Load(const std::string& folder = "");
  ~CodeLineReader();
  CodeLineReader(const CodeLineReader&) = delete;
  CodeLineReader& operator=(const CodeLineReader&) = delete;

  // Fills the code line, its characters and (with parseFields set) its fields and the field
  // status in `answer` from the picture; a picture without a readable line, or one out of bounds
  // (no size, fewer bytes than its size, over kMaxFrontPictureBytes), leaves an empty code line.
  // Fails only for memory (ERR_NO_MEMORY).
  [[nodiscard]] kj::base::Status Read(const FrontPicture& picture, CoreMicrRecord& answer) const;

 private:
  using Recognise = std::int32_t(const MicrImageRecord*, const MicrAreaRecord*, char*,
                                 CharacterResult*, std::uint8_t*);
  using Register = std::uint32_t(const void*, std::uint32_t);
  using Release = void(std::uint32_t);
  CodeLineReader() = default;

  std::shared_ptr<platform::win::SharedLibrary> recogniser_;
  Recognise* recognise_ = nullptr;
  Register* register_ = nullptr;
  Release* release_ = nullptr;
  ModuleHandle parserModule_ = 0;
  CodeLineSplitParser* parser_ = nullptr;
};

// The device core's front picture of its current document (raw grey, 200 dpi) read through
// `reader` into `answer`; the core's refusal as a mapped result code, else 0.
std::int32_t ReadCodeLineFromPicture(EngineHubDevice* core, const CodeLineReader& reader,
                                     CoreMicrRecord& answer);

}  // namespace chequeapi
