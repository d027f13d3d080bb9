// Bitmap 101 of the TIFF object: a page with its corner turned and a strip of image, as a
// toolbox and a form designer show the control.
#include "KVXTIFF/ITIFF.h"
#include "platform/com/control.h"

namespace kvxtiff {

const platform::com::Bitmap& ToolboxBitmap() {
  static const platform::com::Bitmap picture = platform::com::BitmapFromRows(
      {
          "................",
          "..kkkkkkkkk.....",
          "..kwwwwwwwkk....",
          "..kwwwwwwwkwk...",
          "..kwwwwwwwkkkk..",
          "..kwbbbbbbbbwk..",
          "..kwbccbbbbbwk..",
          "..kwbccbbbbbwk..",
          "..kwbbbbbccbwk..",
          "..kwbbbbbccbwk..",
          "..kwbbbbbbbbwk..",
          "..kwwwwwwwwwwk..",
          "..kwkkkkkkkwwk..",
          "..kwwwwwwwwwwk..",
          "..kkkkkkkkkkkk..",
          "................",
      },
      {{'.', 0xC0C0C0}, {'k', 0x000000}, {'w', 0xFFFFFF}, {'b', 0x204080}, {'c', 0xE0C040}});
  return picture;
}

}  // namespace kvxtiff
