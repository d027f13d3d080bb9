// Bitmap 101 of the control: a check with its code line, as a toolbox and a form designer show
// the control.
#include "KVXCO/DAZIDUZ.h"

namespace KVXCO {

const platform::com::Bitmap& ToolboxBitmap() {
  static const platform::com::Bitmap picture = platform::com::BitmapFromRows(
      {
          "................",
          "................",
          "gggggggggggggggg",
          "gwwwwwwwwwwwwwwg",
          "gwkkkkwwwwwwwwwg",
          "gwwwwwwwwwkkkkwg",
          "gwwwwwwwwwwwwwwg",
          "gwkkkkkkkkkkwwwg",
          "gwwwwwwwwwwwwwwg",
          "gwwwwwwwwkkkkkwg",
          "gwwwwwwwwwwwwwwg",
          "gwkwkkwkwkkwkwwg",
          "gwwwwwwwwwwwwwwg",
          "gggggggggggggggg",
          "................",
          "................",
      },
      {{'.', 0xC0C0C0}, {'g', 0x008040}, {'w', 0xF0FFF0}, {'k', 0x000000}});
  return picture;
}

}  // namespace KVXCO
