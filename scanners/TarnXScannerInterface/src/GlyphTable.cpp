#include "TarnXScannerInterface/GlyphTable.h"

namespace tarnx {

const Glyph kGlyphTable[256] = {
#include "GlyphTable.inc"
};

std::vector<std::uint8_t> TextToPrintData(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * kGlyphBytes);
  for (char ch : text) {
    const Glyph& g = kGlyphTable[static_cast<unsigned char>(ch)];
    for (std::uint16_t word : g.columns) {
      out.push_back(static_cast<std::uint8_t>(word & 0xFF));
      out.push_back(static_cast<std::uint8_t>(word >> 8));
    }
  }
  return out;
}

}  // namespace tarnx
