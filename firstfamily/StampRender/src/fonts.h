// Fonts for the endorsement canvas: FreeType faces found by family name among the installed
// fonts, sized as the logical font says, drawn without smoothing (black or white pixels).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "stamprender/stamprender.h"

namespace stamprender {

struct FontMetrics {
  int ascent = 0;
  int descent = 0;
  int height = 0;
  int average_width = 0;
  int max_width = 0;
};

// Whether a family of this name (or of its substitute) is installed.
bool FaceInstalled(const std::string& face);

class Font {
 public:
  // The font of `logfont`, or nullptr when its face is not installed.
  static std::unique_ptr<Font> Create(const LogFont& logfont);
  ~Font();

  const FontMetrics& metrics() const { return metrics_; }
  // Width in pixels of the first `length` bytes of `text` (Windows-1252).
  int Extent(const char* text, int length);
  // Draws at (x, baseline) onto `surface`; answers the pen's new x. Reverse paints the cells
  // black and the glyphs white.
  int Draw(StampSurface& surface, int x, int baseline, const char* text, int length, bool reverse);

 private:
  Font() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  FontMetrics metrics_;
};

}  // namespace stamprender
